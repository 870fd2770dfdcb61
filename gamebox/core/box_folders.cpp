/*
 * Decides where the program, the pages, downloaded games, crash reports and web extensions live,
 * working from the executable's path and from $HOME and $XDG_DATA_HOME. LocateBoxFolders chooses
 * the installed layout only when a prefix exists, no leftview/ sits beside the executable, and
 * <prefix>/share/plumo/leftview/ does exist; otherwise everything stays beside the executable.
 * Callers then run PrepareUserPages and pass its result to UsableFolders, which falls back to the
 * shipped pages when the user's copy could not be made.
 */
#include "gamebox/core/box_folders.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/fs/atomic_file.h"
#include "platform/process/module_path.h"

namespace plumo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPagesFolderName = "leftview/";
constexpr std::string_view kListPageName = "leftbak.html";

std::string withSlash(std::string folder) {
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

// Keeps everything up to and including the last '/', so "/usr/games/plumo" gives "/usr/games/";
// with no '/' at all, rfind's npos plus one wraps to 0 and the result is empty.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool isUserList(const std::string& name) { return name == "gamefavorites.xml" || name == "gamelocal.xml"; }

// $XDG_DATA_HOME/plumo/, or ~/.local/share/plumo/ as the base directory rules say when it is
// unset or not absolute.
std::string userFolder(const BoxEnvironment& env) {
  if (env.xdgDataHome.starts_with('/')) return withSlash(env.xdgDataHome) + "plumo/";
  std::string home = env.home.empty() ? "/tmp" : env.home;
  return withSlash(home) + ".local/share/plumo/";
}

}  // namespace

BoxEnvironment CurrentBoxEnvironment() {
  BoxEnvironment env;
  env.executablePath = platform::executablePath();
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* data = std::getenv("XDG_DATA_HOME")) env.xdgDataHome = data;
  return env;
}

BoxFolders LocateBoxFolders(const BoxEnvironment& env) {
  const std::string beside = folderOf(env.executablePath);
  BoxFolders f;
  // The executable's folder is <prefix>/games/ (or bin/); the prefix is the folder above it.
  std::string prefix;
  // Drops the trailing slash and takes the folder above it, so "/usr/games/" gives "/usr/"; a bare
  // "/" leaves the prefix empty, which keeps the layout beside the program.
  if (beside.size() > 1) prefix = folderOf(beside.substr(0, beside.size() - 1));
  const std::string shipped = prefix + "share/plumo/" + std::string(kPagesFolderName);
  f.installed = !prefix.empty() && !isFolder(beside + std::string(kPagesFolderName)) && isFolder(shipped);
  if (!f.installed) {
    f.program = beside;
    f.shippedPages = f.pages = beside + std::string(kPagesFolderName);
    f.flash = beside + "flash/";
    f.crashReports = beside;
  } else {
    const std::string user = userFolder(env);
    f.program = prefix + "lib/plumo/";
    f.shippedPages = shipped;
    f.pages = user + std::string(kPagesFolderName);
    f.flash = user + "flash/";
    f.crashReports = user;
  }
  // An extension beside the program wins, so a build tree runs its own.
  f.webExtensions = beside + "web-extensions/";
  if (!isFolder(f.webExtensions) && !prefix.empty() && isFolder(prefix + "lib/plumo/web-extensions/"))
    f.webExtensions = prefix + "lib/plumo/web-extensions/";
  return f;
}

bool PrepareUserPages(const BoxFolders& folders) {
  if (!folders.installed) return true;
  std::error_code ec;
  fs::create_directories(folders.pages, ec);
  if (ec) return false;
  fs::directory_iterator it(folders.shippedPages, ec), end;
  if (ec) return false;
  bool listPageThere = false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    const std::string target = folders.pages + name;
    std::string have;
    const platform::fs::FileRead had = platform::fs::readFileContents(target, have);
    if (had == platform::fs::FileRead::Failed) return false;
    // An existing user list is never replaced; a missing one falls through and is copied from the
    // shipped pages like any page.
    if (isUserList(name) && had == platform::fs::FileRead::Ok) continue;
    std::string shipped;
    if (platform::fs::readFileContents(it->path().string(), shipped) != platform::fs::FileRead::Ok) return false;
    // A page identical to the shipped one is not rewritten, but it still counts toward the list
    // page check.
    if (had == platform::fs::FileRead::Ok && have == shipped) {
      listPageThere |= name == kListPageName;
      continue;
    }
    if (!platform::fs::replaceFileContents(target, shipped)) return false;
    listPageThere |= name == kListPageName;
  }
  // True only when leftbak.html is now in the user's folder, so a shipped folder that lacks it
  // also sends the caller back to the shipped pages.
  return listPageThere;
}

BoxFolders UsableFolders(BoxFolders folders, bool userPagesReady) {
  if (!userPagesReady) folders.pages = folders.shippedPages;
  return folders;
}

}  // namespace plumo
