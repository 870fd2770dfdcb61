// Gives the pages plumo trusts the components they script: every web process plumo starts
// loads the extension from web-extensions/ beside the program (or ../lib/plumo/web-extensions/
// in an installed tree) and receives the origins of plumo.conf's "[scripting] origins".
// Call before the first web view is made.
#pragma once

#include <string>

namespace plumo {

void EnablePageScripting();

// The folder the extension is loaded from for a program at `executablePath` ("" when there is
// none: pages then get no components).
std::string WebExtensionsFolder(const std::string& executablePath);

}  // namespace plumo
