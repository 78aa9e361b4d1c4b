// The colour effect's record of one effect instance, found by the host's filter instance id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace arvo::vulkan {
class IBufferManager;
class AnalyzeMessageImage;
class Pavro;
}  // namespace arvo::vulkan
namespace arvo::metadata {
class PavroReader;
}

namespace zenoth::framework::adobe {

// The four shared objects are made on first need by whichever host thread needs them (render runs
// on several) and are read by all: each is made, replaced and read under the record's lock. The
// GPU frame path's process-wide objects count their uses without a lock of their own: taking and
// giving back uses is serialised across all records as well.
class AdobePtrData {
 public:
  AdobePtrData() = default;
  // Gives back the message compositor, drops the exposure pass, gives back the buffer manager.
  ~AdobePtrData();
  AdobePtrData(const AdobePtrData&) = delete;
  AdobePtrData& operator=(const AdobePtrData&) = delete;

  // The record's use of the process-wide buffer manager, taken on first call.
  std::shared_ptr<arvo::vulkan::IBufferManager> bufferManager();
  // The instance's exposure pass, made on first call.
  std::shared_ptr<arvo::vulkan::Pavro> exposurePass();
  // The record's use of the process-wide message compositor, taken on first call.
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> messageImage();
  // The instance's clip reader; made for the path when there is none (only a reader that could
  // open the clip is kept). Empty when none is kept.
  std::shared_ptr<arvo::metadata::PavroReader> reader(const std::string& clipPath);

  // Clears the set-up-pending flag; true for the one caller that cleared it.
  bool takeSetupPending() { return setupPending.exchange(false); }
  bool isSetupPending() const { return setupPending.load(); }
  bool takeFirstPanelUpdate() { return firstPanelUpdate.exchange(false); }
  bool isFirstPanelUpdate() const { return firstPanelUpdate.load(); }
  bool isLutLoaded() const { return lutLoaded.load(); }
  void setLutLoaded() { lutLoaded.store(true); }
  double clipToTimelineRatio() const { return ratio.load(); }
  void setClipToTimelineRatio(double value) { ratio.store(value); }

  // The exposure index and ISO a render last wrote into this instance's summary; true when
  // (ei, iso) differ from them (they are recorded either way).
  bool exchangeRenderedSummary(std::uint32_t ei, std::uint32_t iso);

 private:
  std::mutex m_mutex;
  std::shared_ptr<arvo::vulkan::IBufferManager> m_bufferManager;
  std::shared_ptr<arvo::vulkan::Pavro> m_pass;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> m_messageImage;
  std::shared_ptr<arvo::metadata::PavroReader> m_reader;
  std::uint32_t m_summaryEI = 0, m_summaryISO = 0;
  std::atomic<bool> setupPending{true};
  std::atomic<bool> firstPanelUpdate{true};
  std::atomic<bool> lutLoaded{false};
  std::atomic<double> ratio{1.0};
};

}  // namespace zenoth::framework::adobe
