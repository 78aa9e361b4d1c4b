// The per-instance block for the GPU path and its manager, over a stand-in host that keeps blocks.
#include <gtest/gtest.h>

#include <map>

#include "FakeHost.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/OpaqueData.h"

namespace {

using namespace zenoth::framework::adobe;
namespace P = ParamIndex;

// The host's opaque-data suite: one block address per id, counting registrations.
struct OpaqueHost {
  // Static, since the suite below is made of captureless lambdas, which become plain function
  // pointers and can reach no OpaqueHost object.
  static inline std::map<std::int32_t, void*> held;
  static inline int registrations = 0, releases = 0;
  static inline bool refuse = false;
  FxOpaqueDataSuite suite{[](std::int32_t id, void** data) {
                            auto it = held.find(id);
                            *data = it == held.end() ? nullptr : it->second;
                            // An unknown id is answered with both a null block and an error code.
                            return FxErr{it == held.end() ? FX_ERR_BAD_CALLBACK_PARAM : FX_ERR_NONE};
                          },
                          [](std::int32_t id, void* data) {
                            // Counted before the refusal, so a refused attempt shows in
                            // registrations too.
                            ++registrations;
                            if (refuse) return FxErr{FX_ERR_BAD_CALLBACK_PARAM};
                            // emplace never replaces an entry: registering an id that is still
                            // held fails and keeps the first block.
                            return FxErr{held.emplace(id, data).second ? FX_ERR_NONE : FX_ERR_BAD_CALLBACK_PARAM};
                          },
                          [](std::int32_t id, void*) {
                            // Counts calls for unknown ids as well, which lets a test see whether
                            // the manager filters them itself.
                            ++releases;
                            held.erase(id);
                            return FxErr{FX_ERR_NONE};
                          }};
  // The counters and the map outlive each test, so every new host has to start them from zero.
  OpaqueHost() {
    held.clear();
    registrations = releases = 0;
    refuse = false;
  }
};

TEST(OpaqueData, SendRegistersOnceThenRefillsTheHeldBlock) {
  OpaqueHost host;
  fakehost::Call call;
  call.extraSuites[FX_OPAQUE_DATA_SUITE] = &host.suite;
  call.text(P::CLIP_PATH, "/clips/a.MXF");
  velm::createOpaqueDataManager(&call.in);
  auto handler = std::make_shared<AdobeParamSettingHandler>(&call.in, &call.out, call.paramArray(true), nullptr);

  call.clipTicks = 0;  // a host that cannot report a duration gives 1
  // Larger than 32 bits can hold, as is the clip duration used later: a narrowed field in the
  // block would fail the comparison.
  call.timelineTicks = 8475667200;
  ASSERT_TRUE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));
  ASSERT_EQ(OpaqueHost::registrations, 1);
  // The address the host holds is kept here, to show later that the second send writes into this
  // same block.
  auto* block = static_cast<OpaqueDataBase*>(OpaqueHost::held.at(7));
  EXPECT_EQ(block->mediaFrameDuration, 8475667200);
  EXPECT_EQ(block->nativeClipFrameDuration, 1);
  EXPECT_STREQ(block->clipPath, "/clips/a.MXF");

  // The held block is refilled in place: no second registration.
  handler->clipPath()->set("/b.MP4");
  call.clipTicks = 10584000000;
  ASSERT_TRUE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));
  EXPECT_EQ(OpaqueHost::registrations, 1);
  EXPECT_EQ(OpaqueHost::held.at(7), block);
  EXPECT_STREQ(block->clipPath, "/b.MP4");
  EXPECT_EQ(block->nativeClipFrameDuration, 10584000000);

  // Destroying the manager gives its remaining block back through the suite, hence one release;
  // block is not read after this.
  velm::destroyOpaqueDataManager();
  EXPECT_TRUE(OpaqueHost::held.empty());
  EXPECT_EQ(OpaqueHost::releases, 1);
  EXPECT_EQ(velm::g_opaqueDataManager, nullptr);
}

TEST(OpaqueData, RefusalsLeaveNothingBehind) {
  OpaqueHost host;
  fakehost::Call call;
  call.extraSuites[FX_OPAQUE_DATA_SUITE] = &host.suite;
  velm::createOpaqueDataManager(&call.in);
  auto handler = std::make_shared<AdobeParamSettingHandler>(&call.in, &call.out, call.paramArray(true), nullptr);

  EXPECT_FALSE(velm::sendOpaqueData(&call.in, &call.out, 7, nullptr));
  call.text(P::CLIP_PATH, "");
  EXPECT_FALSE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));  // empty path
  handler->clipPath()->set(std::string(768, 'p'));                      // one byte too long
  EXPECT_FALSE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));
  // All three refusals come before the host is asked, so not even a failed attempt is counted.
  EXPECT_EQ(OpaqueHost::registrations, 0);

  // 767 characters and the terminating zero fill 768 bytes, the longest path that is accepted.
  handler->clipPath()->set(std::string(767, 'p'));
  OpaqueHost::refuse = true;  // the host takes no block: no entry stays
  EXPECT_FALSE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));
  EXPECT_EQ(velm::g_opaqueDataManager->size(), 0u);
  OpaqueHost::refuse = false;
  // The same id works once the host accepts blocks, so the failed attempt left nothing that stands
  // in its way.
  EXPECT_TRUE(velm::sendOpaqueData(&call.in, &call.out, 7, handler));
  EXPECT_EQ(std::string(static_cast<OpaqueDataBase*>(OpaqueHost::held.at(7))->clipPath).size(), 767u);

  // Release of an unknown id does nothing; releaseAll goes in ascending order and empties the map.
  velm::g_opaqueDataManager->registerData(3);
  velm::g_opaqueDataManager->release(99);
  EXPECT_EQ(OpaqueHost::releases, 0);
  velm::g_opaqueDataManager->releaseAll();
  // One release for id 3, registered directly, and one for id 7 from the successful send.
  EXPECT_EQ(OpaqueHost::releases, 2);
  EXPECT_EQ(velm::g_opaqueDataManager->size(), 0u);
  velm::destroyOpaqueDataManager();
}

}  // namespace
