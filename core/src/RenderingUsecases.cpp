#include "zenoth/core/RenderingUsecases.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "arvo/vulkan/IBufferManager.h"
#include "kv/KvCommon.h"

namespace zenoth::core {

namespace {

std::atomic<std::int32_t> g_lastPath{0};

std::mutex& renderMutex() {
  static std::mutex mutex;
  return mutex;
}

bool layoutKnown(const FrameData& f) {
  return f.data != nullptr && bytesPerPixel(f.colorType) != 0 && f.width > 0 && f.height > 0 && f.rowBytes > 0;
}

const std::uint8_t* pictureRow(const FrameData& f, std::int32_t y) {
  const std::int32_t memoryRow = f.isBottomUp ? f.height - 1 - y : y;
  return static_cast<const std::uint8_t*>(f.data) + static_cast<std::ptrdiff_t>(memoryRow) * f.rowBytes;
}

}  // namespace

bool copyOverlappingRows(const FrameData& from, const FrameData& to) {
  if (!layoutKnown(from) || !layoutKnown(to) || from.colorType != to.colorType) return false;
  const std::uint32_t bpp = bytesPerPixel(from.colorType);
  const std::size_t bytes = static_cast<std::size_t>(std::min({from.width, to.width})) * bpp;
  const std::size_t rowLimit = std::min<std::size_t>(static_cast<std::size_t>(std::min(from.rowBytes, to.rowBytes)), bytes);
  const std::int32_t rows = std::min(from.height, to.height);
  for (std::int32_t y = 0; y < rows; ++y) {
    std::memcpy(const_cast<std::uint8_t*>(pictureRow(to, y)), pictureRow(from, y), rowLimit);
  }
  return rows > 0;
}

const char* RenderingUsecases::pathName(Path path) {
  switch (path) {
    case Path::None: return "none";
    case Path::PassThrough: return "pass-through";
    case Path::NotAnalysedMessage: return "not-analysed message";
    case Path::ReanalyseMessage: return "re-analyse message";
    case Path::Corrected: return "corrected";
    case Path::CpuCopy: return "CPU copy";
    case Path::Refused: return "refused";
  }
  return "unknown";
}

RenderingUsecases::Path RenderingUsecases::lastPath() { return static_cast<Path>(g_lastPath.load()); }

bool RenderingUsecases::render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                               std::int32_t, const std::shared_ptr<IParamSettingHandler>& params,
                               MEMORY_TYPE memoryType, void* gpuContext, bool hasClip) {
  std::lock_guard lock(renderMutex());
  auto finish = [](Path path, bool result) {
    g_lastPath.store(static_cast<std::int32_t>(path));
    return result;
  };
  const std::shared_ptr<arvo::vulkan::IBufferManager> manager = params ? params->getVulkanBufferManagerPtr() : nullptr;
  if (!manager || !input || !output) return finish(Path::Refused, false);

  // Frames the GPU path cannot take never reach it.
  if (input->colorType != output->colorType || bytesPerPixel(input->colorType) == 0) {
    return finish(Path::Refused, false);
  }
  // The GPU buffers keep each frame's row order: frames of different sizes or row orders are
  // copied picture row by picture row on the CPU.
  if (input->width != output->width || input->height != output->height || input->isBottomUp != output->isBottomUp) {
    return finish(Path::CpuCopy, copyOverlappingRows(*input, *output));
  }

  if (memoryType == MEMORY_TYPE_VULKAN_IMAGE && gpuContext != nullptr) {
    // The host's Vulkan device: instance, logical device, physical device, queue, queue family.
    struct HostDevice {
      VkInstance instance;
      VkDevice device;
      VkPhysicalDevice physicalDevice;
      VkQueue queue;
      std::uint32_t queueFamily;
    };
    const auto* host = static_cast<const HostDevice*>(gpuContext);
    const arvo::vulkan::Device device{host->instance, host->physicalDevice, host->device, host->queue, host->queueFamily};
    manager->setDevice(&device);
  } else {
    if (!manager->setDevice(nullptr)) {
      // No device of its own can be made: the frame is copied on the CPU.
      return finish(Path::CpuCopy, copyOverlappingRows(*input, *output));
    }
    manager->getDevice();
    manager->setCommandQueuee(gpuContext);
  }
  manager->setCommandQueuee(gpuContext);

  const FrameData gpuInput = manager->createBufferInput(*input);
  const FrameData gpuOutput = manager->createBufferOutput(*output);
  if (gpuInput.empty() || gpuOutput.empty()) return finish(Path::CpuCopy, copyOverlappingRows(*input, *output));
  manager->copyToVulkan();

  const bool stabilization = params->hasStabilizeMetadata()->get();
  const bool breathing = params->hasBreathingMetadata()->get();
  Path path = Path::PassThrough;
  if (params->isNeverAnalyzed()->get()) {
    // The message compositor draws the not-analysed message over the copy once it is there.
    path = Path::NotAnalysedMessage;
  } else if ((stabilization || breathing) && params->analyzeButtonEnable()->get()) {
    path = Path::ReanalyseMessage;
  } else if (hasClip && params->getKvTamsaPlugin()) {
    // The corrected frame comes from the engine through the analysis object; until the fetch is
    // there, the frame passes through.
    path = Path::PassThrough;
  }
  manager->copyVulkan();
  manager->copyFromVulkan();
  return finish(path, true);
}

}  // namespace zenoth::core
