/*
 * Converts an essence mark to and from the four text attributes of an XML row (key, status,
 * lengthValue, frameCount) and classifies marks by how their names begin. The status text picks
 * the mark's type, while the last six digits of the key say whether the name in lengthValue is
 * Unicode. Writing and reading therefore have to treat the key and lengthValue as a pair: getKLV
 * changes the key when it encodes a name, and CreateEssenceMark and essenceMarkType look at that
 * ending before they decode one.
 */
#include "arvo/importer/EssenceMark.h"

#include <locale>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/NRTTextLVParser.h"

using KORVANEUtils::NRT::NRTTextLVParser;

const std::string EssenceMark::inMarkPrefix = "_In-";
const std::string EssenceMark::outMarkPrefix = "_Out-";
const std::string EssenceMark::recStartPrefix = "_RecStart";
const std::string EssenceMark::keyFramePrefix = "_KeyFrame";

const std::string EssenceMarkFormatter::spotKey = "060E2B34010101050301020A02000000";
const std::string EssenceMarkFormatter::startKey = "060E2B34010101010302010205000000";
const std::string EssenceMarkFormatter::UnicodeEnd = "010000";
const std::string EssenceMarkFormatter::spotTypeValue = "spot";
const std::string EssenceMarkFormatter::startTypeValue = "start";
const std::string EssenceMarkFormatter::overTypeValue = "over";
const std::string EssenceMarkFormatter::noneValue = "none";

namespace {

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix, const std::ctype<char>& ctype) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ctype.toupper(text[i]) != ctype.toupper(prefix[i])) return false;
  }
  return true;
}

bool isUnicodeKey(const std::string& key) {
  const std::string& end = EssenceMarkFormatter::UnicodeEnd;
  return key.size() >= end.size() && key.compare(key.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Leading blanks and letter case do not matter, so "  _in-001" gives 1. A name without a known
// prefix gives 0, as does an empty or blank one.
int EssenceMark::GetSpotMarkType(const std::string& name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos || name[first] != '_') return 0;  // every prefix starts with '_'
  const std::string trimmed = name.substr(first, name.find_last_not_of(' ') - first + 1);
  const std::locale global;
  const auto& ctype = std::use_facet<std::ctype<char>>(global);
  if (startsWithIgnoringCase(trimmed, inMarkPrefix, ctype)) return 1;
  if (startsWithIgnoringCase(trimmed, outMarkPrefix, ctype)) return 2;
  if (startsWithIgnoringCase(trimmed, recStartPrefix, ctype)) return 4;
  if (startsWithIgnoringCase(trimmed, keyFramePrefix, ctype)) return 3;
  return 0;
}

EssenceMark EssenceMarkFormatter::CreateEssenceMark(const std::string& key, const std::string& status,
                                                    const std::string& lengthValue, const std::string& frameCount) {
  // Parsed before the status is judged, so a frame count that is no number throws from std::stoll
  // even when the status is wrong too.
  const long long frame = std::stoll(frameCount, nullptr, 10);
  const bool unicode = isUnicodeKey(key);
  if (status == spotTypeValue) {
    return EssenceMark(EssenceMark::spot, frame, NRTTextLVParser::GetValue(lengthValue, unicode));
  }
  if (status == startTypeValue) {
    return EssenceMark(EssenceMark::start, frame, NRTTextLVParser::GetValue(lengthValue, unicode));
  }
  if (status == overTypeValue) {
    return EssenceMark(EssenceMark::over, frame, NRTTextLVParser::GetValue(lengthValue, unicode));
  }
  // A mark of this type gets an empty name; its lengthValue is not decoded.
  if (status == noneValue) return EssenceMark(EssenceMark::none, frame, std::string());
  throw std::invalid_argument("Invalid essence mark status attribute");
}

void EssenceMarkFormatter::getXMLAttributes(const EssenceMark& mark, std::string& key, std::string& status,
                                            std::string& lengthValue, std::string& frameCount) {
  key.clear();
  status.clear();
  lengthValue.clear();
  // Set for every type, even where the other three attributes stay empty.
  frameCount = std::to_string(mark.frame);
  switch (mark.type) {
    case EssenceMark::spot:
      status = spotTypeValue;
      key = spotKey;
      break;
    case EssenceMark::start:
      status = startTypeValue;
      key = startKey;
      break;
    case EssenceMark::over:
      status = overTypeValue;
      // Shares the spot key, so the status alone tells the two types apart when the row is read
      // back.
      key = spotKey;
      break;
    case EssenceMark::none: status = noneValue; return;
    // The status stays empty here, and CreateEssenceMark would refuse such a row with an
    // exception.
    default: return;
  }
  getKLV(mark.name, lengthValue, key);
}

// The key is both input and output: callers put in the key for the mark's type first, and a
// Unicode name then replaces its last six digits. The spot key's ending 02000000 becomes 02010000.
void EssenceMarkFormatter::getKLV(const std::string& name, std::string& lengthValue, std::string& key) {
  bool unicode = false;
  lengthValue = NRTTextLVParser::MakeLV(name, unicode);
  if (unicode) {
    if (key.size() >= 6) key.erase(key.size() - 6);
    key += UnicodeEnd;
  }
}

int EssenceMarkFormatter::essenceMarkType(const std::string& key, const std::string& lengthValue) {
  return EssenceMark::GetSpotMarkType(NRTTextLVParser::GetValue(lengthValue, isUnicodeKey(key)));
}
