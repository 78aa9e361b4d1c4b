// The host layer's process-wide object and instance records, driven in-process.
#include "framework/adobe/AdobePluginMain2.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "framework/adobe/EffectMain.h"
#include "vop/host/Host.h"

using namespace zenoth::framework::adobe;
using vop::host::Host;

namespace arvo::vulkan {
class IBufferManager {};
}  // namespace arvo::vulkan

namespace {

FxErr dataEntry(void* inPtr, FxPluginDataCallback callback, const FxBasicSuite*, const char*, const char*) {
  return pluginDataEntry(inPtr, callback);
}

struct InProcessTest : ::testing::Test {
  InProcessTest() { host.attach(dataEntry, effectMain); }
  Host host;
};

TEST_F(InProcessTest, EachFilterInstanceHasItsOwnRecordThatOutlivesSetDown) {
  AdobePluginMain2& main = AdobePluginMain2::getInstance();
  ASSERT_EQ(host.globalSetup().err, 0);
  const std::int32_t a = host.newInstance(), b = host.newInstance();
  ASSERT_EQ(host.sequenceSetup(a).err, 0);
  const std::size_t before = main.recordCount();
  ASSERT_EQ(host.sequenceSetup(b).err, 0);
  EXPECT_EQ(main.recordCount(), before + 1);
  AdobePtrData& recordA = main.getPtrData(a);
  EXPECT_NE(&recordA, &main.getPtrData(b));
  for (int i = 0; i < 100; ++i) main.getPtrData(1000000 + i);  // other records do not move it
  EXPECT_EQ(&recordA, &main.getPtrData(a));
  EXPECT_EQ(host.sequenceSetdown(a).err, 0);
  EXPECT_EQ(host.sequenceFlatten(a).err, 0);
  EXPECT_EQ(&recordA, &main.getPtrData(a));
  EXPECT_TRUE(recordA.isFirstSetupPending());
  EXPECT_TRUE(recordA.isFirstUiUpdatePending());
  EXPECT_FALSE(recordA.getBufferManager());
  EXPECT_FALSE(recordA.getMessageImage());
  EXPECT_FALSE(recordA.getAnalysisPlugin());
}

TEST_F(InProcessTest, WithoutTheUtilitySuiteEveryInstanceSharesRecordZero) {
  const std::int32_t id = host.newInstance();
  host.setSuiteAvailable(FX_UTILITY_SUITE, false);
  ASSERT_EQ(host.sequenceSetup(id).err, 0);
  const auto bytes = host.handleBytes(host.sequenceData(id));
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(AdobePluginMain2::getFilterInstanceID(nullptr, nullptr), 0);
}

TEST_F(InProcessTest, MediaEncoderIsKnownByItsApplicationCode) {
  AdobePluginMain2::m_fourCC = 0;
  EXPECT_FALSE(AdobePluginMain2::isAME());
  ASSERT_EQ(host.globalSetup().err, 0);
  EXPECT_EQ(AdobePluginMain2::m_fourCC.load(), FX_APP_FOURCC_PREMIERE);
  EXPECT_FALSE(AdobePluginMain2::isAME());
  host.settings().appFourCC = FX_APP_FOURCC_MEDIA_ENCODER;
  ASSERT_EQ(host.globalSetup().err, 0);
  EXPECT_TRUE(AdobePluginMain2::isAME());
  AdobePluginMain2::m_fourCC = 0;
}

TEST(AdobePluginMain2, RecordsAreFoundAndFilledSafelyFromManyThreads) {
  AdobePluginMain2& main = AdobePluginMain2::getInstance();
  constexpr int kThreads = 8, kIds = 64, kRounds = 50;
  std::atomic<int> made{0};
  std::vector<std::set<AdobePtrData*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kIds; ++i) {
          AdobePtrData& record = main.getPtrData(2000000 + i);
          seen[t].insert(&record);
          const auto manager = record.ensureBufferManager([&] {
            ++made;
            return std::make_shared<arvo::vulkan::IBufferManager>();
          });
          EXPECT_EQ(manager, record.getBufferManager());
          record.takeFirstSetupPending();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), kIds);  // each record's reference was made exactly once
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(seen[0].size(), static_cast<std::size_t>(kIds));
}

TEST(AdobePtrData, FirstTimeFlagsClearOnce) {
  AdobePtrData record;
  EXPECT_TRUE(record.takeFirstSetupPending());
  EXPECT_FALSE(record.takeFirstSetupPending());
  EXPECT_FALSE(record.isFirstSetupPending());
  EXPECT_TRUE(record.isFirstUiUpdatePending());
  EXPECT_TRUE(record.takeFirstUiUpdatePending());
  EXPECT_FALSE(record.takeFirstUiUpdatePending());
}

TEST(EffectMainEntry, NullRecordsAreRefusedAndUnhandledCommandsAnswerZero) {
  EXPECT_EQ(effectMain(FX_CMD_RENDER, nullptr, nullptr, nullptr, nullptr, nullptr), FX_ERR_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effectMain(FX_CMD_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(effectMain(-5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pluginDataEntry(nullptr, nullptr), FX_ERR_BAD_CALLBACK_PARAM);
}

}  // namespace
