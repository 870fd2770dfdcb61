// kwoadm reg: read and change the registry store from the command line, as reg.exe would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "commands.h"
#include "platform/registry/key_names.h"
#include "platform/registry/registry.h"

namespace kwoadm {
namespace {

namespace reg = platform::registry;

// The help text for reg. It documents the printed line formats, so it must change with valueLine
// and exportTree.
constexpr const char* kUsageText =
    "usage: kwoadm reg query KEY [--value NAME]\n"
    "       kwoadm reg add KEY [--value NAME [--type TYPE] [--data DATA]]\n"
    "       kwoadm reg delete KEY [--value NAME]\n"
    "       kwoadm reg export KEY\n"
    "KEY is HKLM\\PATH or HKCR\\PATH (also HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT);\n"
    "HKCR is HKLM\\Software\\Classes. NAME \"\" is the key's default value.\n"
    "query   without --value prints every value of KEY, one per line:\n"
    "        NAME<TAB>TYPE<TAB>DATA (the default value's NAME shows as (default));\n"
    "        with --value prints only that value's data.\n"
    "add     creates KEY and the keys above it; with --value sets the value.\n"
    "        TYPE is REG_SZ (the default), REG_DWORD (DATA decimal or 0x hex) or\n"
    "        REG_MULTI_SZ (DATA's strings separated by the two characters \\0).\n"
    "delete  deletes KEY with everything below it, or only the value NAME.\n"
    "export  prints every value of KEY and the keys below it, one per line:\n"
    "        FULLKEY<TAB>NAME<TAB>TYPE<TAB>DATA, keys in order, values in insertion order.\n"
    "DATA is printed as stored; DWORDs in decimal; REG_MULTI_SZ strings joined by \\0.\n"
    "The store is $KWO_REGISTRY (default /var/lib/kwoupgrade/registry.db).\n"
    "Exit status: 0 done, 1 the operation failed (not found, access denied, ...), 2 bad usage.\n";

// Holds the parsed command line. verb and keyText are the raw words, and hive and path are filled
// by parseKeyName. The optionals tell "not given" apart from "given empty", which matters because
// NAME "" names the key's default value.
struct Options {
  std::string verb;
  std::string keyText;
  reg::Hive hive = reg::Hive::LocalMachine;
  std::string path;
  std::optional<std::string> value;
  std::optional<std::string> type;
  std::optional<std::string> data;
};

int usage(const std::string& message) { return usageError("reg", message); }

// Reads the words after "reg" into `o`; returns kOk or the exit code of a usage error.
int parse(const std::vector<std::string>& args, Options& o) {
  // The first word is the verb. Only the four verbs pass, so later dispatch can treat anything
  // that is not query, add or delete as export.
  if (args.empty()) return usage("expected query, add, delete or export");
  o.verb = args[0];
  if (o.verb != "query" && o.verb != "add" && o.verb != "delete" && o.verb != "export") {
    return usage("unknown operation '" + o.verb + "'");
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* target = nullptr;
    // Takes the text before the first '=', so both "--value=NAME" and "--value NAME" work. For
    // "--value=", the option is "--value" and the value is the empty string, which names the
    // default value.
    std::string option = a.substr(0, a.find('='));
    if (option == "--value") target = &o.value;
    else if (option == "--type") target = &o.type;
    else if (option == "--data") target = &o.data;
    if (target) {
      // A second occurrence is refused even when the first gave an empty string, because the
      // optional is engaged either way.
      if (*target) return usage(option + " given twice");
      if (a.size() > option.size()) {
        *target = a.substr(option.size() + 1);
      } else if (i + 1 < args.size()) {
        *target = args[++i];
      } else {
        return usage(option + " needs an argument");
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return usage("unknown option '" + a + "'");
    } else if (o.keyText.empty()) {
      o.keyText = a;
    } else {
      return usage("unexpected argument '" + a + "'");
    }
  }
  if (o.keyText.empty()) return usage("expected KEY");
  // Splits KEY into its hive and the path below it. A name outside the four accepted prefixes is a
  // usage error.
  if (!reg::parseKeyName(o.keyText, o.hive, o.path)) {
    return usage("KEY must begin with HKLM, HKCR, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT");
  }
  // --type and --data are allowed only with add and --value, so they can never be silently
  // ignored.
  if ((o.type || o.data) && (o.verb != "add" || !o.value)) return usage("--type and --data go with add --value");
  // query and delete may take --value, but export always works on the whole key.
  if (o.value && o.verb == "export") return usage("export takes no --value");
  return kOk;
}

int failed(const std::string& what, reg::Status status) {
  std::fprintf(stderr, "kwoadm reg: %s: %s\n", what.c_str(), reg::statusText(status));
  return kFailed;
}

// Turns "not found" into a plain message naming the key. Every other status goes through
// statusText.
int keyFailed(const Options& o, reg::Status status) {
  if (status == reg::kFileNotFound) {
    std::fprintf(stderr, "kwoadm reg: %s: key not found\n", o.keyText.c_str());
    return kFailed;
  }
  return failed(o.keyText, status);
}

// Dereferences o.value, so it is called only on paths where --value was given, as in runQuery and
// runDelete.
int valueFailed(const Options& o, reg::Status status) {
  if (status == reg::kFileNotFound) {
    std::fprintf(stderr, "kwoadm reg: %s: value '%s' not found\n", o.keyText.c_str(), o.value->c_str());
    return kFailed;
  }
  return failed(o.keyText, status);
}

// String falls through to the shared return, so REG_SZ is also the name for any value outside the
// enum.
const char* typeName(reg::Type type) {
  switch (type) {
    case reg::Type::DWord: return "REG_DWORD";
    case reg::Type::MultiString: return "REG_MULTI_SZ";
    case reg::Type::String: break;
  }
  return "REG_SZ";
}

// Multi-string data is joined with the two characters backslash and zero. For example, {"a","b"}
// prints as a\0b, which is the form splitMulti reads back. An empty list prints as an empty
// string.
std::string dataText(const reg::Value& v) {
  switch (v.type) {
    case reg::Type::DWord:
      return std::to_string(v.dword);
    case reg::Type::MultiString: {
      std::string out;
      for (std::size_t i = 0; i < v.multi.size(); ++i) out += (i ? "\\0" : "") + v.multi[i];
      return out;
    }
    case reg::Type::String:
      break;
  }
  return v.text;
}

// Builds one NAME<TAB>TYPE<TAB>DATA line. The default value, whose name is empty, shows as
// (default).
std::string valueLine(const reg::Value& v) {
  return (v.name.empty() ? std::string("(default)") : v.name) + "\t" + typeName(v.type) + "\t" + dataText(v);
}

// "HKLM\A\B" from the hive and a path with its extra backslashes dropped.
std::string fullName(reg::Hive hive, std::string_view path) {
  // Any hive other than ClassesRoot prints as HKLM.
  std::string out = hive == reg::Hive::ClassesRoot ? "HKCR" : "HKLM";
  for (auto name : platform::registry::detail::splitKeyPath(path)) {
    out += '\\';
    out += name;
  }
  return out;
}

int runQuery(const Options& o) {
  reg::Key key;
  // The key is opened with query access only, since this path never writes.
  if (auto s = reg::Key::open(o.hive, o.path, reg::Access::Query, key); s != reg::kSuccess) return keyFailed(o, s);
  if (o.value) {
    reg::Value v;
    if (auto s = key.queryValue(*o.value, v); s != reg::kSuccess) return valueFailed(o, s);
    std::printf("%s\n", dataText(v).c_str());
    return kOk;
  }
  std::string out;
  // Enumerates by index until kNoMoreItems. Lines are collected first, so a failure partway
  // through prints nothing to stdout.
  for (uint32_t i = 0;; ++i) {
    reg::Value v;
    auto s = key.enumValue(i, v);
    if (s == reg::kNoMoreItems) break;
    if (s != reg::kSuccess) return failed(o.keyText, s);
    out += valueLine(v) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return kOk;
}

// Rejects a leading sign or space, because strtoull would accept them. The text is hex only with
// at least one character after 0x. Plain "0x" is parsed as decimal, stops at 'x', and fails the
// *end check. Values above 2^32-1 or with ERANGE fail: "0x1F" gives 31, and "4294967296" is
// refused.
bool parseDword(const std::string& text, uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno || *end || n > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

// Empty text gives an empty list, not one empty string. "a\0b" gives {"a","b"}, and a trailing
// "\0" adds a final empty string.
std::vector<std::string> splitMulti(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\\0", start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

int runAdd(const Options& o) {
  // Without --type the value is REG_SZ. Without --data the data is empty, so a REG_DWORD set with
  // no --data stores 0.
  std::string type = o.type.value_or("REG_SZ");
  std::string data = o.data.value_or("");
  uint32_t dword = 0;
  // The type is checked before the key is created, so a bad TYPE or bad DWORD text leaves the
  // store untouched. Type names are compared case-sensitively.
  if (type == "REG_DWORD") {
    if (o.data && !parseDword(data, dword)) return usage("REG_DWORD data must be a decimal or 0x hex number below 2^32");
  } else if (type != "REG_SZ" && type != "REG_MULTI_SZ") {
    return usage("TYPE must be REG_SZ, REG_DWORD or REG_MULTI_SZ");
  }
  reg::Key key;
  // Creates KEY and the keys above it. Without --value, creating the key is all add does.
  if (auto s = reg::Key::create(o.hive, o.path, reg::Access::Full, key); s != reg::kSuccess) return failed(o.keyText, s);
  if (!o.value) return kOk;
  reg::Status s;
  if (type == "REG_DWORD") {
    s = key.setDword(*o.value, dword);
  } else if (type == "REG_MULTI_SZ") {
    s = key.setMulti(*o.value, splitMulti(data));
  } else {
    s = key.setString(*o.value, data);
  }
  return s == reg::kSuccess ? kOk : failed(o.keyText, s);
}

int runDelete(const Options& o) {
  if (!o.value) {
    // Without --value the whole subtree goes. A missing key reports "key not found".
    auto s = reg::deleteKeyTree(o.hive, o.path);
    return s == reg::kSuccess ? kOk : keyFailed(o, s);
  }
  reg::Key key;
  // Opened with full access because a value is removed. A missing key and a missing value give
  // different messages.
  if (auto s = reg::Key::open(o.hive, o.path, reg::Access::Full, key); s != reg::kSuccess) return keyFailed(o, s);
  auto s = key.deleteValue(*o.value);
  return s == reg::kSuccess ? kOk : valueFailed(o, s);
}

// Appends the lines of `key` and of every key below it to `out`.
reg::Status exportTree(const reg::Key& key, const std::string& name, std::string& out) {
  // A key's own values are listed before its subkeys, and each subkey is walked depth-first right
  // after it is enumerated. The printed name grows by a backslash and the subkey name at each
  // level.
  for (uint32_t i = 0;; ++i) {
    reg::Value v;
    auto s = key.enumValue(i, v);
    if (s == reg::kNoMoreItems) break;
    if (s != reg::kSuccess) return s;
    out += name + "\t" + valueLine(v) + "\n";
  }
  for (uint32_t i = 0;; ++i) {
    std::string sub;
    auto s = key.enumSubkey(i, sub);
    if (s == reg::kNoMoreItems) break;
    if (s != reg::kSuccess) return s;
    reg::Key child;
    // The child is opened by its full path from the parent's hive and path. A failure here or
    // anywhere below stops the whole walk and is returned.
    s = reg::Key::open(key.hive(), key.path() + "\\" + sub, reg::Access::Query, child);
    if (s == reg::kSuccess) s = exportTree(child, name + "\\" + sub, out);
    if (s != reg::kSuccess) return s;
  }
  return reg::kSuccess;
}

int runExport(const Options& o) {
  reg::Key key;
  if (auto s = reg::Key::open(o.hive, o.path, reg::Access::Query, key); s != reg::kSuccess) return keyFailed(o, s);
  std::string out;
  // Nothing is printed unless the whole tree was read: no partial listing.
  if (auto s = exportTree(key, fullName(o.hive, o.path), out); s != reg::kSuccess) return failed(o.keyText, s);
  std::fputs(out.c_str(), stdout);
  return kOk;
}

int runReg(const std::vector<std::string>& args) {
  Options o;
  // Any usage error from parse becomes the exit status before the store is touched.
  if (int rc = parse(args, o); rc != kOk) return rc;
  if (o.verb == "query") return runQuery(o);
  if (o.verb == "add") return runAdd(o);
  if (o.verb == "delete") return runDelete(o);
  // parse only lets the four verbs through, so anything left here is export.
  return runExport(o);
}

// Binds the name "reg", its summary, kUsageText and runReg together as this command.
const CommandRegistration regCommand{{
    "reg",
    "query, add, delete or export keys and values of the registry store",
    kUsageText,
    runReg,
}};

}  // namespace
}  // namespace kwoadm
