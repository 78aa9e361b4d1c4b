// Readers of the SMIL clip lists, the disc metadata ("DiscMeta") and planning metadata
// ("PlanningMetadata") of a disc or card medium.
#pragma once

#include <istream>

#include "arvo/importer/xml/NrtRecord.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}  // namespace rapidxml

class SMIFileHandler : public ArvoXMLParser<KORVANE_XML::SMIFILE, std::istream> {
 public:
  using Node = rapidxml::xml_node<char>;
  enum DocumentKind : int { unknown = -1, editList = 0, takeInfo = 1, clipInfo = 2 };

  KORVANE_XML::SMIFILE parse(std::istream& in, IXMLErrorHandler* handler) override;
  void ParseSMIFile(const Node& document, KORVANE_XML::SMIFILE& record);
  void ParseSmilElement(const Node& smil, KORVANE_XML::SMIFILE& record);
  void ParseRefElement(const Node& ref, KORVANE_XML::SMIFILE& record) const;

  // The kind named by the last part of "smil"@xmlns; -1 until a document names one (a document
  // that names none leaves it as it was).
  int documentKind = unknown;
};

class DiscMetaXMLHandler : public ArvoXMLParser<KORVANE_XML::DISCMETA, std::istream> {
 public:
  using Node = rapidxml::xml_node<char>;
  KORVANE_XML::DISCMETA parse(std::istream& in, IXMLErrorHandler* handler) override;
  void ParseDiscMetaElement(const Node& document, KORVANE_XML::DISCMETA& record) const;
};

class PlanningMetadataXMLHandler : public ArvoXMLParser<PLANNINGMETADATA, std::istream> {
 public:
  using Node = rapidxml::xml_node<char>;
  PLANNINGMETADATA parse(std::istream& in, IXMLErrorHandler* handler) override;
  void ParsePlanningMetadataXML(const Node& document, PLANNINGMETADATA& record) const;
};
