/*
 * Reads a clip's embedded metadata once and keeps a summary of it for cheap queries. A reader made
 * for the path gives the rotation and one XML text, and a row of small parsers then runs over that
 * same text, each filling its own fields. m_valid is set as the last step, and the parameterless
 * getters check it, so fields left half filled by a failed read are never handed out. Callers see
 * a failed read as empty strings, zeros and false, not as an exception.
 */
#include "zenoth/core/MetaDataParser.h"

#include <cctype>
#include <filesystem>

#include "kv/KvCommon.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/xml/ClipXmlElementParsers.h"
#include "kv/KvString.h"

namespace zenoth::core {

// An empty path starts no read, so no reader is made for an instance that has no clip yet.
MetaDataParser::MetaDataParser(const std::string& clipPath) {
  if (!clipPath.empty()) readMetadata(clipPath);
}

MetaDataParser::MetaDataParser(const std::string& clipPath, const ReaderFactory& makeReader) {
  if (!clipPath.empty()) readMetadata(clipPath, makeReader);
}

void MetaDataParser::readMetadata(const std::string& clipPath) {
  readMetadata(clipPath, [](const std::string& path) { return arvo::metadata::createReader(path); });
}

// The reader comes from makeReader, so a caller can supply its own source of metadata. An empty
// path returns before any field is touched, m_valid included.
void MetaDataParser::readMetadata(const std::string& clipPath, const ReaderFactory& makeReader) {
  if (clipPath.empty()) return;
  std::shared_ptr<arvo::metadata::IReader> reader;
  try {
    // Text that is not valid UTF-8 becomes the empty path, for which no reader is made.
    const std::string normalised = KvWideToUtf8(utf8ToWstring(clipPath));
    reader = normalised.empty() ? nullptr : makeReader(normalised);
    if (!reader) {
      m_valid = false;
      return;
    }
    m_rotate = reader->getRotate();
    const std::string xml = reader->getNRT();
    m_clipName = getClipName(clipPath);

    {
      VideoFrameParser frame;
      frame.parse(xml);
      m_formatFps = frame.getFormatFps();
      m_isQRVN = frame.isQRVN();
    }
    {
      CameraElementParser camera;
      camera.parse(xml);
      m_cameraModelName = camera.getModelName();
    }
    {
      TargetMaterialParser target;
      target.parse(xml);
      m_flagStatus = target.getStatus();
    }
    {
      DurationParser duration;
      duration.parse(xml);
      m_duration = duration.getDuration();
    }
    {
      LensElementParser lens;
      lens.parse(xml);
      m_lensModelName = lens.getModelName();
    }
    {
      EssenceMarkParser marks;
      marks.parse(xml);
      m_hasMarker = marks.hasMarker();
    }
    // Derived from the status parsed above, so it must come after the target material block. Any
    // text other than exactly "none" counts as a rating.
    m_hasRating = m_flagStatus != "none";
    {
      VideoLayoutParser layout;
      // Width and height are written only when the layout parses; otherwise they keep their values
      // and the summary can still become valid.
      if (layout.parse(xml)) {
        m_height = layout.getHeight();
        m_width = layout.getWidth();
      }
    }
    m_clipPath = clipPath;
    m_valid = true;
  } catch (...) {
    // An unreadable clip or malformed XML: the summary is not valid.
    m_valid = false;
  }
  reader.reset();
}

// Only a forward slash separates: "/cards/a/clip.mp4" gives "clip.mp4", and a path without one
// comes back whole.
std::string MetaDataParser::getClipName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MetaDataParser::getClipName() const { return m_valid ? m_clipName : std::string(); }

// The dot is kept: "clip.mp4" gives ".MP4".
std::string MetaDataParser::getExtension() const {
  if (!m_valid) return std::string();
  std::string extension = std::filesystem::path(m_clipPath).extension().string();
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char
  // for non-ASCII bytes.
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension;
}

int MetaDataParser::getFormatFps() const { return m_valid ? m_formatFps : 0; }
int MetaDataParser::getResolutionWidth() const { return m_valid ? m_width : 0; }
int MetaDataParser::getResolutionHeight() const { return m_valid ? m_height : 0; }
int MetaDataParser::getClipDuration() const { return m_valid ? m_duration : 0; }
bool MetaDataParser::getIsQRVN() const { return m_valid && m_isQRVN; }
int MetaDataParser::getRotate() const { return m_valid ? m_rotate : 0; }
std::string MetaDataParser::getCameraModelName() const { return m_valid ? m_cameraModelName : std::string(); }
std::string MetaDataParser::getLensModelName() const { return m_valid ? m_lensModelName : std::string(); }
std::string MetaDataParser::getFlagStatus() const { return m_valid ? m_flagStatus : std::string(); }
bool MetaDataParser::hasRating() const { return m_valid && m_hasRating; }
bool MetaDataParser::hasMarker() const { return m_valid && m_hasMarker; }

}  // namespace zenoth::core
