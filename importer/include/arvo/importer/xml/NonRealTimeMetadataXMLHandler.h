// Readers of a NonRealTimeMeta document into its record, from a stream or from bytes.
#pragma once

#include <istream>
#include <memory>
#include <vector>

#include "arvo/importer/xml/NrtRecord.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}  // namespace rapidxml

using NrtRecord = KORVANE_XML::_NONREALTIMEMETADATAXML;

class NonRealTimeMetadataXMLHandler : public ArvoXMLParser<NrtRecord, std::istream> {
 public:
  // The record of the stream's document (default parse flags); the empty record when it does not
  // parse (the error goes to handler).
  NrtRecord parse(std::istream& in, IXMLErrorHandler* handler) override;
};

class NonRealTimeMetadataByteStreamHandler : public ArvoXMLParser<NrtRecord, std::vector<unsigned char>> {
 public:
  NrtRecord parse(std::vector<unsigned char>& bytes, IXMLErrorHandler* handler) override;
};

// Fills the record from a parsed document (from the first TargetMaterial on).
class NonRealTimeMetadataXMLHandlerImpl {
 public:
  explicit NonRealTimeMetadataXMLHandlerImpl(std::shared_ptr<RapidXmlDocument<char>> document)
      : document_(std::move(document)) {}
  virtual ~NonRealTimeMetadataXMLHandlerImpl() = default;

  void ParseNonRealtimeMetadataXML(NrtRecord& record) const;

 private:
  using Node = rapidxml::xml_node<char>;
  void ParseElement(const Node& element, NrtRecord& record) const;
  void ParseLtcChangeTableElement(const Node& element, NrtRecord& record) const;
  void ParseKlvPacketTableElement(const Node& element, NrtRecord& record) const;
  void ParseVideoFormatElement(const Node& element, NrtRecord& record) const;
  void ParseAudioFormatElement(const Node& element, NrtRecord& record) const;
  void ParseDevice(const Node& element, NrtRecord& record) const;
  void ParseRelevantFilesElement(const Node& element, NrtRecord& record) const;
  void ParseUserDescriptiveMetadataElement(const Node& element, NrtRecord& record) const;
  void ParseExtendedContentsElement(const Node& element, NrtRecord& record) const;
  // The camera, lens and user-defined acquisition sets of the document's AcquisitionRecord.
  void ParseAcquisitionRecordElement(const Node& element, NrtRecord& record) const;

  std::shared_ptr<RapidXmlDocument<char>> document_;
};
