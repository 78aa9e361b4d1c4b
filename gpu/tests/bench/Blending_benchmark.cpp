// Per-frame cost of the message overlay (the not-analysed message blended over a device-side
// frame, in place in its buffer) next to the pass-through copy inside Vulkan; both on one frame
// already in the buffer manager's buffers. The same overlay through images (copy in, blend, copy
// out), and on the host's own Vulkan image, for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/AnalyzeMessageImageImpl.h"
#include "arvo/vulkan/BlendingImpl.h"
#include "arvo/vulkan/BufferManager.h"
#include "arvo/vulkan/MessageBitmaps.h"
#include "kv/KvMutex.h"

namespace {

using zenoth::core::FrameData;

// Measures one call per iteration with all set-up kept outside the timed loop. Each case builds
// its own Device, whose ready() makes the input and output buffers and loads the input, and a
// failure at any step ends the case through SkipWithError. Overlay() serves two registered cases
// that differ only in the blending path, while the in-place case wraps a Vulkan image it creates
// itself. The comma expression below calls embedMessageBitmaps() during static initialisation,
// before a case can ask for a message.
const bool kEmbedded = (arvo::vulkan::embedMessageBitmaps(), true);

// Keeps the host pixels beside the manager and the frame records it returned, so that they last
// for the whole case.
struct Device {
  std::shared_ptr<arvo::vulkan::BufferManager> manager = std::make_shared<arvo::vulkan::BufferManager>("");
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  FrameData input;
  FrameData output;

  // True only when a device was set, both records came back non-empty and copyToVulkan()
  // succeeded; callers report any false as a missing device.
  bool ready(int width, int height) {
    if (!manager->setDevice(nullptr)) return false;
    // The cast comes first so that the whole product is taken in size_t: 3840 x 2160 x 4 gives
    // 33,177,600 bytes.
    const auto bytes = static_cast<std::size_t>(width) * height * 4;
    in.assign(bytes, 0x80);
    out.assign(bytes, 0);
    FrameData host{nullptr,
                   zenoth::core::MEMORY_TYPE_HOST,
                   zenoth::core::COLOR_TYPE_BGRA_8U,
                   static_cast<std::uint32_t>(bytes),
                   width,
                   height,
                   width * 4,
                   0};
    // One description serves both buffers, with only data changed between the two calls, because
    // the frames share size, format and row stride.
    host.data = in.data();
    input = manager->createBufferInput(host);
    host.data = out.data();
    output = manager->createBufferOutput(host);
    return !input.empty() && !output.empty() && manager->copyToVulkan();
  }
};

void PassThroughCopy(benchmark::State& state) {
  Device device;
  if (!device.ready(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // ready() has already loaded the input and nothing is read back here, so an iteration times
  // copyVulkan() alone.
  for (auto _ : state) {
    if (!device.manager->copyVulkan()) {
      state.SkipWithError("copy failed");
      break;
    }
  }
}

void Overlay(benchmark::State& state, bool inBuffers) {
  Device device;
  if (!device.ready(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto message = arvo::vulkan::createAnalyzeMessageImage();
  // These casts check nothing at run time, so they rely on the concrete types being exactly these.
  // The path is chosen before the first render, so the warm-up and the timed calls take the same
  // one.
  const auto& blending = std::static_pointer_cast<arvo::vulkan::AnalyzeMessageImageImpl>(message)->blending();
  std::static_pointer_cast<arvo::vulkan::BlendingImpl>(blending)->setBlendInBuffers(inBuffers);
  auto output = std::make_shared<FrameData>(device.output);
  if (!message->setDevice(device.manager) || !message->not_analyze_render(output)) {  // uploads the bitmap
    state.SkipWithError("overlay failed");
    return;
  }
  // Nothing restores the output between iterations, so each call works on what the previous one
  // left.
  for (auto _ : state) {
    if (!message->not_analyze_render(output)) {
      state.SkipWithError("overlay failed");
      break;
    }
  }
  message.reset();  // before the device goes
}

void MessageOverlay(benchmark::State& state) { Overlay(state, true); }
void MessageOverlayThroughImages(benchmark::State& state) { Overlay(state, false); }

// The blend alone: the host's own Vulkan image blended in place, no copies.
void MessageOverlayInPlace(benchmark::State& state) {
  Device device;
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (!device.ready(static_cast<int>(width), static_cast<int>(height))) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const arvo::vulkan::Device vk = device.manager->getDevice();
  // Declared before owner, which receives its address, so that it is destroyed after owner.
  KvCriticalSection lock;
  vireon_plugin::VulkanOFXInstance owner;
  owner.init(vk.device, vk.physicalDevice, vk.queueFamilyIndex, VK_NULL_HANDLE, vk.queue, &lock);
  {
    // The inner scope destroys the image and the message before owner.clear() runs.
    vireon_plugin::VulkanImage image(owner);
    if (!image.createGPUImage(width, height, VK_FORMAT_R8G8B8A8_UNORM)) {
      state.SkipWithError("no image");
      return;
    }
    auto message = arvo::vulkan::createAnalyzeMessageImage();
    // Here data carries the image handle itself, not a pointer to pixels; the memory type tells
    // the two apart.
    FrameData frame{image.image,
                    zenoth::core::MEMORY_TYPE_VULKAN_IMAGE,
                    zenoth::core::COLOR_TYPE_BGRA_8U,
                    width * height * 4,
                    static_cast<std::int32_t>(width),
                    static_cast<std::int32_t>(height),
                    static_cast<std::int32_t>(width * 4),
                    0};
    auto output = std::make_shared<FrameData>(frame);
    if (!message->setDevice(device.manager) || !message->not_analyze_render(output)) {
      state.SkipWithError("overlay failed");
      return;
    }
    for (auto _ : state) {
      if (!message->not_analyze_render(output)) {
        state.SkipWithError("overlay failed");
        break;
      }
    }
  }
  // owner was initialised with the manager's device handles, so it is cleared while device still
  // exists.
  owner.clear();
}

void Sizes(benchmark::internal::Benchmark* b) {
  // The names follow the order in which the cases read their arguments: range(0) is the width,
  // range(1) the height.
  b->ArgNames({"w", "h"});
  b->Args({1920, 1080});
  b->Args({3840, 2160});
  b->Unit(benchmark::kMillisecond);
  // Wall-clock time also counts the periods when the calling thread sleeps while the GPU works,
  // which CPU time would leave out.
  b->UseRealTime();
}

}  // namespace

BENCHMARK(PassThroughCopy)->Apply(Sizes);
BENCHMARK(MessageOverlay)->Apply(Sizes);
BENCHMARK(MessageOverlayThroughImages)->Apply(Sizes);
BENCHMARK(MessageOverlayInPlace)->Apply(Sizes);
