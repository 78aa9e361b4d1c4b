// The host layer's record of one effect instance, found by the host's filter instance id.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace arvo::vulkan {
class IBufferManager;
class AnalyzeMessageImage;
}  // namespace arvo::vulkan
namespace tamsa_ofx {
class KvTamsaPlugin;
}

namespace zenoth::framework::adobe {

// The three references are filled on first use by whichever host thread needs them and read by
// others (render included): every access goes through the record's lock. The GPU buffer manager
// is a process-wide object with a plain use count: taking and giving back uses is serialised
// across all records as well. Destroying a record gives its uses back.
class AdobePtrData {
 public:
  AdobePtrData() = default;
  ~AdobePtrData();
  AdobePtrData(const AdobePtrData&) = delete;
  AdobePtrData& operator=(const AdobePtrData&) = delete;

  std::shared_ptr<arvo::vulkan::IBufferManager> getBufferManager() const;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getMessageImage() const;
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getAnalysisPlugin() const;

  // Takes this record's one use of the process-wide buffer manager (arvo::vulkan::getBufferManager
  // with the Vulkan library folder) unless it holds one already; returns the record's manager.
  std::shared_ptr<arvo::vulkan::IBufferManager> ensureBufferManager(const std::string& vulkanFolder);

  // Takes this record's one use of the process-wide message compositor
  // (arvo::vulkan::getAnalyzeMessageImage) unless it holds one already; returns the record's one.
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> ensureMessageImage();

  // Fill a reference once: make() runs under the record's lock only while the reference is empty;
  // the reference held afterwards is returned.
  template <class Make>
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> ensureMessageImage(Make&& make) {
    std::lock_guard lock(m_mutex);
    if (!messageImage) messageImage = make();
    return messageImage;
  }
  void setAnalysisPlugin(std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin);

  bool isFirstSetupPending() const { return firstSetupPending.load(); }
  // Clears the flag; true for the one caller that cleared it.
  bool takeFirstSetupPending() { return firstSetupPending.exchange(false); }
  bool isFirstUiUpdatePending() const { return firstUiUpdatePending.load(); }
  bool takeFirstUiUpdatePending() { return firstUiUpdatePending.exchange(false); }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<arvo::vulkan::IBufferManager> bufferManager;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> messageImage;
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> analysisPlugin;
  std::atomic<bool> firstSetupPending{true};
  std::atomic<bool> firstUiUpdatePending{true};
};

}  // namespace zenoth::framework::adobe
