// The importer's metadata pass, second half: the clip status as the XMP rating and the shot marks
// as one XMP marker track, written into the clip through exempi. Existing ratings and marker
// tracks are never changed. A clip that exempi cannot update takes the sidecar route: the XMP
// beside it ("<clip>.xmp") is only read and nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace me_plugin {

class XmpHandlerPrivateData;

class XmpHandler {
 public:
  struct Color {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
  };
  static const Color kBlue;

  // Opens the clip (UTF-16 path). A path that is not valid UTF-16 and an XMP packet that does
  // not parse throw; a clip that cannot be opened leaves good() false or takes the sidecar route.
  explicit XmpHandler(const std::u16string& path);
  ~XmpHandler();
  XmpHandler(const XmpHandler&) = delete;
  XmpHandler& operator=(const XmpHandler&) = delete;

  bool good() const;
  bool sidecar() const;
  bool setStatus(std::uint32_t status);
  bool setShotMarks(const std::map<long long, std::string>& marks, double frameRate, Color color);
  bool setShotMarks(const std::map<long long, std::string>& marks, int numerator, int denominator, Color color);
  // 1 written (handed to the toolkit), 2 failed.
  int save();
  // Closes the clip; a saved packet is written with a safe update (a working copy beside the clip,
  // updated and renamed over it; the clip is never opened for writing). False when that failed:
  // the clip then keeps its old content. True when nothing was open.
  bool close();
  std::string errorString() const;

  // The colour as written: alpha 255 in the top byte, then blue, green, red.
  static std::uint32_t colorNumber(Color color);
  // "f25", "f30000s1001": 1001 rates as the ceiling of rate x 1001, other fractions exactly.
  static std::pair<int, int> rateFraction(double frameRate);
  // The current XMP as RDF text (for tests and tools).
  std::string packet() const;

 private:
  std::unique_ptr<XmpHandlerPrivateData> d_;
};

}  // namespace me_plugin
