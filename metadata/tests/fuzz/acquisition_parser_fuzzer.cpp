// Fuzz target: the acquisition metadata parser over arbitrary packets. The input is prefixed with
// a set key of the four acquisition sets (chosen by the first byte) so that most runs reach the
// set factories. Malformed KLV may throw the library's errors; nothing else may happen. Every
// object made must write back into items and read again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "KlvTestSupport.h"
#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"

namespace {

using Ignore = klvtest::SilentErrorHandler;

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

  const auto parser = MXFAcquisitionMetadataModelParser::create();
  if (data[0] & 0x80) parser->setErrorHandler(std::make_shared<Ignore>());
  MXFAcquisitionMetadataModelParser::Objects objects;
  try {
    objects = parser->parse(packet);
  } catch (const klvutil::parse_error&) {
    return 0;
  } catch (const util::assertion_failure&) {
    return 0;
  }
  MXFAcquisitionMetadataModelFactory model;
  for (const auto& object : objects) {
    if (!model.canHandleType(typeid(*object))) __builtin_trap();
    const MetadataSetRecord written = model.write(object);
    if (!model.canHandle(written.key) || model.create(written).object == nullptr) __builtin_trap();
  }
  return 0;
}
