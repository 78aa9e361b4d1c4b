/*
 * Turns the attributes of single clip XML elements into plain values. Each constructor hands
 * addAttributeNames the names its element may carry, and the getters look the same name members up
 * again with value or intVal, so a name left out of the constructor would read as empty or 0.
 * elementName tells the parse which element to search for. Before a parse has filled the table,
 * the getters see the empty defaults.
 */
#include "arvo/metadata/xml/ClipXmlElementParsers.h"

#include <cctype>

VideoLayoutParser::VideoLayoutParser() { addAttributeNames({&m_pixel, &m_numOfVerticalLine, &m_aspectRatio}); }
VideoLayoutParser::~VideoLayoutParser() = default;
std::string VideoLayoutParser::elementName() const { return m_elementName; }
// A missing or non-numeric attribute gives 0, so 0 also stands for an unknown width.
int VideoLayoutParser::getWidth() const { return intVal(m_pixel); }
int VideoLayoutParser::getHeight() const { return intVal(m_numOfVerticalLine); }

VideoFrameParser::VideoFrameParser() { addAttributeNames({&m_videoCodec, &m_captureFps, &m_formatFps}); }
VideoFrameParser::~VideoFrameParser() = default;
std::string VideoFrameParser::elementName() const { return m_elementName; }
std::string VideoFrameParser::getFormat() const { return value(m_videoCodec); }
// Only the leading whole number counts: "59.94p" gives 59.
int VideoFrameParser::getFormatFps() const { return intVal(m_formatFps); }

// The mark may stand anywhere in the codec name and in either case, so "x_q-rvn_1" matches too.
bool VideoFrameParser::isQRVN() const {
  std::string codec = value(m_videoCodec);
  // toupper takes only EOF or values of unsigned char; a negative char passed without the cast
  // would be undefined behaviour.
  for (char& c : codec) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codec.find("Q-RVN") != std::string::npos;
}

CameraElementParser::CameraElementParser() { addAttributeNames({&m_manufacturer, &m_modelName, &m_serialNo}); }
CameraElementParser::~CameraElementParser() = default;
std::string CameraElementParser::elementName() const { return m_elementName; }
std::string CameraElementParser::getManufacturer() const { return value(m_manufacturer); }
std::string CameraElementParser::getModelName() const { return value(m_modelName); }

LensElementParser::LensElementParser() { addAttributeNames({&m_modelName}); }
LensElementParser::~LensElementParser() = default;
std::string LensElementParser::elementName() const { return m_elementName; }
std::string LensElementParser::getModelName() const { return value(m_modelName); }

TargetMaterialParser::TargetMaterialParser() { addAttributeNames({&m_umidRef, &m_status, &m_description}); }
TargetMaterialParser::~TargetMaterialParser() = default;
std::string TargetMaterialParser::elementName() const { return m_elementName; }

std::string TargetMaterialParser::getStatus() const {
  std::string status = value(m_status);
  // A missing attribute and an empty one both come out as "none".
  return status.empty() ? std::string("none") : status;
}

DurationParser::DurationParser() { addAttributeNames({&m_value}); }
DurationParser::~DurationParser() = default;
std::string DurationParser::elementName() const { return m_elementName; }
int DurationParser::getDuration() const { return intVal(m_value); }

EssenceMarkParser::EssenceMarkParser() { addAttributeNames({&m_key, &m_frameCount, &m_lengthValue, &m_status}); }
EssenceMarkParser::~EssenceMarkParser() = default;
std::string EssenceMarkParser::elementName() const { return m_elementName; }
bool EssenceMarkParser::hasMarker() const { return !value(m_status).empty(); }
