/*
 * Renders one frame on the GPU while holding a mutex shared by all effect instances. The frame is
 * copied to the device, goes through the exposure pass or, without a clip, a plain copy, and is
 * copied back. Device and queue are set before the buffers are created, and a step reported as
 * failed ends the frame with false.
 */
#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/Pavro.h"
#include "colour/effect/Usecases.h"

namespace zenoth::core {

namespace {

constexpr int kMetadata = 0, kManual = 1;

// Created when the plug-in loads, before any command can render.
std::mutex g_renderMutex;

}  // namespace

std::mutex& RenderingUsecases::renderMutex() { return g_renderMutex; }

bool RenderingUsecases::render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                               std::uint64_t, const std::shared_ptr<IParamSettingHandler>& handler, MEMORY_TYPE,
                               std::uint32_t ei, std::uint32_t iso, void* commandQueue) {
  // Held until return, because MetadataParseUsecases::lut takes the same mutex to replace the
  // pass's table.
  std::lock_guard lock(g_renderMutex);
  if (!input || !output) return false;
  bool clip = false;
  if (handler && handler->hasExistingClipPath()) {
    const int mode = handler->EIMode()->get();
    // Each instance keeps the values it wrote last: another instance's frames do not hide a change.
    if ((mode == kMetadata || mode == kManual) && handler->exchangeRenderedSummary(ei, iso)) {
      handler->setExposureSummary(ei, iso);
    }
    clip = true;
  }
  const std::shared_ptr<arvo::vulkan::IBufferManager> manager =
      handler ? handler->getVulkanBufferManagerPtr() : nullptr;
  // A null handler also ends here, so the code below may use the handler even when clip is false.
  if (!manager) return false;
  const std::shared_ptr<arvo::vulkan::Pavro> pass = handler->getPavroPtr();
  if (!pass) return false;

  if (!manager->setDevice(nullptr)) return false;
  manager->setCommandQueuee(commandQueue);
  auto inVk = std::make_shared<FrameData>(manager->createBufferInput(*input));
  auto outVk = std::make_shared<FrameData>(manager->createBufferOutput(*output));
  if (inVk->empty() || outVk->empty() || !manager->copyToVulkan()) return false;
  if (clip) {
    const bool apply = handler->LUTApply()->get();
    // With ei 800 and iso 400 the pass multiplies by 2; if either is 0 it multiplies by 1.
    if (!pass->setDevice(manager) || !pass->render(inVk, outVk, ei, iso, apply)) return false;
  } else {
    if (!manager->copyVulkan()) return false;
    if (const auto compositor = handler->getAnalyzeMessageImagePtr()) compositor->setDevice(manager);
  }
  return manager->copyFromVulkan();
}

}  // namespace zenoth::core
