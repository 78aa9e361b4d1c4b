// The acquisition metadata parser: a KLV handler that collects the items of each known local set
// into one flat buffer, resolves their local tags to item keys, and has the set's factory build an
// object at the set's end.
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
}

class MXFAcquisitionMetadataModelParserImpl final : public MXFAcquisitionMetadataModelParser {
 public:
  // The set factories, asked in this order (lens unit, camera unit, Exif GPS, user defined).
  static constexpr std::size_t kSetKinds = 4;
  using SetFactories = std::array<MetadataRootFactory*, kSetKinds>;

  class MetadataGrabber : public DullKLVHandler {
   public:
    explicit MetadataGrabber(const SetFactories& factories) : factories_(factories) {}
    void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) { errorHandler_ = std::move(errorHandler); }
    void setResult(Objects* result) { result_ = result; }
    // Room for the sets of a packet of that many bytes, made once per parser.
    void reserve(std::size_t packetBytes);

    bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                       std::uint32_t lengthKind) override;
    void endLocalSet(const KLVKey& key) override;
    bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override;
    void endLocalSetItem(std::uint32_t tag) override;
    bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) override;
    void valueData(const std::uint8_t* bytes, std::uint64_t count) override;

   private:
    void report(const klvutil::error_id& id, const char* message, std::uint16_t tag) const;

    const SetFactories& factories_;
    const std::array<acqparser::TagTable, kSetKinds>* tables_ = nullptr;  // shared, never changed
    std::shared_ptr<KLVErrorHandler> errorHandler_;
    // The set being collected: its factory (none: the set is skipped), key and items.
    MetadataRootFactory* factory_ = nullptr;
    std::size_t kind_ = 0;
    KLVKey setKey_{};
    // The set's items; their bytes lie in bytes_, which has room for a whole packet (reserved
    // once per parser), so the views stay valid while the set is collected.
    std::vector<ItemView> items_;
    std::vector<std::uint8_t> bytes_;
    // Rows of the set's tag table met in this set (each key once), and the unknown tags met (one
    // bit per tag, made when the first is met; the set's dark items clear theirs at its start).
    std::uint64_t rowsSeen_ = 0;
    std::unique_ptr<std::uint64_t[]> darkSeen_;
    bool collecting_ = false;  // the current item's bytes are wanted
    // Unknown tags already reported by this parser (each is reported once).
    std::vector<std::uint16_t> reportedTags_;
    Objects* result_ = nullptr;
  };

  MXFAcquisitionMetadataModelParserImpl();
  ~MXFAcquisitionMetadataModelParserImpl() override;

  void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) override;
  Objects parse(const std::vector<std::uint8_t>& packet) override;

 private:
  LensUnitMetadataFactory lens_;
  CameraUnitMetadataFactory camera_;
  ExifGPSMetadataFactory gps_;
  UserDefinedAcquisitionMetadataFactory user_;
  SetFactories factories_{&lens_, &camera_, &gps_, &user_};
  MetadataGrabber grabber_{factories_};
  std::shared_ptr<KLVErrorHandler> errorHandler_;
};
