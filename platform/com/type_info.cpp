/*
 * Implements lookups over the constant type descriptions and a reference-counted ITypeInfo object
 * that presents one of them. Members and types are found by linear scan, and names are compared
 * with only ASCII A to Z folded. getIDsOfNames maps the first name to a member's dispid and each
 * later name to a parameter position. createTypeInfo heap-allocates a TypeInfoObject whose
 * ModuleLock keeps the module counted as in use while the object lives. GetImplTypeInfo builds
 * further objects of the same kind for a coclass's default or event interface.
 */
#include "platform/com/type_info.h"

#include <cstring>
#include <new>

namespace platform::com {
namespace {

// Lowercases only ASCII A to Z; every other code unit, accented letters included, compares as it
// is.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// `name` (UTF-16 from the caller) against an ASCII name of a description.
bool sameName(std::u16string_view name, const char* ascii) {
  const std::size_t n = std::strlen(ascii);
  if (name.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (fold(name[i]) != fold(static_cast<unsigned char>(ascii[i]))) return false;
  return true;
}

class TypeInfoObject final : public ComObject<TypeInfoObject, ITypeInfo> {
 public:
  TypeInfoObject(const TypeDesc* type, const TypeLibrary* lib, ModuleState* module)
      : type_(type), lib_(lib), lock_(module), module_(module) {}

  const TypeDesc* GetTypeDesc() override { return type_; }
  const TypeLibrary* GetTypeLibrary() override { return lib_; }
  HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) override {
    return getIDsOfNames(*type_, names, count, ids);
  }
  HRESULT GetImplTypeInfo(uint32_t which, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (type_->kind != TypeKind::CoClass) return E_INVALIDARG;
    // which 0 gives the default interface and 1 the event interface; any other value, or a missing
    // one, falls to E_INVALIDARG.
    const TypeDesc* t = which == 0 ? type_->defaultInterface : which == 1 ? type_->defaultSource : nullptr;
    if (!t) return E_INVALIDARG;
    return createTypeInfo(t, lib_, module_, out);
  }

 private:
  const TypeDesc* type_;
  const TypeLibrary* lib_;
  // Declared before module_ and tied to the object's lifetime, so the module stays locked as long
  // as the description it points into can be reached.
  ModuleLock lock_;
  ModuleState* module_;
};

}  // namespace

const MemberDesc* findMember(const TypeDesc& type, DISPID id) {
  for (const auto& m : type.members)
    if (m.dispid == id) return &m;
  return nullptr;
}

const MemberDesc* findMember(const TypeDesc& type, std::u16string_view name) {
  for (const auto& m : type.members)
    if (sameName(name, m.name)) return &m;
  return nullptr;
}

const TypeDesc* findType(const TypeLibrary& lib, const GUID& guid) {
  for (const TypeDesc* t : lib.types)
    if (t->guid == guid) return t;
  return nullptr;
}

HRESULT getIDsOfNames(const TypeDesc& type, const char16_t* const* names, uint32_t count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  // Every slot starts as DISPID_UNKNOWN, so an early return leaves no stale ids, and the parameter
  // loop below can tell an unmatched name by it.
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return E_POINTER;
  const MemberDesc* member = findMember(type, std::u16string_view(names[0]));
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->dispid;
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    if (!names[i]) return E_POINTER;
    // A parameter name maps to its zero-based position; with the header's example, names {"add",
    // "B"} give ids {1, 1}. If several parameters share a name, the last one wins.
    for (std::size_t p = 0; p < member->params.size(); ++p)
      if (sameName(names[i], member->params[p].name)) ids[i] = static_cast<DISPID>(p);
    // An unknown parameter name does not stop the loop: the remaining names are still resolved,
    // and the call returns DISP_E_UNKNOWNNAME at the end.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT createTypeInfo(const TypeDesc* type, const TypeLibrary* lib, ModuleState* module, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!type) return E_INVALIDARG;
  *out = new (std::nothrow) TypeInfoObject(type, lib, module);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT defaultSourceGuid(const TypeDesc& coclass, uint32_t kind, GUID* out) {
  if (!out) return E_POINTER;
  *out = GUID_NULL;
  // On failure *out stays GUID_NULL.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !coclass.defaultSource) return E_INVALIDARG;
  *out = coclass.defaultSource->guid;
  return S_OK;
}

}  // namespace platform::com
