/*
 * Turns the camera and lens groups of an XML acquisition record into metadata sets and returns
 * them in a property map. AcquisitionRecordParser::parse() runs the Impl's parse(), which walks
 * the groups, picks a handler by the name attribute and lets it fill camera, lens or the newest
 * entry of userDefined. The handlers share forEachItem for their items, and the read functions
 * turn item text into checked numbers, codes or labels. Failures travel as exceptions: one from a
 * value ends its group, one from creating a set ends the walk, and sets already held still reach
 * the map.
 */
#include "arvo/importer/xml/AcquisitionRecordParser.h"

#include <cstring>
#include <limits>
#include <utility>

#include <rapidxml/rapidxml.hpp>

#include "arvo/importer/xml/RapidXmlDocument.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVItemCodec.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "dexolib/ClassicStringStream.h"

namespace arvo::acquisition {
namespace {

// A whole-text number in [low, high]; leading blanks are skipped, nothing may follow.
bool readNumber(const std::string& text, long long low, long long high, bool hex, long long& out) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  // Blank text holds no number. The minus sign is refused early for ranges that start at 0 or
  // above, because the range test below would let "-0" through as 0.
  if (first == std::string::npos || (text[first] == '-' && low >= 0)) return false;
  dexolib::istringstream_classic in(text);
  long long value = 0;
  if (hex) in >> std::hex;
  // Extraction also fails when the number does not fit long long, so an overflowing text is
  // refused and not clamped.
  if (!(in >> value)) return false;
  // "12 " and "12/5" both end here, since a character is left after 12. When the digits ran to the
  // end of the text, peek() gives eof.
  if (in.peek() != std::char_traits<char>::eof()) return false;
  if (value < low || value > high) return false;
  // Written only on success, so a caller's value is untouched after false.
  out = value;
  return true;
}

// The readers below pass the exact limits of their result type, which keeps their narrowing casts
// lossless: "65536" is refused as a UInt16 instead of becoming 0.
long long require(const std::string& text, long long low, long long high, const char* condition, bool hex = false) {
  long long value = 0;
  ::util::require(readNumber(text, low, high, hex, value), condition);
  return value;
}

}  // namespace

std::uint32_t readUInt32(const std::string& text) {
  return static_cast<std::uint32_t>(require(text, 0, 0xFFFFFFFFLL, "valid UInt32"));
}
std::uint16_t readUInt16(const std::string& text) {
  return static_cast<std::uint16_t>(require(text, 0, 0xFFFF, "valid UInt16"));
}
std::int16_t readInt16(const std::string& text) {
  // The negative lower limit is what lets readNumber accept a minus sign here.
  return static_cast<std::int16_t>(require(text, -32768, 32767, "valid Int16"));
}
std::uint8_t readUInt8(const std::string& text) {
  return static_cast<std::uint8_t>(require(text, 0, 0xFF, "valid UInt8"));
}
// Digits are taken in base 16, so "10" gives 16; a leading 0x is accepted as well.
std::uint16_t readUInt16Hex(const std::string& text) {
  return static_cast<std::uint16_t>(require(text, 0, 0xFFFF, "valid UInt16 (hex)", true));
}

arvo::importer::Label readLabel(const std::string& text) {
  // Sixteen pairs of hexadecimal digits; a 33rd character is ignored, more pairs are not.
  ::util::require(text.size() == 32 || text.size() == 33, "valid label");
  arvo::importer::Label label{};
  // Pair i starts at character 2 * i, so "9C" at the front becomes label[0] = 0x9C and the last
  // pair covers characters 30 and 31. Signs need their own check because readNumber would take
  // "+5" as the value 5.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string pair = text.substr(2 * i, 2);
    long long value = 0;
    ::util::require(pair.find_first_of("+-") == std::string::npos && readNumber(pair, 0, 0xFF, true, value),
                    "valid label");
    label[i] = static_cast<std::uint8_t>(value);
  }
  return label;
}

// Names are matched exactly, case included. Other text must be a number from 0 to 255, so "2"
// gives the same code as "ProgressiveFrame", and a number without a name here passes unchanged.
std::uint8_t readImageSensorReadoutMode(const std::string& text) {
  if (text == "InterlacedField") return 0;
  if (text == "InterlacedFrame") return 1;
  if (text == "ProgressiveFrame") return 2;
  if (text == "UndefinedMethod") return 255;
  return readUInt8(text);
}

// Known names are tried first and a plain number last, so a file may carry either the name or the
// code itself.
std::uint8_t readGammaForCDL(const std::string& text) {
  using namespace arvo::importer;
  const std::string log3 = kCdlLogGamma3;
  if (text == "ContentVideo") return 0;
  if (text == "SceneLinear") return 1;
  if (text == kCdlLogGamma1) return 2;
  if (text == "Cine-Log") return 3;
  if (text == kCdlLogGamma2) return 4;
  if (text == "Rec.709" || text == "R709Video") return 5;
  if (text == "ACESproxy" || text == "ACESProxy") return 6;
  // The gamut and the gamma may stand in either order around the slash; both spellings give one
  // code.
  if (text == std::string(kCdlWideGamut) + "/" + log3 || text == log3 + "/" + kCdlWideGamut) return 7;
  if (text == std::string(kCdlCineGamut) + "/" + log3 || text == log3 + "/" + kCdlCineGamut) return 8;
  if (text == "ITU-R Rec. BT.2020") return 9;
  if (text == "Undefined") return 255;
  return readUInt8(text);
}

}  // namespace arvo::acquisition

namespace {

using namespace arvo::acquisition;
using Node = rapidxml::xml_node<char>;

// Null means the attribute is absent; one that is present but empty gives an empty string. The
// pointer leads into the document's own text, so it must not outlive the document.
const char* attributeText(const Node& node, const char* name) {
  const auto* a = node.first_attribute(name);
  return a == nullptr ? nullptr : a->value();
}

// Calls handle(name, value) for each Item of a group that has both attributes; the first
// std::exception ends the group.
template <class F>
void forEachItem(const Node& group, F&& handle) {
  try {
    for (const Node* item = group.first_node("Item"); item != nullptr; item = item->next_sibling()) {
      // Siblings in rapidxml include comments and text between elements, which carry no item.
      if (item->type() != rapidxml::node_element) continue;
      const char* name = attributeText(*item, "name");
      const char* value = attributeText(*item, "value");
      // An item without one of the attributes is passed over and the group goes on, unlike a bad
      // value, which ends it.
      if (name == nullptr || value == nullptr) continue;
      handle(std::string(name), std::string(value));
    }
  } catch (const std::exception&) {
    // A bad value ends its group; what was set stays.
  }
}

KLVKey labelOf(const arvo::importer::Label& label) {
  KLVKey key{};
  // Copies as many bytes as the key holds, so Label must never be shorter than KLVKey.
  std::memcpy(key.data(), label.data(), key.size());
  return key;
}

// Lookup goes from the id table, if acceptIds allows it, to the name table and then to the text as
// a hexadecimal label. Text that fits none of them fails in readLabel.
KLVKey gammaLabel(const std::string& text, bool acceptIds) {
  if (acceptIds) {
    if (auto label = arvo::importer::captureGammaIdTable().findLabel(text)) return labelOf(*label);
  }
  if (auto label = arvo::importer::captureGammaNameTable().findLabel(text)) return labelOf(*label);
  return labelOf(readLabel(text));
}

// The table comes first; only text it does not know has to be a valid hexadecimal label.
KLVKey idOrLabel(const arvo::importer::LabelNameTable& table, const std::string& text) {
  if (auto label = table.findLabel(text)) return labelOf(*label);
  return labelOf(readLabel(text));
}

// Item keys differ only in bytes 10 and 11, counted from zero. Two items of one set must not share
// the same a and b.
KLVKey itemKey(std::uint8_t a, std::uint8_t b) {
  return {0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1, 0xC3, 0xD1, a, b, 0x9C, 0xAD, 0x11, 0xE0};
}

// parse() gives this identifier or the next to a new set by the group's name; the two differ in
// bytes 9 and 11, counted from zero.
constexpr KLVKey kArvoQ47SetIdentifier{0x96, 0x69, 0x08, 0x00, 0x46, 0x78, 0x03, 0x1C,
                                       0x20, 0x50, 0x00, 0x00, 0xF0, 0xC0, 0x11, 0x81};
constexpr KLVKey kCookeLensSetIdentifier{0x96, 0x69, 0x08, 0x00, 0x46, 0x78, 0x03, 0x1C,
                                         0x20, 0x4F, 0x00, 0x01, 0xF0, 0xC0, 0x11, 0x81};

// Splits at the first separator: "16:9" with ':' gives 16, then 9. Both halves must be full UInt32
// texts, so "1/2/3" fails on the rest "2/3", and an empty half fails too. A zero denominator is
// accepted.
klvutil::ItemBytes ratioBytes(const std::string& text, char separator) {
  const auto at = text.find(separator);
  ::util::require(at != std::string::npos, "valid ratio");
  klvutil::ItemBytes bytes;
  klvutil::appendUInt32BE(bytes, readUInt32(text.substr(0, at)), true);
  klvutil::appendUInt32BE(bytes, readUInt32(text.substr(at + 1)), false);
  return bytes;
}

klvutil::ItemBytes uint16Bytes(std::uint16_t value) {
  klvutil::ItemBytes bytes;
  klvutil::appendUInt16BE(bytes, value, true);
  return bytes;
}

MetadataRoot::Bytes labelBytes(const KLVKey& label) { return {label.begin(), label.end()}; }

}  // namespace

// Sharing ownership keeps the document, and the nodes parse() walks, alive as long as this object.
AcquisitionRecordParserImpl::AcquisitionRecordParserImpl(std::shared_ptr<RapidXmlDocument<char>> document)
    : document_(std::move(document)) {}

void AcquisitionRecordParserImpl::parse() {
  if (!document_) return;
  const Node* group = document_->node("NonRealTimeMeta/AcquisitionRecord/Group");
  for (; group != nullptr; group = group->next_sibling()) {
    if (group->type() != rapidxml::node_element) continue;
    const char* name = attributeText(*group, "name");
    if (name == nullptr) continue;
    const std::string kind = name;
    if (kind == "CameraUnitMetadataSet") {
      // A repeated camera group goes on filling the same set, and the lens branch works alike.
      // User-defined groups instead add a new set each time.
      if (!camera) camera = CameraUnitMetadata::create();
      handleCameraUnitMetadataSet(*group);
    } else if (kind == "LensUnitMetadataSet") {
      if (!lens) lens = LensUnitMetadata::create();
      handleLensUnitMetadataSet(*group);
    } else if (kind == "ArvoQ47CameraMetadataSet" || kind == "CookeProtocolLensMetadataSet") {
      const bool camera47 = kind == "ArvoQ47CameraMetadataSet";
      // The set must be in the list before the handler runs, because the handlers write to
      // userDefined.back(). It stays there even if none of the group's items can be used.
      userDefined.push_back(UserDefinedAcquisitionMetadata::create());
      userDefined.back()->setUdamSetIdentifier(camera47 ? kArvoQ47SetIdentifier : kCookeLensSetIdentifier);
      if (camera47) {
        handleArvoQ47CameraMetadataSet(*group);
      } else {
        handleCookeProtocolLensMetadataSet(*group);
      }
    }
  }
}

void AcquisitionRecordParserImpl::handleCameraUnitMetadataSet(const Node& group) {
  if (!camera) camera = CameraUnitMetadata::create();
  CameraUnitMetadata& set = *camera;
  // Items with a name not listed here are ignored. The order of items matters only on failure:
  // those before a bad value are kept and those after it are not read.
  forEachItem(group, [&](const std::string& name, const std::string& value) {
    if (name == "ExposureIndexOfPhotoMeter") {
      set.setExposureIndexOfPhotoMeterInLongInteger(readUInt32(value));
    } else if (name == "NeutralDensityFilterWheelSetting") {
      set.setNeutralDensityFilterWheelSetting(readUInt16(value));
    } else if (name == "ImageSensorReadoutMode") {
      set.setImageSensorReadoutMode(readImageSensorReadoutMode(value));
    } else if (name == "ShutterSpeedAngle") {
      set.setShutterSpeedAngle(readUInt32(value));
    } else if (name == "ISOSensitivity") {
      set.setIsoSensitivityInLongInteger(readUInt32(value));
    } else if (name == "WhiteBalance") {
      set.setWhiteBalance(readUInt16(value));
    } else if (name == "TintCorrection") {
      set.setTintCorrection(readInt16(value));
    } else if (name == "CaptureGammaEquation") {
      // This is the one gamma item that accepts table ids besides names and labels.
      set.setCaptureGammaEquation(gammaLabel(value, true));
    } else if (name == "GammaForCDL") {
      set.setGammaForCDL(readGammaForCDL(value));
    } else if (name == "CameraAttributes") {
      set.setCameraAttributes(value);
    } else if (name == "CaptureColorPrimaries") {
      set.setCaptureColourPrimaries(idOrLabel(arvo::importer::colorPrimariesIdTable(), value));
    } else if (name == "CodingEquations") {
      set.setCodingEquations(idOrLabel(arvo::importer::codingEquationsIdTable(), value));
    }
  });
}

void AcquisitionRecordParserImpl::handleLensUnitMetadataSet(const Node& group) {
  if (!lens) lens = LensUnitMetadata::create();
  LensUnitMetadata& set = *lens;
  forEachItem(group, [&](const std::string& name, const std::string& value) {
    if (name == "LensAttributes") set.setLensAttributes(value);
  });
}

void AcquisitionRecordParserImpl::handleArvoQ47CameraMetadataSet(const Node& group) {
  // Without an entry added by parse() there is no set to fill, and back() on an empty list would
  // be undefined.
  if (userDefined.empty()) return;
  UserDefinedAcquisitionMetadata& set = *userDefined.back();
  forEachItem(group, [&](const std::string& name, const std::string& value) {
    if (name == "EffectiveMarkerCoverage") {
      set.setDarkProperty(itemKey(0xE1, 0x01), ratioBytes(value, '/'));
    } else if (name == "EffectiveMarkerAspectRatio") {
      set.setDarkProperty(itemKey(0xE1, 0x02), ratioBytes(value, ':'));
    } else if (name == "CameraProcessDiscriminationCode") {
      set.setDarkProperty(itemKey(0xE1, 0x03), uint16Bytes(readUInt16Hex(value)));
    } else if (name == "RotaryShutterMode") {
      ::util::require(value == "ON" || value == "OFF", "valid RotaryShutterMode");
      // Stored as a single byte, 1 for ON and 0 for OFF; other spellings such as "on" fail the
      // check above.
      set.setDarkProperty(itemKey(0xE1, 0x04), {static_cast<std::uint8_t>(value == "ON" ? 1 : 0)});
    } else if (name == "RawBlackCodeValue") {
      set.setDarkProperty(itemKey(0xE1, 0x05), uint16Bytes(readUInt16(value)));
    } else if (name == "RawGrayCodeValue") {
      set.setDarkProperty(itemKey(0xE1, 0x06), uint16Bytes(readUInt16(value)));
    } else if (name == "RawWhiteCodeValue") {
      set.setDarkProperty(itemKey(0xE1, 0x07), uint16Bytes(readUInt16(value)));
    } else if (name == "MonitoringCharacteristics") {
      set.setDarkProperty(itemKey(0xE1, 0x08), labelBytes(gammaLabel(value, false)));
    } else if (name == "MonitoringDescriptions") {
      // The text goes in byte for byte, with no terminating zero.
      set.setDarkProperty(itemKey(0xE1, 0x09), MetadataRoot::Bytes(value.begin(), value.end()));
    } else if (name == "MonitoringBaseCurve") {
      set.setDarkProperty(itemKey(0xE1, 0x0B), labelBytes(gammaLabel(value, false)));
    }
  });
}

void AcquisitionRecordParserImpl::handleCookeProtocolLensMetadataSet(const Node& group) {
  if (userDefined.empty()) return;
  UserDefinedAcquisitionMetadata& set = *userDefined.back();
  forEachItem(group, [&](const std::string& name, const std::string& value) {
    if (name == "EffectiveMarkerCoverage") {
      // Here the coverage is kept as text, while the handler above parses an item of the same name
      // as a ratio.
      set.setDarkProperty(itemKey(0x80, 0x07), MetadataRoot::Bytes(value.begin(), value.end()));
    }
  });
}

AcquisitionRecordParser::AcquisitionRecordParser(const std::shared_ptr<RapidXmlDocument<char>>& document)
    : impl_(std::make_shared<AcquisitionRecordParserImpl>(document)) {}

AcquisitionRecordParser::~AcquisitionRecordParser() = default;

std::shared_ptr<KvPropertyMap> AcquisitionRecordParser::parse() {
  // The map is returned even when nothing was found; a missing key tells the caller that no such
  // set was made.
  auto map = std::make_shared<KvPropertyMap>();
  try {
    impl_->parse();
  } catch (const std::exception&) {
    // Set creation failing (no instance UID): keep what was read.
  }
  if (impl_->camera) map->emplace(L"CameraUnitMetadata", impl_->camera);
  if (impl_->lens) map->emplace(L"LensUnitMetadata", impl_->lens);
  if (!impl_->userDefined.empty()) {
    // The list is passed as a UserDefinedSets value, so a reader of the map has to ask for that
    // type.
    map->emplace(L"UserDefinedAcquisitionMetadata", AcquisitionRecordParserImpl::UserDefinedSets(impl_->userDefined));
  }
  return map;
}
