// Rendering through the core and the GPU frame path: the frame descriptors of host frames, the
// ways a frame goes, and the copies the buffer manager makes for it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "FakeHost.h"
#include "TestSupport.h"
#include "arvo/vulkan/IBufferManager.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/NleLogger.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "velm_manager/VelmManager.h"
#include "vop/host/Image.h"
#include "zenoth/core/RenderingUsecases.h"

namespace {

namespace fs = std::filesystem;
using namespace zenoth::framework::adobe;
using zenoth::core::FrameData;
using zenoth::core::RenderingUsecases;
using Path = RenderingUsecases::Path;
namespace P = ParamIndex;

// The process-wide buffer manager with its copies counted, and overlapping renders noticed.
class CountingManager : public arvo::vulkan::IBufferManager {
 public:
  // Holds the shared manager for the life of the wrapper and hands it back in the destructor, so
  // each construction is paired with one release.
  CountingManager() : m_real(arvo::vulkan::getBufferManager("")) {}
  ~CountingManager() override { arvo::vulkan::releaseBufferManager(m_real); }
  // Device, queue and buffer calls are passed on uncounted; only the three copy calls below are
  // counted.
  bool setDevice(const arvo::vulkan::Device* d) override { return m_real->setDevice(d); }
  arvo::vulkan::Device getDevice() override { return m_real->getDevice(); }
  void setCommandQueuee(void* q) override { m_real->setCommandQueuee(q); }
  FrameData createBufferInput(const FrameData& f) override { return m_real->createBufferInput(f); }
  FrameData createBufferOutput(const FrameData& f) override { return m_real->createBufferOutput(f); }
  bool copyToVulkan() override {
    // A frame is in flight from this call until copyFromVulkan returns. If a second render comes
    // in meanwhile, the count reaches 2 and one overlap is noted.
    if (++inFlight > 1) ++overlaps;
    ++toVulkan;
    return m_real->copyToVulkan();
  }
  bool copyFromVulkan() override {
    ++fromVulkan;
    const bool ok = m_real->copyFromVulkan();
    // Lowered only after the real copy has returned, so a render that starts during the copy back
    // is still noticed. The result is kept in ok for that reason.
    --inFlight;
    return ok;
  }
  bool copyVulkan() override {
    // Runs between the other two copies of a frame, so it leaves inFlight alone.
    ++within;
    return m_real->copyVulkan();
  }
  PFN_vkGetInstanceProcAddr getVkGetInstanceProcAddr() override { return m_real->getVkGetInstanceProcAddr(); }
  // The total since construction. Tests that render more than once compare it before and after, as
  // a pass-through adds 3.
  int copies() const { return toVulkan + fromVulkan + within; }

  // Atomic because the threaded test renders from four threads through one manager.
  std::atomic<int> toVulkan{0}, fromVulkan{0}, within{0}, inFlight{0}, overlaps{0};

 private:
  std::shared_ptr<arvo::vulkan::IBufferManager> m_real;
};

// The real parameter handler over a fake host call, with two things replaced: the buffer manager,
// which may be null, and, if a test sets one, the plug-in object.
class TestHandler : public AdobeParamSettingHandler {
 public:
  TestHandler(fakehost::Call& call, std::shared_ptr<arvo::vulkan::IBufferManager> manager)
      : AdobeParamSettingHandler(&call.in, &call.out, call.paramArray(true), nullptr), m_manager(std::move(manager)) {}
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override { return m_manager; }
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getKvTamsaPlugin() override {
    // While plugin is unset the base class supplies its own, so only the engine test departs from
    // the usual object.
    return plugin ? plugin : AdobeParamSettingHandler::getKvTamsaPlugin();
  }
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin;

 private:
  std::shared_ptr<arvo::vulkan::IBufferManager> m_manager;
};

// A host frame in its own memory.
struct HostFrame {
  // The descriptor's data points into this vector, so it must not be resized after construction.
  // Copying a HostFrame copies the bytes but shares the descriptor, which still points at the
  // first frame's memory.
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<FrameData> frame = std::make_shared<FrameData>();
  HostFrame(zenoth::core::COLOR_TYPE type, int w, int h, bool bottomUp, std::uint8_t seed) {
    // A 37 pixel wide 8-bit frame has 148 bytes of pixels and a row of 164, so code that takes the
    // width for the row length reads the wrong bytes.
    const int rowBytes = w * static_cast<int>(zenoth::core::bytesPerPixel(type)) + 16;  // with a gap
    bytes.resize(static_cast<std::size_t>(rowBytes) * h);
    // The seed shifts the whole pattern, so frames built with seeds 1 and 99 differ at every byte
    // before a render.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    *frame = FrameData{
        bytes.data(),    zenoth::core::MEMORY_TYPE_HOST, type, static_cast<std::uint32_t>(bytes.size()), w, h, rowBytes,
        bottomUp ? 1 : 0};
  }
  // The picture's pixels, top row first, without the gaps.
  std::vector<std::uint8_t> picture() const {
    std::vector<std::uint8_t> out;
    const int used = frame->width * static_cast<int>(zenoth::core::bytesPerPixel(frame->colorType));
    for (int y = 0; y < frame->height; ++y) {
      // Of 21 bottom-up rows, picture row 0 is stored row 20. Two frames with opposite row orders
      // thus compare equal when they show the same picture.
      const int row = frame->isBottomUp ? frame->height - 1 - y : y;
      const auto* p = bytes.data() + static_cast<std::size_t>(row) * frame->rowBytes;
      // Leaves the 16 gap bytes out; a render may treat them as it likes.
      out.insert(out.end(), p, p + used);
    }
    return out;
  }
};

struct RenderTest : ::testing::Test {
  RenderTest() {
    // Every state flag starts at 0, which gives a plain pass-through. Tests switch on the ones
    // they need through call.params.
    call.check(P::NEVER_ANALYZED, false, false);
    call.check(P::ENABLE_ANALYZE, false, false);
    call.check(P::STABILIZATION_METADATA, false, false);
    call.check(P::BREATHING_METADATA, false, false);
    call.check(P::DATA_FROM_OLD_VER, false, false);
  }
  bool render(HostFrame& in, HostFrame& out) {
    // The last argument is false here. The engine test needs it true and calls the use case
    // through its own lambda.
    return RenderingUsecases::render(in.frame, out.frame, 0, handler, zenoth::core::MEMORY_TYPE_HOST, nullptr, false);
  }
  fakehost::Call call;
  std::shared_ptr<CountingManager> manager = std::make_shared<CountingManager>();
  // Declared after call and manager because its initialiser uses both, and members are built in
  // order of declaration.
  std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>(call, manager);
};

// Three layouts with four pairings of row order make twelve renders. The same picture must come
// out whichever way the frame goes.
TEST_F(RenderTest, PassThroughGoesThroughVulkanForEveryLayoutAndRowOrder) {
  for (auto type :
       {zenoth::core::COLOR_TYPE_BGRA_8U, zenoth::core::COLOR_TYPE_BGRA_16U, zenoth::core::COLOR_TYPE_BGRA_32F}) {
    for (bool inBottomUp : {false, true}) {
      for (bool outBottomUp : {false, true}) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(inBottomUp) + std::to_string(outBottomUp));
        // The output starts with another seed, so a render that reports success without writing
        // fails the picture comparison.
        HostFrame in(type, 37, 21, inBottomUp, 1), out(type, 37, 21, outBottomUp, 99);
        // The manager is shared by all twelve renders, so only the difference from this count
        // belongs to the one below.
        const int before = manager->copies();
        ASSERT_TRUE(render(in, out));
        EXPECT_EQ(out.picture(), in.picture());
        if (inBottomUp == outBottomUp) {
          EXPECT_EQ(RenderingUsecases::lastPath(), Path::PassThrough);
          EXPECT_EQ(manager->copies() - before, 3);  // into Vulkan, within, back
        } else {
          EXPECT_EQ(RenderingUsecases::lastPath(), Path::CpuCopy);  // row orders differ
          EXPECT_EQ(manager->copies() - before, 0);
        }
      }
    }
  }
}

TEST_F(RenderTest, TheAnalysisStateChoosesTheWay) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 8, false, 1),
      out(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 8, false, 2);
  // The same handler is used for all three renders; it sees each change made in call.params
  // without being built again.
  call.params[P::NEVER_ANALYZED].u.cb.value = 1;
  call.params[P::STABILIZATION_METADATA].u.cb.value = 1;
  // All three flags are on for the first render, which shows that NEVER_ANALYZED wins over
  // ENABLE_ANALYZE too.
  call.params[P::ENABLE_ANALYZE].u.cb.value = 1;
  ASSERT_TRUE(render(in, out));
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::NotAnalysedMessage);  // whatever the metadata says
  call.params[P::NEVER_ANALYZED].u.cb.value = 0;
  ASSERT_TRUE(render(in, out));
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::ReanalyseMessage);
  // STABILIZATION_METADATA is still 1, so the message goes away because of this flag alone.
  call.params[P::ENABLE_ANALYZE].u.cb.value = 0;
  ASSERT_TRUE(render(in, out));
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::PassThrough);
  EXPECT_EQ(out.picture(), in.picture());
}

// An analysed instance whose analysis object has no engine (an installation that lost it) is put
// in the state every engine failure gives: not analysed, the not-analysed message over its frames
// (the row names the engine). An analysis that does not hold the correction for the settings gets
// the re-analyse message instead (the pictures: ProjectReopen_test).
TEST_F(RenderTest, WithoutAnEngineTheInstanceIsNotAnalysedAndItsFramesSaySo) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 8, false, 1),
      out(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 8, false, 2);
  // Replaces the object the handler would otherwise supply, so the render meets a plug-in without
  // an engine.
  handler->plugin = std::make_shared<tamsa_ofx::KvTamsaPlugin>(std::make_shared<velm_manager::VelmManager>(""));
  call.params[P::STABILIZATION_METADATA].u.cb.value = 1;
  call.params[P::ANALYZED].u.cb.value = 1;
  const auto renderWithClip = [&] {
    return RenderingUsecases::render(in.frame, out.frame, 0, handler, zenoth::core::MEMORY_TYPE_HOST, nullptr, true);
  };
  // The render itself succeeds: the failure is told by the message on the frame and by the
  // parameters written back.
  ASSERT_TRUE(renderWithClip());
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::NotAnalysedMessage);
  // The render wrote these: NEVER_ANALYZED went from 0 to 1, ANALYZED from 1 to 0, and
  // ENABLE_ANALYZE from 0 to 1.
  EXPECT_EQ(call.params[P::NEVER_ANALYZED].u.cb.value, 1);
  EXPECT_EQ(call.params[P::ANALYZED].u.cb.value, 0);
  EXPECT_EQ(call.params[P::ENABLE_ANALYZE].u.cb.value, 1);
  // Nothing to correct with, and not marked never analysed: the input as it is.
  call.params[P::STABILIZATION_METADATA].u.cb.value = 0;
  // Cleared by hand because the render above set it. ENABLE_ANALYZE is left at 1, so without
  // metadata that flag alone does not bring the re-analyse message.
  call.params[P::NEVER_ANALYZED].u.cb.value = 0;
  ASSERT_TRUE(renderWithClip());
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::PassThrough);
  EXPECT_EQ(out.picture(), in.picture());
}

TEST_F(RenderTest, FramesTheGpuCannotTakeNeverReachIt) {
  // Different sizes: the overlapping rows, on the CPU.
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_16U, 20, 10, true, 1),
      out(zenoth::core::COLOR_TYPE_BGRA_16U, 12, 14, false, 2);
  // Taken before the render, to compare the output rows that the smaller overlap does not reach.
  const std::vector<std::uint8_t> untouched = out.picture();
  ASSERT_TRUE(render(in, out));
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::CpuCopy);
  EXPECT_EQ(manager->copies(), 0);
  // picture() evens out the row orders, so the bottom-up input and the top-down output can be
  // compared row by row from the top.
  const auto a = in.picture(), b = out.picture();
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 12 * 8; ++x) {
      // At 8 bytes a pixel the input row is 160 bytes and the output row 96. Rows 0 to 9 take the
      // first 12 pixels of the input row; rows 10 to 13 keep what they had.
      const std::uint8_t expected =
          y < 10 ? a[static_cast<std::size_t>(y) * 160 + x] : untouched[static_cast<std::size_t>(y) * 96 + x];
      ASSERT_EQ(b[static_cast<std::size_t>(y) * 96 + x], expected) << y << "," << x;
    }
  }
  // Unknown or different layouts: refused.
  HostFrame unknown(zenoth::core::COLOR_TYPE_BGRA_8U, 8, 8, false, 1),
      other(zenoth::core::COLOR_TYPE_BGRA_32F, 8, 8, false, 2);
  // Changed only after construction, so the frame has real memory and a sound size, and its layout
  // is the one thing wrong with it.
  unknown.frame->colorType = zenoth::core::COLOR_TYPE_UNKNOWN;
  // This copy shares the changed descriptor, so both sides are equally unknown and the refusal
  // cannot come from a difference between them.
  HostFrame unknownOut = unknown;
  EXPECT_FALSE(render(unknown, unknownOut));
  HostFrame eight(zenoth::core::COLOR_TYPE_BGRA_8U, 8, 8, false, 1);
  // Both frames are 8 by 8, so only the layouts differ. Unlike a difference in size or row order,
  // this is not handled on the CPU.
  EXPECT_FALSE(render(eight, other));
  EXPECT_EQ(RenderingUsecases::lastPath(), Path::Refused);
  EXPECT_EQ(manager->copies(), 0);
  // No buffer manager: refused.
  auto without = std::make_shared<TestHandler>(call, nullptr);
  EXPECT_FALSE(
      RenderingUsecases::render(eight.frame, eight.frame, 0, without, zenoth::core::MEMORY_TYPE_HOST, nullptr, false));
}

// Threads 1 and 3 use bottom-up input with top-down output and so copy on the CPU. The Vulkan way
// is shared by threads 0 and 2, with ten renders each.
TEST_F(RenderTest, RendersOnSeveralThreadsNeverOverlap) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 24 + t, 12, t % 2 == 1, static_cast<std::uint8_t>(t)),
            out(zenoth::core::COLOR_TYPE_BGRA_8U, 24 + t, 12, false, 0);
        // Failures are counted and checked after the threads have ended, so one wrong frame does
        // not stop the other renders.
        if (!render(in, out) || out.picture() != in.picture()) ++wrong;
      }
    });
  }
  // The threads use wrong and the fixture by reference, so they must all have ended before the
  // counts are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(manager->overlaps.load(), 0);
}

TEST(FrameDescriptor, HostFramesAreDescribedFromTheirLowestRow) {
  FxPixelFormatSuite formats{};
  // Stands in for the host's pixel format suite. Without captures the lambda converts to the plain
  // function pointer the suite holds; a format of 0 makes it return an error.
  formats.get_pixel_format = [](const FxLayer* layer, std::uint32_t* format) {
    if (layer->host_format == 0) return FxErr{FX_ERR_BAD_CALLBACK_PARAM};
    *format = layer->host_format;
    return FxErr{FX_ERR_NONE};
  };
  std::vector<std::uint8_t> memory(7680 * 1080);
  FxLayer layer{};
  layer.width = 1920;
  layer.height = 1080;
  layer.rowbytes = -7680;
  // With negative row bytes the data pointer is the top row, at the highest address: row 1079 in
  // memory, from where each next row lies 7680 bytes lower.
  layer.data = memory.data() + 7680 * 1079;
  layer.host_format = FX_PIXEL_FORMAT_BGRA_8U;
  auto f = describeFrame(layer, formats);
  // The descriptor turns this round: it starts at the lowest address, has positive row bytes and
  // records the order in isBottomUp.
  EXPECT_EQ(f->data, memory.data());
  EXPECT_EQ(f->rowBytes, 7680);
  EXPECT_EQ(f->size, 7680u * 1080u);
  EXPECT_EQ(f->isBottomUp, 1);
  EXPECT_EQ(f->colorType, zenoth::core::COLOR_TYPE_BGRA_8U);
  EXPECT_EQ(f->memoryType, zenoth::core::MEMORY_TYPE_HOST);
  // Only the format changes from here on. The row bytes still suit 8-bit pixels, so nothing but
  // the colour type is checked.
  layer.host_format = FX_PIXEL_FORMAT_BGRA_16U;
  EXPECT_EQ(describeFrame(layer, formats)->colorType, zenoth::core::COLOR_TYPE_BGRA_16U);
  layer.host_format = FX_PIXEL_FORMAT_BGRA_32F;
  EXPECT_EQ(describeFrame(layer, formats)->colorType, zenoth::core::COLOR_TYPE_BGRA_32F);
  layer.host_format = 0x12345678;
  // A format it does not know still gives a descriptor, marked unknown; the render is what refuses
  // it.
  EXPECT_EQ(describeFrame(layer, formats)->colorType, zenoth::core::COLOR_TYPE_UNKNOWN);
  layer.host_format = 0;  // the host cannot tell
  EXPECT_EQ(describeFrame(layer, formats)->colorType, zenoth::core::COLOR_TYPE_UNKNOWN);
}

// The command-line host renders 1920x1080 frames read from image files; a pass-through instance
// writes its input back byte for byte, in every layout and row order.
TEST(RenderCli, FullHdFramesPassThroughByteForByte) {
  // TMPDIR must be set, since getenv returns null otherwise and a path cannot be made from null.
  const fs::path dir = fs::path(std::getenv("TMPDIR")) / "render-cli";
  fs::create_directories(dir);
  vop::host::Image frame;
  frame.allocate(1920, 1080, vop::host::PixelFormat::Bgra8);
  // i * 7 alone repeats every 256 bytes and a row is 7680, or 30 times 256, so all rows would be
  // equal and a swapped row would go unnoticed. The shifted part tells them apart: row 0 starts
  // with 0, row 1 with 3.
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 11));
  // The fourth byte of each pixel, its alpha, is made fully opaque.
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  std::string error;
  const fs::path input = dir / "in.pam";
  ASSERT_TRUE(vop::host::writeImage(input, frame, error)) << error;
  for (const char* format : {"8", "16", "32f"}) {
    for (bool bottomUp : {false, true}) {
      SCOPED_TRACE(std::string(format) + (bottomUp ? " bottom-up" : " top-down"));
      const fs::path output = dir / (std::string("out-") + format + (bottomUp ? "-b" : "-t") + ".pam");
      std::vector<std::string> argv{VOP_HOST_CLI, "--bundle", VOP_VELM_BUNDLE, "--strict", "--format", format};
      if (bottomUp) argv.push_back("--bottom-up");
      // The change command sets parameter 55 to 0 before the render. In the list checked by
      // ParamList_test it is a hidden checkbox with default 1.
      for (const char* w :
           {"global-setup", "params-setup", "instance", "sequence-setup", "change", "55", "0", "render"})
        argv.push_back(w);
      argv.push_back(input.string());
      argv.push_back(output.string());
      // Made anew for each run and before the program starts: the plain run of the second format
      // must not find debug lines from the bottom-up run before it.
      vop_test::LogTail tail;
      // The per-frame line is written at the debug level only, which is off by default.
      const bool debug = bottomUp;
      // Set in this process so that the host program inherits it, and removed right after the run
      // so that the next one starts without it.
      if (debug) setenv(zenoth::module::utils::kNleLogDebugVariable, "1", 1);
      const kvtest::RunResult run = kvtest::runProgram(argv);
      unsetenv(zenoth::module::utils::kNleLogDebugVariable);
      ASSERT_EQ(run.exitCode, 0) << run.out;
      EXPECT_NE(run.out.find("cmd 11 (render): result 0, frame 0, 1920x1080"), std::string::npos) << run.out;
      // Compares whole files, header included. The input has 8 bits a channel, so the 16 and 32f
      // runs must also come back to exactly the same bytes.
      EXPECT_EQ(kvtest::runProgram({"cmp", input.string(), output.string()}).exitCode, 0);
      if (debug) {
        EXPECT_NE(tail.text().find("[DEBUG][CORE] Render, frame: 0, 1920x1080"), std::string::npos) << tail.text();
        EXPECT_NE(tail.text().find("pass-through"), std::string::npos);
      } else {
        EXPECT_EQ(tail.text().find("[DEBUG]"), std::string::npos) << tail.text();
        // Shows that the log was written at all; an empty log would pass the check above as well.
        EXPECT_NE(tail.text().find("[INFO][CORE]"), std::string::npos) << tail.text();
      }
    }
  }
}

}  // namespace
