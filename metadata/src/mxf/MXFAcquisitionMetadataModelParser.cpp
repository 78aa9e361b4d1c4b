// The acquisition metadata parser.
#include <algorithm>
#include <cstdio>

#include "MXFAcquisitionMetadataModelParserImpl.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

namespace acqparser {

// Local tag -> item key of one set kind, ordered by tag; each entry's position is its row. Rows
// are found through a small open-addressed table of row numbers.
struct TagRow {
  std::uint16_t tag;
  KLVKey key;
};
struct TagTable {
  std::vector<TagRow> rows;
  std::array<std::uint8_t, 256> slots{};  // row + 1; 0: empty

  static std::size_t slotOf(std::uint16_t tag) { return (tag * 0x9E3779B1u) >> 24; }
  void index() {
    slots.fill(0);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      std::size_t at = slotOf(rows[row].tag);
      while (slots[at] != 0) at = (at + 1) & 0xFF;
      slots[at] = static_cast<std::uint8_t>(row + 1);
    }
  }
  // The row of the tag; rows.size() when it has none.
  std::size_t find(std::uint16_t tag) const {
    for (std::size_t at = slotOf(tag);; at = (at + 1) & 0xFF) {
      if (slots[at] == 0) return rows.size();
      if (rows[slots[at] - 1].tag == tag) return slots[at] - 1u;
    }
  }
};

// The tag tables of the set kinds, inverted from the factories' local tag maps once per process
// (the first key of a tag stays); never changed after.
const std::array<TagTable, MXFAcquisitionMetadataModelParserImpl::kSetKinds>& tagTables() {
  static const auto tables = [] {
    LensUnitMetadataFactory lens;
    CameraUnitMetadataFactory camera;
    ExifGPSMetadataFactory gps;
    UserDefinedAcquisitionMetadataFactory user;
    const std::array<MetadataRootFactory*, MXFAcquisitionMetadataModelParserImpl::kSetKinds> factories{&lens, &camera,
                                                                                                       &gps, &user};
    std::array<TagTable, MXFAcquisitionMetadataModelParserImpl::kSetKinds> made;
    for (std::size_t k = 0; k < factories.size(); ++k) {
      std::vector<TagRow>& table = made[k].rows;
      for (const auto& [itemKey, tag] : factories[k]->localTagsFor(factories[k]->objectType())) {
        const auto at = std::lower_bound(table.begin(), table.end(), tag,
                                         [](const TagRow& row, std::uint16_t t) { return row.tag < t; });
        if (at == table.end() || at->tag != tag) table.insert(at, TagRow{tag, itemKey});
      }
      // A set's rows seen are kept as bits of one word.
      util::require(table.size() <= 64, "acquisition set has at most 64 local tags");
      made[k].index();
    }
    return made;
  }();
  return tables;
}

// The local tag of a dark item key.
std::uint16_t darkTag(const KLVKey& key) { return static_cast<std::uint16_t>(key[10] << 8 | key[11]); }

}  // namespace acqparser

using acqparser::darkTag;
using acqparser::TagRow;
using acqparser::TagTable;
using acqparser::tagTables;

MXFAcquisitionMetadataModelParser::~MXFAcquisitionMetadataModelParser() = default;

std::shared_ptr<MXFAcquisitionMetadataModelParser> MXFAcquisitionMetadataModelParser::create() {
  return std::make_shared<MXFAcquisitionMetadataModelParserImpl>();
}

MXFAcquisitionMetadataModelParserImpl::MXFAcquisitionMetadataModelParserImpl() = default;

MXFAcquisitionMetadataModelParserImpl::~MXFAcquisitionMetadataModelParserImpl() = default;

void MXFAcquisitionMetadataModelParserImpl::setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) {
  errorHandler_ = errorHandler;
  for (MetadataRootFactory* factory : factories_) factory->setErrorHandler(errorHandler);
  grabber_.setErrorHandler(std::move(errorHandler));
}

MXFAcquisitionMetadataModelParser::Objects MXFAcquisitionMetadataModelParserImpl::parse(
    const std::vector<std::uint8_t>& packet) {
  Objects result;
  if (packet.empty()) return result;
  result.reserve(4);
  // The grabber appends to this call's result only; it forgets it however the call ends.
  struct ResultScope {
    MetadataGrabber& grabber;
    ~ResultScope() { grabber.setResult(nullptr); }
  } scope{grabber_};
  grabber_.setResult(&result);
  grabber_.reserve(packet.size());

  GenericKLVReader reader;
  reader.setHandler(&grabber_);
  if (errorHandler_) reader.setErrorHandler(errorHandler_.get());
  reader.parse(packet.data(), packet.size());
  return result;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSet(const KLVKey& key, std::uint64_t,
                                                                           std::uint32_t, std::uint32_t) {
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  factory_ = nullptr;
  for (std::size_t k = 0; k < factories_.size(); ++k) {
    if (factories_[k]->canHandle(key)) {
      factory_ = factories_[k];
      kind_ = k;
      break;
    }
  }
  if (factory_ == nullptr) return false;
  if (tables_ == nullptr) tables_ = &tagTables();
  setKey_ = key;
  if (darkSeen_) {
    for (const ItemView& item : items_) {
      if (item.key[9] == 0xD1 && acquisitionkeys::darkKey(darkTag(item.key)) == item.key) {
        darkSeen_[darkTag(item.key) / 64] &= ~(std::uint64_t{1} << (darkTag(item.key) % 64));
      }
    }
  }
  items_.clear();
  bytes_.clear();
  rowsSeen_ = 0;
  collecting_ = false;
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSetItem(std::uint32_t tag32,
                                                                               std::uint64_t length) {
  collecting_ = false;
  if (factory_ == nullptr) return false;
  const auto tag = static_cast<std::uint16_t>(tag32);
  const TagTable& table = (*tables_)[kind_];
  const std::size_t row = table.find(tag);
  bool duplicate = false;
  KLVKey itemKey;
  if (row < table.rows.size()) {
    const std::uint64_t bit = std::uint64_t{1} << row;
    duplicate = (rowsSeen_ & bit) != 0;
    rowsSeen_ |= bit;
    itemKey = table.rows[row].key;
  } else {
    // Items of user-defined sets are the maker's own: they are expected to be unknown. Any other
    // unknown tag is reported once by this parser.
    if (kind_ != 3 && std::find(reportedTags_.begin(), reportedTags_.end(), tag) == reportedTags_.end()) {
      reportedTags_.push_back(tag);
      report(unrecognizedItemId, "unrecognized acquisition metadata item", tag);
    }
    if (!darkSeen_) darkSeen_ = std::make_unique<std::uint64_t[]>(65536 / 64);  // all clear
    std::uint64_t& word = darkSeen_[tag / 64];
    const std::uint64_t bit = std::uint64_t{1} << (tag % 64);
    duplicate = (word & bit) != 0;
    word |= bit;
    itemKey = acquisitionkeys::darkKey(tag);
  }
  if (duplicate) {
    report(duplicateItemId, "duplicate acquisition metadata item", tag);
    return false;  // the first occurrence keeps its bytes
  }
  // The reader has checked that the item's bytes are there, inside the packet.
  util::require(length <= bytes_.capacity() - bytes_.size(), "acquisition item fits its packet");
  items_.push_back(ItemView{itemKey, bytes_.data() + bytes_.size(), static_cast<std::size_t>(length)});
  collecting_ = true;
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::nextChunk(std::uint64_t, std::uint64_t&, std::uint64_t&,
                                                                       std::uint8_t*&) {
  return true;  // the whole value, in pieces
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::valueData(const std::uint8_t* bytes, std::uint64_t count) {
  if (collecting_) bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSetItem(std::uint32_t) { collecting_ = false; }

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSet(const KLVKey& key) {
  if (factory_ == nullptr || !klvKeysEqualIgnoringVersion(key, setKey_)) return;
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  MetadataRootFactory* factory = factory_;
  factory_ = nullptr;
  // A set without an instance UID gets the zero UID.
  static constexpr std::uint8_t kZeroUID[16] = {};
  const bool hasUID = std::any_of(items_.begin(), items_.end(), [](const ItemView& item) {
    return klvKeysEqualIgnoringVersion(item.key, acquisitionkeys::instanceUIDKey);
  });
  if (!hasUID) items_.push_back(ItemView{acquisitionkeys::instanceUIDKey, kZeroUID, sizeof kZeroUID});
  const ItemViews items(items_.data(), items_.data() + items_.size());
  auto object = std::dynamic_pointer_cast<AcquisitionMetadataObject>(factory->createFrom(items));
  util::require(object != nullptr, "parsed object is acquisition metadata");
  result_->push_back(std::move(object));
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::reserve(std::size_t packetBytes) {
  // No set holds more bytes than its packet, nor more items than a quarter of them.
  bytes_.reserve(packetBytes);
  items_.reserve(std::min<std::size_t>(packetBytes / 4, 64) + 1);
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::report(const klvutil::error_id& id, const char* message,
                                                                    std::uint16_t tag) const {
  if (!errorHandler_) return;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " - %02X.%02X", tag >> 8, tag & 0xFF);
  errorHandler_->warning(id, std::string(message) + suffix);
}
