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
#include "tools/kwohost/host.h"

namespace kwohost {

class EventConnection;

// One component object handed to the script; shared by its script object and the member
// functions taken from it, and released by the host when the run ends.
class ComRef final : public Releasable {
 public:
  explicit ComRef(platform::com::ComPtr<platform::com::IDispatch> object);
  ~ComRef();
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // nullptr once the host has released the object.
  platform::com::IDispatch* dispatch() const { return object_.get(); }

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
  platform::com::ComPtr<platform::com::ITypeInfo> typeInfo_;  // keeps the description alive
  const platform::com::TypeDesc* type_ = nullptr;
  std::unordered_map<std::string, std::optional<Member>> members_;
  std::unique_ptr<EventConnection> events_;
};

// Registers the class and the global constructor `ActiveXObject`.
void installObjectClass();

// A new script object over `object` (a new reference).
JSCValue* wrapDispatch(platform::com::IDispatch* object);

// Creates the class registered as `progId`; nullptr with a JavaScript exception thrown on
// failure (`caller` names the function in the message).
JSCValue* createScriptObject(const std::string& progId, const char* caller);

// The component behind a script object, or nullptr when `value` is none.
std::shared_ptr<ComRef> comRefOf(JSCValue* value);
platform::com::IDispatch* dispatchOf(JSCValue* value);

}  // namespace kwohost
