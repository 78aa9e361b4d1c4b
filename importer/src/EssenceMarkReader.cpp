/*
 * Reads the marks of a non-real-time metadata document, from a stream or an already parsed record,
 * by handing each packet row's attributes to EssenceMarkFormatter as UTF-8.
 */
#include "arvo/importer/EssenceMarkReader.h"

#include "arvo/importer/xml/NonRealTimeMetadataXMLHandler.h"
#include "kv/KvString.h"

EssenceMark EssenceMarkReader::createEssenceMark(
    const KORVANE_XML::_NONREALTIMEMETADATAXML::KLVPACKETTABLE& row) const {
  return EssenceMarkFormatter::CreateEssenceMark(KvWideToUtf8(row.key), KvWideToUtf8(row.status),
                                                 KvWideToUtf8(row.lengthValue), KvWideToUtf8(row.frameCount));
}

std::vector<EssenceMark> EssenceMarkReader::essenceMarks(const KORVANE_XML::_NONREALTIMEMETADATAXML& record) const {
  // Row order is kept and rows of type none are dropped. An exception from one malformed row ends
  // the whole read, with no partial list returned.
  std::vector<EssenceMark> marks;
  marks.reserve(record.klvPacketTable.size());
  for (const auto& row : record.klvPacketTable) {
    EssenceMark mark = createEssenceMark(row);
    if (mark.type != EssenceMark::none) marks.push_back(std::move(mark));
  }
  return marks;
}

std::vector<EssenceMark> EssenceMarkReader::essenceMarks(std::istream& in) const {
  NonRealTimeMetadataXMLHandler handler;
  return essenceMarks(handler.parse(in, nullptr));
}
