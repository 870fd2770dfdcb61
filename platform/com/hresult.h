// Result codes of the component interfaces. An HRESULT is a signed 32-bit number: negative
// means failure. The values are the well-known ones, so traces and kwoadm print familiar codes.
#pragma once

#include <cstdint>
#include <string>

namespace platform::com {

using HRESULT = int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Wraps an error number of the registry store (or any Windows error number) as an HRESULT,
// as HRESULT_FROM_WIN32 does: 0 stays S_OK, n becomes 0x8007xxxx.
constexpr HRESULT HRESULT_FROM_WIN32(long error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : static_cast<HRESULT>((static_cast<uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT hresultFromBits(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = hresultFromBits(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hresultFromBits(0x80004002);
inline constexpr HRESULT E_POINTER = hresultFromBits(0x80004003);
inline constexpr HRESULT E_ABORT = hresultFromBits(0x80004004);
inline constexpr HRESULT E_FAIL = hresultFromBits(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresultFromBits(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresultFromBits(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresultFromBits(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresultFromBits(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresultFromBits(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresultFromBits(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresultFromBits(0x80040154);

// Interface-specific codes share numbers between interfaces (0x80040200 is both a
// self-registration and a connection-point code); the caller knows which one it got.
inline constexpr HRESULT SELFREG_E_TYPELIB = hresultFromBits(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hresultFromBits(0x80040201);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresultFromBits(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = hresultFromBits(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresultFromBits(0x80040202);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresultFromBits(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresultFromBits(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hresultFromBits(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresultFromBits(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresultFromBits(0x80020006);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresultFromBits(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = hresultFromBits(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = hresultFromBits(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = hresultFromBits(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresultFromBits(0x8002000E);

// Loading a module file failed (ERROR_MOD_NOT_FOUND) / it lacks the wanted export
// (ERROR_PROC_NOT_FOUND), as the Windows loader reports them.
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = HRESULT_FROM_WIN32(126);
inline constexpr HRESULT HRESULT_PROC_NOT_FOUND = HRESULT_FROM_WIN32(127);

// The symbolic name of a known code ("S_OK", "E_FAIL", ...), or "" when unknown. For the
// shared interface-specific numbers the self-registration name is given.
const char* hresultName(HRESULT hr);

// A short English meaning for people: "success", "the type library could not be registered",
// "facility 7, error 2" for an unknown wrapped error number.
std::string hresultMessage(HRESULT hr);

// "0x80040200 SELFREG_E_TYPELIB (the type library could not be registered)".
std::string describeHResult(HRESULT hr);

}  // namespace platform::com
