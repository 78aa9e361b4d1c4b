// The AcquisitionRecord of a NonRealTimeMeta document as the clip metadata library's acquisition
// sets: one camera unit set, one lens unit set and a user-defined set per maker group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arvo/importer/LabelNameTables.h"
#include "arvo/importer/xml/KvPropertyMap.h"

class CameraUnitMetadata;
class LensUnitMetadata;
class UserDefinedAcquisitionMetadata;
template <class Ch>
class RapidXmlDocument;
namespace rapidxml {
template <class Ch>
class xml_node;
}  // namespace rapidxml

// Value readers of the items (util::assertion_failure on a bad text; the condition is named).
namespace arvo::acquisition {
std::uint32_t readUInt32(const std::string& text);         // "valid UInt32"
std::uint16_t readUInt16(const std::string& text);         // "valid UInt16"
std::int16_t readInt16(const std::string& text);           // "valid Int16"
std::uint8_t readUInt8(const std::string& text);           // "valid UInt8"
std::uint16_t readUInt16Hex(const std::string& text);      // "valid UInt16 (hex)"
arvo::importer::Label readLabel(const std::string& text);  // 32 hexadecimal digits; "valid label"
std::uint8_t readImageSensorReadoutMode(const std::string& text);
std::uint8_t readGammaForCDL(const std::string& text);
}  // namespace arvo::acquisition

class AcquisitionRecordParserImpl {
 public:
  using Node = rapidxml::xml_node<char>;
  using UserDefinedSets = std::vector<std::shared_ptr<UserDefinedAcquisitionMetadata>>;

  explicit AcquisitionRecordParserImpl(std::shared_ptr<RapidXmlDocument<char>> document);

  // Reads every group of NonRealTimeMeta/AcquisitionRecord; a bad value ends its group only.
  void parse();
  void handleCameraUnitMetadataSet(const Node& group);
  void handleLensUnitMetadataSet(const Node& group);
  void handleArvoQ47CameraMetadataSet(const Node& group);
  void handleCookeProtocolLensMetadataSet(const Node& group);

  std::shared_ptr<CameraUnitMetadata> camera;
  std::shared_ptr<LensUnitMetadata> lens;
  UserDefinedSets userDefined;

 private:
  std::shared_ptr<RapidXmlDocument<char>> document_;
};

class AcquisitionRecordParser {
 public:
  explicit AcquisitionRecordParser(const std::shared_ptr<RapidXmlDocument<char>>& document);
  virtual ~AcquisitionRecordParser();

  // Entries "CameraUnitMetadata", "LensUnitMetadata" and "UserDefinedAcquisitionMetadata", each
  // only when there is a set; never throws, never null.
  std::shared_ptr<KvPropertyMap> parse();

 private:
  std::shared_ptr<AcquisitionRecordParserImpl> impl_;
};
