// Helpers of the engine bridge tests: a temporary plug-in bundle holding the engine library, the
// per-frame acquisition metadata the stand-in engine reads, the engine's test settings and a logger
// that keeps what the bridge writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tamsa_ofx/util/Logger.h"
#include "velm/VelmTypes.h"

namespace bridge_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A temporary folder, removed with everything in it when the object goes (HOME and TMPDIR point
// into it meanwhile).
using TempFolder = kvtest::ScratchFolder;

// <temp>/X.plugin/Contents/Libraries/, holding a copy of the given engine library file (or nothing).
class TempBundle {
 public:
  explicit TempBundle(const char* engineLibrary = nullptr) {
    m_libraries = m_folder.path() / "X.plugin" / "Contents" / "Libraries";
    fs::create_directories(m_libraries);
    if (engineLibrary) fs::copy_file(engineLibrary, m_libraries / "libVELMLib2.dylib");
  }
  std::string libraryFolder() const { return m_libraries.string(); }
  const fs::path& root() const { return m_folder.path(); }

 private:
  TempFolder m_folder;
  fs::path m_libraries;
};

// Sets VOP_ENGINE_TEST for the life of the object (engine objects read it when they are made).
class EngineSettings {
 public:
  explicit EngineSettings(const char* value) { setenv("VOP_ENGINE_TEST", value, 1); }
  ~EngineSettings() { unsetenv("VOP_ENGINE_TEST"); }
  EngineSettings(const EngineSettings&) = delete;
  EngineSettings& operator=(const EngineSettings&) = delete;
};

// Keeps every line the analysis code writes while it is in force.
class CapturingLogger final : public tamsa_ofx::util::ILogger {
 public:
  CapturingLogger() : m_previous(tamsa_ofx::util::setLogger(this)) {}
  ~CapturingLogger() override { tamsa_ofx::util::setLogger(m_previous); }
  std::ostream& stream() override { return m_text; }
  std::string text() const { return m_text.str(); }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::ostringstream m_text;
  tamsa_ofx::util::ILogger* m_previous;
};

// --- Acquisition metadata of one frame, as the camera writes it ---

inline void putBe16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void putFloat(Bytes& b, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  putBe16(b, bits >> 16);
  putBe16(b, bits & 0xffff);
}
inline void putItem(Bytes& set, std::uint16_t tag, const Bytes& value) {
  putBe16(set, tag);
  putBe16(set, static_cast<std::uint32_t>(value.size()));
  set.insert(set.end(), value.begin(), value.end());
}
// A local set with a long-form BER length.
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

// The camera's roll (degrees) and displacement (fractions of the picture's width and height) in a
// user-defined set with the motion identifier; the lens unit set with focus distance and focal
// length (Decimal16 words) when `lens` is set.
inline Bytes motionPacket(float roll, float x, float y, bool lens = false, std::uint32_t frame = 0) {
  static const char kMotionId[] = "VOPS-MOTION-0001";
  Bytes packet;
  if (lens) {
    Bytes items, w;
    putBe16(w, ((-3 & 0xf) << 12) | (1000 + 50 * (frame % 20))), putItem(items, 0x8001, w), w.clear();  // 1 to 1.95 m
    putBe16(w, ((-4 & 0xf) << 12) | 500), putItem(items, 0x8005, w);                                     // 50 mm
    putSet(packet, 0x01, items);
  }
  Bytes items, w;
  putItem(items, 0xE000, Bytes(kMotionId, kMotionId + 16));
  putFloat(w, roll), putItem(items, 0xE001, w), w.clear();
  putFloat(w, x), putItem(items, 0xE002, w), w.clear();
  putFloat(w, y), putItem(items, 0xE003, w);
  putSet(packet, 0x7f, items);
  return packet;
}

// A clip's metadata and the engine records over it (kept alive while the engine parses).
struct Clip {
  std::vector<Bytes> frames;
  std::vector<velm::Data> records;
  std::string xml = "<NonRealTimeMeta/>";

  velm::RtMeta rtMeta() {
    records.clear();
    for (Bytes& f : frames) records.push_back({static_cast<std::uint32_t>(f.size()), 0, f.data()});
    return {static_cast<std::uint32_t>(records.size()), 0, records.data()};
  }
  velm::Data xmlData() { return {static_cast<std::uint32_t>(xml.size()), 0, xml.data()}; }
  velm::Data frameData(std::size_t i) { return {static_cast<std::uint32_t>(frames[i].size()), 0, frames[i].data()}; }
};

// A shaking camera: a jolt on roll and both axes every few frames.
inline Clip shakyClip(std::uint32_t frames, bool lens = false) {
  Clip clip;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float roll = (i % 7) == 3 ? 2.0f : 0.0f;
    const float x = (i % 5) == 2 ? 0.02f : -0.005f;
    const float y = (i % 3) == 1 ? 0.015f : -0.0075f;
    clip.frames.push_back(motionPacket(roll, x, y, lens, i));
  }
  return clip;
}

inline velm::Config config(bool quickCheck = false) {
  return {velm::kFormatOther, 0, 0, quickCheck, true, {0, 0}};
}

}  // namespace bridge_test
