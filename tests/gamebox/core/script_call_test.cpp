// Page script expressions, run on JavaScriptCore: every argument arrives as exactly its
// characters, nothing in an argument runs as script, and a missing name or a failing script is
// an error the caller can tell from a value.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <vector>

#include "gamebox/core/script_call.h"

namespace plumo::test {
namespace {

using plumo::JsStringLiteral;
using plumo::ScriptCallExpression;

// A page: a fresh script context with some globals.
class Page {
 public:
  // Each Page owns a fresh context, so got and hacked start empty and false for every test. record
  // returns the document object and later returns a promise, so the error test can show that what
  // a called function returns never turns a made call into a failure.
  Page() : ctx_(jsc_context_new()) {
    run("var got = []; var hacked = false;"
        "function record() { got.push(Array.prototype.slice.call(arguments)); return document; }"
        "var document = {};"
        "function fails(a) { throw new Error('inside ' + a); }"
        "async function later(a) { return a; }"
        "var notAFunction = 'text';");
  }
  // Drops the reference that jsc_context_new gave this Page; copying is deleted so the context is
  // released only once.
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The value as text, or nullopt when the script threw (MESSAGE gets the exception).
  std::optional<std::string> run(const std::string& code, std::string* message = nullptr) {
    // The exception is read from the context after evaluation rather than from the returned value.
    // An exception turns the result into nullopt, while a value is turned into text.
    JSCValue* value = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    JSCException* exception = jsc_context_get_exception(ctx_);
    std::optional<std::string> out;
    if (exception) {
      if (message) *message = jsc_exception_get_message(exception);
      // Cleared so that the next run on the same page does not still report this exception.
      jsc_context_clear_exception(ctx_);
    } else {
      char* text = jsc_value_to_string(value);
      // A null string from the conversion becomes "", and g_free releases the copy that was
      // returned.
      out = text ? text : "";
      g_free(text);
    }
    // The value can be null when the script threw, so it is released only when present.
    if (value) g_object_unref(value);
    return out;
  }

  // True only when the evaluation gave a value, that value is undefined and no exception was
  // raised. The exception is cleared either way so later checks start clean.
  bool isUndefined(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    bool undefinedValue = value && jsc_value_is_undefined(value) && !jsc_context_get_exception(ctx_);
    jsc_context_clear_exception(ctx_);
    if (value) g_object_unref(value);
    return undefinedValue;
  }

 private:
  JSCContext* ctx_;
};

// UTF-8 bytes as encodeURIComponent writes them, to compare strings holding NUL byte for byte.
std::string uriComponent(const std::string& utf8) {
  // Passes letters, digits and -_.!~*'() through and writes every other byte as %XX in upper-case
  // hex, so NUL becomes "%00" and the bytes C3 A9 become "%C3%A9". The tests compare text in this
  // form because run returns a C string, which would end at an embedded NUL.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Each text probes one way out of a string literal: quotes and template syntax, backslash escapes,
// line breaks and separator characters, HTML tags, and injections that would set hacked. The
// control-character entry gives its length, 31, because it holds a NUL that would otherwise end
// the literal.
const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> texts = {
      "",
      "plain game",
      "连连看 · 经典版 😀",
      "double \" single ' back ` tick ${hacked = true}",
      "back\\slash \\\" \\u0041 \\x41 \\",
      "line\nfeed\rreturn\r\ntab\t",
      "separators \xE2\x80\xA8 and \xE2\x80\xA9",
      "</script><script>hacked = true</script><!-- -->",
      "\"); hacked = true; (\"",
      "'); hacked = true; ('",
      std::string("nul \0 bell \x07 esc \x1B del \x7F unit \x1F", 31),
      "C:\\Games\\flash\\new game.swf",
      "http://portal.test/game.html?a=1&b=\"2\"#Collect",
  };
  return texts;
}

// Each text is passed between two fixed arguments, and the checks confirm four things: the call
// ran, record saw exactly one call with three arguments, the middle one matches byte for byte, and
// hacked is still false.
TEST(ScriptCall, EveryArgumentArrivesAsExactlyItsCharacters) {
  Page page;
  for (const std::string& text : hostileTexts()) {
    // The trace shows the text URI-encoded, so control bytes and NUL stay readable in failure
    // output.
    SCOPED_TRACE(uriComponent(text));
    page.run("got = [];");
    std::optional<std::string> call = ScriptCallExpression("record", {"first", text, "last"});
    ASSERT_TRUE(call);
    std::string message;
    ASSERT_TRUE(page.run(*call, &message)) << message << "\n" << *call;
    // "1:3" means one call with three arguments. An argument that escaped its literal would change
    // either count.
    EXPECT_EQ(page.run("got.length + ':' + got[0].length"), "1:3");
    EXPECT_EQ(page.run("encodeURIComponent(got[0][1])"), uriComponent(text));
    EXPECT_EQ(page.run("got[0][0] + got[0][2]"), "firstlast");
    EXPECT_EQ(page.run("String(hacked)"), "false");
  }
  // The vector form builds the same call.
  std::vector<std::string> args(hostileTexts().begin(), hostileTexts().end());
  page.run("got = [];");
  ASSERT_TRUE(page.run(*ScriptCallExpression("record", args)));
  // All 13 texts go in one call, and index 4 is the backslash text, which is the hardest to
  // escape.
  EXPECT_EQ(page.run("String(got[0].length)"), std::to_string(args.size()));
  EXPECT_EQ(page.run("encodeURIComponent(got[0][4])"), uriComponent(args[4]));
}

// The literal must have every line break, separator, angle bracket, DEL and control byte escaped,
// so that it can sit inside a script tag or one line of text.
TEST(ScriptCall, LiteralIsOneLineWithNothingAnHtmlParserOrALineSplitterSees) {
  for (const std::string& text : hostileTexts()) {
    SCOPED_TRACE(uriComponent(text));
    std::string literal = JsStringLiteral(text);
    for (const char* bad : {"\n", "\r", "<", ">", "\xE2\x80\xA8", "\xE2\x80\xA9", "\x7F"})
      EXPECT_EQ(literal.find(bad), std::string::npos) << literal;
    // Compared as unsigned bytes, so the bytes of multi-byte UTF-8 characters, all at least 0x80,
    // pass.
    for (unsigned char c : literal) EXPECT_GE(c, 0x20) << literal;
  }
}

TEST(ScriptCall, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  Page page;
  // A lone 0xFF, a lead byte cut short by the next byte, and a three-byte sequence the expected
  // result treats as invalid. Each is replaced per byte, giving 1 + 1 + 3 replacement characters.
  std::optional<std::string> call = ScriptCallExpression("record", {std::string("a\xFF" "b\xC3" "\xED\xA0\x80" "c")});
  ASSERT_TRUE(page.run(*call));
  EXPECT_EQ(page.run("got[0][0]"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c");
}

// A made call must evaluate to undefined whatever the function returns. A missing name, a name
// that is not a function, or a throw must fail, and the message must name what failed.
TEST(ScriptCall, MissingFunctionOrFailingScriptIsAnErrorAndAMadeCallIsNot) {
  Page page;
  struct Case {
    const char* name;
    bool fails;
    const char* messagePart;
  } cases[] = {
      {"record", false, ""},         // returns an object: still a plain success
      {"later", false, ""},          // returns a promise: the same
      {"get_xml", true, "get_xml"},  // never declared
      {"notAFunction", true, "notAFunction"},
      {"fails", true, "inside x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> call = ScriptCallExpression(c.name, {"x"});
    ASSERT_TRUE(call);
    std::string message;
    if (c.fails) {
      EXPECT_FALSE(page.run(*call, &message));
      // For fails the message holds "inside x", which also shows that the argument reached the
      // function.
      EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    } else {
      EXPECT_TRUE(page.isUndefined(*call));
    }
  }
}

// On each listed name IsScriptIdentifier and ScriptCallExpression agree. Empty names, names that
// start with a digit, expressions, reserved or special words and non-ASCII letters are all
// refused.
TEST(ScriptCall, OnlyPlainIdentifiersAreCalled) {
  for (const char* name : {"get_xml", "set_xml", "downshow", "$", "_x1", "n"}) {
    EXPECT_TRUE(plumo::IsScriptIdentifier(name)) << name;
    EXPECT_TRUE(ScriptCallExpression(name, {})) << name;
  }
  for (const char* name : {"", "1abc", "a b", "get_xml()", "a.b", "window['x']", "x;hacked=true", "eval", "this",
                           "arguments", "typeof", "new", "ünicode", "a\nb"}) {
    EXPECT_FALSE(plumo::IsScriptIdentifier(name)) << name;
    EXPECT_FALSE(ScriptCallExpression(name, {"a"})) << name;
  }
}

}  // namespace
}  // namespace plumo::test
