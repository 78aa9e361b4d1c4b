// The acquisition metadata parser.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <typeindex>

#include "MXFAcquisitionMetadataModelParserImpl.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/util/vector_istream.h"

MXFAcquisitionMetadataModelParser::~MXFAcquisitionMetadataModelParser() = default;

std::shared_ptr<MXFAcquisitionMetadataModelParser> MXFAcquisitionMetadataModelParser::create() {
  return std::make_shared<MXFAcquisitionMetadataModelParserImpl>();
}

MXFAcquisitionMetadataModelParserImpl::MXFAcquisitionMetadataModelParserImpl() { grabber_.setModel(&model_); }

MXFAcquisitionMetadataModelParserImpl::~MXFAcquisitionMetadataModelParserImpl() = default;

void MXFAcquisitionMetadataModelParserImpl::setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) {
  errorHandler_ = errorHandler;
  model_.setErrorHandler(errorHandler);
  grabber_.setErrorHandler(std::move(errorHandler));
}

MXFAcquisitionMetadataModelParser::Objects MXFAcquisitionMetadataModelParserImpl::parse(
    const std::vector<std::uint8_t>& packet) {
  Objects result;
  if (packet.empty()) return result;
  // The grabber appends to this call's result only; it forgets it however the call ends.
  struct ResultScope {
    MetadataGrabber& grabber;
    ~ResultScope() { grabber.setResult(nullptr); }
  } scope{grabber_};
  grabber_.setResult(&result);

  GenericKLVReader reader;
  reader.setHandler(&grabber_);
  if (errorHandler_) reader.setErrorHandler(errorHandler_.get());
  util::vector_istream in(packet);
  reader.parse(in, std::streampos(0));
  return result;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSet(const KLVKey& key, std::uint64_t,
                                                                           std::uint32_t, std::uint32_t) {
  util::require(model_ != nullptr, "acquisition metadata parser has factory");
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  if (!model_->canHandle(key)) return false;
  current_.key = key;
  current_.items.clear();
  // The tag maps of the set types, inverted from the factories' local tag maps once per process.
  static std::mutex lock;
  static std::map<std::type_index, TagMap> maps;
  const std::type_info& type = model_->typeFor(key);
  {
    std::lock_guard<std::mutex> hold(lock);
    auto tags = maps.find(type);
    if (tags == maps.end()) {
      TagMap inverted;
      for (const auto& [itemKey, tag] : model_->localTagsFor(type)) inverted.emplace(tag, itemKey);  // the first key stays
      tags = maps.emplace(type, std::move(inverted)).first;
    }
    currentTags_ = &tags->second;  // map nodes never move
  }
  currentItem_ = nullptr;
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::startLocalSetItem(std::uint32_t tag32,
                                                                               std::uint64_t length) {
  if (currentTags_ == nullptr) return false;
  const auto tag = static_cast<std::uint16_t>(tag32);
  const auto mapped = currentTags_->find(tag);
  const KLVKey* itemKey = nullptr;
  if (mapped != currentTags_->end()) {
    itemKey = &mapped->second;
  } else {
    // Items of user-defined sets are the maker's own: they are expected to be unknown. Any other
    // unknown tag is reported once by this parser.
    if (!klvKeysEqualIgnoringVersion(current_.key, acquisitionkeys::userDefinedSetKey) &&
        std::find(reportedTags_.begin(), reportedTags_.end(), tag) == reportedTags_.end()) {
      reportedTags_.push_back(tag);
      report(unrecognizedItemId, "unrecognized acquisition metadata item", tag);
    }
    darkItemKey_ = acquisitionkeys::darkKey(tag);
    itemKey = &darkItemKey_;
  }
  const auto [item, inserted] = current_.items.try_emplace(*itemKey);
  if (!inserted) {
    report(duplicateItemId, "duplicate acquisition metadata item", tag);
    return false;  // the first occurrence keeps its bytes
  }
  currentItem_ = &item->second;
  // The reader has checked that the item's bytes are there.
  currentItem_->reserve(static_cast<std::size_t>(length));
  return true;
}

bool MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::nextChunk(std::uint64_t, std::uint64_t&,
                                                                       std::uint64_t&, std::uint8_t*&) {
  return true;  // the whole value, in pieces
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::valueData(const std::uint8_t* bytes,
                                                                       std::uint64_t count) {
  if (currentItem_ != nullptr) currentItem_->insert(currentItem_->end(), bytes, bytes + count);
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSetItem(std::uint32_t) {
  currentItem_ = nullptr;
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::endLocalSet(const KLVKey& key) {
  util::require(model_ != nullptr, "acquisition metadata parser has factory");
  if (!model_->canHandle(key)) return;
  util::require(result_ != nullptr, "acquisition metadata parser has metadata");
  current_.items.try_emplace(acquisitionkeys::instanceUIDKey, std::vector<std::uint8_t>(16, 0));
  MetadataCreateResult created = model_->create(current_);
  auto object = std::dynamic_pointer_cast<AcquisitionMetadataObject>(created.object);
  util::require(object != nullptr, "parsed object is acquisition metadata");
  result_->push_back(std::move(object));
}

void MXFAcquisitionMetadataModelParserImpl::MetadataGrabber::report(const klvutil::error_id& id,
                                                                    const char* message, std::uint16_t tag) const {
  if (!errorHandler_) return;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " - %02X.%02X", tag >> 8, tag & 0xFF);
  errorHandler_->warning(id, std::string(message) + suffix);
}
