// Where plumo finds its files. Two layouts:
//
//   beside the program (the build tree, a copied folder): everything in the folder of the
//   executable, as it always was: plumo.conf, PlumoReg.ini, leftview/ with the pages and the
//   lists, flash/ for downloaded games, the crash reports;
//
//   installed (<prefix>/games/plumo, or bin/plumo, with no leftview/ beside it, and
//   <prefix>/share/plumo/leftview/ there): the program folder is <prefix>/lib/plumo/ (plumo.conf, PlumoReg.ini, the ad engine,
//   the upgrader, web-extensions/), read only; the pages are shipped in <prefix>/share/plumo/
//   leftview/ and copied into the user's folder $XDG_DATA_HOME/plumo/leftview/, where the list
//   files beside them can be written and where the list page's relative addresses find them;
//   downloaded games go to $XDG_DATA_HOME/plumo/flash/.
#pragma once

#include <string>

namespace plumo {

// What decides the folders: the executable's path and the user's environment.
struct BoxEnvironment {
  std::string executablePath;
  std::string home;         // $HOME
  std::string xdgDataHome;  // $XDG_DATA_HOME; ignored unless absolute
};

// This process's environment.
BoxEnvironment CurrentBoxEnvironment();

// Every folder ends in '/'.
struct BoxFolders {
  bool installed = false;
  std::string program;        // plumo.conf, PlumoReg.ini, KESTRAD.DLL, IbxUpgrade.exe
  std::string shippedPages;   // the leftview pages as shipped
  std::string pages;          // the leftview folder the panes load, with the list files
  std::string flash;          // where "#Download" copies game files
  std::string crashReports;   // where failure reports are written
  std::string webExtensions;  // the web-process extensions
};

BoxFolders LocateBoxFolders(const BoxEnvironment& env);

// Installed layout only (nothing to do beside the program): makes folders.pages from
// folders.shippedPages. The pages are the program's and follow the shipped copy; the list
// files "gamefavorites.xml" and "gamelocal.xml" are the user's and are copied only when missing.
// False when the user's folder cannot be made or a page cannot be copied; the caller then
// loads the shipped pages themselves (UsableFolders).
bool PrepareUserPages(const BoxFolders& folders);

// FOLDERS, with the pages taken from where they were shipped when the user's copy could not be
// made (the lists are then read only).
BoxFolders UsableFolders(BoxFolders folders, bool userPagesReady);

}  // namespace plumo
