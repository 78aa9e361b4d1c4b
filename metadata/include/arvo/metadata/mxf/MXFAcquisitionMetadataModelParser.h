// Turns one frame's acquisition metadata packet (a run of KLV local sets) into its set objects.
// Clip readers make one parser per frame query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVKey.h"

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

  // A dark item asked of the user-defined sets with this identifier (all 16 bytes equal): the
  // item with this local tag, when its value has `size` bytes (at most 16).
  struct UserItemQuery {
    KLVKey setIdentifier{};
    std::uint16_t tag = 0;
    std::size_t size = 0;
  };
  // What a packet's set objects tell in brief, without making them.
  struct Brief {
    std::size_t sets = 0;  // the objects parse() gives
    // The last camera unit set's exposure index and ISO (each its long integer item when valid,
    // else its short one), as Mediafile::pavroOf takes them from the objects.
    std::optional<std::uint32_t> exposureIndex;
    std::optional<std::uint32_t> iso;
    // The item asked for, from the last set that has it at its size.
    std::optional<std::array<std::uint8_t, 16>> userItem;
  };

  static std::shared_ptr<MXFAcquisitionMetadataModelParser> create();
  // The brief of what parseWithNewParser gives for the usual packet (see the in-place walk): true.
  // False for any other packet, which the caller then parses; nothing is thrown for its faults.
  static bool briefWithNewParser(const std::uint8_t* packet, std::size_t size, const UserItemQuery& query,
                                 Brief& brief);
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
