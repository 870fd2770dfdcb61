// kwoadm ini get|getint|set|section: read and write INI files exactly as the update control
// and the game box read and write them (platform/ini), for operators' scripts.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "commands.h"
#include "platform/ini/ini.h"

namespace kwoadm {
namespace {

constexpr const char* kUsage =
    "usage: kwoadm ini get FILE SECTION KEY [DEFAULT]\n"
    "       kwoadm ini getint FILE SECTION KEY [DEFAULT]\n"
    "       kwoadm ini set FILE SECTION KEY VALUE\n"
    "       kwoadm ini section FILE SECTION\n"
    "get      prints the value of KEY as the programs read it (blanks and one pair of\n"
    "         quotes removed, at most 259 characters), or DEFAULT (empty) when missing.\n"
    "getint   prints the value read as a decimal integer, or DEFAULT (0) when missing.\n"
    "set      writes KEY=VALUE in place, creating the file and the section if needed.\n"
    "section  prints the lines of SECTION in file order, one per line.\n"
    "Section and key names match without regard to case. Files are code page 936 text\n"
    "(or UTF-16 with a byte-order mark); arguments and output are UTF-8.\n"
    "Exit status: 0 done, 1 the file cannot be written, 2 bad usage.\n";

// Passes the command name so every usage error from this command is reported the same way.
int usage(const std::string& message) { return usageError("ini", message); }

// DEFAULT of getint must be a whole decimal int: a typo should not silently read as 0.
bool parseDefault(const std::string& text, int& value) {
  // strtol skips leading blanks and stops at the first bad character, so each is checked here.
  // "12x" fails on end, " 5" and "\t5" fail on the first character, and a value outside int fails
  // on range or errno. "-3" and "+5" are accepted.
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < INT_MIN || v > INT_MAX || text[0] == ' ' || text[0] == '\t') return false;
  value = static_cast<int>(v);
  return true;
}

int runGet(const std::vector<std::string>& a) {
  if (a.size() != 3 && a.size() != 4) return usage("get takes FILE SECTION KEY [DEFAULT]");
  // With no DEFAULT, a missing key reads as the empty string.
  std::string value = platform::ini::readString(a[0], a[1], a[2], a.size() == 4 ? a[3] : std::string());
  std::printf("%s\n", value.c_str());
  return kOk;
}

int runGetInt(const std::vector<std::string>& a) {
  if (a.size() != 3 && a.size() != 4) return usage("getint takes FILE SECTION KEY [DEFAULT]");
  int def = 0;
  // A DEFAULT that fails to parse is a usage error, not a silent 0.
  if (a.size() == 4 && !parseDefault(a[3], def)) return usage("DEFAULT must be a decimal integer: " + a[3]);
  std::printf("%d\n", platform::ini::readInt(a[0], a[1], a[2], def));
  return kOk;
}

int runSet(const std::vector<std::string>& a) {
  if (a.size() != 4) return usage("set takes FILE SECTION KEY VALUE");
  // Only writing can fail with kFailed; get, getint and section always return kOk once their
  // arguments are accepted.
  if (!platform::ini::writeString(a[0], a[1], a[2], a[3])) {
    std::fprintf(stderr, "kwoadm ini: cannot write %s [%s] %s\n", a[0].c_str(), a[1].c_str(), a[2].c_str());
    return kFailed;
  }
  return kOk;
}

int runSection(const std::vector<std::string>& a) {
  if (a.size() != 2) return usage("section takes FILE SECTION");
  // Each line of the section is printed on a line of its own, in the order readSectionLines
  // returns.
  for (const std::string& line : platform::ini::readSectionLines(a[0], a[1])) std::printf("%s\n", line.c_str());
  return kOk;
}

int runIni(const std::vector<std::string>& args) {
  static const std::map<std::string, int (*)(const std::vector<std::string>&)> subcommands = {
      {"get", runGet}, {"getint", runGetInt}, {"set", runSet}, {"section", runSection}};
  // The first argument picks the sub-command, and the remaining arguments are passed on without
  // it.
  if (args.empty()) return usage("missing sub-command");
  auto it = subcommands.find(args[0]);
  if (it == subcommands.end()) return usage("unknown sub-command '" + args[0] + "'");
  int rc = it->second(std::vector<std::string>(args.begin() + 1, args.end()));
  // If stdout cannot be flushed, for example when the pipe is closed, a run that succeeded becomes
  // kFailed so scripts notice the lost output. A usage error code is kept as it was.
  if (std::fflush(stdout) != 0 && rc == kOk) rc = kFailed;
  return rc;
}

// Registering at namespace scope puts the command in the table when the program starts, with its
// one-line summary and full usage text.
const CommandRegistration ini{{"ini", "read and write INI files as the programs do", kUsage, runIni}};

}  // namespace
}  // namespace kwoadm
