// Fuzz target: the acquisition metadata parser over arbitrary packets. The input is prefixed with
// a set key of the four acquisition sets (chosen by the first byte) so that most runs reach the
// set factories. Malformed KLV may throw the library's errors; nothing else may happen. Every
// object made must write back into items and read again. The input is also decoded as an item of
// several kinds, in place and through the stream decoders, which must agree. A packet's brief, when
// given, must tell what its set objects tell, and a packet whose parse fails has none.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KlvTestSupport.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/klv/KLVItemCodec.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "mxf/AcquisitionItemCodec.h"

namespace {

using Ignore = klvtest::SilentErrorHandler;

// The set factories decode items from their bytes in place; the stream decoders must agree with
// them on every input: the same value, or the same failure text.
template <class T, class StreamRead>
void decodeBothWays(const std::vector<std::uint8_t>& item, const StreamRead& streamRead) {
  T inPlace{};
  T streamed{};
  std::string inPlaceFailure;
  std::string streamFailure;
  try {
    inPlace = acqdetail::ItemCodec<T>::decode(item.data(), item.size());
  } catch (const util::assertion_failure& e) {
    inPlaceFailure = e.what();
  }
  try {
    streamed = klvutil::decodeItem<T>(item, streamRead);
  } catch (const util::assertion_failure& e) {
    streamFailure = e.what();
  }
  if (inPlaceFailure != streamFailure || (inPlaceFailure.empty() && !(inPlace == streamed))) __builtin_trap();
}

void checkItemCodec(const std::vector<std::uint8_t>& item) {
  using namespace klvutil;
  const auto rational = [](std::istream& in, Rational& v) {
    readInt32BE(in, v.numerator);
    readInt32BE(in, v.denominator);
  };
  const auto half = [](std::istream& in, HalfValue& v) {
    std::uint16_t bits = 0;
    readUInt16BE(in, bits);
    v = HalfValue{static_cast<std::uint8_t>(bits >> 15), static_cast<std::uint16_t>(bits & 0x3FF),
                  static_cast<std::uint8_t>((bits >> 10) & 0x1F)};
  };
  decodeBothWays<std::uint16_t>(item, [](std::istream& in, std::uint16_t& v) { readUInt16BE(in, v); });
  decodeBothWays<std::uint32_t>(item, [](std::istream& in, std::uint32_t& v) { readUInt32BE(in, v); });
  decodeBothWays<KLVKey>(item, [](std::istream& in, KLVKey& v) { readKey(in, v); });
  decodeBothWays<Rational>(item, rational);
  decodeBothWays<RationalArray>(item, [&](std::istream& in, RationalArray& v) { readBatch(in, v, rational); });
  decodeBothWays<HalfValueArray>(item, [&](std::istream& in, HalfValueArray& v) { readBatch(in, v, half); });
}

// The brief of the packet against what its objects tell (a user-defined set of the rotation
// identifier, its 1-byte item 8417).
void checkBrief(const std::vector<std::uint8_t>& packet, const MXFAcquisitionMetadataModelParser::Objects* objects) {
  using Parser = MXFAcquisitionMetadataModelParser;
  Parser::UserItemQuery query;
  query.setIdentifier =
      KLVKey{0x85, 0x10, 0x08, 0x00, 0x46, 0x78, 0x03, 0x1c, 0x51, 0x5e, 0x1a, 0x19, 0x33, 0xf9, 0x11, 0xe0};
  query.tag = 0x8417;
  query.size = 1;
  Parser::Brief brief;
  if (!Parser::briefWithNewParser(packet.data(), packet.size(), query, brief)) return;
  if (objects == nullptr || brief.sets != objects->size()) __builtin_trap();
  const auto pavro = arvo::metadata::Mediafile::pavroOf(*objects);
  if (brief.exposureIndex != pavro.first || brief.iso != pavro.second) __builtin_trap();
  std::optional<std::uint8_t> item;
  for (const auto& set : *objects) {
    const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(set.get());
    if (!user || user->getUdamSetIdentifier() != query.setIdentifier) continue;
    const auto it = user->darkProperties().find(acquisitionkeys::darkKey(query.tag));
    if (it == user->darkProperties().end()) continue;
    const auto* bytes = std::get_if<MetadataRoot::Bytes>(&it->second);
    if (bytes != nullptr && bytes->size() == 1) item = (*bytes)[0];
  }
  if (item.has_value() != brief.userItem.has_value() || (item && *item != (*brief.userItem)[0])) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const KLVKey keys[] = {acquisitionkeys::lensUnitSetKey, acquisitionkeys::cameraUnitSetKey,
                                acquisitionkeys::exifGPSSetKey, acquisitionkeys::userDefinedSetKey};
  std::vector<std::uint8_t> packet;
  if (data[0] < 0xF0) {
    const KLVKey& key = keys[data[0] % 4];
    packet.assign(key.begin(), key.end());
  }
  const std::size_t keyBytes = packet.size();
  packet.resize(keyBytes + size - 1);
  if (size > 1) std::memcpy(packet.data() + keyBytes, data + 1, size - 1);

  checkItemCodec(std::vector<std::uint8_t>(data + 1, data + size));

  const auto parser = MXFAcquisitionMetadataModelParser::create();
  if (data[0] & 0x80) parser->setErrorHandler(std::make_shared<Ignore>());
  // The readers' parse (a new parser's state, shared factories without a handler) must answer as
  // a parser of its own: the same failure, or sets that write the same records. With a handler the
  // parser's packet goes through the KLV reader, without one it is read in place where it can be.
  const auto failure = [](const auto& parse) -> std::string {
    try {
      parse();
    } catch (const klvutil::parse_error& e) {
      return std::string("parse_error ") + e.what();
    } catch (const util::assertion_failure& e) {
      return std::string("assertion ") + e.what();
    }
    return "";
  };
  MXFAcquisitionMetadataModelParser::Objects objects;
  MXFAcquisitionMetadataModelParser::Objects readers;
  const std::string failed = failure([&] { objects = parser->parse(packet); });
  const std::string readersFailed =
      failure([&] { readers = MXFAcquisitionMetadataModelParser::parseWithNewParser(packet.data(), packet.size()); });
  if (failed != readersFailed || objects.size() != readers.size()) __builtin_trap();
  checkBrief(packet, readersFailed.empty() ? &readers : nullptr);
  if (!failed.empty()) return 0;
  MXFAcquisitionMetadataModelFactory model;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const AcquisitionMetadataObject& set = *objects[i];
    if (!model.canHandleType(typeid(set))) __builtin_trap();
    MetadataSetRecord written = model.write(objects[i]);
    if (!model.canHandle(written.key) || model.create(written).object == nullptr) __builtin_trap();
    // An invalid instance UID item leaves each set a random one: the rest must agree.
    MetadataSetRecord writtenByReaders = model.write(readers[i]);
    written.items.erase(acquisitionkeys::instanceUIDKey);
    writtenByReaders.items.erase(acquisitionkeys::instanceUIDKey);
    if (written.key != writtenByReaders.key || written.items != writtenByReaders.items) __builtin_trap();
  }
  return 0;
}
