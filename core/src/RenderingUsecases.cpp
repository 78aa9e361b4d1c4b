#include "zenoth/core/RenderingUsecases.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "zenoth/core/CorrectedFrame.h"
#include "zenoth/core/EffectParamUiUsecases.h"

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
  const std::size_t rowLimit =
      std::min<std::size_t>(static_cast<std::size_t>(std::min(from.rowBytes, to.rowBytes)), bytes);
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

bool RenderingUsecases::offerDevice(IParamSettingHandler& params, tamsa_ofx::KvTamsaPlugin& plugin) {
  std::lock_guard lock(renderMutex());
  const std::shared_ptr<arvo::vulkan::IBufferManager> manager = params.getVulkanBufferManagerPtr();
  // Without a device of the plug-in's own, frames are copied on the CPU: nothing for the engine.
  if (!manager || !manager->setDevice(nullptr)) return true;
  const arvo::vulkan::Device device = manager->getDevice();
  const velm::DeviceRecord record{device.instance, device.physicalDevice, device.device};
  return !KvFailed(plugin.setDevice(velm::Device{velm::kDevicePluginVulkan, 0, &record}));
}

RenderingUsecases::Path RenderingUsecases::lastPath() { return static_cast<Path>(g_lastPath.load()); }

bool RenderingUsecases::render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                               std::int32_t frame, const std::shared_ptr<IParamSettingHandler>& params,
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

  std::uint32_t deviceKind = velm::kDevicePluginVulkan;
  arvo::vulkan::Device device;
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
    device = arvo::vulkan::Device{host->instance, host->physicalDevice, host->device, host->queue, host->queueFamily};
    manager->setDevice(&device);
    deviceKind = velm::kDeviceHostVulkan;
  } else {
    if (!manager->setDevice(nullptr)) {
      // No device of its own can be made: the frame is copied on the CPU.
      return finish(Path::CpuCopy, copyOverlappingRows(*input, *output));
    }
    device = manager->getDevice();
    manager->setCommandQueuee(gpuContext);
  }
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params->getKvTamsaPlugin();
  if (plugin) {
    const velm::DeviceRecord record{device.instance, device.physicalDevice, device.device};
    plugin->setDevice(velm::Device{deviceKind, 0, &record});
  }
  manager->setCommandQueuee(gpuContext);

  const auto gpuInput = std::make_shared<FrameData>(manager->createBufferInput(*input));
  const auto gpuOutput = std::make_shared<FrameData>(manager->createBufferOutput(*output));
  if (gpuInput->empty() || gpuOutput->empty()) return finish(Path::CpuCopy, copyOverlappingRows(*input, *output));

  const bool stabilization = params->hasStabilizeMetadata()->get();
  const bool breathing = params->hasBreathingMetadata()->get();
  const bool neverAnalyzed = params->isNeverAnalyzed()->get();
  const bool reanalyse = !neverAnalyzed && (stabilization || breathing) && params->analyzeButtonEnable()->get();
  if (!neverAnalyzed && !reanalyse && !(hasClip && plugin)) {
    // Nothing reads the input buffer or draws into the output buffer: the manager may copy the
    // host frame straight into the host output.
    manager->passThrough();
    return finish(Path::PassThrough, true);
  }

  manager->copyToVulkan();
  // The message over the frame, from the instance's state as the row reads it.
  const auto message = [&](bool notAnalysed) {
    manager->copyVulkan();
    if (const auto messages = params->getAnalyzeMessageImagePtr()) {
      messages->setDevice(manager);
      if (notAnalysed) {
        messages->not_analyze_render(gpuOutput);
      } else {
        messages->re_analyze_render(gpuOutput);
      }
    }
    return notAnalysed ? Path::NotAnalysedMessage : Path::ReanalyseMessage;
  };
  Path path = Path::PassThrough;
  const bool refusedBefore = plugin && plugin->isFrameRefused();
  if (neverAnalyzed) {
    path = message(true);
  } else if (reanalyse) {
    path = message(false);
  } else if (getFrame(plugin, params, gpuInput, gpuOutput, static_cast<std::uint32_t>(std::max(frame, 0)))) {
    path = Path::Corrected;
    // The engine corrects frames again: the row no longer names it.
    if (refusedBefore) EffectParamUiUsecases::updateAnalyzeStatus(params);
  } else if (stabilization || breathing) {
    // A correction is expected but the analysis object cannot give it: the instance changes to the
    // state that says why (an analysis is needed for these settings, or the engine cannot correct
    // frames), and the frame carries that state's message rather than passing through uncorrected.
    EffectParamUiUsecases::onFrameNotCorrected(params);
    path = message(params->isNeverAnalyzed()->get());
  } else {
    manager->copyVulkan();
  }
  manager->copyFromVulkan();
  return finish(path, true);
}

}  // namespace zenoth::core
