/*
 * Turns the raw metadata bytes of one video frame into a FrameSample holding lens, sensor and
 * motion values. readFrameRecord is the entry: for format 0 it first joins the payload pieces into
 * the scratch buffer, for other formats it reads the bytes directly, and both ways end in
 * readPacket. That walks keyed sets and hands the three known kinds to walkLocalSet, whose
 * visitors pick out tagged items; other sets are skipped. Each reader checks the remaining size
 * before it touches a byte, and structural damage rejects the whole record.
 */
#include "FrameMetadata.h"

#include <cmath>
#include <cstring>

namespace velm_engine {
namespace {

// Set keys compared on every byte but byte 7 (the label's version byte).
constexpr std::uint8_t kLensUnitSetKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                              0x0c, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
constexpr std::uint8_t kCameraUnitSetKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                0x0c, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00};
constexpr std::uint8_t kUserDefinedSetKey[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                 0x0c, 0x02, 0x01, 0x01, 0x7f, 0x01, 0x00, 0x00};

// The two lens items are two-byte words for decimal16Value, the sensor sizes plain 16-bit
// integers, and the set identifier 16 bytes; readers ignore an item whose length differs.
constexpr std::uint16_t kTagFocusPosition = 0x8001;
constexpr std::uint16_t kTagFocalLength = 0x8005;
constexpr std::uint16_t kTagSensorWidth = 0x8104;
constexpr std::uint16_t kTagSensorHeight = 0x8105;
constexpr std::uint16_t kTagSetIdentifier = 0xE000;

bool sameSetKey(const std::uint8_t* key, const std::uint8_t (&known)[16]) {
  return std::memcmp(key, known, 7) == 0 && std::memcmp(key + 8, known + 8, 8) == 0;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
float beFloat(const std::uint8_t* p) {
  std::uint32_t bits = be32(p);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// Joins the acquisition metadata pieces of an ancillary data element into `out`.
bool joinAncillaryPackets(const std::uint8_t* p, std::size_t size, std::vector<std::uint8_t>& out) {
  out.clear();
  if (size == 0) {
    return true;
  }
  std::size_t pos = 0;
  // pos never exceeds size, so this unsigned subtraction cannot wrap.
  auto need = [&](std::size_t n) { return size - pos >= n; };
  if (!need(2)) return false;
  std::uint32_t packets = be16(p);
  pos = 2;
  std::uint8_t counter = 0;
  for (std::uint32_t i = 0; i < packets; ++i) {
    if (!need(14)) return false;
    std::uint8_t coding = p[pos + 3];
    std::uint32_t count = be32(p + pos + 6);
    std::uint32_t elementLength = be32(p + pos + 10);
    pos += 14;
    // Dividing instead of multiplying keeps a huge count from overflowing: with 40 bytes left and
    // 4-byte elements, a count above 10 is refused.
    if (elementLength == 0 || count > (size - pos) / elementLength) return false;
    const std::uint8_t* elements = p + pos;
    pos += std::size_t(count) * elementLength;
    if (coding > 12 || coding < 4) return false;
    if (coding >= 7 && coding <= 9) continue;  // 10-bit samples carry no metadata here
    // Only the first byte of each element is used, so elementLength acts as the stride.
    auto byteAt = [&](std::uint32_t k) { return elements[std::size_t(k) * elementLength]; };
    if (count <= 4 || byteAt(0) != 0x43 || byteAt(1) != 0x05) continue;
    std::uint32_t dataCount = byteAt(2);
    if (dataCount == 0) continue;
    counter = static_cast<std::uint8_t>(counter + 1);
    // The counter runs over metadata pieces only, starting at 1 and wrapping from 255 to 0, so a
    // lost or reordered piece fails the record. dataCount includes the counter byte: a value of 5
    // needs 8 elements and yields 4 payload bytes, elements 4 to 7.
    if (byteAt(3) != counter || count < dataCount + 3) return false;
    for (std::uint32_t k = 4; k < dataCount + 3; ++k) {
      out.push_back(byteAt(k));
    }
  }
  // Bytes left over after the last packet also make the element invalid.
  return pos == size;
}

void readLensItem(std::uint16_t tag, const std::uint8_t* v, std::uint16_t len, double& focus, double& focal) {
  if (len != 2) return;
  if (tag == kTagFocusPosition) focus = decimal16Value(be16(v));
  if (tag == kTagFocalLength) focal = decimal16Value(be16(v));
}

// Walks the items of one local set; answers false when they do not fill the set exactly.
template <typename Visit>
bool walkLocalSet(const std::uint8_t* p, std::size_t size, Visit visit) {
  std::size_t pos = 0;
  while (pos < size) {
    if (size - pos < 4) return false;
    std::uint16_t tag = be16(p + pos);
    std::uint16_t len = be16(p + pos + 2);
    pos += 4;
    if (size - pos < len) return false;
    // Items are visited before the rest of the set is checked, so a visitor may already have
    // stored values when the walk fails; callers must then discard them.
    visit(tag, p + pos, len);
    pos += len;
  }
  return true;
}

bool readPacket(const std::uint8_t* p, std::size_t size, FrameSample& sample) {
  std::size_t pos = 0;
  // Kept outside the loop because focus and focal length may arrive in different items or sets, in
  // either order; zero means not seen.
  double focus = 0, focal = 0;
  while (pos < size) {
    // 16 key bytes plus at least one length byte.
    if (size - pos < 17) return false;
    const std::uint8_t* key = p + pos;
    pos += 16;
    std::uint8_t first = p[pos++];
    std::uint64_t length = first;
    // With the high bit clear the byte is the length itself; otherwise its low 7 bits count the
    // big-endian length bytes that follow. 0x82 0x01 0x20 gives 288.
    if (first & 0x80) {
      std::uint32_t n = first & 0x7f;
      if (n == 0 || n > 8 || size - pos < n) return false;  // indefinite or oversized length
      length = 0;
      for (std::uint32_t i = 0; i < n; ++i) length = length << 8 | p[pos++];
    }
    // Compared in 64 bits before the cast below, so a large length cannot be truncated into a
    // plausible one.
    if (length > size - pos) return false;
    const std::uint8_t* value = p + pos;
    std::size_t len = static_cast<std::size_t>(length);
    pos += len;

    if (sameSetKey(key, kLensUnitSetKey)) {
      if (!walkLocalSet(value, len, [&](std::uint16_t tag, const std::uint8_t* v, std::uint16_t l) {
            readLensItem(tag, v, l, focus, focal);
          }))
        return false;
    } else if (sameSetKey(key, kCameraUnitSetKey)) {
      std::uint16_t w = 0, h = 0;
      if (!walkLocalSet(value, len, [&](std::uint16_t tag, const std::uint8_t* v, std::uint16_t l) {
            if (l != 2) return;
            if (tag == kTagSensorWidth) w = be16(v);
            if (tag == kTagSensorHeight) h = be16(v);
          }))
        return false;
      // Both sizes must be present and nonzero in the same set; otherwise the sample keeps what it
      // had.
      if (w && h) {
        sample.sensorWidth = w;
        sample.sensorHeight = h;
        sample.flags |= FrameSample::kSensor;
      }
    } else if (sameSetKey(key, kUserDefinedSetKey)) {
      // The identifier may come after the values it vouches for, so everything is gathered in
      // locals and judged once the set has been walked.
      bool ours = false;
      bool haveRoll = false, haveX = false, haveY = false;
      float roll = 0, x = 0, y = 0;
      std::uint8_t flags = 0;
      if (!walkLocalSet(value, len, [&](std::uint16_t tag, const std::uint8_t* v, std::uint16_t l) {
            if (tag == kTagSetIdentifier && l == 16) ours = std::memcmp(v, kMotionSetIdentifier, 16) == 0;
            if (l == 4 && tag == kTagMotionRoll) haveRoll = true, roll = beFloat(v);
            if (l == 4 && tag == kTagMotionX) haveX = true, x = beFloat(v);
            if (l == 4 && tag == kTagMotionY) haveY = true, y = beFloat(v);
            if (l == 1 && tag == kTagMotionFlags) flags = v[0];
          }))
        return false;
      // beFloat copies any bit pattern, including NaN and infinity, so the values are checked
      // before use. An implausible set is dropped without failing the record.
      bool plausible = std::isfinite(roll) && std::isfinite(x) && std::isfinite(y) && std::fabs(roll) <= 180.0f &&
                       std::fabs(x) <= 1.0f && std::fabs(y) <= 1.0f;
      if (ours && haveRoll && haveX && haveY && plausible) {
        sample.roll = roll;
        sample.x = x;
        sample.y = y;
        sample.flags |= FrameSample::kMotion;
        if (flags & 1) sample.flags |= FrameSample::kNotGuaranteed;
      }
    }
  }
  // Thin lens: the image plane sits at f*d/(d-f); a focus at or inside the focal length is unusable.
  if (focal > 0 && focus > focal * 1.001 && std::isfinite(focus)) {
    // The 1.001 margin above keeps the divisor away from zero. A focal length of 0.05 and a focus
    // of 2 give 0.1 / 1.95, about 0.0513, in the unit both inputs share.
    sample.imageDistance = static_cast<float>(focal * focus / (focus - focal));
    sample.flags |= FrameSample::kLens;
  }
  return true;
}

}  // namespace

double decimal16Value(std::uint16_t word) {
  // The top 4 bits are a signed power of ten (-8 to 7), the low 12 an unsigned mantissa. 0xD032
  // has exponent 13 - 16 = -3 and mantissa 50, giving 0.05.
  int exponent = word >> 12;
  if (exponent >= 8) exponent -= 16;
  return (word & 0x0fff) * std::pow(10.0, exponent);
}

bool readFrameRecord(std::uint32_t format, const std::uint8_t* bytes, std::size_t size, FrameSample& sample,
                     std::vector<std::uint8_t>& scratch) {
  // Reset first so nothing from an earlier frame survives; an empty record succeeds with no flags
  // set.
  sample = FrameSample();
  if (size == 0) {
    return true;
  }
  bool ok;
  if (format == 0) {
    ok = joinAncillaryPackets(bytes, size, scratch) && readPacket(scratch.data(), scratch.size(), sample);
  } else {
    ok = readPacket(bytes, size, sample);
  }
  if (!ok) {
    // readPacket may have filled some fields before it hit the damage, so a failed record is
    // cleared rather than left half read.
    sample = FrameSample();
  }
  return ok;
}

}  // namespace velm_engine
