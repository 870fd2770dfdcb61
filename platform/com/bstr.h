// BSTR: the string type of the scripting interface. A BSTR points at UTF-16 characters that
// follow a 4-byte length prefix (the length in bytes) and end with a NUL that the length does
// not count; the text may hold NULs of its own. A null BSTR is the empty string.
//
// They are allocated with plain malloc/free, so a BSTR made by a module can be freed by the
// host and the other way round, whatever copy of this library each side carries. Strings that
// a method returns are new BSTRs owned by the caller; strings passed in belong to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform::com {

using BSTR = char16_t*;

// A copy of the NUL-terminated `text`; nullptr for nullptr (or when memory runs out).
BSTR SysAllocString(const char16_t* text);
// A string of `length` characters copied from `text` (which may hold NULs), or `length` NULs
// when `text` is null. nullptr when memory runs out or the length does not fit the prefix.
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR s);
// Length in characters / in bytes; 0 for nullptr.
uint32_t SysStringLen(BSTR s);
uint32_t SysStringByteLen(BSTR s);

// Conveniences over the above.
BSTR allocBstr(std::u16string_view text);
BSTR allocBstrUtf8(std::string_view utf8);
std::u16string_view bstrView(BSTR s);  // the whole text, embedded NULs included
std::string bstrToUtf8(BSTR s);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::u16string_view text) : s_(allocBstr(text)) {}
  Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr& operator=(Bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }

  static Bstr fromUtf8(std::string_view utf8) { return adopt(allocBstrUtf8(utf8)); }
  static Bstr adopt(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }

  BSTR get() const { return s_; }
  BSTR detach() { return std::exchange(s_, nullptr); }
  // For out parameters: frees what is held and gives the slot to fill.
  BSTR* put() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  uint32_t length() const { return SysStringLen(s_); }
  std::u16string_view view() const { return bstrView(s_); }
  std::string utf8() const { return bstrToUtf8(s_); }

 private:
  BSTR s_ = nullptr;
};

}  // namespace platform::com
