/*
 * Implements one event interface's connection point. Advise and Unadvise keep a list of (cookie,
 * IDispatch) sinks under a mutex. fire snapshots that list and calls each sink outside the lock.
 * Reference counting goes to the owning container, so handing out this point keeps the object
 * alive. findConnectionPoint picks a point from an object's set by event IID.
 */
#include "platform/com/connection_point.h"

namespace platform::com {

HRESULT ConnectionPoint::QueryInterface(const IID& riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = eventIid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  // The count is taken on the owning container, whose pointer was handed out.
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  ComPtr<IDispatch> dispatch;
  // The event interface's IID is tried first and IDispatch second. Either answer is held as an
  // IDispatch.
  if (FAILED(sink->QueryInterface(eventIid_, dispatch.putVoid())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, dispatch.putVoid())))
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(mutex_);
  // A maxSinks_ of 0 skips the limit check.
  if (maxSinks_ && sinks_.size() >= maxSinks_) return CONNECT_E_ADVISELIMIT;
  // When the counter wraps past 0xFFFFFFFF back to 0, it restarts at 1, so 0 is never handed out
  // as a cookie.
  if (nextCookie_ == 0) nextCookie_ = 1;
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, std::move(dispatch));
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  // Declared before the lock guard, so it is destroyed after the mutex is released.
  ComPtr<IDispatch> dropped;  // released after the lock is let go: its Release may call back
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      dropped = std::move(it->second);
      sinks_.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

std::size_t ConnectionPoint::sinkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

void ConnectionPoint::disconnectAll() {
  std::vector<std::pair<uint32_t, ComPtr<IDispatch>>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sinks move into the local vector and are released when it goes out of scope, after the
    // lock is let go.
    dropped.swap(sinks_);
  }
}

std::size_t ConnectionPoint::fire(DISPID id, const VARIANT* args, uint32_t count) {
  std::vector<ComPtr<IDispatch>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copies hold references, so each sink stays alive even if it is unadvised while the event
    // is being raised.
    for (const auto& s : sinks_) targets.push_back(s.second);
  }
  for (const auto& t : targets) {
    EXCEPINFO info;
    invokeMethod(t.get(), id, args, count, nullptr, &info);
    // Any exception strings a sink filled in are freed. The same EXCEPINFO is then reset for the
    // next sink.
    clearExcepInfo(&info);
  }
  return targets.size();
}

HRESULT findConnectionPoint(std::initializer_list<ConnectionPoint*> points, const IID& riid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* p : points) {
    if (p->eventIid() == riid) {
      *out = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace platform::com
