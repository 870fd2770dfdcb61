// Events of a component, delivered to the script.
//
// The host finds the object's event interface (the coclass's default source, through
// IProvideClassInfo / IProvideClassInfo2), attaches one sink of its own to that connection
// point and maps each raised DISPID to the event's name through the type information. For an
// event the sink calls, in this order, the global function prefix + EventName for every
// prefix given to WScript.ConnectObject / WScript.CreateObject (looked up when the event
// arrives, so a function defined later counts), then every function given to
// obj.attachEvent("EventName" or "onEventName", fn), with the event's arguments converted as
// method results are.
//
// Handlers run on the site's thread only. A component that raises an event on another thread
// gets S_OK at once; the sink copies the arguments and delivers the event from that thread's
// main loop, in the order raised. An uncaught error in a handler goes to the site
// (ScriptSite::handlerFailed): kwohost reports it and ends the run once the component has
// returned; a page reports it and goes on, as a browser does.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "platform/com/com.h"

namespace scripting {

class ComRef;
class EventSink;
class ScriptSite;

// The sink attached to one object's event interface.
class EventConnection {
 public:
  // Attaches a new sink to `object` that delivers to `site`; nullptr (with *hr and *why) when
  // the object has no event interface the host can connect to.
  static std::unique_ptr<EventConnection> connect(platform::com::IDispatch* object,
                                                  const std::shared_ptr<ScriptSite>& site, platform::com::HRESULT* hr,
                                                  std::string* why);
  ~EventConnection();
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;

  void addPrefix(const std::string& prefix);
  // False when the object has no event of that name.
  bool attach(const std::string& eventName, JSCValue* handler);
  bool detach(const std::string& eventName, JSCValue* handler);
  // Detaches the sink and forgets every handler.
  void disconnect();

 private:
  EventConnection() = default;

  platform::com::ComPtr<platform::com::IConnectionPoint> point_;
  uint32_t cookie_ = 0;
  platform::com::ComPtr<EventSink> sink_;
};

// obj.attachEvent(name, fn) / obj.detachEvent(name, fn).
gboolean attachHandler(ComRef& ref, GPtrArray* args, bool attach);

}  // namespace scripting
