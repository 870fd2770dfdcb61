// Connection points: how a host attaches an event sink (an IDispatch of its own) to an object
// and how the object raises events on every attached sink.
//
// The object implements IConnectionPointContainer and keeps one ConnectionPoint member per
// event interface; FindConnectionPoint hands out that member. The member's reference count is
// the object's, so a host holding the connection point keeps the object alive.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace platform::com {

class IConnectionPoint;
class IEnumConnectionPoints;  // enumerations are not provided (E_NOTIMPL)
class IEnumConnections;

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr IID iid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  // The connection point of event interface `riid`, or CONNECT_E_NOCONNECTION.
  virtual HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr IID iid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // Attaches `sink`: it is queried for the event interface's IID, then for IDispatch;
  // CONNECT_E_CANNOTCONNECT when it has neither, CONNECT_E_ADVISELIMIT when the point is
  // full. *cookie (never 0) identifies the connection for Unadvise.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// One event interface's connection point, a member of the object that raises the events.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // `container` is the owning object (its reference count is used); `maxSinks` 0 = no limit.
  ConnectionPoint(IConnectionPointContainer* container, const IID& eventIid, std::size_t maxSinks = 0)
      : container_(container), eventIid_(eventIid), maxSinks_(maxSinks) {}
  ~ConnectionPoint() = default;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(const IID& riid, void** out) override;
  uint32_t AddRef() override { return container_->AddRef(); }
  uint32_t Release() override { return container_->Release(); }
  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  const IID& eventIid() const { return eventIid_; }
  std::size_t sinkCount() const;
  // Drops every sink (the object does this when it is torn down, to break reference cycles).
  void disconnectAll();

  // Raises event `id` with `args` in declaration order on every sink attached when the call
  // starts (a sink may Unadvise from its handler). Sink failures are ignored, as an event
  // source does. Returns the number of sinks called.
  std::size_t fire(DISPID id, const VARIANT* args = nullptr, uint32_t count = 0);
  std::size_t fire(DISPID id, std::initializer_list<Variant> args) {
    return fire(id, args.begin(), static_cast<uint32_t>(args.size()));
  }

 private:
  IConnectionPointContainer* container_;
  IID eventIid_;
  std::size_t maxSinks_;
  mutable std::mutex mutex_;
  uint32_t nextCookie_ = 1;
  std::vector<std::pair<uint32_t, ComPtr<IDispatch>>> sinks_;
};

// FindConnectionPoint over an object's connection points.
HRESULT findConnectionPoint(std::initializer_list<ConnectionPoint*> points, const IID& riid, IConnectionPoint** out);

}  // namespace platform::com
