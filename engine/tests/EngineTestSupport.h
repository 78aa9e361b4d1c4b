// Helpers of the engine tests: per-frame metadata records and the library loaded from a temporary folder.
#pragma once

#include "FramePackets.h"
#include "velm/VelmLib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace engine_test {

using namespace frame_packets;

// An MXF ancillary data element carrying the packet in numbered pieces of at most `piece` bytes;
// each payload element is `elementLength` bytes of which the first is the payload byte.
inline Bytes ancillary(const Bytes& packetBytes, std::size_t piece = 200, std::uint32_t elementLength = 1) {
  std::vector<Bytes> payloads;
  std::uint8_t sequence = 0;
  for (std::size_t pos = 0; pos < packetBytes.size(); pos += piece) {
    std::size_t n = std::min(piece, packetBytes.size() - pos);
    Bytes p{0x43, 0x05, std::uint8_t(n + 1), ++sequence};
    p.insert(p.end(), packetBytes.begin() + std::ptrdiff_t(pos), packetBytes.begin() + std::ptrdiff_t(pos + n));
    payloads.push_back(p);
  }
  Bytes out;
  putBe16(out, static_cast<std::uint32_t>(payloads.size()));
  for (const Bytes& p : payloads) {
    putBe16(out, 9);   // line
    out.push_back(1);  // wrapping
    out.push_back(4);  // 8-bit samples
    putBe16(out, static_cast<std::uint32_t>(p.size()));
    putBe32(out, static_cast<std::uint32_t>(p.size()));
    putBe32(out, elementLength);
    for (std::uint8_t byte : p) {
      out.push_back(byte);
      for (std::uint32_t k = 1; k < elementLength; ++k) out.push_back(0xee);
    }
  }
  return out;
}

// Independent reference for one output pixel of the corrected frame (picture: 4 floats per pixel,
// rows from the top): the inverse mapping and the bilinear blend written out.
inline float expectedChannel(const std::vector<float>& picture, std::uint32_t w, std::uint32_t h, std::uint32_t ox,
                             std::uint32_t oy, int ch, double angle, double tx, double ty, double scale) {
  const double a = angle * std::numbers::pi / 180.0;
  const double px = ox + 0.5 - w / 2.0 - tx, py = oy + 0.5 - h / 2.0 - ty;
  // Turn back by the angle, undo the scale.
  const double qx = (std::cos(a) * px + std::sin(a) * py) / scale + w / 2.0;
  const double qy = (-std::sin(a) * px + std::cos(a) * py) / scale + h / 2.0;
  if (qx < 0 || qy < 0 || qx >= w || qy >= h) return 0.0f;
  const double fx = qx - 0.5, fy = qy - 0.5;
  const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  const double wx = fx - x0, wy = fy - y0;
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, int(w) - 1);
    y = std::clamp(y, 0, int(h) - 1);
    return double(picture[(std::size_t(y) * w + x) * 4 + ch]);
  };
  return float((at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx) * (1 - wy) +
               (at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx) * wy);
}

// Per-frame records and the engine records over them.
using Clip = ClipRecords<velm::Data, velm::RtMeta>;

// Camera shake: a slow pan with a periodic jolt on roll and both axes.
inline float shakeRoll(std::uint32_t i) { return 2.0f * ((i % 7) == 3 ? 1.0f : 0.0f) + 0.01f * float(i); }
inline float shakeX(std::uint32_t i) { return 0.02f * ((i % 5) == 2 ? 1.0f : -0.25f) + 0.001f * float(i); }
inline float shakeY(std::uint32_t i) { return 0.015f * ((i % 3) == 1 ? 1.0f : -0.5f); }

inline Clip shakyClip(std::uint32_t frames, bool mxf = false, bool lens = false) {
  Clip clip;
  for (std::uint32_t i = 0; i < frames; ++i) {
    FrameValues v{.roll = shakeRoll(i), .x = shakeX(i), .y = shakeY(i)};
    if (lens) {
      v.focal = decimal16(500, -4);                                               // 0.05 m
      v.focus = decimal16(static_cast<std::uint16_t>(1000 + 50 * (i % 20)), -3);  // 1.0 to 1.95 m
    }
    Bytes p = packet(v);
    clip.frames.push_back(mxf ? ancillary(p) : p);
  }
  return clip;
}

inline velm::Config config(velm::Format format = velm::kFormatOther, std::int32_t rotation = 0) {
  return {format, 0, rotation, false, true, {0, 0}};
}

// The engine library copied into a temporary folder and loaded from there by absolute path.
class Library {
 public:
  explicit Library(const char* builtPath = VOP_ENGINE_LIBRARY) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vop-engine-XXXXXX";
    const char* tmp = mkdtemp(pattern.data());
    EXPECT_NE(tmp, nullptr);
    m_folder = tmp ? tmp : "";
    m_path = m_folder / "libVELMLib2.dylib";
    std::filesystem::copy_file(builtPath, m_path);
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m_handle, nullptr) << dlerror();
    create = sym<velm::CreateVelmMgrFn>("createVelmMgr");
    destroy = sym<velm::DestroyVelmMgrFn>("destroyVelmMgr");
    version = sym<velm::GetVelmVersionFn>("getVelmVersion");
    isSupported = sym<velm::IsSupportedFn>("isSupported");
    setData = sym<velm::SetDataFn>("setData");
    isDeviceSupported = sym<velm::IsDeviceSupportedFn>("isDeviceSupported");
  }
  ~Library() {
    // The handle stays open, as in the plug-in; only the copy goes.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::string versionText() {
    velm::VersionText v{0, 0, nullptr};
    EXPECT_EQ(version(&v), 0);
    std::string text(v.length, ' ');
    v.text = text.data();
    EXPECT_EQ(version(&v), 0);
    text.resize(v.length);
    return text;
  }

  template <typename F>
  F sym(const char* name) {
    return m_handle ? reinterpret_cast<F>(dlsym(m_handle, name)) : nullptr;
  }

  velm::CreateVelmMgrFn create = nullptr;
  velm::DestroyVelmMgrFn destroy = nullptr;
  velm::GetVelmVersionFn version = nullptr;
  velm::IsSupportedFn isSupported = nullptr;
  velm::SetDataFn setData = nullptr;
  velm::IsDeviceSupportedFn isDeviceSupported = nullptr;

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_path;
  void* m_handle = nullptr;
};

// Sets VOP_ENGINE_TEST for the life of the object.
class ScopedSettings {
 public:
  explicit ScopedSettings(const char* value) { setenv("VOP_ENGINE_TEST", value, 1); }
  ~ScopedSettings() { unsetenv("VOP_ENGINE_TEST"); }
};

// An engine object made by the library and released through it.
class EngineObject {
 public:
  EngineObject(Library& lib, const char* settings = "") : m_lib(lib) {
    ScopedSettings scoped(settings);
    m_engine = lib.create(false, "");
  }
  ~EngineObject() {
    if (m_engine) m_lib.destroy(m_engine);
  }
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;
  velm::IVelmMgr* operator->() const { return m_engine; }
  velm::IVelmMgr* get() const { return m_engine; }

  velm::Status status(velm::Task task, float* progress = nullptr) {
    velm::Status s = 99;
    m_engine->getTaskStatus(task, &s, progress);
    return s;
  }

 private:
  Library& m_lib;
  velm::IVelmMgr* m_engine = nullptr;
};

}  // namespace engine_test
