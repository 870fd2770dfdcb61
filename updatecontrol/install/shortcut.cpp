/*
 * Writes a desktop ".url" shortcut. The URL, the icon and the name are checked in that order, an
 * empty icon falls back to the browser's registry path, and missing folders are created. The text
 * is then saved through a whole-file replacement. A failed save comes back as an HRESULT built
 * from errno, and any exception comes back as E_FAIL.
 */
#include "updatecontrol/install/shortcut.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/atomic_file.h"
#include "platform/fs/same_filesystem.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "updatecontrol/config/control_config.h"

namespace kwoupgrade {

using platform::com::HRESULT;
namespace reg = platform::registry;

namespace {

constexpr long kErrorPathNotFound = 3;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorDiskFull = 112;
constexpr long kErrorInvalidName = 123;
constexpr long kErrorFilenameTooLong = 206;

// Turns the errno of a failed save into an HRESULT; for example ENOSPC or EDQUOT give
// HRESULT_FROM_WIN32(kErrorDiskFull), and any errno not listed gives E_FAIL.
HRESULT resultOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return platform::com::HRESULT_FROM_WIN32(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS: return platform::com::HRESULT_FROM_WIN32(kErrorAccessDenied);
    case ENOSPC:
    case EDQUOT: return platform::com::HRESULT_FROM_WIN32(kErrorDiskFull);
    case ENAMETOOLONG: return platform::com::HRESULT_FROM_WIN32(kErrorFilenameTooLong);
    default: return platform::com::E_FAIL;
  }
}

bool isValidFileName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Bytes are taken as unsigned, so only those below 0x20 are refused here, and bytes from 0x80
    // up, as in multibyte names, pass.
    if (c < 0x20) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
      default: break;
    }
  }
  return true;
}

// A value that would break the file into other lines (or be cut at a NUL) is refused.
bool isSingleLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

void createFolders(const std::string& folder) {
  struct stat st {};
  // Stops at the first folder that exists; mkdir results are not checked, so a failure shows later
  // as the save's error.
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0) return;
  std::string parent = platform::fs::parentFolder(folder);
  if (parent != folder) createFolders(parent);
  ::mkdir(folder.c_str(), 0755);
}

std::string browserIcon() {
  reg::Key key;
  std::string path;
  // A key that opens but whose unnamed value cannot be read gives an empty icon, and a key that
  // does not open leaves path empty too.
  if (reg::Key::open(reg::Hive::LocalMachine, kBrowserAppPathKey, reg::Access::Full, key) == reg::kSuccess &&
      key.queryString("", path, 260) != reg::kSuccess)
    path.clear();
  return path;
}

// Writes `bytes` as `path` through a temporary file beside it: the shortcut is there whole or
// not at all.
HRESULT saveFile(const std::string& path, const std::string& bytes) {
  if (platform::fs::replaceFileContents(path, bytes, nullptr, {.mode = 0644})) return platform::com::S_OK;
  return resultOfErrno(errno);
}

}  // namespace

std::string CommonDesktopFolder(const std::string& controlFolder) {
  std::string folder = ReadCommonDesktop(controlFolder, kDefaultCommonDesktop);
  if (folder.back() != '/') folder += '/';
  return folder;
}

HRESULT CreateUrlShortcut(const std::string& url, const std::string& name, const std::string& iconPath) {
  return CreateUrlShortcutIn(CommonDesktopFolder(controlModuleFolder()), url, name, iconPath);
}

HRESULT CreateUrlShortcutIn(const std::string& desktopFolder, const std::string& url, const std::string& name,
                            const std::string& iconPath) {
  try {
    // The URL is checked before the icon is looked up, so a bad URL gives E_INVALIDARG without any
    // registry read.
    if (!isSingleLine(url)) return platform::com::E_INVALIDARG;
    std::string icon = iconPath.empty() ? browserIcon() : iconPath;
    if (!isSingleLine(icon)) return platform::com::E_INVALIDARG;
    if (!isValidFileName(name)) return platform::com::HRESULT_FROM_WIN32(kErrorInvalidName);
    if (desktopFolder.empty()) return platform::com::HRESULT_FROM_WIN32(kErrorPathNotFound);

    std::string folder = desktopFolder.back() == '/' ? desktopFolder : desktopFolder + "/";
    // Creates the folder without its final '/': for "/d/desk/" that is "/d/desk", along with any
    // missing parents.
    createFolders(folder.substr(0, folder.size() - 1));
    std::string content = "[InternetShortcut]\r\nURL=" + url + "\r\nIconFile=" + icon + "\r\nIconIndex=0\r\n";
    // For name "Docs" in "/d/desk/" the file is "/d/desk/Docs.url"; the text goes through
    // platform::toAnsi before it is saved.
    return saveFile(folder + name + ".url", platform::toAnsi(content));
  } catch (...) {
    return platform::com::E_FAIL;
  }
}

}  // namespace kwoupgrade
