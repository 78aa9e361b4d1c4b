// The colour effect's way to an instance's parameters and to the objects of its clip: the use
// cases read and write parameters only through this interface. Most operations hand out a fresh
// typed view bound to one parameter; a detached view is never null and has no effect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/core/ParamInterfaces.h"

namespace arvo::vulkan {
class IBufferManager;
class AnalyzeMessageImage;
class Pavro;
}  // namespace arvo::vulkan
namespace arvo::metadata {
class PavroReader;
}

namespace zenoth::core {

class IParamSettingHandler {
 public:
  using Text = std::shared_ptr<ITextBoxParam>;
  using Bool = std::shared_ptr<ISecretBool>;
  using UInt = std::shared_ptr<ISecretUint32T>;
  using Button = std::shared_ptr<IButtonParam>;
  using Check = std::shared_ptr<ICheckBoxParam>;
  using Select = std::shared_ptr<ISelectBoxParam>;
  using Slider = std::shared_ptr<IDoubleSliderParam>;
  using Group = std::shared_ptr<IGroupBase>;

  virtual ~IParamSettingHandler() = default;

  // ---- the clip ----
  virtual Bool isClipPathSetByHost() = 0;
  // The stored clip path is not empty, ends in .MXF or .MP4 (any case) and names an existing file.
  virtual bool hasExistingClipPath() = 0;
  virtual Text clipPath() = 0;
  virtual Text clipName() = 0;
  virtual Button browseButton() = 0;
  virtual Text clipStatusMessage() = 0;
  virtual Bool hasEIInfo() = 0;
  virtual Bool hasLUTInfo() = 0;
  // ---- the panel ----
  virtual Group EIGroup() = 0;
  virtual Select EIMode() = 0;
  virtual Group LUTGroup() = 0;
  virtual Check LUTApply() = 0;
  // The look table's name, shown as the look-table check box's label.
  virtual Text LUTName() = 0;
  virtual Group exposureGroup() = 0;
  virtual Slider manualExposure() = 0;
  virtual UInt EI() = 0;
  virtual UInt ISO() = 0;
  virtual Group exposureSummaryGroup() = 0;
  virtual Text exposureSummaryStops() = 0;
  virtual Text exposureSummaryEI() = 0;
  virtual Text exposureSummaryISO() = 0;
  // Writes "Display EI" and "Display ISO"; the result of the last write.
  virtual bool setExposureSummary(std::uint32_t ei, std::uint32_t iso) = 0;
  // Writes "Display EI", "Display ISO" and "Display Exposure".
  virtual bool setExposureSummary(float stops, std::uint32_t ei, std::uint32_t iso) = 0;
  // Empties the detached summary texts; no host parameter changes.
  virtual void clearExposureSummary() = 0;
  // ---- the instance's objects, made on first need and kept in the instance record ----
  virtual std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() = 0;
  virtual std::shared_ptr<arvo::vulkan::Pavro> getPavroPtr() = 0;
  virtual std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() = 0;
  // The instance's reader, made for the path when the instance has none; empty when the clip
  // cannot be read. A stored reader is kept for any later path.
  virtual std::shared_ptr<arvo::metadata::PavroReader> getPavroReaderPtr(const std::string& clipPath) = 0;
  // The instance's last summary written by a render: records (ei, iso) and answers whether they
  // differ from the values recorded before (each instance keeps its own).
  virtual bool exchangeRenderedSummary(std::uint32_t ei, std::uint32_t iso) = 0;
};

}  // namespace zenoth::core
