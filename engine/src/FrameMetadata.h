// Reads the values the engine uses out of one frame's real-time metadata record.
//
// An MXF record is an ancillary data element whose 8-bit packets with DID 0x43 / SDID 0x05 carry the
// frame's acquisition metadata packet in numbered pieces; any other record is that packet itself.
// The packet is a run of KLV items; of its local sets (2-byte tags and lengths) the engine reads:
//   lens unit set     0x8001 focus position from the image plane, 0x8005 actual focal length
//                     (Decimal16: 4-bit exponent, 12-bit mantissa, metres)
//   camera unit set   0x8104 / 0x8105 effective sensor width / height (unsigned 16-bit)
//   user-defined set  with identifier (tag 0xE000) kMotionSetIdentifier, the engine's motion set:
//                     0xE001 roll (degrees), 0xE002 horizontal and 0xE003 vertical displacement
//                     (fractions of the picture width and height), each a big-endian 32-bit float;
//                     0xE004 one byte of flags, bit 0: the values come without guarantee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm_engine {

inline constexpr std::uint8_t kMotionSetIdentifier[16] = {'V', 'O', 'P', 'S', '-', 'M', 'O', 'T',
                                                          'I', 'O', 'N', '-', '0', '0', '0', '1'};
inline constexpr std::uint16_t kTagMotionRoll = 0xE001;
inline constexpr std::uint16_t kTagMotionX = 0xE002;
inline constexpr std::uint16_t kTagMotionY = 0xE003;
inline constexpr std::uint16_t kTagMotionFlags = 0xE004;

struct FrameSample {
  static constexpr std::uint8_t kMotion = 1;         // roll, x and y are set
  static constexpr std::uint8_t kLens = 2;           // imageDistance is set
  static constexpr std::uint8_t kNotGuaranteed = 4;  // the motion set says so
  static constexpr std::uint8_t kSensor = 8;         // sensorWidth and sensorHeight are set

  std::uint8_t flags = 0;
  float roll = 0;           // degrees
  float x = 0;              // fraction of the picture width
  float y = 0;              // fraction of the picture height
  float imageDistance = 0;  // metres from the lens to the image plane (thin lens)
  std::uint16_t sensorWidth = 0;
  std::uint16_t sensorHeight = 0;
};

// Reads one record. Answers false when the record is malformed (sample is then left empty); an empty
// record and a record without the sets above are read as a sample without values. `scratch` holds
// the joined packet of an MXF record between calls, so that reading a clip allocates once.
bool readFrameRecord(std::uint32_t format, const std::uint8_t* bytes, std::size_t size, FrameSample& sample,
                     std::vector<std::uint8_t>& scratch);

// Value of a Decimal16 word (mantissa times ten to the exponent).
double decimal16Value(std::uint16_t word);

}  // namespace velm_engine
