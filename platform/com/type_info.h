// Type information held in the module: plain constant tables describing the dispinterfaces,
// the coclass and the type library. They drive the dispatcher (dispatcher.h), registration
// (registration.h) and what hosts learn through ITypeInfo (member names, parameters, help
// strings, the coclass's default and event interfaces).
//
// Write them as constexpr data in the module, e.g.
//
//   constexpr ParamDesc kAddParams[] = {{"a", VT_I4}, {"b", VT_I4}};
//   constexpr MemberDesc kMembers[] = {{1, "Add", kAddParams, VT_I4, "Adds two numbers"}};
//   constexpr TypeDesc kDispatch{TypeKind::Dispatch, "_DCalc", makeGuid("{...}"),
//                                "Dispatch interface for Calc", TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE,
//                                kMembers};
//
// Everything is plain data (pointers, spans, numbers), so a host may read a description that
// lives in the module for as long as it holds an interface of that module.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

// Type flags (TYPEFLAGS values).
enum : uint32_t {
  TYPEFLAG_FAPPOBJECT = 0x1,
  TYPEFLAG_FCANCREATE = 0x2,     // coclass: creatable
  TYPEFLAG_FHIDDEN = 0x10,
  TYPEFLAG_FCONTROL = 0x20,      // coclass: a control
  TYPEFLAG_FDISPATCHABLE = 0x1000,
};

// Library flags (FLAGS of the registered type library).
enum : uint16_t { LIBFLAG_FRESTRICTED = 0x1, LIBFLAG_FCONTROL = 0x2, LIBFLAG_FHIDDEN = 0x4 };

enum class TypeKind { Dispatch, CoClass };

struct ParamDesc {
  const char* name;
  VARTYPE vt;  // the argument is converted to this type; VT_VARIANT takes it as it comes
};

struct MemberDesc {
  DISPID dispid;
  const char* name;
  std::span<const ParamDesc> params;
  VARTYPE returnType = VT_VOID;  // VT_VOID: returns nothing
  const char* helpString = "";
};

struct TypeDesc {
  TypeKind kind;
  const char* name;
  GUID guid;                // the IID of a dispinterface, the CLSID of a coclass
  const char* helpString;
  uint32_t flags;           // TYPEFLAG_* values
  std::span<const MemberDesc> members{};     // dispinterface members (methods / events)
  const TypeDesc* defaultInterface = nullptr;  // coclass: [default] interface
  const TypeDesc* defaultSource = nullptr;     // coclass: [default, source] event interface
};

struct TypeLibrary {
  const char* name;        // "KWOUPGRADELib"
  GUID libid;
  uint16_t majorVersion;
  uint16_t minorVersion;
  LCID lcid;
  const char* helpString;
  const char* helpFile;
  uint16_t libFlags;       // LIBFLAG_* values
  std::span<const TypeDesc* const> types;
};

// Lookups over the descriptions. Names match without regard to (ASCII) case.
const MemberDesc* findMember(const TypeDesc& type, DISPID id);
const MemberDesc* findMember(const TypeDesc& type, std::u16string_view name);
const TypeDesc* findType(const TypeLibrary& lib, const GUID& guid);
// IDispatch::GetIDsOfNames over a description (see dispatch.h for the contract).
HRESULT getIDsOfNames(const TypeDesc& type, const char16_t* const* names, uint32_t count, DISPID* ids);

// This project's reduced type-information interface: it presents one description.
class ITypeInfo : public IUnknown {
 public:
  static constexpr IID iid = IID_ITypeInfo;

  // The description; valid while this interface is held.
  virtual const TypeDesc* GetTypeDesc() = 0;
  // The library that holds the type, or nullptr.
  virtual const TypeLibrary* GetTypeLibrary() = 0;
  // As IDispatch::GetIDsOfNames on this type.
  virtual HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) = 0;
  // For a coclass: the type information of its default interface (which = 0) or of its
  // default event interface (which = 1). E_INVALIDARG when there is none.
  virtual HRESULT GetImplTypeInfo(uint32_t which, ITypeInfo** out) = 0;

 protected:
  ~ITypeInfo() = default;
};

// Makes an ITypeInfo over `type` (and `lib`, may be null). `module` (may be null) is locked
// while the object lives, since the description is the module's data.
HRESULT createTypeInfo(const TypeDesc* type, const TypeLibrary* lib, ModuleState* module, ITypeInfo** out);

// Lets a host find a control's class description and its event interface.
class IProvideClassInfo : public IUnknown {
 public:
  static constexpr IID iid = IID_IProvideClassInfo;
  // The coclass's type information.
  virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

inline constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  static constexpr IID iid = IID_IProvideClassInfo2;
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the IID of the default event interface; E_INVALIDARG
  // for another kind or when the class has none.
  virtual HRESULT GetGUID(uint32_t kind, GUID* out) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

// IProvideClassInfo2::GetGUID over a coclass description (ProvideClassInfoImpl in
// dispatcher.h implements the interface).
HRESULT defaultSourceGuid(const TypeDesc& coclass, uint32_t kind, GUID* out);

}  // namespace platform::com
