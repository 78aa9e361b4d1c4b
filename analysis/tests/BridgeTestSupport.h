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

#include "FramePackets.h"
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

using frame_packets::decimal16;
using frame_packets::FrameValues;
using frame_packets::packet;
using frame_packets::putBe16;
using frame_packets::putItem;
using frame_packets::putSet;

// The camera's roll (degrees) and displacement (fractions of the picture's width and height) in a
// user-defined set with the motion identifier; the lens unit set with focus distance (1 to 1.95 m
// over 20 frames) and focal length (50 mm) when `lens` is set.
inline Bytes motionPacket(float roll, float x, float y, bool lens = false, std::uint32_t frame = 0) {
  FrameValues v{.roll = roll, .x = x, .y = y};
  if (lens) {
    v.focus = decimal16(static_cast<std::uint16_t>(1000 + 50 * (frame % 20)), -3);
    v.focal = decimal16(500, -4);
  }
  return packet(v);
}

// A clip's metadata and the engine records over it (kept alive while the engine parses).
using Clip = frame_packets::ClipRecords<velm::Data, velm::RtMeta>;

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

inline velm::Config config(bool quickCheck = false) { return {velm::kFormatOther, 0, 0, quickCheck, true, {0, 0}}; }

}  // namespace bridge_test
