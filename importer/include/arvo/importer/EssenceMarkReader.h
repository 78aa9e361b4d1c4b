// Essence marks of a NonRealTimeMeta record or document, in document order.
#pragma once

#include <istream>
#include <vector>

#include "arvo/importer/EssenceMark.h"
#include "arvo/importer/xml/NrtRecord.h"

class EssenceMarkReader {
 public:
  // The mark of one KlvPacket row; the errors of EssenceMarkFormatter::CreateEssenceMark
  // (unknown status, frameCount that is no number) reach the caller.
  EssenceMark createEssenceMark(const KORVANE_XML::_NONREALTIMEMETADATAXML::KLVPACKETTABLE& row) const;
  // One mark per KlvPacket row, leaving out the marks of status "none".
  std::vector<EssenceMark> essenceMarks(const KORVANE_XML::_NONREALTIMEMETADATAXML& record) const;
  // The marks of the document the stream holds (none when it does not parse).
  std::vector<EssenceMark> essenceMarks(std::istream& in) const;
};
