// The acquisition metadata parser: a KLV handler that collects the items of each known local set,
// resolves their local tags to item keys, and has the model build an object at each set's end.
#pragma once

#include <map>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"

class MXFAcquisitionMetadataModelParserImpl final : public MXFAcquisitionMetadataModelParser {
 public:
  class MetadataGrabber : public DullKLVHandler {
   public:
    void setModel(MXFAcquisitionMetadataModelFactory* model) { model_ = model; }
    void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) { errorHandler_ = std::move(errorHandler); }
    void setResult(Objects* result) { result_ = result; }

    bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                       std::uint32_t lengthKind) override;
    void endLocalSet(const KLVKey& key) override;
    bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override;
    void endLocalSetItem(std::uint32_t tag) override;
    bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size,
                   std::uint8_t*& buffer) override;
    void valueData(const std::uint8_t* bytes, std::uint64_t count) override;

   private:
    // Local tag -> item key, for one set type: built once per process, never changed.
    using TagMap = std::map<std::uint16_t, KLVKey>;

    void report(const klvutil::error_id& id, const char* message, std::uint16_t tag) const;

    MXFAcquisitionMetadataModelFactory* model_ = nullptr;
    MetadataSetRecord current_;
    std::shared_ptr<KLVErrorHandler> errorHandler_;
    const TagMap* currentTags_ = nullptr;
    // Unknown tags already reported by this parser (each is reported once).
    std::vector<std::uint16_t> reportedTags_;
    KLVKey darkItemKey_{};
    std::vector<std::uint8_t>* currentItem_ = nullptr;
    Objects* result_ = nullptr;
  };

  MXFAcquisitionMetadataModelParserImpl();
  ~MXFAcquisitionMetadataModelParserImpl() override;

  void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) override;
  Objects parse(const std::vector<std::uint8_t>& packet) override;

 private:
  MetadataGrabber grabber_;
  MXFAcquisitionMetadataModelFactory model_;
  std::shared_ptr<KLVErrorHandler> errorHandler_;
};
