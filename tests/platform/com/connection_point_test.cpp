// Event sinks attached through a connection point receive the events fired on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/connection_point.h"

namespace {
using namespace platform::com;

// kOtherIid differs from kEventsIid only in its last digit, so the lookup test shows that matching
// is exact.
constexpr IID kEventsIid = makeGuid("{6A0D9C1E-3B2F-4E5D-9C8B-7A6F5E4D3C2B}");
constexpr IID kOtherIid = makeGuid("{6A0D9C1E-3B2F-4E5D-9C8B-7A6F5E4D3C2C}");

// The event source: only a connection point container.
class Source final : public ComObject<Source, IConnectionPointContainer> {
 public:
  // The point keeps this source as its container, answers only kEventsIid and takes at most 3
  // sinks, the limit that AFullPointRefusesMoreSinks reaches.
  Source() : events(this, kEventsIid, 3) {}
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** out) override {
    // Looks the IID up among the listed points; an unknown IID gives CONNECT_E_NOCONNECTION and
    // leaves the out pointer null.
    return findConnectionPoint({&events}, riid, out);
  }
  ConnectionPoint events;
};

// A host's sink: records each call as "dispid:arg,arg".
class Sink final : public ComObject<Sink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(uint32_t* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    std::string line = std::to_string(id) + ":";
    // rgvarg holds the last argument first, so i counts down from cArgs - 1 to 0; fire(2, {from,
    // 7}) is recorded as 2:from,7.
    for (uint32_t i = params->cArgs; i-- > 0;) {  // back into declaration order
      Variant v;
      // Each argument is turned into text, so integers and strings are recorded alike.
      VariantChangeType(&v, &params->rgvarg[i], 0, VT_BSTR);
      line += bstrToUtf8(v.bstrVal) + (i ? "," : "");
    }
    if (flags != DISPATCH_METHOD) line += "(flags?)";
    calls.push_back(line);
    // onCall runs after the call is recorded, which lets a handler Unadvise while fire is still
    // walking the sinks.
    if (onCall) onCall();
    return S_OK;
  }
  std::vector<std::string> calls;
  std::function<void()> onCall;
};

// An object that is no dispatch sink at all.
class NotASink final : public ComObject<NotASink, IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(const IID&, IConnectionPoint**) override { return CONNECT_E_NOCONNECTION; }
};

class ComConnectionPointTest : public ::testing::Test {
 protected:
  ComPtr<Source> source = ComPtr<Source>::adopt(new Source);
  ComPtr<IConnectionPoint> point;
  // Every test gets the event point afresh from a new source.
  void SetUp() override { ASSERT_EQ(source->FindConnectionPoint(kEventsIid, point.put()), S_OK); }
};

TEST_F(ComConnectionPointTest, AdviseFireUnadvise) {
  auto a = ComPtr<Sink>::adopt(new Sink);
  auto b = ComPtr<Sink>::adopt(new Sink);
  uint32_t ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(a.get()), &ca), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(b.get()), &cb), S_OK);
  // Cookies are non-zero and differ per connection; 0 is the value a refused Advise leaves.
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);

  // fire returns how many sinks it called.
  EXPECT_EQ(source->events.fire(2, {Variant(u"from"), Variant(int32_t{7})}), 2u);
  EXPECT_EQ(a->calls, std::vector<std::string>{"2:from,7"});
  EXPECT_EQ(b->calls, std::vector<std::string>{"2:from,7"});

  EXPECT_EQ(point->Unadvise(ca), S_OK);
  // A cookie works only once; after Unadvise it is refused, just like a cookie that was never
  // issued.
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  source->events.fire(4, {Variant(int32_t{5})});
  EXPECT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(b->calls.back(), "4:5");
}

TEST_F(ComConnectionPointTest, OnlyTheEventInterfaceIsFoundAndOnlyDispatchSinksConnect) {
  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(source->FindConnectionPoint(kOtherIid, other.put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(other);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEventsIid);
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
  // Both sides are compared as void* after selecting the container base, which checks that the
  // point hands back the very source object.
  EXPECT_EQ(static_cast<void*>(container.get()), static_cast<void*>(static_cast<IConnectionPointContainer*>(source.get())));

  auto notSink = ComPtr<NotASink>::adopt(new NotASink);
  // cookie starts at 1 so the check below proves that a refused Advise resets it to 0.
  uint32_t cookie = 1;
  EXPECT_EQ(point->Advise(static_cast<IConnectionPointContainer*>(notSink.get()), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
}

TEST_F(ComConnectionPointTest, AFullPointRefusesMoreSinks) {
  std::vector<ComPtr<Sink>> sinks;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(ComPtr<Sink>::adopt(new Sink));
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sinks.back().get()), &cookie), S_OK);
  }
  auto extra = ComPtr<Sink>::adopt(new Sink);
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(extra.get()), &cookie), CONNECT_E_ADVISELIMIT);
}

TEST_F(ComConnectionPointTest, ASinkMayUnadviseFromItsHandler) {
  auto a = ComPtr<Sink>::adopt(new Sink);
  auto b = ComPtr<Sink>::adopt(new Sink);
  uint32_t ca = 0, cb = 0;
  point->Advise(static_cast<IDispatch*>(a.get()), &ca);
  point->Advise(static_cast<IDispatch*>(b.get()), &cb);
  a->onCall = [&] { point->Unadvise(ca); };
  // a's handler unadvises a during the first fire; the second fire then reaches b alone, leaving a
  // with one call and b with two.
  EXPECT_EQ(source->events.fire(1), 2u) << "both sinks attached at the start are called";
  EXPECT_EQ(source->events.fire(1), 1u);
  EXPECT_EQ(a->calls.size(), 1u);
  EXPECT_EQ(b->calls.size(), 2u);
}

TEST_F(ComConnectionPointTest, SinksAreHeldUntilUnadvisedAndThePointSharesTheSourcesCount) {
  auto sink = ComPtr<Sink>::adopt(new Sink);
  // AddRef returns the new count, so subtracting 1 and releasing again reads the count without
  // changing it.
  const uint32_t before = sink->AddRef() - 1;
  sink->Release();
  uint32_t cookie = 0;
  point->Advise(static_cast<IDispatch*>(sink.get()), &cookie);
  // Advise holds one extra reference on the sink until Unadvise drops it.
  EXPECT_EQ(sink->AddRef() - 1, before + 1);
  sink->Release();
  point->Unadvise(cookie);
  EXPECT_EQ(sink->AddRef() - 1, before);
  sink->Release();

  const uint32_t sourceRefs = source->AddRef() - 1;
  source->Release();
  // Copying the point adds a reference that shows on the source, so the point uses the source's
  // count.
  ComPtr<IConnectionPoint> again = point;
  EXPECT_EQ(source->AddRef() - 1, sourceRefs + 1);
  source->Release();
}

}  // namespace
