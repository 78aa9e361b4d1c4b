/*
 * Gives the colour effect's use cases typed views of one host call's parameters, and forwards
 * requests for the clip reader and the Vulkan objects to the instance record. Each view accessor
 * builds a new view, usually from a host index and the bundle made by access(), and stores it in
 * its own cache slot in place of the previous one. The host pointers and the record are borrowed;
 * the handler itself holds one acquisition of the parameter utility suite, from construction to
 * destruction. Views keep pointers into the handler, so they must not be used after it is gone.
 */
#include "colour/effect/AdobeParamSettingHandler.h"

#include <cstdint>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "colour/effect/AdobePtrData.h"
#include "framework/adobe/AdobeEffectUtil.h"

namespace zenoth::framework::adobe {

namespace P = ParamIndex;
using zenoth::core::IParamSettingHandler;

// Stores the four pointers as they are, without copying what they point to. The shared handler
// must therefore not be used beyond the host call that supplied them, even if someone still holds
// a reference to it.
std::shared_ptr<AdobeParamSettingHandler> AdobeUsecases2::getParamSetting(FxInData* in_data, FxOutData* out_data,
                                                                          FxParamDef* params[], AdobePtrData* record) {
  return std::make_shared<AdobeParamSettingHandler>(in_data, out_data, params, record);
}

AdobeParamSettingHandler::AdobeParamSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[],
                                                   AdobePtrData* record)
    : m_record(record), m_in(in_data), m_out(out_data), m_params(params) {
  // Acquired in the body, after m_in and m_out are set. If this throws, the destructor does not
  // run, so nothing is released that was never acquired.
  m_suite = acquireSuite<FxParamUtilsSuite>(in_data, out_data, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

AdobeParamSettingHandler::~AdobeParamSettingHandler() {
  // Balances the constructor's single acquisition and still needs a valid in_data. The cached
  // views are destroyed after this body, when the suite has already been given back; m_cache is
  // declared last, so they go before the mutex and the flag they point to.
  if (m_suite != nullptr) releaseSuite(m_in, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

// Bundles what a view needs to reach one host parameter; -1 makes it detached.
ParamAccess AdobeParamSettingHandler::access(std::int32_t index) {
  ParamAccess a;
  a.index = index;
  a.in = m_in;
  a.params = m_params;
  a.suite = m_suite;
  // All views of this handler share the mutex that cached() locks. It is not recursive, so no
  // accessor may be called by a thread that already holds it.
  a.mutex = &m_mutex;
  return a;
}

// Detached views work on no parameter (index -1): they read empty and change nothing.
IParamSettingHandler::Bool AdobeParamSettingHandler::isClipPathSetByHost() {
  // Not detached, though it has no host parameter either: the view works on the handler's own
  // flag, which starts false in each new handler and is set by updateClipPath().
  return cached<zenoth::core::ISecretBool>(kClipSetByHost, std::make_shared<SecretBool>(&m_clipPathSetByHost));
}
IParamSettingHandler::Text AdobeParamSettingHandler::clipPath() {
  return cached<zenoth::core::ITextBoxParam>(kClipPath, std::make_shared<SecretStringParam>(access(P::CLIP_PATH)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::clipName() {
  return cached<zenoth::core::ITextBoxParam>(kClipName, std::make_shared<TextBoxParam>(access(-1)));
}
IParamSettingHandler::Button AdobeParamSettingHandler::browseButton() {
  return cached<zenoth::core::IButtonParam>(kBrowse, std::make_shared<ButtonParam>(access(-1)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::clipStatusMessage() {
  return cached<zenoth::core::ITextBoxParam>(kClipStatus, std::make_shared<TextBoxParam>(access(P::CLIP_STATUS)));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::hasEIInfo() {
  return cached<zenoth::core::ISecretBool>(kHasEI, std::make_shared<SecretBoolParam>(access(P::HAS_EI)));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::hasLUTInfo() {
  return cached<zenoth::core::ISecretBool>(kHasLUT, std::make_shared<SecretBoolParam>(access(P::HAS_LUT)));
}
IParamSettingHandler::Group AdobeParamSettingHandler::EIGroup() {
  // The mode select box has no group markers around it in the list, so index 3 serves as both
  // first and last. The group's own access is detached, here and in the other groups.
  return cached<zenoth::core::IGroupBase>(kEIGroup, std::make_shared<GroupBase>(P::EI_MODE, P::EI_MODE, access(-1)));
}
IParamSettingHandler::Select AdobeParamSettingHandler::EIMode() {
  return cached<zenoth::core::ISelectBoxParam>(kEIMode, std::make_shared<SelectBoxParam>(access(P::EI_MODE)));
}
IParamSettingHandler::Group AdobeParamSettingHandler::LUTGroup() {
  // Start and end markers 4 and 6 enclose the check box at 5.
  return cached<zenoth::core::IGroupBase>(kLUTGroup,
                                          std::make_shared<GroupBase>(P::LUT_GROUP, P::LUT_GROUP_END, access(-1)));
}
IParamSettingHandler::Check AdobeParamSettingHandler::LUTApply() {
  return cached<zenoth::core::ICheckBoxParam>(kLUTApply, std::make_shared<CheckBoxParam>(access(P::LUT_APPLY)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::LUTName() {
  // Same host index as LUTApply(), since the name is that check box's label. The separate slot
  // keeps the two views from displacing each other.
  return cached<zenoth::core::ITextBoxParam>(kLUTName, std::make_shared<TextBoxParamLabel>(access(P::LUT_APPLY)));
}
IParamSettingHandler::Group AdobeParamSettingHandler::exposureGroup() {
  return cached<zenoth::core::IGroupBase>(
      kExposureGroup, std::make_shared<GroupBase>(P::EXPOSURE_GROUP, P::EXPOSURE_GROUP_END, access(-1)));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::manualExposure() {
  return cached<zenoth::core::IDoubleSliderParam>(kExposure, std::make_shared<DoubleSliderParam>(access(P::EXPOSURE)));
}
IParamSettingHandler::UInt AdobeParamSettingHandler::EI() {
  return cached<zenoth::core::ISecretUint32T>(kEI, std::make_shared<SecretUint32TParam>(access(P::EI)));
}
IParamSettingHandler::UInt AdobeParamSettingHandler::ISO() {
  return cached<zenoth::core::ISecretUint32T>(kISO, std::make_shared<SecretUint32TParam>(access(P::ISO)));
}
IParamSettingHandler::Group AdobeParamSettingHandler::exposureSummaryGroup() {
  // A single parameter, index 10, is both ends of this group.
  return cached<zenoth::core::IGroupBase>(
      kSummaryGroup, std::make_shared<GroupBase>(P::EXPOSURE_SUMMARY, P::EXPOSURE_SUMMARY, access(-1)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::exposureSummaryStops() {
  // The three summary texts are detached, so the values to display travel through displayEI(),
  // displayISO() and displayExposure() instead.
  return cached<zenoth::core::ITextBoxParam>(kSummaryStops, std::make_shared<TextBoxParam>(access(-1)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::exposureSummaryEI() {
  return cached<zenoth::core::ITextBoxParam>(kSummaryEI, std::make_shared<TextBoxParam>(access(-1)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::exposureSummaryISO() {
  return cached<zenoth::core::ITextBoxParam>(kSummaryISO, std::make_shared<TextBoxParam>(access(-1)));
}
IParamSettingHandler::UInt AdobeParamSettingHandler::displayEI() {
  return cached<zenoth::core::ISecretUint32T>(kDisplayEI, std::make_shared<SecretUint32TParam>(access(P::DISPLAY_EI)));
}
IParamSettingHandler::UInt AdobeParamSettingHandler::displayISO() {
  return cached<zenoth::core::ISecretUint32T>(kDisplayISO,
                                              std::make_shared<SecretUint32TParam>(access(P::DISPLAY_ISO)));
}
AdobeParamSettingHandler::Double AdobeParamSettingHandler::displayExposure() {
  return cached<zenoth::core::ISecretDouble>(kDisplayExposure,
                                             std::make_shared<SecretDoubleParam>(access(P::DISPLAY_EXPOSURE)));
}
AdobeParamSettingHandler::Int AdobeParamSettingHandler::majorVer() {
  return cached<zenoth::core::ISecretInt>(kMajor, std::make_shared<SecretIntParam>(access(P::MAJOR)));
}
AdobeParamSettingHandler::Int AdobeParamSettingHandler::minorVer() {
  return cached<zenoth::core::ISecretInt>(kMinor, std::make_shared<SecretIntParam>(access(P::MINOR)));
}
AdobeParamSettingHandler::Int AdobeParamSettingHandler::revisionVer() {
  return cached<zenoth::core::ISecretInt>(kRevision, std::make_shared<SecretIntParam>(access(P::REVISION)));
}
AdobeParamSettingHandler::Int AdobeParamSettingHandler::buildVer() {
  return cached<zenoth::core::ISecretInt>(kBuild, std::make_shared<SecretIntParam>(access(P::BUILD)));
}
AdobeParamSettingHandler::Double AdobeParamSettingHandler::clipToTimelineFpsRatio() {
  return cached<zenoth::core::ISecretDouble>(kFpsRatio, std::make_shared<SecretDoubleParam>(access(P::FPS_RATIO)));
}
IParamSettingHandler::Text AdobeParamSettingHandler::note() {
  return cached<zenoth::core::ITextBoxParam>(kNote, std::make_shared<TextBoxParam>(access(P::NOTE)));
}
IParamSettingHandler::Check AdobeParamSettingHandler::hideNote() {
  return cached<zenoth::core::ICheckBoxParam>(kHideNote, std::make_shared<CheckBoxParam>(access(P::HIDE_NOTE)));
}

// Nothing is remembered between calls: the path is read again through a new view. That view
// replaces the one in the clip path slot, but a caller's shared pointer keeps an earlier view
// alive.
bool AdobeParamSettingHandler::hasExistingClipPath() { return isExistingClipPath(clipPath()->get()); }

bool AdobeParamSettingHandler::setExposureSummary(std::uint32_t ei, std::uint32_t iso) {
  displayEI()->set(ei);
  // The result covers the ISO write alone; that of the EI write is dropped.
  return displayISO()->set(iso);
}

bool AdobeParamSettingHandler::setExposureSummary(float stops, std::uint32_t ei, std::uint32_t iso) {
  displayEI()->set(ei);
  displayISO()->set(iso);
  // Only the exposure write decides the result. Widening float to double is exact, so the stops
  // arrive unrounded.
  return displayExposure()->set(static_cast<double>(stops));
}

void AdobeParamSettingHandler::clearExposureSummary() {
  exposureSummaryStops()->set(std::string());
  exposureSummaryEI()->set(std::string());
  exposureSummaryISO()->set(std::string());
}

void AdobeParamSettingHandler::updateClipPath(bool& changed) {
  changed = false;
  // A stored path wins, whether the user or an earlier call put it there, and the host is not even
  // asked for its media path.
  if (!clipPath()->get().empty()) return;
  const std::string media = AdobeEffectUtil::getMediaPath(m_in, m_out, nullptr);
  // With no media path from the host, the parameter and the flag stay untouched and changed
  // remains false, so a later call can try again.
  if (media.empty()) return;
  clipPath()->set(media);
  // Marks the path as the host's for isClipPathSetByHost(). The flag lives in this handler only: a
  // handler made for the next call finds the path stored, returns early above and reports false.
  m_clipPathSetByHost = true;
  changed = true;
}

std::shared_ptr<arvo::vulkan::IBufferManager> AdobeParamSettingHandler::getVulkanBufferManagerPtr() {
  // A handler made without a record yields an empty pointer here and in the next three getters, so
  // callers must test the result before use.
  return m_record != nullptr ? m_record->bufferManager() : nullptr;
}

std::shared_ptr<arvo::vulkan::Pavro> AdobeParamSettingHandler::getPavroPtr() {
  return m_record != nullptr ? m_record->exposurePass() : nullptr;
}

std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobeParamSettingHandler::getAnalyzeMessageImagePtr() {
  return m_record != nullptr ? m_record->messageImage() : nullptr;
}

std::shared_ptr<arvo::metadata::PavroReader> AdobeParamSettingHandler::getPavroReaderPtr(const std::string& path) {
  return m_record != nullptr ? m_record->reader(path) : nullptr;
}

bool AdobeParamSettingHandler::exchangeRenderedSummary(std::uint32_t ei, std::uint32_t iso) {
  // Without a record nothing is remembered and the answer is false, the same as for an unchanged
  // summary.
  return m_record != nullptr && m_record->exchangeRenderedSummary(ei, iso);
}

}  // namespace zenoth::framework::adobe
