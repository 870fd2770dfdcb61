// The global `WScript` object of a script:
//   Echo(...)                    the arguments as text, joined by spaces, a newline, flushed
//   Sleep(ms)                    runs the main loop for ms milliseconds, so events arrive
//   Quit([code])                 ends the run with `code` (0 by default) after releasing every
//                                component; inside an event handler it unwinds the handler
//                                and the run ends once the component has returned
//   CreateObject(progId[, prefix])  new ActiveXObject(progId), connected as by ConnectObject
//                                when a prefix is given
//   ConnectObject(obj, prefix)   events of obj call the global functions prefix + EventName
//   DisconnectObject(obj)        drops obj's event connection and its handlers
//   Arguments                    the script's arguments: .length, [i], (i), .Item(i), .Count()
//   ScriptFullName, ScriptName   the script's absolute path and its file name
#pragma once

#include <string>
#include <vector>

namespace kwohost {

void installWScript(const std::string& scriptPath, const std::vector<std::string>& arguments);

// Runs the main loop for `ms` milliseconds (0: one pass that does not wait).
void runMainLoopFor(unsigned ms);

}  // namespace kwohost
