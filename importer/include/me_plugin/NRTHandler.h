// The importer's metadata pass, first half: a clip's non-real-time metadata text reduced to its
// clip status, one shot-mark name per frame and its frame rate.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "arvo/importer/EssenceMark.h"
#include "arvo/importer/EssenceMarkMaps.h"

namespace me_plugin {

class NRTHandler {
 public:
  NRTHandler() = default;
  // Reads the clip's metadata text (nothing when no reader takes the path) and extracts it.
  // A clip that cannot be read throws.
  explicit NRTHandler(const std::wstring& path);
  // The same for the bytes that name the clip (any name the file system takes, UTF-8 or not).
  explicit NRTHandler(const std::string& nativePath);

  bool readNRT(const std::wstring& path);
  bool readMP4NRT(const std::wstring&) { return true; }
  bool readMXFNRT(const std::wstring&) { return true; }

  void extractLogMetadata();
  // Adds the first name seen at each frame (key order, equal keys in insertion order).
  void makeShotmarksList(const EssenceMarkMap& marks);

  std::string getNRT() const { return nrt_; }
  std::uint32_t getStatus() const { return status_; }
  std::map<long long, std::string> getShotmarks() const { return shotMarks_; }
  double getFramerate() const { return frameRate_; }

  // 0 OK, 1 KEEP, 2 NG, 3 other or missing, 4 no metadata text.
  static constexpr std::uint32_t kNoMetadata = 4;

 private:
  std::string nrt_;
  std::uint32_t status_ = kNoMetadata;
  std::map<long long, std::string> shotMarks_;
  double frameRate_ = 0.0;
};

}  // namespace me_plugin
