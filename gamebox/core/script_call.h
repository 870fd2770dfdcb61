// The JavaScript text of page script access: calling a page's global function with string
// arguments. The text is evaluated on the
// pane's page (WebKit's JavaScript evaluation); a name the page does not define or an error
// inside the script makes the evaluation fail, which the caller handles.
//
// Every argument becomes a JavaScript string literal that stands for exactly its characters:
// no game name or URL can end the literal, break the line, close a <script> element or run
// script of its own.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

// TEXT (UTF-8) as a double-quoted JavaScript string literal. Quotes, backslashes, control
// characters, U+2028, U+2029, DEL, '<' and '>' are written as escapes, so the literal is one
// line and never holds "</script>" or "<!--"; other characters stay as they are. A byte that is
// not part of valid UTF-8 becomes U+FFFD.
std::string JsStringLiteral(std::string_view text);

// True for a plain JavaScript identifier (ASCII letters, digits, '_' and '$', not starting with
// a digit) that is not a reserved word and not "arguments" or "eval".
bool IsScriptIdentifier(std::string_view name);

// An expression that calls the global function NAME with ARGS (UTF-8) as strings. It throws a
// ReferenceError when the page has no such function and passes on whatever the function
// throws; otherwise it evaluates to undefined (a function result is ignored, and a result
// that evaluation could not return - a DOM node, a promise - can never turn a made call into
// a failure). Empty when NAME is not a plain identifier: the call is refused.
std::optional<std::string> ScriptCallExpression(std::string_view name, std::initializer_list<std::string_view> args);
std::optional<std::string> ScriptCallExpression(std::string_view name, const std::vector<std::string>& args);

}  // namespace plumo
