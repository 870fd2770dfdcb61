/*
 * Maps result codes to names and English meanings for traces. Both hresultName and hresultMessage
 * search the kKnown table linearly through find, and describeHResult joins the hex code, the name
 * when known, and the meaning in parentheses. Codes missing from the table still get a message
 * built from their facility and code bits.
 */
#include "platform/com/hresult.h"

#include <cstdio>

namespace platform::com {
namespace {
struct Known {
  HRESULT code;
  const char* name;
  const char* meaning;
};

// First match wins: the self-registration meanings come before the connection-point ones
// that share their numbers.
constexpr Known kKnown[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "success, nothing to do"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "no such interface"},
    {E_POINTER, "E_POINTER", "invalid pointer"},
    {E_ABORT, "E_ABORT", "operation aborted"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "invalid argument"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not provide this class"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "class not registered"},
    {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB", "the type library could not be registered"},
    {SELFREG_E_CLASS, "SELFREG_E_CLASS", "a class could not be registered"},
    {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT", "the sink does not support the event interface"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE", "unknown interface"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "member not found"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "parameter not found"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "type mismatch"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "unknown name"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "bad variant type"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "exception occurred"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "out of present range"},
    {DISP_E_BADINDEX, "DISP_E_BADINDEX", "invalid index"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "invalid number of parameters"},
    {HRESULT_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "the module could not be loaded"},
    {HRESULT_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "the module lacks the entry point"},
};

// Linear search over kKnown; nullptr when the code is not listed.
const Known* find(HRESULT hr) {
  for (const auto& k : kKnown)
    if (k.code == hr) return &k;
  return nullptr;
}
}  // namespace

// Returns an empty string rather than null for unknown codes, so callers can test *name.
const char* hresultName(HRESULT hr) {
  const Known* k = find(hr);
  return k ? k->name : "";
}

std::string hresultMessage(HRESULT hr) {
  if (const Known* k = find(hr)) return k->meaning;
  // Example: 0x80070002 is not listed; bits >> 16 is 0x8007, which masked with 0x7FF gives
  // facility 7, and the low 16 bits give code 2, so the text is "failure, facility 7, code 2".
  const auto bits = static_cast<uint32_t>(hr);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, facility %u, code %u", SUCCEEDED(hr) ? "success" : "failure",
                (bits >> 16) & 0x7FFu, bits & 0xFFFFu);
  return buf;
}

std::string describeHResult(HRESULT hr) {
  char code[16];
  // Eight upper-case hex digits after the 0x prefix take 10 characters plus the terminator, within
  // the 16-byte buffer.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::string out = code;
  const char* name = hresultName(hr);
  out += ' ';
  // Known code: "0x80004005 E_FAIL (unspecified failure)"; unknown code: "0x80070002 (failure,
  // facility 7, code 2)", with no name and one space before the parenthesis.
  if (*name) {
    out += name;
    out += " (";
    out += hresultMessage(hr);
    out += ')';
  } else {
    out += '(';
    out += hresultMessage(hr);
    out += ')';
  }
  return out;
}

}  // namespace platform::com
