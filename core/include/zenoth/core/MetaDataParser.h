// A flat summary of one clip, read from the non-real-time XML embedded in it through the clip
// reader: name and extension, frame rate, picture size, duration, rotation, raw-format flag,
// camera and lens model names, flag status, rating and shot marks. One object summarises one
// clip within one core operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace arvo::metadata {
class IReader;
}

namespace zenoth::core {

class MetaDataParser {
 public:
  // Makes the clip reader for a UTF-8 path; empty when the clip is not of a kind the readers
  // know. The default is arvo::metadata::createReader.
  using ReaderFactory = std::function<std::shared_ptr<arvo::metadata::IReader>(const std::string&)>;

  // The empty summary; with a path, the clip is read at once. Never throws for a clip that
  // cannot be read: the summary is then not valid.
  explicit MetaDataParser(const std::string& clipPath);
  MetaDataParser(const std::string& clipPath, const ReaderFactory& makeReader);

  // Reads the clip; the outcome shows in the getters (all 0, false or empty when not valid).
  // An empty path leaves the summary as it was.
  void readMetadata(const std::string& clipPath);
  void readMetadata(const std::string& clipPath, const ReaderFactory& makeReader);

  // The part of path after its last '/'; all of it when there is none.
  static std::string getClipName(const std::string& path);

  std::string getClipName() const;
  // The path's extension with its dot, upper-cased (".MXF"); empty when the name has none.
  std::string getExtension() const;
  int getFormatFps() const;
  int getResolutionWidth() const;
  int getResolutionHeight() const;
  int getClipDuration() const;
  bool getIsQRVN() const;
  int getRotate() const;
  std::string getCameraModelName() const;
  std::string getLensModelName() const;
  // The clip's flag status ("OK", "NG", "KEEP", ...), "none" when it states none.
  std::string getFlagStatus() const;
  bool hasRating() const;
  bool hasMarker() const;

 private:
  bool m_valid = false;
  std::string m_clipPath;
  std::string m_clipName;
  std::int32_t m_formatFps = 0;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::int32_t m_duration = 0;
  bool m_isQRVN = false;
  std::int32_t m_rotate = 0;
  std::string m_cameraModelName;
  std::string m_lensModelName;
  std::string m_flagStatus;
  bool m_hasRating = false;
  bool m_hasMarker = false;
};

}  // namespace zenoth::core
