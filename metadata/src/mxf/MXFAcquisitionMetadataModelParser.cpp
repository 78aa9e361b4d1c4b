// The acquisition metadata parser.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "MXFAcquisitionMetadataModelParserImpl.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

namespace acqparser {

// The local tags of one set kind, ordered by tag; each entry's position is its row. An entry
// also gives where the set's factory finds the item: 0 for the instance UID, 1 + n for
// row n of the set's declaration table. Rows are found by a table lookup on the tag's two bytes.
struct TagRow {
  std::uint16_t tag;
  std::uint8_t named;
};
// A row as the lookup table holds it: one load answers a lookup.
struct TagSlot {
  static constexpr std::uint8_t kEmpty = 0xFF;
  std::uint16_t tag = 0;
  std::uint8_t row = kEmpty;
  std::uint8_t named = 0;
};
struct TagTable {
  using Slot = TagSlot;
  static constexpr std::uint8_t kEmpty = TagSlot::kEmpty;

  std::vector<TagRow> rows;
  std::size_t namedCount = 0;  // the instance UID and the declared items
  // The set kind's key: a set whose key equals it but for the version byte is of this kind (its
  // factory's canHandle, for a factory that takes no other coding of the set).
  KLVKey setKey{};
  bool otherCodings = false;  // the factory takes other codings too: ask it
  // The set key's bytes 0-7 (byte 7, the version, cleared) and 8-15 as words in memory order.
  static constexpr std::uint64_t kVersionlessHead = ~(std::uint64_t{0xFF} << 56);
  static_assert(std::endian::native == std::endian::little, "byte 7 is the first word's high byte");
  std::uint64_t keyHead = 0;
  std::uint64_t keyTail = 0;
  // A page of 256 slots for each high tag byte that the kind uses, indexed by the low byte; every
  // other high byte finds page 0, which is empty.
  std::array<std::uint8_t, 256> pageOf{};
  std::vector<Slot> slots;
  // The same pages with one byte a tag: its named row, or kNoRow for a tag the kind has none of.
  // Row kNoRow is never one of a set's rows, so a walk that counts it as always met sends unknown
  // tags and repeats down one path.
  static constexpr std::uint8_t kNoRow = 63;
  std::vector<std::uint8_t> namedOf;

  void index() {
    std::memcpy(&keyHead, setKey.data(), 8);
    std::memcpy(&keyTail, setKey.data() + 8, 8);
    keyHead &= kVersionlessHead;
    pageOf.fill(0);
    std::size_t pages = 1;
    for (const TagRow& row : rows) {
      if (pageOf[row.tag >> 8] == 0) pageOf[row.tag >> 8] = static_cast<std::uint8_t>(pages++);
    }
    slots.assign(pages * 256, Slot{});
    namedOf.assign(pages * 256, kNoRow);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      const std::size_t at = pageOf[rows[row].tag >> 8] * 256u + (rows[row].tag & 0xFF);
      slots[at] = Slot{rows[row].tag, static_cast<std::uint8_t>(row), rows[row].named};
      namedOf[at] = rows[row].named;
    }
  }
  // The slot of the tag; null when the set kind has none.
  const Slot* find(std::uint16_t tag) const {
    const Slot* slot = slots.data() + (pageOf[tag >> 8] * 256u + (tag & 0xFF));
    return slot->row == kEmpty ? nullptr : slot;
  }
};

using Impl = MXFAcquisitionMetadataModelParserImpl;

// The declaration tables of the set kinds, in the factories' order.
struct Declared {
  const AcquisitionItemKey* rows;
  std::size_t count;
};
constexpr std::array<Declared, Impl::kSetKinds> kDeclared{{
    {acquisitionkeys::lensUnitItems.data(), acquisitionkeys::lensUnitItems.size()},
    {acquisitionkeys::cameraUnitItems.data(), acquisitionkeys::cameraUnitItems.size()},
    {acquisitionkeys::exifGPSItems.data(), acquisitionkeys::exifGPSItems.size()},
    {acquisitionkeys::userDefinedItems.data(), acquisitionkeys::userDefinedItems.size()},
}};

// Where the set's factory finds the item with this key (see TagRow).
std::size_t namedIndex(const Declared& declared, const KLVKey& key) {
  if (klvKeysEqualIgnoringVersion(key, acquisitionkeys::instanceUIDKey)) return 0;
  for (std::size_t n = 0; n < declared.count; ++n) {
    if (klvKeysEqualIgnoringVersion(key, declared.rows[n].key)) return n + 1;
  }
  throw util::assertion_failure("acquisition set item is declared");
}

// The tag tables of the set kinds, inverted from the factories' local tag maps once per process
// (the first key of a tag stays); never changed after.
const std::array<TagTable, Impl::kSetKinds>& tagTables() {
  static const auto tables = [] {
    LensUnitMetadataFactory lens;
    CameraUnitMetadataFactory camera;
    ExifGPSMetadataFactory gps;
    UserDefinedAcquisitionMetadataFactory user;
    const std::array<MetadataRootFactory*, Impl::kSetKinds> factories{&lens, &camera, &gps, &user};
    std::array<TagTable, Impl::kSetKinds> made;
    for (std::size_t k = 0; k < factories.size(); ++k) {
      std::vector<TagRow>& table = made[k].rows;
      for (const auto& [itemKey, tag] : factories[k]->localTagsFor(factories[k]->objectType())) {
        const auto at = std::lower_bound(table.begin(), table.end(), tag,
                                         [](const TagRow& row, std::uint16_t t) { return row.tag < t; });
        if (at != table.end() && at->tag == tag) continue;
        table.insert(at, TagRow{tag, static_cast<std::uint8_t>(namedIndex(kDeclared[k], itemKey))});
      }
      util::require(table.size() <= 64, "acquisition set has at most 64 local tags");
      made[k].namedCount = kDeclared[k].count + 1;
      // A set's items met are kept as bits of one word, by named row: each row has one tag.
      std::uint64_t named = 0;
      for (const TagRow& row : table) {
        util::require((named >> row.named & 1) == 0, "acquisition set item has one local tag");
        named |= std::uint64_t{1} << row.named;
      }
      made[k].setKey = factories[k]->setKey();
      made[k].otherCodings = factories[k]->allowsLongItems();
      util::require(made[k].namedCount <= Impl::kMaxRows, "acquisition set has at most 47 items");
      util::require(made[k].namedCount <= TagTable::kNoRow, "acquisition set rows leave the no-row mark free");
      made[k].index();
    }
    return made;
  }();
  return tables;
}

// The set kinds a brief reads, in the factories' order.
constexpr std::size_t kCameraKind = 1;
constexpr std::size_t kUserKind = 3;

// Where a set's factory finds the item of a declared property (see TagRow).
template <std::size_t N>
constexpr std::size_t namedRowOf(const std::array<AcquisitionItemKey, N>& rows, std::string_view property) {
  for (std::size_t n = 0; n < N; ++n) {
    if (rows[n].property == property) return n + 1;
  }
  throw util::assertion_failure("acquisition property is declared");
}
constexpr std::size_t kExposureIndexLongRow =
    namedRowOf(acquisitionkeys::cameraUnitItems, "exposureIndexOfPhotoMeterInLongInteger");
constexpr std::size_t kExposureIndexRow = namedRowOf(acquisitionkeys::cameraUnitItems, "exposureIndexOfPhotoMeter");
constexpr std::size_t kIsoLongRow = namedRowOf(acquisitionkeys::cameraUnitItems, "isoSensitivityInLongInteger");
constexpr std::size_t kIsoRow = namedRowOf(acquisitionkeys::cameraUnitItems, "isoSensitivity");
constexpr std::size_t kUserIdentifierRow = namedRowOf(acquisitionkeys::userDefinedItems, "udamSetIdentifier");

constexpr std::size_t kNoKind = Impl::kSetKinds;
// The key of a local set with 2-byte tags and 2-byte lengths begins 06 0E 2B 34 02 53.
constexpr std::uint8_t kUsualLocalSet[6] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53};

// The kind of a set in the in-place walk (2-byte tags and lengths), as startLocalSet finds it:
// there a factory that takes other codings takes only its own key (byte 7 aside); kNoKind for none.
std::size_t inPlaceKindOf(const std::array<TagTable, Impl::kSetKinds>& tables, const std::uint8_t* key);
// The brief of a packet that readPacketInPlace reads whole: true; false where it fails.
bool briefInPlace(const std::uint8_t* at, const std::uint8_t* end, const Impl::UserItemQuery& query,
                  Impl::Brief& brief);

// A usual local set's header at `at` (its key, then its BER length, short or long form): the set's
// bytes, or null where the header is not such a key or the set overruns end.
inline const std::uint8_t* usualSetBody(const std::uint8_t* at, const std::uint8_t* end, const std::uint8_t*& setEnd) {
  if (end - at < 17 || std::memcmp(at, kUsualLocalSet, sizeof kUsualLocalSet) != 0) return nullptr;
  at += 16;
  std::uint64_t length = *at++;
  if (length >= 0x80) {
    const auto bytes = static_cast<unsigned>(length & 0x7F);
    if (bytes == 0 || bytes > 8 || static_cast<std::size_t>(end - at) < bytes) return nullptr;
    length = 0;
    for (unsigned i = 0; i < bytes; ++i) length = length << 8 | at[i];
    at += bytes;
  }
  if (length > static_cast<std::uint64_t>(end - at)) return nullptr;
  setEnd = at + length;
  return at;
}

// An item's 2-byte tag and 2-byte length, big-endian, as one word: tag << 16 | length.
inline std::uint32_t itemHead(const std::uint8_t* at) {
  std::uint32_t word = 0;
  std::memcpy(&word, at, 4);
  return __builtin_bswap32(word);
}

// The items of the set this thread walked last at one place of a packet (its n-th set of a known
// kind): the set's kind and size, each item's head (see itemHead), offset and named row, and what
// the walk found: the first item of each named row and the other items. Clips repeat their
// packets' layout frame after frame. A set at that place of the same kind and size whose items
// have the same heads at the same offsets walks exactly as that one did (each item's end follows
// from its head), so its heads are checked at their known offsets, none waiting on the one before
// it as a walk from the start must, and what the walk found is taken as it is.
struct SetLayout {
  static constexpr std::size_t kMaxItems = 64;
  static constexpr std::size_t kMaxSize = 0xFFFF;  // offsets are kept in 16 bits
  // No initializers: a thread's layouts start zeroed, with nothing kept, and need no set-up.
  std::uint32_t size;
  std::uint32_t count;  // 0: nothing kept (a set without items takes the walk)
  std::uint32_t kind;
  std::uint32_t otherCount;
  std::uint64_t firstRows;  // the named rows met (bit n: row n)
  std::uint32_t heads[kMaxItems];
  std::uint16_t offsets[kMaxItems];
  std::uint8_t rows[kMaxItems];
  // Of each named row met, its first item's value offset and length.
  std::uint16_t rowValues[TagTable::kNoRow];
  std::uint16_t rowLengths[TagTable::kNoRow];
  std::uint8_t others[kMaxItems];  // the other items by index, in order
};
// A thread's layouts by the place of the set in its packet; later sets are walked from the start.
struct PacketLayouts {
  static constexpr std::size_t kSets = 8;
  SetLayout sets[kSets];
};
static thread_local PacketLayouts t_layouts;

// The layout kept for the set at place `place` of a packet; null past the places kept.
inline SetLayout* layoutAt(std::size_t place) {
  return place < PacketLayouts::kSets ? &t_layouts.sets[place] : nullptr;
}

// Walks the items of the set of kind `kind` (tag table `table`) in [begin, end) that lie whole
// in it. The first item of each named row goes to onFirst(row, value, length), in any order of
// rows; every other item (a repeat, or a tag the kind does not name: row TagTable::kNoRow) to
// onOther(head, row, value), in item order. `value` is the offset of the item's value in the set.
// True when the items fill the set exactly. `layout` (may be null) is the layout kept for the
// set's place: used when the set matches it, else made from this walk.
template <class OnFirst, class OnOther>
[[gnu::always_inline]] inline bool walkItems(const std::uint8_t* const begin, const std::uint8_t* const end,
                                             std::size_t kind, const TagTable& table, SetLayout* layout,
                                             OnFirst&& onFirst, OnOther&& onOther) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (layout != nullptr && layout->count != 0 && layout->size == size && layout->kind == kind) {
    const std::size_t count = layout->count;
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < count; ++i) differ |= itemHead(begin + layout->offsets[i]) ^ layout->heads[i];
    if (differ == 0) [[likely]] {
      for (std::uint64_t rows = layout->firstRows; rows != 0; rows &= rows - 1) {
        const auto row = static_cast<unsigned>(std::countr_zero(rows));
        onFirst(row, std::size_t{layout->rowValues[row]}, std::size_t{layout->rowLengths[row]});
      }
      for (std::size_t n = 0; n < layout->otherCount; ++n) {
        const std::size_t i = layout->others[n];
        onOther(layout->heads[i], unsigned{layout->rows[i]}, layout->offsets[i] + std::size_t{4});
      }
      return true;
    }
  }
  const std::uint8_t* const pageOf = table.pageOf.data();
  const std::uint8_t* const namedOf = table.namedOf.data();
  if (layout != nullptr) layout->count = 0;  // kept again only once this walk fills the set
  const bool keep = layout != nullptr && size <= SetLayout::kMaxSize;
  // Row kNoRow counts as met: a tag the kind does not name is never a first.
  constexpr std::uint64_t kNoRowBit = std::uint64_t{1} << TagTable::kNoRow;
  std::uint64_t seen = kNoRowBit;
  std::size_t count = 0;
  std::size_t others = 0;
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const std::uint32_t head = itemHead(begin + pos);
    const std::size_t value = pos + 4;
    const std::size_t length = head & 0xFFFF;
    const std::size_t next = value + length;
    if (next > size) return false;
    const std::uint8_t row = namedOf[pageOf[head >> 24] * 256u + (head >> 16 & 0xFF)];
    const bool first = (seen >> row & 1) == 0;
    if (keep && count < SetLayout::kMaxItems) {
      layout->heads[count] = head;
      layout->offsets[count] = static_cast<std::uint16_t>(pos);
      layout->rows[count] = row;
      if (first) {
        layout->rowValues[row] = static_cast<std::uint16_t>(value);
        layout->rowLengths[row] = static_cast<std::uint16_t>(length);
      } else {
        layout->others[others++] = static_cast<std::uint8_t>(count);
      }
    }
    ++count;
    if (first) [[likely]] {
      seen |= std::uint64_t{1} << row;
      onFirst(unsigned{row}, value, length);
    } else {
      onOther(head, unsigned{row}, value);
    }
    pos = next;
  }
  if (pos != size) return false;
  if (keep && count <= SetLayout::kMaxItems) {
    layout->size = static_cast<std::uint32_t>(size);
    layout->kind = static_cast<std::uint32_t>(kind);
    layout->firstRows = seen & ~kNoRowBit;
    layout->otherCount = static_cast<std::uint32_t>(others);
    layout->count = static_cast<std::uint32_t>(count);
  }
  return true;
}

// The first item of each wanted named row of the set kind (bit n: row n) and of one dark tag
// (-1: none), in a set whose items fill [begin, end); the rows met in `met`, the dark item in
// `dark` (size ~0: not met). False when the items do not fill the set.
[[gnu::always_inline]] inline bool firstItemsOf(const std::uint8_t* const begin, const std::uint8_t* const end,
                                                std::size_t kind, const TagTable& table, SetLayout* layout,
                                                std::uint64_t want, std::int32_t darkTag, ItemValue* rows,
                                                std::uint64_t& met, ItemValue& dark) {
  std::uint64_t found = 0;
  ItemValue darkFound{nullptr, ~std::size_t{0}};
  const bool filled = walkItems(
      begin, end, kind, table, layout,
      [&](unsigned row, std::size_t value, std::size_t length) {
        if ((want >> row & 1) != 0) {
          found |= std::uint64_t{1} << row;
          rows[row] = ItemValue{begin + value, length};
        }
      },
      [&](std::uint32_t head, unsigned row, std::size_t value) {
        if (row == TagTable::kNoRow && static_cast<std::int32_t>(head >> 16) == darkTag &&
            darkFound.size == ~std::size_t{0}) {
          darkFound = ItemValue{begin + value, head & 0xFFFF};
        }
      });
  if (!filled) return false;
  met = found;
  dark = darkFound;
  return true;
}

// Dark items a set keeps in a list before it also marks their tags in a bit table.
constexpr std::size_t kListedDarkTags = 16;

bool within(const std::uint8_t* begin, std::size_t size, const std::uint8_t* bytes, std::size_t count) {
  const auto b = reinterpret_cast<std::uintptr_t>(begin);
  const auto p = reinterpret_cast<std::uintptr_t>(bytes);
  return p >= b && p - b <= size && count <= size - (p - b);
}

// Set factories without an error handler, made once and never changed after. A parser that has no
// handler gets the same answers from these as from factories of its own.
const Impl::SetFactories& quietFactories() {
  struct Quiet {
    LensUnitMetadataFactory lens;
    CameraUnitMetadataFactory camera;
    ExifGPSMetadataFactory gps;
    UserDefinedAcquisitionMetadataFactory user;
    Impl::SetFactories all{&lens, &camera, &gps, &user};
  };
  static Quiet factories;
  return factories.all;
}

}  // namespace acqparser

using acqparser::TagTable;
using acqparser::tagTables;

std::size_t acqparser::inPlaceKindOf(const std::array<TagTable, Impl::kSetKinds>& tables, const std::uint8_t* key) {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::memcpy(&head, key, 8);
  std::memcpy(&tail, key + 8, 8);
  head &= TagTable::kVersionlessHead;
  for (std::size_t n = 0; n < tables.size(); ++n) {
    if (head == tables[n].keyHead && tail == tables[n].keyTail) return n;
  }
  return kNoKind;
}

bool acqparser::briefInPlace(const std::uint8_t* at, const std::uint8_t* const end, const Impl::UserItemQuery& query,
                             Impl::Brief& brief) {
  const auto& tables = tagTables();
  const TagTable& cameraTable = tables[kCameraKind];
  const TagTable& userTable = tables[kUserKind];
  constexpr std::uint64_t kCameraRows = std::uint64_t{1} << kExposureIndexLongRow |
                                        std::uint64_t{1} << kExposureIndexRow | std::uint64_t{1} << kIsoLongRow |
                                        std::uint64_t{1} << kIsoRow;
  static_assert(kIsoLongRow < TagTable::kNoRow && kExposureIndexLongRow < TagTable::kNoRow, "rows below the mark");
  // The item asked for is a user-defined set's dark item: a tag the set kind does not name.
  const std::int32_t darkTag = userTable.find(query.tag) == nullptr ? query.tag : -1;
  const auto be16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; };
  const auto be32 = [](const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
  };
  // As readPacketInPlace walks the packet, and fails where it fails.
  std::size_t place = 0;  // of the set among the packet's sets of known kinds
  while (at != end) {
    const std::uint8_t* const key = at;
    const std::uint8_t* setEnd = nullptr;
    at = usualSetBody(at, end, setEnd);
    if (at == nullptr) return false;
    const std::size_t kind = inPlaceKindOf(tables, key);
    if (kind == kNoKind) {  // skipped
      at = setEnd;
      continue;
    }
    ++brief.sets;
    SetLayout* const layout = layoutAt(place++);
    // The first item of each tag is the one a set keeps; a fixed-size item decodes only at its
    // size, any other size leaving its property absent.
    ItemValue rows[TagTable::kNoRow];  // only the rows met are read
    std::uint64_t met = 0;
    ItemValue dark;
    const auto item = [&](std::size_t row, std::size_t size) -> const std::uint8_t* {
      return (met >> row & 1) != 0 && rows[row].size == size ? rows[row].data : nullptr;
    };
    if (kind == kCameraKind) {
      if (!firstItemsOf(at, setEnd, kind, cameraTable, layout, kCameraRows, -1, rows, met, dark)) return false;
      if (const std::uint8_t* p = item(kExposureIndexLongRow, 4)) {
        brief.exposureIndex = be32(p);
      } else if (const std::uint8_t* q = item(kExposureIndexRow, 2)) {
        brief.exposureIndex = be16(q);
      }
      if (const std::uint8_t* p = item(kIsoLongRow, 4)) {
        brief.iso = be32(p);
      } else if (const std::uint8_t* q = item(kIsoRow, 2)) {
        brief.iso = be16(q);
      }
    } else if (kind == kUserKind) {
      if (!firstItemsOf(at, setEnd, kind, userTable, layout, std::uint64_t{1} << kUserIdentifierRow, darkTag, rows, met,
                        dark))
        return false;
      // A set without a valid identifier has the zero identifier.
      static constexpr KLVKey kNoIdentifier{};
      const std::uint8_t* identifier = item(kUserIdentifierRow, kNoIdentifier.size());
      if (identifier == nullptr) identifier = kNoIdentifier.data();
      if (dark.size == query.size && query.size <= 16 &&
          std::memcmp(identifier, query.setIdentifier.data(), kNoIdentifier.size()) == 0) {
        std::array<std::uint8_t, 16> bytes{};
        if (query.size != 0) std::memcpy(bytes.data(), dark.data, query.size);
        brief.userItem = bytes;
      }
    } else if (!walkItems(
                   at, setEnd, kind, tables[kind], layout, [](unsigned, std::size_t, std::size_t) {},
                   [](std::uint32_t, unsigned, std::size_t) {})) {
      return false;
    }
    at = setEnd;
  }
  return true;
}

MXFAcquisitionMetadataModelParser::~MXFAcquisitionMetadataModelParser() = default;

std::shared_ptr<MXFAcquisitionMetadataModelParser> MXFAcquisitionMetadataModelParser::create() {
  return std::make_shared<MXFAcquisitionMetadataModelParserImpl>();
}

MXFAcquisitionMetadataModelParser::Objects MXFAcquisitionMetadataModelParser::parseWithNewParser(
    const std::uint8_t* packet, std::size_t size) {
  // What a new parser keeps between calls, for this call alone; without a handler it asks the
  // shared quiet factories.
  MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::Memory memory;
  return MXFAcquisitionMetadataModelParserImpl::parseWith(acqparser::quietFactories(), memory, packet, size);
}

bool MXFAcquisitionMetadataModelParser::briefWithNewParser(const std::uint8_t* packet, std::size_t size,
                                                           const UserItemQuery& query, Brief& brief) {
  brief = Brief{};
  if (size == 0) return true;
  if (!acqparser::briefInPlace(packet, packet + size, query, brief)) {
    brief = Brief{};
    return false;
  }
  return true;
}

MXFAcquisitionMetadataModelParserImpl::MXFAcquisitionMetadataModelParserImpl() = default;

MXFAcquisitionMetadataModelParserImpl::~MXFAcquisitionMetadataModelParserImpl() = default;

void MXFAcquisitionMetadataModelParserImpl::setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) {
  for (MetadataRootFactory* factory : factories_) factory->setErrorHandler(errorHandler);
  memory_.errorHandler = std::move(errorHandler);
}

MXFAcquisitionMetadataModelParser::Objects MXFAcquisitionMetadataModelParserImpl::parse(
    const std::vector<std::uint8_t>& packet) {
  return parseWith(factories_, memory_, packet.data(), packet.size());
}

MXFAcquisitionMetadataModelParser::Objects MXFAcquisitionMetadataModelParserImpl::parseWith(
    const SetFactories& factories, MetadataGrabber::Memory& memory, const std::uint8_t* packet, std::size_t size) {
  Objects result;
  if (size == 0) return result;
  result.reserve(8);  // clips carry up to five sets a packet
  if (!memory.errorHandler) {
    // The usual packet, read in place; anything else goes to the reader from the start.
    MetadataGrabber grabber(factories, memory);
    grabber.setPacket(packet, size);
    grabber.setResult(&result);
    if (grabber.readPacketInPlace()) return result;
    result.clear();
  }
  // The grabber, this call's own, appends to this call's result and views this packet.
  MetadataGrabber grabber(factories, memory);
  grabber.setPacket(packet, size);
  grabber.setResult(&result);

  GenericKLVReader reader;
  reader.setHandler(&grabber);
  if (memory.errorHandler) reader.setErrorHandler(memory.errorHandler.get());
  reader.parse(packet, size);
  return result;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::setPacket(const std::uint8_t* bytes, std::size_t size) {
  packet_ = bytes;
  packetSize_ = size;
  // Spilled bytes are viewed in place: the buffer never grows while a set is collected.
  if (spill_.capacity() != 0 && spill_.capacity() < size) spill_.reserve(size);
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::readPacketInPlace() {
  const std::uint8_t* at = packet_;
  const std::uint8_t* const end = packet_ + packetSize_;
  const auto& tables = tagTables();
  std::size_t place = 0;  // of the set among the packet's sets of known kinds
  while (at != end) {
    const std::uint8_t* const head = at;
    const std::uint8_t* setEnd = nullptr;
    at = acqparser::usualSetBody(at, end, setEnd);
    if (at == nullptr) return false;
    // The set's kind as startLocalSet finds it: a factory that takes other codings takes a set
    // with 2-byte tags and lengths only under its own key (byte 7 aside).
    const std::size_t kind = acqparser::inPlaceKindOf(tables, head);
    KLVKey key;
    std::memcpy(key.data(), head, key.size());
    if (kind != acqparser::kNoKind) {  // else skipped
      beginSet(key, kind, tables[kind]);
      if (!readSetItemsInPlace(at, setEnd, acqparser::layoutAt(place++))) return false;
      endLocalSet(key);
    }
    at = setEnd;
  }
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::readSetItemsInPlace(const std::uint8_t* at,
                                                                                 const std::uint8_t* const end,
                                                                                 acqparser::SetLayout* layout) {
  // The rows in locals: stores through the views may alias any member.
  ItemValue* const named = named_.data();
  std::uint64_t namedSeen = namedSeen_;
  const bool filled = acqparser::walkItems(
      at, end, kind_, *table_, layout,
      [&](unsigned row, std::size_t value, std::size_t length) {
        // The usual item: the first of a tag the set kind names.
        namedSeen |= std::uint64_t{1} << row;
        named[row] = ItemValue{at + value, length};
      },
      [&](std::uint32_t head, unsigned, std::size_t value) {
        otherItemInPlace(static_cast<std::uint16_t>(head >> 16), at + value, head & 0xFFFF);
      });
  namedSeen_ = namedSeen;
  return filled;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::otherItemInPlace(std::uint16_t tag,
                                                                              const std::uint8_t* value,
                                                                              std::size_t length) {
  // The in-place walk runs without an error handler, so nothing is reported: a repeat is dropped,
  // a new dark item listed with its bytes.
  if (table_->find(tag) != nullptr || darkTagSeen(tag)) return;
  dark_.push(ItemView{{length != 0 ? value : nullptr, length}, acquisitionkeys::darkKey(tag)});
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSet(const KLVKey& key, std::uint64_t,
                                                                           std::uint32_t, std::uint32_t) {
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  factory_ = nullptr;
  current_ = nullptr;
  const auto& tables = tagTables();
  for (std::size_t k = 0; k < factories_.size(); ++k) {
    const TagTable& kind = tables[k];
    if (kind.otherCodings ? factories_[k]->canHandle(key) : klvKeysEqualIgnoringVersion(key, kind.setKey)) {
      factory_ = factories_[k];
      kind_ = k;
      break;
    }
  }
  if (factory_ == nullptr) return false;
  beginSet(key, kind_, tables[kind_]);
  return true;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::beginSet(const KLVKey& key, std::size_t kind,
                                                                      const TagTable& table) {
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  factory_ = factories_[kind];
  kind_ = kind;
  current_ = nullptr;
  table_ = &table;
  setKey_ = key;
  forgetDarkTags();
  dark_.clear();
  darkTags_.clear();
  spill_.clear();
  namedSeen_ = 0;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::forgetDarkTags() {
  if (!darkBits_) return;
  for (const std::uint16_t tag : darkTags_) darkSeen_[tag / 64] &= ~(std::uint64_t{1} << (tag % 64));
  darkBits_ = false;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::darkTagSeen(std::uint16_t tag) {
  if (!darkBits_) {
    for (const std::uint16_t seen : darkTags_) {
      if (seen == tag) return true;
    }
    if (darkTags_.size() < acqparser::kListedDarkTags) {
      darkTags_.push(tag);
      return false;
    }
    // Many dark items: their tags go into the bit table (made once per parser, all clear).
    if (!darkSeen_) darkSeen_ = std::make_unique<std::uint64_t[]>(65536 / 64);
    for (const std::uint16_t seen : darkTags_) darkSeen_[seen / 64] |= std::uint64_t{1} << (seen % 64);
    darkBits_ = true;
  }
  std::uint64_t& word = darkSeen_[tag / 64];
  const std::uint64_t bit = std::uint64_t{1} << (tag % 64);
  if ((word & bit) != 0) return true;
  word |= bit;
  darkTags_.push(tag);
  return false;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSetItem(std::uint32_t tag32, std::uint64_t) {
  current_ = nullptr;
  if (factory_ == nullptr) return false;
  const auto tag = static_cast<std::uint16_t>(tag32);
  const TagTable::Slot* slot = table_->find(tag);
  if (slot == nullptr) return startDarkItem(tag);
  current_ = startNamedItem(*slot, namedSeen_);
  return current_ != nullptr;
}

inline ItemValue* MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startNamedItem(const TagTable::Slot& slot,
                                                                                         std::uint64_t& namedSeen) {
  const std::uint64_t bit = std::uint64_t{1} << slot.named;
  if ((namedSeen & bit) != 0) {
    report(duplicateItemId, "duplicate acquisition metadata item", slot.tag);
    return nullptr;  // the first occurrence keeps its bytes
  }
  namedSeen |= bit;
  ItemValue& item = named_[slot.named];
  item.data = nullptr;
  item.size = 0;
  return &item;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::localSetItemInPlace(std::uint32_t tag,
                                                                                 const std::uint8_t* value,
                                                                                 std::uint64_t length) {
  const KLVLocalSetItem item{tag, value, length};
  return localSetItemsInPlace(&item, 1) == 1;
}

std::size_t MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::localSetItemsInPlace(const KLVLocalSetItem* items,
                                                                                         std::size_t count) {
  if (factory_ == nullptr) return 0;
  current_ = nullptr;
  // In locals through the loop: the views' key bytes may alias any member.
  const TagTable& table = *table_;
  const std::uint8_t* const packet = packet_;
  const std::size_t packetSize = packetSize_;
  std::uint64_t namedSeen = namedSeen_;
  std::size_t taken = 0;
  for (; taken < count; ++taken) {
    const KLVLocalSetItem& in = items[taken];
    // Only the packet's own bytes are viewed; anything else takes the events.
    if (!acqparser::within(packet, packetSize, in.value, static_cast<std::size_t>(in.length))) break;
    const auto tag = static_cast<std::uint16_t>(in.tag);
    ItemValue* item = nullptr;
    if (const TagTable::Slot* slot = table.find(tag)) {
      item = startNamedItem(*slot, namedSeen);
    } else if (startDarkItem(tag)) {
      item = current_;
      current_ = nullptr;
    }
    if (item != nullptr && in.length != 0) {
      item->data = in.value;
      item->size = static_cast<std::size_t>(in.length);
    }
  }
  namedSeen_ = namedSeen;
  return taken;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startDarkItem(std::uint16_t tag) {
  // Items of user-defined sets are the maker's own: they are expected to be unknown. Any other
  // unknown tag is reported once by this parser for each set key it comes under; without an error
  // handler there is no one to tell.
  if (kind_ != acqparser::kUserKind && errorHandler_ &&
      std::none_of(reportedTags_.begin(), reportedTags_.end(), [&](const Memory::ReportedTag& seen) {
        return seen.tag == tag && klvKeysEqualIgnoringVersion(seen.setKey, setKey_);
      })) {
    reportedTags_.push_back({setKey_, tag});
    report(unrecognizedItemId, "unrecognized acquisition metadata item", tag);
  }
  if (darkTagSeen(tag)) {
    report(duplicateItemId, "duplicate acquisition metadata item", tag);
    return false;
  }
  current_ = &dark_.push(ItemView{{nullptr, 0}, acquisitionkeys::darkKey(tag)});
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::nextChunk(std::uint64_t, std::uint64_t&, std::uint64_t&,
                                                                       std::uint8_t*&) {
  return true;  // the whole value, in pieces
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::valueData(const std::uint8_t* bytes, std::uint64_t count) {
  if (current_ == nullptr) return;
  ItemValue& item = *current_;
  // Bytes of the packet are viewed where they lie (the usual case: the whole value in one piece).
  if (item.size == 0 && acqparser::within(packet_, packetSize_, bytes, count)) {
    item.data = bytes;
    item.size = static_cast<std::size_t>(count);
    return;
  }
  moreValueData(item, bytes, static_cast<std::size_t>(count));
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::moreValueData(ItemValue& item, const std::uint8_t* bytes,
                                                                           std::size_t count) {
  if (count == 0) return;
  // A value in several pieces of the packet is viewed as one run.
  if (item.size != 0 && item.data + item.size == bytes && acqparser::within(packet_, packetSize_, bytes, count) &&
      acqparser::within(packet_, packetSize_, item.data, item.size)) {
    item.size += count;
    return;
  }
  spill(item, bytes, count);
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::spill(ItemValue& item, const std::uint8_t* bytes,
                                                                   std::size_t count) {
  if (spill_.capacity() == 0) spill_.reserve(packetSize_);
  // A set's values are no longer than its packet: the buffer never moves while they are viewed.
  // The bytes the item viewed in the packet so far move along with it.
  const bool spilled = item.size != 0 && acqparser::within(spill_.data(), spill_.size(), item.data, item.size);
  const std::size_t moved = spilled ? 0 : item.size;
  util::require(moved <= spill_.capacity() - spill_.size() && count <= spill_.capacity() - spill_.size() - moved,
                "acquisition item fits its packet");
  if (!spilled) {
    const std::uint8_t* earlier = item.data;
    item.data = spill_.data() + spill_.size();
    spill_.insert(spill_.end(), earlier, earlier + moved);
  }
  spill_.insert(spill_.end(), bytes, bytes + count);
  item.size += count;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSetItem(std::uint32_t) { current_ = nullptr; }

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSet(const KLVKey& key) {
  if (factory_ == nullptr || !klvKeysEqualIgnoringVersion(key, setKey_)) return;
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  AcquisitionMetadataObjectFactory* factory = factory_;
  factory_ = nullptr;
  current_ = nullptr;
  // A set without an instance UID gets the zero UID.
  static constexpr std::uint8_t kZeroUID[16] = {};
  static constexpr ItemValue zeroUID{kZeroUID, sizeof kZeroUID};
  const ItemViews items(named_.data() + 1, namedSeen_ >> 1, (namedSeen_ & 1) != 0 ? &named_[0] : &zeroUID,
                        dark_.begin(), dark_.end());
  auto object = factory->createSet(items);
  util::require(object != nullptr, "parsed object is acquisition metadata");
  result_->push_back(std::move(object));
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::report(const klvutil::error_id& id, const char* message,
                                                                    std::uint16_t tag) const {
  if (!errorHandler_) return;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " - %02X.%02X", tag >> 8, tag & 0xFF);
  errorHandler_->warning(id, std::string(message) + suffix);
}
