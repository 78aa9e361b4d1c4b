#include "arvo/importer/KLVPacketTable.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

namespace {

// EssenceMark::GetSpotMarkType, without its work for the usual shot mark, whose name does not
// start with '_' after its leading blanks.
int spotMarkType(const EssenceMark& mark) {
  for (const char c : mark.name) {
    if (c != ' ') return c == '_' ? mark.GetSpotMarkType() : 0;
  }
  return 0;
}

// Classifies marks in their order into a table's marks.
class Classifier {
 public:
  void add(EssenceMark&& mark) {
    switch (spotMarkType(mark)) {
      case 1: std::get<0>(marks_) = std::move(mark); break;
      case 2: std::get<1>(marks_) = std::move(mark); break;
      default: {
        const long long frame = mark.frame;
        auto& shots = std::get<2>(marks_);
        // Documents list marks in frame order: append at the end without searching the tree.
        if (shots.empty() || lastFrame_ < frame) {
          shots.emplace_hint(shots.end(), frame, std::move(mark));
          lastFrame_ = frame;
        } else {
          shots.try_emplace(frame, std::move(mark));  // the first mark of a frame stays
        }
        break;
      }
    }
  }
  KLVPacketTable::Marks& marks() { return marks_; }

 private:
  KLVPacketTable::Marks marks_;
  long long lastFrame_ = 0;  // the last shot mark's frame
};

using Attribute = rapidxml::xml_attribute<char>;

// The first attribute of each name a KlvPacket row carries: key, status, lengthValue, frameCount.
struct RowAttributes {
  const Attribute* key = nullptr;
  const Attribute* status = nullptr;
  const Attribute* lengthValue = nullptr;
  const Attribute* frameCount = nullptr;
};

// The row's slot for an attribute name (the four names differ in length), or null.
const Attribute** slotOf(RowAttributes& row, const char* name, std::size_t size) {
  switch (size) {
    case 3: return std::memcmp(name, "key", 3) == 0 ? &row.key : nullptr;
    case 6: return std::memcmp(name, "status", 6) == 0 ? &row.status : nullptr;
    case 10: return std::memcmp(name, "frameCount", 10) == 0 ? &row.frameCount : nullptr;
    case 11: return std::memcmp(name, "lengthValue", 11) == 0 ? &row.lengthValue : nullptr;
    default: return nullptr;
  }
}

bool named(const Attribute* a, const char* name, std::size_t size) {
  return a != nullptr && a->name_size() == size && std::memcmp(a->name(), name, size) == 0;
}

[[gnu::always_inline]] inline RowAttributes rowAttributes(const rapidxml::xml_node<char>& packet) {
  RowAttributes row;
  // Rows as they are written: key, frameCount, lengthValue, status, and no other attribute.
  const Attribute* a = packet.first_attribute();
  if (named(a, "key", 3)) {
    const Attribute* b = a->next_attribute();
    if (named(b, "frameCount", 10)) {
      const Attribute* c = b->next_attribute();
      if (named(c, "lengthValue", 11)) {
        const Attribute* d = c->next_attribute();
        if (named(d, "status", 6) && d->next_attribute() == nullptr) return {a, d, c, b};
      }
    }
  }
  for (; a != nullptr; a = a->next_attribute()) {
    const Attribute** slot = slotOf(row, a->name(), a->name_size());
    if (slot != nullptr && *slot == nullptr) *slot = a;
  }
  return row;
}

std::string_view textOf(const Attribute* a) {
  return a == nullptr ? std::string_view() : std::string_view(a->value(), a->value_size());
}

std::string stringOf(const Attribute* a) { return std::string(textOf(a)); }

// The value of each hexadecimal digit; 0xFF for any other byte.
struct HexDigits {
  unsigned char of[256] = {};
  constexpr HexDigits() {
    for (int c = 0; c < 256; ++c) {
      of[c] = static_cast<unsigned char>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : 0xFF);
    }
  }
};
constexpr HexDigits kHexDigits;

inline unsigned hexDigit(char c) { return kHexDigits.of[static_cast<unsigned char>(c)]; }

#if defined(__SSE2__)
// The bytes of sixteen hexadecimal digits, one in the low byte of each 16-bit lane (its high byte
// zero); ok gets 0xFF in each byte that is a hexadecimal digit, 0 in any other.
inline __m128i hexPairs(const char* digits, __m128i& ok) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
  const __m128i decimal = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  ok = _mm_or_si128(isDecimal, isLetter);
  // A digit's low four bits are its value, less 9 for a letter.
  const __m128i value = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(isLetter, _mm_set1_epi8(9)));
  // Each 16-bit lane holds the high digit in its low byte and the low digit in its high byte.
  return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(value, 4), _mm_srli_epi16(value, 8)), _mm_set1_epi16(0x00FF));
}

// Bytes first[0, 8) from the sixteen digits at first, bytes [length - 8, length) from the sixteen at
// last (length from 8 to 16: the two may overlap); false when one is no hexadecimal digit or a
// byte is above 0x7F.
inline bool asciiFromHex2x16(const char* first, const char* last, std::size_t length, char* out) {
  __m128i okFirst, okLast;
  const __m128i low = hexPairs(first, okFirst);
  const __m128i high = hexPairs(last, okLast);
  if (_mm_movemask_epi8(_mm_and_si128(okFirst, okLast)) != 0xFFFF) return false;
  const __m128i packed = _mm_packus_epi16(low, high);
  if (_mm_movemask_epi8(packed) != 0) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  _mm_storeh_pi(reinterpret_cast<__m64*>(out + length - 8), _mm_castsi128_ps(packed));
  return true;
}
#endif

// Decodes length pairs of hexadecimal digits into ASCII bytes; false when a digit is no hexadecimal
// digit or a byte is above 0x7F (name then holds whatever was decoded). Lengths other than 8 to 16.
bool asciiFromHexOther(const char* digits, std::size_t length, char* name) {
#if defined(__SSE2__)
  if (length > 16) {
    // Sixteen bytes at a time, the last ones ending at the end (overlapping the ones before).
    std::size_t i = 0;
    for (; i + 16 < length; i += 16) {
      if (!asciiFromHex2x16(digits + 2 * i, digits + 2 * i + 16, 16, name + i)) return false;
    }
    const std::size_t rest = length - i;  // 1 to 16
    if (rest >= 8) return asciiFromHex2x16(digits + 2 * i, digits + 2 * length - 16, rest, name + i);
    return asciiFromHex2x16(digits + 2 * length - 32, digits + 2 * length - 16, 16, name + length - 16);
  }
#endif
  // Every bad digit reads as 0xFF: any bit of it, or of a high digit above 7, marks the text.
  unsigned bad = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned h = hexDigit(digits[2 * i]), l = hexDigit(digits[2 * i + 1]);
    bad |= h | (l & 0xF0);
    name[i] = static_cast<char>((h << 4) | (l & 0x0F));
  }
  return (bad & 0xF8) == 0;
}

// asciiFromHexOther for every length, names of 8 to 16 bytes (the usual ones) decoded here.
inline bool asciiFromHex(const char* digits, std::size_t length, char* name) {
#if defined(__SSE2__)
  if (length - 8 <= 8) return asciiFromHex2x16(digits, digits + 2 * length - 16, length, name);
#endif
  return asciiFromHexOther(digits, length, name);
}

// A frame count of 1 to 18 decimal digits, as std::stoll reads it; false for any other text.
bool plainFrameCount(std::string_view text, long long& frame) {
  if (text.empty() || text.size() > 18) return false;
  // Judged once at the end: a byte that is no digit sets bad.
  unsigned long long value = 0;
  bool bad = false;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    bad |= digit > 9;
    value = value * 10 + digit;
  }
  frame = static_cast<long long>(value);
  return !bad;
}

// The status words of a mark; other texts are refused by CreateEssenceMark.
EssenceMark::BoundaryType statusOf(std::string_view status, bool& known) {
  known = true;
  const char* s = status.data();
  if (status.size() == 4) {
    if (std::memcmp(s, "spot", 4) == 0) return EssenceMark::spot;
    if (std::memcmp(s, "over", 4) == 0) return EssenceMark::over;
    if (std::memcmp(s, "none", 4) == 0) return EssenceMark::none;
  } else if (status.size() == 5 && std::memcmp(s, "start", 5) == 0) {
    return EssenceMark::start;
  }
  known = false;
  return EssenceMark::empty;
}

// Whether a key ends as the key of a Unicode text does.
bool unicodeKey(std::string_view key) {
  constexpr std::size_t kEnd = 6;  // EssenceMarkFormatter::UnicodeEnd, "010000"
  return key.size() >= kEnd && std::memcmp(key.data() + key.size() - kEnd, "010000", kEnd) == 0;
}

// How EssenceMarkFormatter::CreateEssenceMark reads the name of a row of known status from its
// length-value text: no name (none), the digits of a name of size bytes at the end of the text in
// the short form (its length two hexadecimal digits below 0x80), or anything else, left to it.
enum class NameForm { none, digits, other };
[[gnu::always_inline]] inline NameForm nameForm(EssenceMark::BoundaryType type, std::string_view lv,
                                                std::size_t& size) {
  if (type == EssenceMark::none || lv.empty()) return NameForm::none;
  // The long form starts with '8' or above.
  if (lv.size() < 2 || lv[0] > '7') return NameForm::other;
  const unsigned high = hexDigit(lv[0]), low = hexDigit(lv[1]);
  if (((high | low) & 0xF0) != 0) return NameForm::other;
  size = high * 16 + low;
  // The value is the last 2 x size digits; none when they do not fit.
  return 2 * size > lv.size() || size == 0 ? NameForm::none : NameForm::digits;
}

// The name of a row of known status, decoded in place from its length-value text as
// EssenceMarkFormatter::CreateEssenceMark decodes it when it is ASCII characters in a short form;
// false for anything else, which is left to it.
// Decoded into name (room for 0x7F bytes), its length in length.
[[gnu::always_inline]] inline bool quickName(EssenceMark::BoundaryType type, std::string_view lv, char* name,
                                             std::size_t& length) {
  length = 0;
  std::size_t size = 0;
  switch (nameForm(type, lv, size)) {
    case NameForm::none: return true;
    case NameForm::other: return false;
    case NameForm::digits: break;
  }
  if (!asciiFromHex(lv.data() + (lv.size() - 2 * size), size, name)) return false;
  length = size;
  return true;
}

// A decoded name of fewer than 16 bytes (the zeros after it in place) into a string: copied in a
// length known here, then cut, as a copy of a length known only as it runs is made block by block.
inline void assignShortName(std::string& out, const char* name, std::size_t length) {
  out.assign(name, 15);
  out.resize(length);
}

[[gnu::always_inline]] inline bool quickName(EssenceMark::BoundaryType type, std::string_view lv, std::string& out) {
  char name[0x80];
  std::memset(name, 0, 16);
  std::size_t length = 0;
  const bool quick = quickName(type, lv, name, length);
  if (length < 16)
    assignShortName(out, name, length);
  else
    out.assign(name, length);
  return quick;
}

// The usual row decoded in place, as EssenceMarkFormatter::CreateEssenceMark decodes it: a known
// status, a frame count of plain digits, a key that does not mark a Unicode text and a quickName.
// False for anything else, which is left to it.
bool quickMark(const RowAttributes& row, EssenceMark& mark) {
  long long frame = 0;
  bool known = false;
  const EssenceMark::BoundaryType type = statusOf(textOf(row.status), known);
  if (!known || !plainFrameCount(textOf(row.frameCount), frame)) return false;
  if (unicodeKey(textOf(row.key))) return false;
  mark.type = type;
  mark.frame = frame;
  return quickName(type, textOf(row.lengthValue), mark.name);
}

// KLVPacketTable::createMark into a mark that may be used again (its name's room is kept, and a
// mark made here is not moved out of a function's return).
void markOf(const rapidxml::xml_node<char>& packet, EssenceMark& mark) {
  // The first attribute of each name; a missing one reads as empty text.
  const RowAttributes row = rowAttributes(packet);
  if (quickMark(row, mark)) return;
  mark = EssenceMarkFormatter::CreateEssenceMark(stringOf(row.key), stringOf(row.status), stringOf(row.lengthValue),
                                                 stringOf(row.frameCount));
}

}  // namespace

KLVPacketTable::KLVPacketTable(const std::shared_ptr<RapidXmlDocument<char>>& document, bool halfStep)
    : halfStep_(halfStep) {
  if (!document) return;
  const rapidxml::xml_node<char>* table = document->node("NonRealTimeMeta/KlvPacketTable");
  if (table == nullptr) return;
  std::tie(markIn_, markOut_, shotMarks_) = createEssenceMarks(*table);
}

KLVPacketTable::KLVPacketTable(const Marks& marks, bool halfStep)
    : markIn_(std::get<0>(marks)), markOut_(std::get<1>(marks)), shotMarks_(std::get<2>(marks)), halfStep_(halfStep) {}

KLVPacketTable::Marks KLVPacketTable::convert(const EssenceMarkMap& marks) {
  Classifier out;
  for (const auto& [frame, mark] : marks) out.add(EssenceMark(mark));
  return std::move(out.marks());
}

KLVPacketTable::Marks KLVPacketTable::createEssenceMarks(const rapidxml::xml_node<char>& table) {
  Classifier out;
  EssenceMark mark;  // each row's, moved into the marks
  for (const auto* packet = table.first_node("KlvPacket", 9); packet != nullptr; packet = packet->next_sibling()) {
    if (packet->type() != rapidxml::node_element) continue;  // text beside the rows
    markOf(*packet, mark);
    out.add(std::move(mark));
  }
  return std::move(out.marks());
}

namespace {

// marks() of the table the document constructor would build, from marks given in their order,
// made without building it. Classified as the table classifies them; until the mark in and mark
// out are added, out_ holds only shot marks.
class MarkList {
 public:
  explicit MarkList(std::size_t expected) : out_(EssenceMarkMapAllocator(expected)) {}

  // The room of a shot mark of the frame, made at the end, when its frame follows every shot
  // mark's so far (documents list marks in frame order); null otherwise (add() it then).
  EssenceMark* nextShot(long long frame) {
    if (!out_.empty() && frame <= lastFrame_) return nullptr;
    lastFrame_ = frame;
    return &out_.emplace_hint(out_.end(), std::piecewise_construct, std::forward_as_tuple(frame), std::tuple<>())
                ->second;
  }
  void add(EssenceMark&& mark) {
    switch (spotMarkType(mark)) {
      case 1: in_ = std::move(mark); break;
      case 2: last_ = std::move(mark); break;
      default: {
        const long long frame = mark.frame;
        if (EssenceMark* shot = nextShot(frame)) {
          *shot = std::move(mark);
        } else if (out_.find(frame) == out_.end()) {
          out_.emplace(frame, std::move(mark));  // the first mark of a frame stays
        }
        break;
      }
    }
  }
  EssenceMarkMap take() && {
    if (in_.type != EssenceMark::empty) out_.emplace(in_.frame, std::move(in_));
    if (last_.type != EssenceMark::empty) out_.emplace(last_.frame, std::move(last_));
    return std::move(out_);
  }

 private:
  EssenceMarkMap out_;
  EssenceMark in_;
  EssenceMark last_;
  long long lastFrame_ = 0;  // of the last shot mark in out_
};

// Whether a name may make a mark in or mark out: its first character after leading blanks is '_'
// (see spotMarkType).
inline bool mayBound(const char* name, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (name[i] != ' ') return name[i] == '_';
  }
  return false;
}

}  // namespace

EssenceMarkMap KLVPacketTable::marksOf(const std::shared_ptr<RapidXmlDocument<char>>& document) {
  if (!document) return {};
  const rapidxml::xml_node<char>* table = document->node("NonRealTimeMeta/KlvPacketTable");
  if (table == nullptr) return {};
  MarkList list(0);
  EssenceMark mark;
  for (const auto* packet = table->first_node("KlvPacket", 9); packet != nullptr; packet = packet->next_sibling()) {
    if (packet->type() != rapidxml::node_element) continue;  // text beside the rows
    markOf(*packet, mark);
    list.add(std::move(mark));
  }
  return std::move(list).take();
}

EssenceMarkMap KLVPacketTable::marksOf(const std::vector<Row>& rows) {
  static_assert(Row::kShortName == 16, "a short name fills at most the row's 16 bytes");
  MarkList list(rows.size());
  EssenceMark mark;
  for (const Row& row : rows) {
    if (row.quick && row.nameSize >= 0) {
      const auto size = static_cast<std::size_t>(row.nameSize);
      // The usual shot mark, made in its place in the map.
      EssenceMark* shot = mayBound(row.text.name, size) ? nullptr : list.nextShot(row.frame);
      EssenceMark& to = shot != nullptr ? *shot : mark;
      to.type = row.type;
      to.frame = row.frame;
      if (size < 16)
        assignShortName(to.name, row.text.name, size);
      else
        to.name.assign(row.text.name, size);
      if (shot != nullptr) continue;
    } else {
      mark.type = row.type;
      mark.frame = row.frame;
      if (!row.quick ||
          !quickName(row.type, std::string_view(row.text.lengthValue.data, row.text.lengthValue.size), mark.name)) {
        mark = createMark(*row.packet);
      }
    }
    list.add(std::move(mark));
  }
  return std::move(list).take();
}

EssenceMark KLVPacketTable::createMark(const rapidxml::xml_node<char>& packet) {
  EssenceMark mark;
  markOf(packet, mark);
  return mark;
}

void KLVPacketTable::check(const std::shared_ptr<RapidXmlDocument<char>>& document) {
  static_cast<void>(checkedRows(document));
}

std::vector<KLVPacketTable::Row> KLVPacketTable::checkedRows(const std::shared_ptr<RapidXmlDocument<char>>& document) {
  std::vector<Row> rows;
  if (!document) return rows;
  const rapidxml::xml_node<char>* table = document->node("NonRealTimeMeta/KlvPacketTable");
  if (table == nullptr) return rows;
  // The rows are among the document's elements: room for them at once, where the parse counted them.
  rows.reserve(document->parsedElements());
  for (const auto* packet = table->first_node("KlvPacket", 9); packet != nullptr; packet = packet->next_sibling()) {
    if (packet->type() != rapidxml::node_element) continue;  // text beside the rows
    const RowAttributes attributes = rowAttributes(*packet);
    // Filled in place: a row built aside and copied in is read back before its stores land.
    Row& row = rows.emplace_back();
    row.packet = packet;
    // The frame count is read first, then the status judged, as CreateEssenceMark does.
    const bool plain = plainFrameCount(textOf(attributes.frameCount), row.frame);
    if (!plain) static_cast<void>(std::stoll(stringOf(attributes.frameCount)));
    bool known = false;
    row.type = statusOf(textOf(attributes.status), known);
    if (!known) createMark(*packet);  // throws its error
    row.quick = plain && !unicodeKey(textOf(attributes.key));
    // A short name is decoded now, while its text is at hand, into the row (the zeros after it
    // kept); the text of any other is kept.
    const std::string_view lengthValue = textOf(attributes.lengthValue);
    std::size_t length = 0;
    bool shortName = false;
    if (row.quick) {
      switch (nameForm(row.type, lengthValue, length)) {
        case NameForm::none:
          shortName = true;
          length = 0;
          break;
        case NameForm::digits:
          shortName = length <= Row::kShortName &&
                      asciiFromHex(lengthValue.data() + (lengthValue.size() - 2 * length), length, row.text.name);
          break;
        case NameForm::other: break;
      }
    }
    if (shortName) {
      row.nameSize = static_cast<signed char>(length);
    } else {
      row.text.lengthValue = {lengthValue.data(), lengthValue.size()};
    }
  }
  return rows;
}

EssenceMarkMap KLVPacketTable::marks() const {
  EssenceMarkMap out(shotMarks_.begin(), shotMarks_.end(), EssenceMarkMapAllocator(shotMarks_.size() + 2));
  if (markIn_.type != EssenceMark::empty) out.emplace(markIn_.frame, markIn_);
  if (markOut_.type != EssenceMark::empty) out.emplace(markOut_.frame, markOut_);
  return out;
}

EssenceMark KLVPacketTable::markAt(unsigned long long frame) const {
  const auto it = shotMarks_.find(static_cast<long long>(frame));
  return it == shotMarks_.end() ? EssenceMark() : it->second;
}

unsigned long long KLVPacketTable::adjustFrame(unsigned long long frame) const {
  return halfStep_ && (frame % 2) == 1 ? frame + 1 : frame;
}

void KLVPacketTable::add(unsigned long long frame, const char* name, bool replace) {
  const auto key = static_cast<long long>(frame);
  if (replace) shotMarks_.erase(key);
  if (shotMarks_.count(key) == 0) shotMarks_.emplace(key, createMark(frame, name));
}

bool KLVPacketTable::del(unsigned long long frame) { return shotMarks_.erase(static_cast<long long>(frame)) > 0; }

EssenceMark KLVPacketTable::createMark(unsigned long long frame, const char* name) {
  std::string key = EssenceMarkFormatter::spotKey;
  std::string lengthValue;
  EssenceMarkFormatter::getKLV(name == nullptr ? "" : name, lengthValue, key);
  return EssenceMarkFormatter::CreateEssenceMark(key, EssenceMarkFormatter::spotTypeValue, lengthValue,
                                                 std::to_string(frame));
}

void KLVPacketTable::setMarkIn(unsigned long long frame) { markIn_ = createMark(frame, "_IN-001"); }
void KLVPacketTable::setMarkOut(unsigned long long frame) { markOut_ = createMark(frame, "_OUT-001"); }
