// Engine tasks through the bridge as the analysis drives them: a task started on a worker thread
// while another thread polls its progress, a slow task cancelled from another thread, and a
// corrected frame rendered through the GPU frame path's Vulkan buffers.
#include "BridgeTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "arvo/vulkan/IBufferManager.h"
#include "fixtures/ClipFixtures.h"
#include "tamsa_ofx/ClipIdentity.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "velm_manager/SharedLibManager.h"
#include "velm_manager/VelmManager.h"

using namespace bridge_test;
using namespace std::chrono_literals;
using velm_manager::VelmManager;

namespace {

constexpr KvResult kFailure = KvCode(0x80000008);

bool ended(velm::Status status) {
  return status == velm::kStatusCompleted || status == velm::kStatusCancelled || status == velm::kStatusFailed;
}

struct Polled {
  KvResult result = 1;
  velm::Status status = 0;
  std::vector<float> progress;
};

// Runs `start` on a worker thread (the engine call waits for its task) while this thread polls the
// task's status and progress every millisecond until the task has ended and the call has answered.
Polled runWhilePolling(VelmManager& manager, velm::Task task, const std::function<KvResult()>& start) {
  Polled polled;
  std::atomic<bool> answered{false};
  std::thread worker([&] {
    polled.result = start();
    answered = true;
  });
  for (int i = 0; i < 20000; ++i) {
    float progress = -1;
    polled.status = manager.getTaskStatus(task, &progress);
    polled.progress.push_back(progress);
    if (ended(polled.status) && answered) break;
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  return polled;
}

// Waits until the task runs and has made some progress.
bool waitUntilRunning(VelmManager& manager, velm::Task task) {
  for (int i = 0; i < 10000; ++i) {
    float progress = 0;
    if (manager.getTaskStatus(task, &progress) == 2 && progress > 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(VelmEngineRun, AnalyseAndCalculateWithProgressPolledToCompletion) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  EngineSettings settings("slow=2@analyze:calculate");
  VelmManager manager(bundle.libraryFolder());
  ASSERT_TRUE(manager.hasVelm());
  Clip clip = shakyClip(60, true);
  ASSERT_EQ(manager.parse(config(), clip.xmlData(), {0, 0, nullptr}, clip.rtMeta(), nullptr), KV_OK);

  const velm::Info info{velm::kFlagStabilize, 50};
  struct Step {
    const char* what;
    velm::Task task;
    std::function<KvResult()> start;
  };
  const Step steps[] = {
      {"stabilisation analysis", velm::kTaskAnalyzeStabilize,
       [&] { return manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr); }},
      {"lens-breathing analysis", velm::kTaskAnalyzeBreathing,
       [&] { return manager.analyze(velm::kCorrectionBreathing, velm::kFlagBreathing, nullptr); }},
      {"stabilisation calculation", velm::kTaskCalculateStabilize,
       [&] { return manager.calculateRecommendation(velm::kCorrectionStabilize, info, nullptr); }},
      {"lens-breathing calculation", velm::kTaskCalculateBreathing,
       [&] {
         return manager.calculateRecommendation(velm::kCorrectionBreathing, {velm::kFlagBreathing, 50}, nullptr);
       }},
  };
  for (const Step& step : steps) {
    const Polled polled = runWhilePolling(manager, step.task, step.start);
    EXPECT_EQ(polled.result, KV_OK) << step.what;
    EXPECT_EQ(polled.status, velm::kStatusCompleted) << step.what;
    EXPECT_EQ(polled.progress.back(), 100.0f) << step.what;
    EXPECT_TRUE(std::is_sorted(polled.progress.begin(), polled.progress.end())) << step.what;
    EXPECT_GT(std::count_if(polled.progress.begin(), polled.progress.end(), [](float p) { return p > 0 && p < 100; }),
              0)
        << step.what << ": no progress seen between start and end";
  }
  EXPECT_FALSE(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize));
  EXPECT_FALSE(manager.needsCalculation(velm::kCorrectionStabilize, info));
  EXPECT_GT(manager.getRecommendation(velm::kCorrectionStabilize, info, 0, 0).first, 1.0f);
}

TEST(VelmEngineRun, SlowRunCancelledFromAnotherThread) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  Clip clip = shakyClip(500);  // 10 s per task at 20 ms a frame, were it not cancelled
  const velm::Data none{0, 0, nullptr};

  struct Case {
    const char* what;
    const char* settings;
    velm::Task task;
  };
  const Case cases[] = {
      {"analysis", "slow=20@analyze", velm::kTaskAnalyzeStabilize},
      {"calculation", "slow=20@calculate", velm::kTaskCalculateStabilize},
  };
  for (const Case& c : cases) {
    EngineSettings settings(c.settings);
    VelmManager manager(bundle.libraryFolder());
    ASSERT_TRUE(manager.hasVelm());
    ASSERT_EQ(manager.parse(config(), none, none, clip.rtMeta(), nullptr), KV_OK);
    if (c.task == velm::kTaskCalculateStabilize) {
      ASSERT_EQ(manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
    }
    KvResult result = 1;
    const auto started = std::chrono::steady_clock::now();
    std::thread worker([&] {
      result = c.task == velm::kTaskAnalyzeStabilize
                   ? manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr)
                   : manager.calculateRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 50}, nullptr);
    });
    ASSERT_TRUE(waitUntilRunning(manager, c.task)) << c.what;
    float before = 0;
    EXPECT_EQ(manager.getTaskStatus(c.task, &before), 2u) << c.what;
    EXPECT_LT(before, 100.0f) << c.what;
    EXPECT_EQ(manager.cancel(c.task), KV_OK) << c.what;
    const velm::Status right = manager.getTaskStatus(c.task, nullptr);
    EXPECT_TRUE(right == velm::kStatusCancelling || right == velm::kStatusCancelled) << c.what << ": " << right;
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << c.what << " was not cut short";
    EXPECT_EQ(result, kFailure) << c.what;
    EXPECT_EQ(manager.getTaskStatus(c.task, nullptr), velm::kStatusCancelled) << c.what;
    if (c.task == velm::kTaskAnalyzeStabilize) {
      EXPECT_TRUE(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize));
    } else {
      EXPECT_TRUE(manager.needsCalculation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 50}));
    }
  }
}

namespace {

constexpr int kW = 56, kH = 28;

// An 8-bit four-channel picture with distinct values per pixel and channel; alpha never 0.
std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> p(std::size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* px = &p[(std::size_t(y) * kW + x) * 4];
      px[0] = std::uint8_t(x * 4);
      px[1] = std::uint8_t(y * 7);
      px[2] = std::uint8_t(x * y + 3);
      px[3] = std::uint8_t(128 + (x + y) % 128);
    }
  }
  return p;
}

zenoth::core::FrameData hostFrame(std::vector<std::uint8_t>& bytes) {
  zenoth::core::FrameData f;
  f.data = bytes.data();
  f.memoryType = zenoth::core::MEMORY_TYPE_HOST;
  f.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
  f.size = static_cast<std::uint32_t>(bytes.size());
  f.width = kW;
  f.height = kH;
  f.rowBytes = kW * 4;
  return f;
}

// The GPU path's buffer manager set up on a device; null with the reason when there is none.
std::shared_ptr<arvo::vulkan::IBufferManager> vulkanBuffers(std::string& why) {
  std::shared_ptr<arvo::vulkan::IBufferManager> buffers = arvo::vulkan::createBufferManager("");
  try {
    if (buffers->setDevice(nullptr)) return buffers;
    why = "no usable Vulkan device";
  } catch (const std::exception& e) {
    why = std::string("no usable Vulkan device (") + e.what() + ")";
  }
  return nullptr;
}

velm::Image engineImage(const zenoth::core::FrameData& deviceFrame) {
  return {static_cast<std::uint32_t>(deviceFrame.width),
          static_cast<std::uint32_t>(deviceFrame.height),
          velm::kImageFormat8,
          0,
          deviceFrame.data,
          deviceFrame.isBottomUp == 1 ? 1u : 0u,
          static_cast<std::uint32_t>(deviceFrame.rowBytes)};
}

// Output pixel (x, y) shows input pixel (x + dx, y + dy), black where that lies outside the picture.
int differingPixels(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& in, int dx, int dy) {
  int differing = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int sx = x + dx, sy = y + dy;
      const bool inside = sx >= 0 && sy >= 0 && sx < kW && sy < kH;
      for (int c = 0; c < 4; ++c) {
        const int expected = inside ? in[(std::size_t(sy) * kW + sx) * 4 + c] : 0;
        if (std::abs(int(out[(std::size_t(y) * kW + x) * 4 + c]) - expected) > 1) {
          ++differing;
          break;
        }
      }
    }
  }
  return differing;
}

}  // namespace

TEST(VelmEngineRun, CorrectedFrameThroughVulkanBuffers) {
  std::string why;
  std::shared_ptr<arvo::vulkan::IBufferManager> buffers = vulkanBuffers(why);
  if (!buffers) GTEST_SKIP() << why;
  const arvo::vulkan::Device vk = buffers->getDevice();

  // A steady camera but for one jolt at frame 7 of an eighth of the picture to the right and down,
  // which moved its picture left and up. At strength 14 the path is smoothed over 7 frames, so frame
  // 7's picture is moved back by six sevenths of the jolt: 6 pixels right and 3 down.
  Clip clip;
  for (std::uint32_t i = 0; i < 15; ++i)
    clip.frames.push_back(motionPacket(0.0f, i == 7 ? 0.125f : 0.0f, i == 7 ? 0.125f : 0.0f));

  TempBundle bundle(VOP_ENGINE_LIBRARY);
  VelmManager manager(bundle.libraryFolder());
  ASSERT_TRUE(manager.hasVelm());
  ASSERT_EQ(manager.parse(config(), {0, 0, nullptr}, {0, 0, nullptr}, clip.rtMeta(), nullptr), KV_OK);
  ASSERT_EQ(manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
  ASSERT_EQ(manager.calculateRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 14}, nullptr), KV_OK);
  velm::StabilizeParam param{};
  param.apply = true;
  param.magnification = 1.0f;
  param.croppingFactor = 1.0f;
  param.strength = 14;
  param.allowBlackArea = true;
  ASSERT_EQ(manager.setParam(velm::kCorrectionStabilize, &param), KV_OK);

  const velm::DeviceRecord record{vk.instance, vk.physicalDevice, vk.device};
  ASSERT_EQ(manager.initializeDevice({velm::kDevicePluginVulkan, 0, &record}), KV_OK);

  std::vector<std::uint8_t> input = picture(), output(input.size());
  const zenoth::core::FrameData in = buffers->createBufferInput(hostFrame(input));
  const zenoth::core::FrameData out = buffers->createBufferOutput(hostFrame(output));
  ASSERT_FALSE(in.empty());
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(in.memoryType, zenoth::core::MEMORY_TYPE_VULKAN_BUFFER);
  ASSERT_TRUE(buffers->copyToVulkan());

  struct Expected {
    std::uint32_t frame;
    int dx, dy;
  };
  for (const Expected e : {Expected{7, -6, -3}, Expected{0, 0, 0}}) {
    std::fill(output.begin(), output.end(), 0x5a);
    ASSERT_EQ(manager.getFrame(engineImage(out), engineImage(in), e.frame, 0), KV_OK) << e.frame;
    ASSERT_TRUE(buffers->copyFromVulkan());
    EXPECT_EQ(differingPixels(output, input, e.dx, e.dy), 0) << "frame " << e.frame;
  }

  // Without a device the engine has nowhere to read the frame from.
  ASSERT_EQ(manager.uninitializeDevice(), KV_OK);
  EXPECT_EQ(manager.getFrame(engineImage(out), engineImage(in), 7, 0), kFailure);
}

// The analysis object renders the same corrected frame on the GPU path's buffers: its analysis comes
// from the clip's data file, its device from setDevice. Its device list holds one further engine
// while the device is in use, and none once the object has moved off it.
TEST(VelmEngineRun, AnalysisObjectRendersTheCorrectedFrame) {
  std::string why;
  std::shared_ptr<arvo::vulkan::IBufferManager> buffers = vulkanBuffers(why);
  if (!buffers) GTEST_SKIP() << why;
  const arvo::vulkan::Device vk = buffers->getDevice();

  Clip clip;
  for (std::uint32_t i = 0; i < 15; ++i)
    clip.frames.push_back(motionPacket(0.0f, i == 7 ? 0.125f : 0.0f, i == 7 ? 0.125f : 0.0f));
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  const std::string clipPath = (bundle.root() / "jolt.mp4").string();
  // A clip at the path, whose identity the data file carries (the analysis itself is the packets').
  vop::fixtures::makeClip(clipPath, {"--variant", "mp4-basic", "--frames", "15"});
  const std::string identity = tamsa_ofx::readClipIdentity(clipPath);
  ASSERT_FALSE(identity.empty());
  const tamsa_ofx::TamsaDataFileManager::ProductInfo product{L"nle_plugin", 3, 0};
  {
    VelmManager analysis(bundle.libraryFolder());
    ASSERT_EQ(analysis.parse(config(), {0, 0, nullptr}, {0, 0, nullptr}, clip.rtMeta(), nullptr), KV_OK);
    ASSERT_EQ(analysis.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
    ASSERT_EQ(analysis.calculateRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 14}, nullptr), KV_OK);
    ASSERT_EQ(tamsa_ofx::TamsaDataFileManager(clipPath, product)
                  .save(analysis.getAnalyzedData(), analysis.getVersion(), identity),
              KV_OK);
  }
  velm_manager::setLibraryFolderSource(+[] {
    const char* folder = std::getenv("VOP_TEST_ENGINE_FOLDER");
    return std::string(folder ? folder : "");
  });
  kvtest::ScopedEnv folder("VOP_TEST_ENGINE_FOLDER", bundle.libraryFolder());
  VelmManager probe(bundle.libraryFolder());
  const auto devicesInUse = [&] {
    std::vector<std::uint8_t> bytes;
    std::uint32_t n = 0;
    if (probe.getData(0x7E570001, 0, 0, bytes) == 0 && bytes.size() == 4) std::memcpy(&n, bytes.data(), 4);
    return n;
  };
  {
    tamsa_ofx::KvTamsaPlugin object(clipPath, {true, product}, std::make_shared<VelmManager>(bundle.libraryFolder()));
    ASSERT_EQ(object.phase(), tamsa_ofx::status::COMPLETED);  // loaded from the data file
    ASSERT_TRUE(object.setParamStabilize(true, 1.0f, 1.0f, 14, 0.0f, false, false, false, false, true, 0, 15));
    const velm::DeviceRecord record{vk.instance, vk.physicalDevice, vk.device};
    ASSERT_EQ(object.setDevice({velm::kDevicePluginVulkan, 0, &record}), KV_OK);
    EXPECT_EQ(tamsa_ofx::deviceManagerCount(), 1u);
    EXPECT_EQ(devicesInUse(), 2u);  // the object's engine and the device list's

    std::vector<std::uint8_t> input = picture(), output(input.size(), 0x5a);
    const zenoth::core::FrameData in = buffers->createBufferInput(hostFrame(input));
    const zenoth::core::FrameData out = buffers->createBufferOutput(hostFrame(output));
    ASSERT_TRUE(buffers->copyToVulkan());
    ASSERT_EQ(object.getFrame(engineImage(out), engineImage(in), 7, 0), KV_OK);
    ASSERT_TRUE(buffers->copyFromVulkan());
    EXPECT_EQ(differingPixels(output, input, -6, -3), 0);  // as above

    // No device: both engines let it go.
    ASSERT_EQ(object.setDevice({velm::kDeviceNone, 0, nullptr}), KV_OK);
    EXPECT_EQ(tamsa_ofx::deviceManagerCount(), 0u);
    EXPECT_EQ(devicesInUse(), 0u);
    EXPECT_EQ(object.getFrame(engineImage(out), engineImage(in), 7, 0), kFailure);
    ASSERT_EQ(object.setDevice({velm::kDevicePluginVulkan, 0, &record}), KV_OK);
    EXPECT_EQ(devicesInUse(), 2u);
  }
  // The object's destruction releases its device and the device list's engine.
  EXPECT_EQ(tamsa_ofx::deviceManagerCount(), 0u);
  EXPECT_EQ(devicesInUse(), 0u);
  velm_manager::setLibraryFolderSource(nullptr);
}
