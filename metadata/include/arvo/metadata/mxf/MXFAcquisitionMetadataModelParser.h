// Turns one frame's acquisition metadata packet (a run of KLV local sets) into its set objects.
// Clip readers make one parser per frame query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arvo/metadata/klv/KLVErrors.h"

class AcquisitionMetadataObject;
class KLVErrorHandler;

class MXFAcquisitionMetadataModelParser {
 public:
  using Objects = std::vector<std::shared_ptr<AcquisitionMetadataObject>>;

  // Warnings sent to the error handler (text: the message, " - " and the local tag as "HH.LL").
  static constexpr klvutil::error_id duplicateItemId{0x4C, 0x4C, 0x04, 0x01, 0x95, 0xD8, 0x11, 0xE1,
                                                     0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};
  static constexpr klvutil::error_id unrecognizedItemId{0x4C, 0x4C, 0x04, 0x02, 0x95, 0xD8, 0x11, 0xE1,
                                                        0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};

  static std::shared_ptr<MXFAcquisitionMetadataModelParser> create();
  // parse() by a new parser of its own, without an error handler, made for this call alone.
  static Objects parseWithNewParser(const std::uint8_t* packet, std::size_t size);
  virtual ~MXFAcquisitionMetadataModelParser();

  // Optional receiver of the reports of the KLV reader, the parser and the set factories. Without
  // one, a bad item is dropped in silence.
  virtual void setErrorHandler(std::shared_ptr<KLVErrorHandler> errorHandler) = 0;

  // The set objects of the packet, in the order their sets end. Sets with unknown keys are
  // skipped; unknown, duplicated or malformed items never fail the parse. Malformed KLV throws
  // klvutil::parse_error (or util::assertion_failure) and nothing of the packet is returned. An
  // empty packet gives no objects.
  virtual Objects parse(const std::vector<std::uint8_t>& packet) = 0;
};
