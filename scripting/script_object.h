// Component objects as the script sees them: the JavaScript class "ActiveXObject", whose
// instances wrap an IDispatch.
//
// Reading a member name gives a function that calls the member (GetIDsOfNames, then Invoke
// with DISPATCH_METHOD) when the object's type information lists it as a method; a name the
// object knows but its type information does not list is read as a property
// (DISPATCH_PROPERTYGET), and when the object answers that it is no property
// (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT) it is taken as a method after all. Writing a
// name puts the property (DISPATCH_PROPERTYPUT). A name the object does not know throws, as a
// browser does ("object doesn't support this property or method"), except the names every
// script object has (toString, valueOf, attachEvent, ...), which keep their usual meaning.
// So `"Name" in obj` throws for a name the object does not know.
//
// Every failure of the component becomes a JavaScript Error whose message holds the member's
// name and the HRESULT text (describeHResult), the component's own description for
// DISP_E_EXCEPTION, and the argument number for a conversion failure.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/com/com.h"
#include "scripting/script_site.h"

namespace scripting {

class EventConnection;

// One component object handed to the script; shared by its script object and the member
// functions taken from it, and released by its site when the site closes.
class ComRef final : public Releasable {
 public:
  ComRef(platform::com::ComPtr<platform::com::IDispatch> object, const std::shared_ptr<ScriptSite>& site);
  ~ComRef();
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // nullptr once the host has released the object.
  platform::com::IDispatch* dispatch() const { return object_.get(); }
  // The site the object was handed to; nullptr once that site is gone.
  std::shared_ptr<ScriptSite> site() const { return site_.lock(); }

  struct Member {
    platform::com::DISPID id;
    bool method;  // listed as a method by the type information (or found to be one)
  };
  // The member called `name`, or nothing when the object does not know it.
  std::optional<Member> member(const std::string& name);
  void markMethod(const std::string& name);

  // The event connection, made on first use; nullptr with a JavaScript exception thrown when
  // the object has no events to connect to.
  EventConnection* events(const char* caller);
  void dropEvents();

  void disconnect() override;
  void release() override;

 private:
  platform::com::ComPtr<platform::com::IDispatch> object_;
  std::weak_ptr<ScriptSite> site_;
  platform::com::ComPtr<platform::com::ITypeInfo> typeInfo_;  // keeps the description alive
  const platform::com::TypeDesc* type_ = nullptr;
  std::unordered_map<std::string, std::optional<Member>> members_;
  std::unique_ptr<EventConnection> events_;
};

// Registers the class and the global constructor `ActiveXObject` in the site's context
// (ScriptSite::install calls it).
JSCClass* registerObjectClass(ScriptSite& site);

// A new script object of `site` over `object` (a new reference).
JSCValue* wrapDispatch(ScriptSite& site, platform::com::IDispatch* object);

// Creates the class registered as `progId` (or `clsid`, "{...}") for `site`; nullptr with a
// JavaScript exception thrown on failure or when the site refuses (`caller` names the function
// in the message).
JSCValue* createScriptObject(ScriptSite& site, const std::string& progId, const char* caller);
JSCValue* createScriptObjectByClsid(ScriptSite& site, const std::string& clsid, const char* caller);

// The component behind a script object, or nullptr when `value` is none.
std::shared_ptr<ComRef> comRefOf(JSCValue* value);
platform::com::IDispatch* dispatchOf(JSCValue* value);

}  // namespace scripting
