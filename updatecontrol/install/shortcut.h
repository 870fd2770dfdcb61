// The desktop Internet shortcut a product may ask for: a ".url" file, written whole or not at
// all, in the desktop folder shared by all users:
//
//   [InternetShortcut]
//   URL=<url>
//   IconFile=<icon file>
//   IconIndex=0
//
// (CR LF line ends, code page 936 text like the control's other INI files).
//
// The shared desktop folder is configuration: key CommonDesktop of section [Desktop] in
// "KwoUpgrade.conf", the control's configuration file in the folder of its own file
// (config/control_config.h). Without it the folder is /var/lib/kwoupgrade/desktop/, beside the registry
// store's default place. The folder is created when missing.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace kwoupgrade {

inline constexpr const char* kDefaultCommonDesktop = "/var/lib/kwoupgrade/desktop/";
// Where the web browser's icon is found when no icon is given (its unnamed value).
inline constexpr const char* kBrowserAppPathKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";

// The shared desktop folder configured in `controlFolder`'s KwoUpgrade.conf, ending in '/'.
std::string CommonDesktopFolder(const std::string& controlFolder);

// Writes `name` + ".url" into the shared desktop folder of the control (CommonDesktopFolder of
// the control's own folder), replacing a shortcut of the same name. With an empty `iconPath`
// the icon is the web browser's (kBrowserAppPathKey; empty when it cannot be read). Returns
// S_OK, or the failure of the step that failed: a name that is empty or holds a character no
// file name may hold ('/', '\', ':', '*', '?', '"', '<', '>', '|' or a control character)
// gives HRESULT_FROM_WIN32(ERROR_INVALID_NAME) and writes nothing; a URL or icon path holding
// a line break gives E_INVALIDARG.
platform::com::HRESULT CreateUrlShortcut(const std::string& url, const std::string& name, const std::string& iconPath);

// The same into `desktopFolder`.
platform::com::HRESULT CreateUrlShortcutIn(const std::string& desktopFolder, const std::string& url,
                                           const std::string& name, const std::string& iconPath);

}  // namespace kwoupgrade
