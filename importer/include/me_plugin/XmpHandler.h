// The importer's metadata pass, second half: the clip status as the XMP rating and the shot marks
// as one XMP marker track, written into the clip through exempi. Existing ratings and marker
// tracks are never changed. A clip that exempi cannot update takes the sidecar route: the XMP
// beside it ("<clip>.xmp") is only read and nothing is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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

  // Opens the clip (UTF-16 path) under its update lock (held until the handler goes), after
  // undoing an update of it that was cut short. A path that is not valid UTF-16 and an XMP packet
  // that does not parse throw; a clip that cannot be locked, or whose cut-short update cannot be
  // undone, leaves good() false with the reason in errorString(); a clip the toolkit cannot open
  // takes the sidecar route.
  explicit XmpHandler(const std::u16string& path);
  ~XmpHandler();
  XmpHandler(const XmpHandler&) = delete;
  XmpHandler& operator=(const XmpHandler&) = delete;

  bool good() const;
  bool sidecar() const;
  bool setStatus(std::uint32_t status);
  bool setShotMarks(const std::map<long long, std::string>& marks, double frameRate, Color color);
  bool setShotMarks(const std::map<long long, std::string>& marks, int numerator, int denominator, Color color);
  // 1 written (handed to the toolkit) or nothing to write, 2 failed (errorString() tells why).
  // The clip is updated only when its owner's write bit is set and the system lets this user write
  // it (a read-only clip, or another user's that this user may not write, fails with 0x8004E01B
  // in the text). Before the packet is handed over, a whole copy of the clip is made (see
  // ClipBackup.h).
  int save();
  // Closes the clip; a saved packet is written into the clip in place (the same file: links,
  // extended attributes, owner and mode stay), then flushed, and the copy removed. False when
  // that failed: the clip then gets its old bytes back. True when nothing was open.
  bool close();
  std::string errorString() const;
  // Undoes an update of the clip (native path) that was cut short, as the constructor does; false,
  // with the reason, when that cannot be done (the clip must not be read then).
  static bool recover(const std::string& nativePath, std::string& error);

  // The colour as written: alpha 255 in the top byte, then blue, green, red.
  static std::uint32_t colorNumber(Color color);
  // "f25", "f30000s1001": 1001 rates as the ceiling of rate x 1001, other fractions exactly. None
  // for a rate that is not finite, is negative, whose numerator does not fit an int, or whose
  // fraction would be zero or off by more than a thousandth of the rate (a positive rate too small
  // for the form): the marker track is then written without a frame rate. 0 gives 0/1.
  static std::optional<std::pair<int, int>> rateFraction(double frameRate);
  // The current XMP as RDF text (for tests and tools).
  std::string packet() const;

 private:
  bool addMarkerTrack(const std::map<long long, std::string>& marks, int numerator, int denominator, bool withRate,
                      Color color);

  std::unique_ptr<XmpHandlerPrivateData> d_;
};

}  // namespace me_plugin
