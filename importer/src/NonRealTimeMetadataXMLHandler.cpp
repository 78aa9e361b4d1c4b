/*
 * Reads a NonRealTimeMeta XML document into an NrtRecord. Both parse functions, one for a stream
 * and one for a byte buffer, load the document and hand it to NonRealTimeMetadataXMLHandlerImpl,
 * which walks the children of the root and dispatches on element name. Single values go straight
 * into record fields, so a later element overwrites an earlier one, while table rows are appended.
 * Elements with an unknown name are skipped, and a missing element leaves its fields as they were.
 */
#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <initializer_list>
#include <iostream>

#include "XmlElementReading.h"
#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/AcquisitionRecordParser.h"
#include "kv/KvPath.h"
#include "kv/KvString.h"

using namespace arvo::importer::xmlread;

NrtRecord NonRealTimeMetadataXMLHandler::parse(std::istream& in, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  NrtRecord record;
  const auto document = RapidXmlReader(handler).node(in, 0);
  // A null document skips the walk, and the caller gets a record with nothing filled in. The
  // handler passed in is the one the reader was given for reporting errors.
  if (document) NonRealTimeMetadataXMLHandlerImpl(document).ParseNonRealtimeMetadataXML(record);
  return record;
}

NrtRecord NonRealTimeMetadataByteStreamHandler::parse(std::vector<unsigned char>& bytes, IXMLErrorHandler* handler) {
  setErrorHandler(handler);
  NrtRecord record;
  const auto document = RapidXmlReader(handler).node(bytes, 0);
  if (document) NonRealTimeMetadataXMLHandlerImpl(document).ParseNonRealtimeMetadataXML(record);
  return record;
}

void NonRealTimeMetadataXMLHandlerImpl::ParseNonRealtimeMetadataXML(NrtRecord& record) const {
  // Without this root the record stays untouched, even if the XML itself was well formed.
  const Node* root = firstChild(document_->document(), "NonRealTimeMeta");
  if (root == nullptr) return;
  // Read before the children, so a LastUpdate element met later in the walk replaces this value
  // with its own.
  readAttributes(*root, {{"lastUpdate", &record.lastUpdate}});
  const Node* element = firstChild(*root, "TargetMaterial");
  // Elements before the first TargetMaterial are never read.
  for (; element != nullptr; element = element->next_sibling()) ParseElement(*element, record);
}

void NonRealTimeMetadataXMLHandlerImpl::ParseElement(const Node& e, NrtRecord& r) const {
  if (isNamed(e, "TargetMaterial")) {
    readAttributes(e, {{"umidRef", &r.umidRef}, {"status", &r.status}, {"Description", &r.description}});
    // Gives the field a definite word when the element carries no status, so users of the record
    // need not treat an empty string as a further case.
    if (r.status.empty()) r.status = L"none";
  } else if (isNamed(e, "Duration")) {
    readAttributes(e, {{"value", &r.duration}});
  } else if (isNamed(e, "LtcChangeTable")) {
    ParseLtcChangeTableElement(e, r);
  } else if (isNamed(e, "CreationDate")) {
    readAttributes(e, {{"value", &r.creationDate}});
  } else if (isNamed(e, "LastUpdate")) {
    readAttributes(e, {{"value", &r.lastUpdate}});
  } else if (isNamed(e, "KlvPacketTable")) {
    ParseKlvPacketTableElement(e, r);
  } else if (isNamed(e, "VideoFormat")) {
    ParseVideoFormatElement(e, r);
  } else if (isNamed(e, "AudioFormat")) {
    ParseAudioFormatElement(e, r);
  } else if (isNamed(e, "Device")) {
    ParseDevice(e, r);
  } else if (isNamed(e, "Camera")) {
    readAttributes(
        e,
        {{"manufacturer", &r.cameraManufacturer}, {"modelName", &r.cameraModelName}, {"serialNo", &r.cameraSerialNo}});
  } else if (isNamed(e, "Creator")) {
    readAttributes(e, {{"name", &r.creator}});
  } else if (isNamed(e, "Lens")) {
    readAttributes(e, {{"modelName", &r.lensModelName}});
  } else if (isNamed(e, "Description")) {
    // Shares its field with the Description attribute of TargetMaterial. This element comes later
    // in the walk than the first TargetMaterial, so its text wins over that attribute.
    r.description = textOf(e);
  } else if (isNamed(e, "Title")) {
    readAttributes(e, {{"usAscii", &r.asciiTitle}});
    // The Unicode title is the text of a child element, while the ASCII title is an attribute of
    // Title itself. Without the alias unicodeTitle keeps its value.
    if (const Node* alias = firstChild(e, "lib:Alias")) r.unicodeTitle = textOf(*alias);
  } else if (isNamed(e, "RecordingMode")) {
    readAttributes(e, {{"type", &r.recordingModeType}, {"cacheRec", &r.cacheRec}});
  } else if (isNamed(e, "AcquisitionRecord")) {
    ParseAcquisitionRecordElement(e, r);
  } else if (isNamed(e, "OriginalMaterial")) {
    readAttributes(e, {{"umidRef", &r.sourceUmidRef}, {"clipBegin", &r.clipBegin}});
  } else if (isNamed(e, "RelevantFiles")) {
    ParseRelevantFilesElement(e, r);
  } else if (isNamed(e, "PlanningMetadataRef")) {
    // Nothing from this element is stored in the record; its presence is only logged.
    std::cerr << "Found ParsePlanningMetadataRefElement";
  } else if (isNamed(e, "UserDescriptiveMetadata")) {
    ParseUserDescriptiveMetadataElement(e, r);
  } else if (isNamed(e, "ExtendedContents")) {
    ParseExtendedContentsElement(e, r);
  } else if (isNamed(e, "Stereoscopic3D")) {
    readAttributes(e, {{"eye", &r.eye}, {"pairWith", &r.pairWith}});
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseLtcChangeTableElement(const Node& e, NrtRecord& r) const {
  readAttributes(e, {{"tcFps", &r.ltcChangeTable.tcFps}, {"halfStep", &r.ltcChangeTable.halfStep}});
  // One row record persists from sibling to sibling: a missing attribute repeats the last value.
  NrtRecord::LTCCHANGETABLE::LTCCHANGE row;
  // next_sibling() takes no name here, so the walk goes on through the siblings after the first
  // LtcChange and adds a row for each. With frameCount 0 and status "a" in the first and only
  // frameCount 10 in the second, the second row also has status "a".
  for (const Node* n = firstChild(e, "LtcChange"); n != nullptr; n = n->next_sibling()) {
    readAttributes(*n, {{"frameCount", &row.frameCount}, {"value", &row.value}, {"status", &row.status}});
    r.ltcChangeTable.changes.push_back(row);
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseKlvPacketTableElement(const Node& e, NrtRecord& r) const {
  // As in the LTC table, one row is reused, so a packet without a status takes the one read before
  // it.
  NrtRecord::KLVPACKETTABLE row;
  for (const Node* n = firstChild(e, "KlvPacket"); n != nullptr; n = n->next_sibling()) {
    readAttributes(*n, {{"frameCount", &row.frameCount},
                        {"key", &row.key},
                        {"lengthValue", &row.lengthValue},
                        {"status", &row.status}});
    // Only a node with its own key becomes a row, because row.key may still hold the key of an
    // earlier packet. A node without one adds nothing, yet its other attributes stay in the row
    // for the packets that follow.
    if (hasAttribute(*n, "key")) r.klvPacketTable.push_back(row);
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseVideoFormatElement(const Node& e, NrtRecord& r) const {
  // The three child elements are independent and optional, and only the first of each name is
  // read.
  auto& v = r.videoFormat;
  if (const Node* port = firstChild(e, "VideoRecPort")) readAttributes(*port, {{"port", &v.port}});
  if (const Node* frame = firstChild(e, "VideoFrame")) {
    readAttributes(*frame, {{"videoCodec", &v.videoCodec}, {"captureFps", &v.captureFps}, {"formatFps", &v.formatFps}});
  }
  if (const Node* layout = firstChild(e, "VideoLayout")) {
    readAttributes(*layout, {{"aspectRatio", &v.aspectRatio},
                             {"numOfVerticalLine", &v.numOfVerticalLine},
                             {"pixel", &v.pixel},
                             {"flip", &v.flip}});
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseAudioFormatElement(const Node& e, NrtRecord& r) const {
  readAttributes(e, {{"numOfChannel", &r.numOfChannel}});
  NrtRecord::AUDIORECPORT row;
  for (const Node* n = firstChild(e, "AudioRecPort"); n != nullptr; n = n->next_sibling()) {
    readAttributes(*n, {{"port", &row.port}, {"audioCodec", &row.audioCodec}, {"trackDst", &row.trackDst}});
    // Tests the attribute on the node rather than row.port, which would still hold the previous
    // port and so repeat it. The audio codec and track carry over from row to row.
    if (hasAttribute(*n, "port")) r.audioRecPorts.push_back(row);
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseDevice(const Node& e, NrtRecord& r) const {
  std::wstring serial;
  readAttributes(e,
                 {{"manufacturer", &r.deviceManufacturer}, {"modelName", &r.deviceModelName}, {"serialNo", &serial}});
  // The serial is read into a local first so that this one value, compared as text, never reaches
  // the record. In that case, or without the attribute, deviceSerialNo keeps what it had.
  if (hasAttribute(e, "serialNo") && serial != L"4294967295") r.deviceSerialNo = serial;
  for (const Node* n = firstChild(e, "Element"); n != nullptr; n = n->next_sibling()) {
    const Attribute* a = n->first_attribute();
    while (a != nullptr && !named(a->name(), a->name_size(), "hardware")) a = a->next_attribute();
    // Starts at the hardware attribute, passing over those in front of it, and goes on through the
    // ones after it. The record changes only on a match, so an Element without one does not clear
    // an earlier result.
    for (; a != nullptr; a = a->next_attribute()) {
      if (named(a->value(), a->value_size(), "ONBOARD4K")) r.deviceHardware = L"ONBOARD4K";
    }
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseRelevantFilesElement(const Node& e, NrtRecord& r) const {
  const Node* file = firstChild(e, "RelatedTo");
  // RelevantTo is only a fallback: when both names occur, RelatedTo is the one read. Each
  // RelevantFiles element adds at most one row.
  if (file == nullptr) file = firstChild(e, "RelevantTo");
  if (file == nullptr) return;
  NrtRecord::RELEVANTFILE row;
  readAttributes(*file, {{"umid", &row.umid}, {"file", &row.file}, {"rel", &row.rel}});
  r.relevantFiles.push_back(row);
}

void NonRealTimeMetadataXMLHandlerImpl::ParseUserDescriptiveMetadataElement(const Node& e, NrtRecord& r) const {
  for (const Node* n = firstChild(e, "Meta"); n != nullptr; n = n->next_sibling()) {
    // UTF-8 bytes as written; a missing name or content reads as empty.
    const Attribute* name = n->first_attribute("name", 4);
    const Attribute* content = n->first_attribute("content", 7);
    // Document order and repeated names are kept, since this is a list of pairs and not a map. The
    // sizes are passed along because rapidxml values need not end in a zero byte.
    r.userDescriptiveMetadata.emplace_back(
        name ? std::string(name->value(), name->value_size()) : std::string(),
        content ? std::string(content->value(), content->value_size()) : std::string());
  }
}

void NonRealTimeMetadataXMLHandlerImpl::ParseExtendedContentsElement(const Node& e, NrtRecord& r) const {
  const Node* collection = firstChild(e, "cdl:ColorCorrectionCollection");
  // Both wrappers are needed to reach the values. Below them each element is optional, and a
  // missing one leaves its field alone.
  const Node* correction = collection ? firstChild(*collection, "cdl:ColorCorrection") : nullptr;
  if (correction == nullptr) return;
  if (const Node* sop = firstChild(*correction, "cdl:SOPNode")) {
    if (const Node* n = firstChild(*sop, "cdl:Slope")) r.cdlSlope = textOf(*n);
    if (const Node* n = firstChild(*sop, "cdl:Offset")) r.cdlOffset = textOf(*n);
    if (const Node* n = firstChild(*sop, "cdl:Power")) r.cdlPower = textOf(*n);
  }
  if (const Node* sat = firstChild(*correction, "cdl:SatNode")) {
    if (const Node* n = firstChild(*sat, "cdl:Saturation")) r.cdlSaturation = textOf(*n);
  }
}

std::wstring KORVANE_XML::ensureURI(const std::wstring& path) {
  // Testing for an empty path first makes path[0] below refer to a real character. Anything that
  // starts with a dot, "../a" included, counts as relative already.
  if (path.empty() || path[0] == L'.') return path;
  // Turns an absolute path into a relative one: "/Clip/a.mxf" becomes "./Clip/a.mxf".
  if (path[0] == L'/') return L"." + path;
  if (path.compare(0, 9, L"file::///") == 0) return path;
  // A path with a directory part gets the "./" prefix, and a bare file name is returned as it is.
  if (!arvo::path::GetDirectoryName(path).empty()) return L"./" + path;
  return path;
}

void NonRealTimeMetadataXMLHandlerImpl::ParseAcquisitionRecordElement(const Node& /*element*/,
                                                                      NrtRecord& record) const {
  // The parser gets the whole document instead of this element, which serves only as the trigger.
  // The result replaces the record's field, so nothing accumulates if the element occurs twice.
  record.acquisitionRecord = AcquisitionRecordParser(document_).parse();
}
