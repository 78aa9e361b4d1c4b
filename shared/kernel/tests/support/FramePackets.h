// Per-frame acquisition metadata packets as a camera writes them: lens unit, camera unit and the
// motion user-defined set, built byte by byte. Shared by the engine's and the engine bridge's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace frame_packets {

using Bytes = std::vector<std::uint8_t>;

inline void putBe16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void putBe32(Bytes& b, std::uint32_t v) {
  putBe16(b, v >> 16);
  putBe16(b, v & 0xffff);
}
inline void putFloat(Bytes& b, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  putBe32(b, bits);
}
inline void putItem(Bytes& set, std::uint16_t tag, const Bytes& value) {
  putBe16(set, tag);
  putBe16(set, static_cast<std::uint32_t>(value.size()));
  set.insert(set.end(), value.begin(), value.end());
}

// A KLV local set with a BER length (long form, as cameras write it).
inline void putSet(Bytes& packet, std::uint8_t kind, const Bytes& items) {
  const std::uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                0x0c, 0x02, 0x01, 0x01, kind, 0x01, 0x00, 0x00};
  packet.insert(packet.end(), key, key + 16);
  packet.push_back(0x83);
  packet.push_back(std::uint8_t(items.size() >> 16));
  packet.push_back(std::uint8_t(items.size() >> 8));
  packet.push_back(std::uint8_t(items.size()));
  packet.insert(packet.end(), items.begin(), items.end());
}

inline std::uint16_t decimal16(std::uint16_t mantissa, int exponent) {
  return static_cast<std::uint16_t>(((exponent & 0xf) << 12) | (mantissa & 0xfff));
}

struct FrameValues {
  std::optional<float> roll{}, x{}, y{};
  std::uint8_t motionFlags = 0;
  std::optional<std::uint16_t> focus{}, focal{};  // Decimal16 words
  std::uint16_t sensorWidth = 0, sensorHeight = 0;
  bool otherIdentifier = false;
};

// The acquisition metadata packet of one frame.
inline Bytes packet(const FrameValues& v) {
  static const std::uint8_t kMotionId[16] = {'V', 'O', 'P', 'S', '-', 'M', 'O', 'T',
                                             'I', 'O', 'N', '-', '0', '0', '0', '1'};
  Bytes out;
  if (v.focus || v.focal) {
    Bytes lens;
    Bytes w;
    if (v.focus) putBe16(w, *v.focus), putItem(lens, 0x8001, w), w.clear();
    if (v.focal) putBe16(w, *v.focal), putItem(lens, 0x8005, w), w.clear();
    putSet(out, 0x01, lens);
  }
  if (v.sensorWidth) {
    Bytes cam, w;
    putBe16(w, v.sensorWidth), putItem(cam, 0x8104, w), w.clear();
    putBe16(w, v.sensorHeight), putItem(cam, 0x8105, w);
    putSet(out, 0x02, cam);
  }
  if (v.roll || v.x || v.y) {
    Bytes ud, w;
    Bytes id(kMotionId, kMotionId + 16);
    if (v.otherIdentifier) id[15] = '2';
    putItem(ud, 0xE000, id);
    if (v.roll) putFloat(w, *v.roll), putItem(ud, 0xE001, w), w.clear();
    if (v.x) putFloat(w, *v.x), putItem(ud, 0xE002, w), w.clear();
    if (v.y) putFloat(w, *v.y), putItem(ud, 0xE003, w), w.clear();
    if (v.motionFlags) putItem(ud, 0xE004, Bytes{v.motionFlags});
    putSet(out, 0x7f, ud);
  }
  return out;
}

inline Bytes motionPacket(float roll, float x, float y) { return packet({.roll = roll, .x = x, .y = y}); }

// A clip's per-frame packets and XML, with the engine records over them (kept alive while the
// engine parses). Data and RtMeta are the engine's records as the engine or the bridge declares them.
template <class Data, class RtMeta>
struct ClipRecords {
  std::vector<Bytes> frames;
  std::vector<Data> records;
  std::string xml = "<NonRealTimeMeta/>";

  RtMeta rtMeta() {
    records.clear();
    for (Bytes& f : frames)
      records.push_back({static_cast<std::uint32_t>(f.size()), 0, f.empty() ? nullptr : f.data()});
    return {static_cast<std::uint32_t>(records.size()), 0, records.data()};
  }
  Data xmlData() { return {static_cast<std::uint32_t>(xml.size()), 0, xml.data()}; }
  Data frameData(std::size_t i) {
    return {static_cast<std::uint32_t>(frames[i].size()), 0, frames[i].empty() ? nullptr : frames[i].data()};
  }
};

}  // namespace frame_packets
