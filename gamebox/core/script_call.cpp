/*
 * Builds JavaScript source for calling a page's global function. Each argument is escaped into a
 * double-quoted string literal, and the function name must pass an ASCII-identifier and
 * reserved-word check. The call is wrapped in a typeof guard that turns a missing function into a
 * ReferenceError. Both ScriptCallExpression overloads check the name first and then share
 * callExpression.
 */
#include "gamebox/core/script_call.h"

#include <algorithm>
#include <array>

#include "platform/text/text.h"

namespace plumo {
namespace {

// Always writes exactly four upper-case hex digits, so unit must be at most 0xFFFF. Every caller
// passes a value no higher than U+FFFD.
void appendUnicodeEscape(std::string& out, unsigned unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The names IsScriptIdentifier refuses after its character check; "arguments" and "eval" are
// listed here although they are not reserved words.
constexpr std::array<std::string_view, 48> kReserved = {
    "await",    "break",   "case",      "catch",      "class",     "const",   "continue", "debugger",
    "default",  "delete",  "do",        "else",       "enum",      "export",  "extends",  "false",
    "finally",  "for",     "function",  "if",         "implements", "import", "in",       "instanceof",
    "interface", "let",    "new",       "null",       "package",   "private", "protected", "public",
    "return",   "static",  "super",     "switch",     "this",      "throw",   "true",     "try",
    "typeof",   "var",     "void",      "while",      "with",      "yield",   "arguments", "eval",
};

std::string callExpression(std::string_view name, const std::vector<std::string_view>& args) {
  std::string call(name);
  call += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) call += ", ";
    call += JsStringLiteral(args[i]);
  }
  call += ')';
  // The guard names the function only through typeof, which never throws for an undeclared
  // name, and the error is thrown from a function expression because throw is a statement.
  const std::string quoted = JsStringLiteral(name);
  // void discards the function's result, so the expression evaluates to undefined. For example,
  // name f with args {"a"} gives (typeof f === "function" ? void f("a") : (function () {...})()).
  return "(typeof " + std::string(name) + " === \"function\" ? void " + call +
         " : (function () { throw new ReferenceError(" + quoted + " + \" is not a function of this page\"); })())";
}

}  // namespace

std::string JsStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t len = platform::decodeUtf8Character(text, cp);
    if (len == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Escaping '<' and '>' keeps "</script>" and "<!--" out of the literal when the script text
      // is embedded in HTML.
      case '<':
      case '>':
      case 0x7F:
      case 0x2028:
      case 0x2029:
        appendUnicodeEscape(out, static_cast<unsigned>(cp));
        break;
      default:
        if (cp < 0x20)
          appendUnicodeEscape(out, static_cast<unsigned>(cp));
        else
          out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

bool IsScriptIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto isStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!isStart(name[0])) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return isStart(c) || (c >= '0' && c <= '9'); }))
    return false;
  // This runs only after the character check, so only ASCII names reach the lookup. The lookup is
  // case-sensitive: "Class" passes.
  return std::find(kReserved.begin(), kReserved.end(), name) == kReserved.end();
}

std::optional<std::string> ScriptCallExpression(std::string_view name, std::initializer_list<std::string_view> args) {
  if (!IsScriptIdentifier(name)) return std::nullopt;
  return callExpression(name, std::vector<std::string_view>(args));
}

std::optional<std::string> ScriptCallExpression(std::string_view name, const std::vector<std::string>& args) {
  if (!IsScriptIdentifier(name)) return std::nullopt;
  return callExpression(name, std::vector<std::string_view>(args.begin(), args.end()));
}

}  // namespace plumo
