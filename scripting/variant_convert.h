// Values crossing between the script and a component, with the conversions a page's script
// engine makes:
//   script -> component: string -> BSTR; number -> VT_I4 when whole and within 32 bits, else
//     VT_R8; boolean -> VT_BOOL; undefined and null -> VT_EMPTY; a component object ->
//     VT_DISPATCH. Anything else (functions, arrays, plain objects, symbols) cannot be passed.
//   component -> script: BSTR -> string; VT_I2 / VT_I4 / VT_R8 -> number; VT_BOOL -> boolean;
//     VT_EMPTY -> undefined; VT_NULL -> null; an object -> a component object (null for a null
//     pointer); other types through their text form when they have one.
#pragma once

#include <jsc/jsc.h>

#include <string>

#include "platform/com/variant.h"

namespace scripting {

class ScriptSite;

// False (and *why says what the value is) when `value` cannot be passed to a component.
bool toVariant(JSCValue* value, platform::com::Variant& out, std::string* why);

// A new reference to the script value of `v` in `site`'s context (objects become the site's
// component objects); nullptr when the site is closed.
JSCValue* fromVariant(ScriptSite& site, const platform::com::VARIANT& v);

}  // namespace scripting
