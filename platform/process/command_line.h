// Windows command lines, split into arguments the way Windows splits them, so that a program
// named by a page is started without a shell and no shell syntax in it can ever run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Splits by the rules of CommandLineToArgvW:
// - The program name (first word) ends at the next blank, or, when it starts with '"', at the
//   next '"' whatever follows; backslashes are plain characters in it. Leading blanks are
//   skipped first, as CreateProcess skips them.
// - In the arguments, blanks (space, tab) outside quotes separate; 2n backslashes before a '"'
//   give n backslashes and the '"' opens or closes a quoted part; 2n+1 backslashes before a '"'
//   give n backslashes and a literal '"'; backslashes not before a '"' are literal. Inside a
//   quoted part, '""' gives a literal '"' and ends the quoted part (every third quote of a run
//   is a literal one).
// An empty or blank command line gives no words. Unlike CreateProcess, an unquoted program path
// with blanks is not guessed at ("C:\Program", then "C:\Program Files\..."): quote it.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Quotes one argument (not the program name) so that splitCommandLine gives it back unchanged.
std::string quoteArgument(std::string_view argument);

}  // namespace platform::process
