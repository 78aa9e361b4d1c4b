// The acquisition metadata parser: a KLV handler that collects the items of each known local set,
// resolves their local tags to item keys and declaration rows, and has the set's factory build an
// object at the set's end; the usual packet it walks itself, without the reader. Item values are
// viewed in the packet in place; nothing is allocated per set but the set's object. The handler
// lives for one parse call, on the stack; what lasts from call to call of a parser (its error
// handler, the tags it reported, buffers made once) is kept apart, so a new parser is small.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/mxf/CameraUnitMetadataFactory.h"
#include "arvo/metadata/mxf/ExifGPSMetadataFactory.h"
#include "arvo/metadata/mxf/LensUnitMetadataFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadataFactory.h"

namespace acqparser {
struct TagTable;
struct TagSlot;
struct SetLayout;

// A list that keeps its first N elements in place and moves to the heap beyond them. A reference
// to an element stays valid until the next push.
template <class T, std::size_t N>
class InlineList {
 public:
  std::size_t size() const { return size_; }
  const T* begin() const { return size_ <= N ? inline_.data() : heap_.data(); }
  const T* end() const { return begin() + size_; }
  T& push(const T& value) {
    if (size_ < N) {
      inline_[size_] = value;
      return inline_[size_++];
    }
    if (size_ == N) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(value);
    ++size_;
    return heap_.back();
  }
  void clear() {
    size_ = 0;
    heap_.clear();
  }

 private:
  std::array<T, N> inline_;  // [0, size_) set
  std::vector<T> heap_;
  std::size_t size_ = 0;
};
}  // namespace acqparser

class MXFAcquisitionMetadataModelParserImpl final : public MXFAcquisitionMetadataModelParser {
 public:
  // The set factories, asked in this order (lens unit, camera unit, Exif GPS, user defined).
  static constexpr std::size_t kSetKinds = 4;
  using SetFactories = std::array<AcquisitionMetadataObjectFactory*, kSetKinds>;
  // Items a set kind names: its instance UID and its declared items (declaration row + 1).
  static constexpr std::size_t kMaxRows = 48;

  class MetadataGrabber : public DullKLVHandler {
   public:
    // What a parser keeps from one parse call to the next.
    struct Memory {
      std::shared_ptr<KLVErrorHandler> errorHandler;
      // Unknown tags already reported by this parser, with the key of the set they came in: a tag
      // is reported once for each set key (keys equal but for the version byte are one key).
      struct ReportedTag {
        KLVKey setKey;
        std::uint16_t tag;
      };
      std::vector<ReportedTag> reportedTags;
      // One bit per tag, made once a set has many dark items; all clear between sets.
      std::unique_ptr<std::uint64_t[]> darkSeen;
      // Value bytes that did not arrive in place (room for a whole packet, reserved when first used).
      std::vector<std::uint8_t> spill;
    };
    MetadataGrabber(const SetFactories& factories, Memory& memory)
        : factories_(factories),
          errorHandler_(memory.errorHandler),
          darkSeen_(memory.darkSeen),
          spill_(memory.spill),
          reportedTags_(memory.reportedTags) {}
    ~MetadataGrabber() override { forgetDarkTags(); }
    MetadataGrabber(const MetadataGrabber&) = delete;
    MetadataGrabber& operator=(const MetadataGrabber&) = delete;
    // The packet of the parse call in progress (its bytes are viewed in place) and its result.
    void setPacket(const std::uint8_t* bytes, std::size_t size);
    void setResult(Objects* result) { result_ = result; }
    // The whole packet read here, without the KLV reader, when it is a run of local sets with
    // 2-byte tags and 2-byte item lengths that lie whole in the packet: true. False at the first
    // element that is anything else, where the reader would fail or take other paths; the caller
    // then drops what this made and has the reader parse the packet. Without an error handler
    // only (nothing is reported on this path).
    bool readPacketInPlace();

    bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                       std::uint32_t lengthKind) override;
    void endLocalSet(const KLVKey& key) override;
    // Starts collecting a set of this kind (its tag table `table`).
    void beginSet(const KLVKey& key, std::size_t kind, const acqparser::TagTable& table);
    bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override;
    void endLocalSetItem(std::uint32_t tag) override;
    bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) override;
    void valueData(const std::uint8_t* bytes, std::uint64_t count) override;
    // An item of the packet taken in one call: as its start and value events would take it.
    bool localSetItemInPlace(std::uint32_t tag, const std::uint8_t* value, std::uint64_t length) override;
    // The items of the set in [at, end) as the reader would hand them over; false when they do not
    // fill it exactly. `layout`: the layout this thread keeps for the set's place (may be null).
    bool readSetItemsInPlace(const std::uint8_t* at, const std::uint8_t* end, acqparser::SetLayout* layout);
    // An item of that walk that is not the first of a named tag: dark, or a repeat.
    [[gnu::noinline]] void otherItemInPlace(std::uint16_t tag, const std::uint8_t* value, std::size_t length);
    // Items of the packet taken a run at a time, each as above.
    bool takesLocalSetItemRuns() const override { return true; }
    std::size_t localSetItemsInPlace(const KLVLocalSetItem* items, std::size_t count) override;

   private:
    void report(const klvutil::error_id& id, const char* message, std::uint16_t tag) const;
    // startLocalSetItem for a tag the set's tag table does not hold.
    [[gnu::noinline]] bool startDarkItem(std::uint16_t tag);
    // The item's named row when this set takes it, the row marked in `namedSeen` (nullptr: a
    // duplicate, reported); unknown tags go to startDarkItem.
    ItemValue* startNamedItem(const acqparser::TagSlot& slot, std::uint64_t& namedSeen);
    // True (and the tag remembered) when this set met the unknown tag before.
    bool darkTagSeen(std::uint16_t tag);
    // Clears the set's dark tags from the bit table.
    void forgetDarkTags();
    // valueData for the pieces after the first, or a first one not in the packet.
    [[gnu::noinline]] void moreValueData(ItemValue& item, const std::uint8_t* bytes, std::size_t count);
    // Appends a value piece that does not follow the item's bytes in the packet to the spill buffer.
    void spill(ItemValue& item, const std::uint8_t* bytes, std::size_t count);

    const SetFactories& factories_;
    const acqparser::TagTable* table_ = nullptr;  // the set kind's tags: shared, never changed
    const std::shared_ptr<KLVErrorHandler>& errorHandler_;
    const std::uint8_t* packet_ = nullptr;
    std::size_t packetSize_ = 0;
    // The set being collected: its factory (none: the set is skipped), kind and key.
    AcquisitionMetadataObjectFactory* factory_ = nullptr;
    std::size_t kind_ = 0;
    KLVKey setKey_{};
    // The set's named items by row (0: the instance UID, 1 + n: declaration row n) and the rows
    // met, bit n for row n (each key once); its dark items with their tags (each tag once). Rows
    // are set when met: nothing is cleared for a call.
    std::array<ItemValue, kMaxRows> named_;
    static_assert(kMaxRows <= 64, "a row is a bit of one word");
    std::uint64_t namedSeen_ = 0;
    acqparser::InlineList<ItemView, 16> dark_;
    acqparser::InlineList<std::uint16_t, 16> darkTags_;
    std::unique_ptr<std::uint64_t[]>& darkSeen_;
    bool darkBits_ = false;         // the set's dark tags are marked in darkSeen_
    ItemValue* current_ = nullptr;  // the item receiving value bytes
    std::vector<std::uint8_t>& spill_;
    std::vector<Memory::ReportedTag>& reportedTags_;
    Objects* result_ = nullptr;
  };

  MXFAcquisitionMetadataModelParserImpl();
  ~MXFAcquisitionMetadataModelParserImpl() override;

  void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) override;
  Objects parse(const std::vector<std::uint8_t>& packet) override;
  // parse() with these factories and this memory of earlier calls.
  static Objects parseWith(const SetFactories& factories, MetadataGrabber::Memory& memory, const std::uint8_t* packet,
                           std::size_t size);

 private:
  LensUnitMetadataFactory lens_;
  CameraUnitMetadataFactory camera_;
  ExifGPSMetadataFactory gps_;
  UserDefinedAcquisitionMetadataFactory user_;
  SetFactories factories_{&lens_, &camera_, &gps_, &user_};
  MetadataGrabber::Memory memory_;
};
