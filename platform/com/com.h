// The whole component layer in one include, for hosts and modules.
//   hresult.h           HRESULT, the codes, SUCCEEDED/FAILED, describeHResult
//   guid.h              GUID, parse/format, well-known IIDs and CATIDs
//   unknown.h           IUnknown, ComPtr, ComObject, ModuleState/ModuleLock
//   bstr.h, variant.h   BSTR, Bstr, VARIANT, Variant, VariantChangeType
//   dispatch.h          IDispatch, DISPPARAMS, EXCEPINFO, invokeMethod, getDispId
//   type_info.h         type descriptions, ITypeInfo, IProvideClassInfo2
//   dispatcher.h        DispatchTable, DispatchImpl (table-driven IDispatch)
//   connection_point.h  IConnectionPointContainer, IConnectionPoint, ConnectionPoint
//   object_safety.h     IObjectSafety
//   class_factory.h     IClassFactory, ClassFactory, createObject
//   module.h            the four module exports, KWO_COM_EXPORT
//   categories.h        CategoryManager (component categories)
//   registration.h      class, property page and type library registration
//   activation.h        creating objects by ProgID / CLSID (hosts)
//   server_file.h       calling a file's DllRegisterServer / DllUnregisterServer
#pragma once

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/categories.h"
#include "platform/com/class_factory.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/dispatcher.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/module.h"
#include "platform/com/object_safety.h"
#include "platform/com/registration.h"
#include "platform/com/server_file.h"
#include "platform/com/type_info.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
