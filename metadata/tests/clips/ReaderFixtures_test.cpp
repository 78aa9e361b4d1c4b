// The clip readers over the standard test clips: every value they report must be what the clip
// tool wrote (its JSON side file), over every kind of byte source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/FrameDamage.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "fixtures/ClipFixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace arvo::metadata;

namespace {

json readJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

fs::path clipsDir() { return VOP_METADATA_CLIPS_DIR; }

std::vector<std::string> clipNames() {
  std::vector<std::string> names;
  const fs::path manifest = clipsDir() / "manifest.json";
  if (!fs::exists(manifest)) return names;
  const json list = readJson(manifest);
  for (const auto& c : list["clips"]) names.push_back(c["file"].get<std::string>());
  return names;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::shared_ptr<ByteSource> openSource(const std::string& path, const std::string& kind) {
  std::error_code ec;
  if (kind == "mapped") return MappedFileByteSource::open(path, ec);
  auto file = FileByteSource::open(path, ec);
  if (kind == "file" || !file) return file;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  file->readAt(0, bytes.data(), bytes.size());
  return std::make_shared<MemoryByteSource>(std::move(bytes));
}

std::shared_ptr<Mediafile> readerFor(const std::string& path, const std::string& kind) {
  auto source = openSource(path, kind);
  if (!source) return nullptr;
  const auto format = getFormat(path);
  return std::dynamic_pointer_cast<Mediafile>(createReader(source, source->size(), *format));
}

// The engine's motion set: identifier "VOPS-MOTION-0001", roll (0xE001) as a big-endian float.
std::optional<float> motionRoll(const Mediafile::Acquisitions& sets) {
  static const KLVKey id{'V', 'O', 'P', 'S', '-', 'M', 'O', 'T', 'I', 'O', 'N', '-', '0', '0', '0', '1'};
  static const KLVKey roll{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1,
                           0xC3, 0xD1, 0xE0, 0x01, 0x9C, 0xAD, 0x11, 0xE0};
  for (const auto& set : sets) {
    const auto* user = dynamic_cast<const UserDefinedAcquisitionMetadata*>(set.get());
    if (!user || user->getUdamSetIdentifier() != id) continue;
    const auto& bytes = user->darkProperty(roll);
    if (bytes.size() != 4) return std::nullopt;
    const std::uint32_t bits =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> optionalOf(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::uint32_t>();
}

// A frame the clip's damage reaches: its recorded range or header is broken, or it lies past the
// end of a truncated clip.
bool damagedFrame(const json& side, const json& frame) {
  if (!frame["expect"]["rt_intact"].get<bool>()) return true;
  const json& damage = side["damage"];
  return damage.is_object() && damage.contains("frame") && damage["frame"] == frame["index"];
}

void checkClip(const std::string& name, const std::string& kind) {
  SCOPED_TRACE(name + " over a " + kind + " source");
  const fs::path clip = clipsDir() / name;
  const json side = readJson(clip.string() + ".json");
  const auto reader = readerFor(clip.string(), kind);
  ASSERT_TRUE(reader);

  EXPECT_EQ(reader->getFrameCount(), side["expect"]["frame_count"].get<std::uint64_t>());
  EXPECT_EQ(reader->getRotate(), side["expect"]["rotation"].get<std::int32_t>());

  // The XML and the binary items, byte for byte.
  const json& xml = side["nrt_xml"];
  if (xml.is_object() && xml["offset"].get<std::int64_t>() >= 0) {
    EXPECT_EQ(reader->getNRTIndex(), (Index{xml["offset"].get<std::int64_t>(), xml["size"].get<std::uint64_t>()}));
    const std::string text = reader->getNRT();
    EXPECT_EQ(text.size(), xml["size"].get<std::size_t>());
    if (!xml["bom"].get<bool>()) {
      EXPECT_EQ(text, xml["text"].get<std::string>());
    }
  } else {
    EXPECT_TRUE(reader->getNRT().empty());
  }
  const std::pair<const char*, BinaryNRTItem> items[] = {{"lpif", BinaryNRTItem::LPIF}, {"elut", BinaryNRTItem::ELUT}};
  for (const auto& [key, item] : items) {
    const json& want = side["binary_items"].is_object() ? side["binary_items"].value(key, json()) : json();
    if (want.is_object()) {
      EXPECT_EQ(hexOf(reader->getBinaryNRT(item)), want["hex"].get<std::string>()) << key;
    } else {
      EXPECT_TRUE(reader->getBinaryNRT(item).empty()) << key;
    }
  }

  // Every frame: its range, its bytes, and the values parsed from them.
  for (const json& frame : side["frames"]) {
    const auto index = frame["index"].get<std::uint64_t>();
    SCOPED_TRACE("frame " + std::to_string(index));
    if (index >= reader->getFrameCount()) break;
    if (damagedFrame(side, frame)) {
      // A clear answer, never a crash: not located (or empty) and no sets, or an error.
      try {
        const Index rt = reader->getRTIndex(index);
        if (!rt.located()) {
          EXPECT_TRUE(reader->getRT(index).empty());
          EXPECT_TRUE(reader->getAcquisitions(index).empty());
        }
      } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
      }
      continue;
    }
    const json& rt = frame["rt"];
    if (rt.is_null() || rt["size"].get<std::uint64_t>() == 0) {
      EXPECT_TRUE(reader->getRT(index).empty());
      EXPECT_TRUE(reader->getAcquisitions(index).empty());
      EXPECT_EQ(reader->getPavro(index), IReader::Pavro());
      continue;
    }
    EXPECT_EQ(reader->getRTIndex(index), (Index{rt["offset"].get<std::int64_t>(), rt["size"].get<std::uint64_t>()}));
    if (frame.contains("rt_hex")) {
      EXPECT_EQ(hexOf(reader->getRT(index)), frame["rt_hex"].get<std::string>());
    }

    const auto sets = reader->getAcquisitions(index);
    EXPECT_EQ(sets.size(), frame["sets"].size());
    const auto pavro = reader->getPavro(index);
    EXPECT_EQ(pavro.first, optionalOf(frame["expect"]["pavro"][0]));
    EXPECT_EQ(pavro.second, optionalOf(frame["expect"]["pavro"][1]));
    // The values the clip was made with, through the parsed sets.
    const json& values = frame["values"];
    bool hasCamera = false;
    bool hasMotion = false;
    for (const json& s : frame["sets"]) {
      hasCamera = hasCamera || s["name"] == "camera";
      hasMotion = hasMotion || s["name"] == "motion";
    }
    if (hasCamera) {
      const std::uint32_t ei = values["exposure_index"].get<std::uint32_t>();
      const std::string coding = side["parameters"]["ei_coding"].get<std::string>();
      EXPECT_EQ(pavro.first, coding == "16" ? std::min<std::uint32_t>(ei, 0xFFFF) : ei);
      const std::uint32_t iso = values["iso"].get<std::uint32_t>();
      const std::string isoCoding = side["parameters"]["iso_coding"].get<std::string>();
      EXPECT_EQ(pavro.second, isoCoding == "16" ? std::min<std::uint32_t>(iso, 0xFFFF) : iso);
    }
    if (hasMotion) {
      const auto roll = motionRoll(sets);
      ASSERT_TRUE(roll.has_value());
      EXPECT_EQ(*roll, values["roll_deg"].get<float>());
    }
  }
}

TEST(ReaderFixtures, EveryClipOverEverySourceReportsWhatTheToolWrote) {
  const auto names = clipNames();
  ASSERT_FALSE(names.empty()) << "no clips in " << clipsDir();
  for (const auto& name : names) {
    for (const char* kind : {"file", "mapped", "memory"}) checkClip(name, kind);
  }
}

fs::path scratch(const char* name) { return vop::fixtures::scratchFolder("reader_fixtures_test", name); }

TEST(ReaderRotation, Mp4MadeWithEachRotationReportsIt) {
  const fs::path dir = scratch("rotation");
  for (int degrees : {90, 0, 180, 270}) {
    const std::string path = (dir / ("r" + std::to_string(degrees) + ".mp4")).string();
    vop::fixtures::makeClip(path, {"--variant", "mp4-basic", "--frames", "2", "--rotation", std::to_string(degrees)});
    const auto reader = createReader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getRotate(), degrees);
  }
  // No rotation stated: a scaling matrix.
  const std::string path = (dir / "none.mp4").string();
  vop::fixtures::makeClip(path, {"--variant", "mp4-basic", "--frames", "2", "--rotation", "none"});
  EXPECT_EQ(createReader(path)->getRotate(), -1);
}

TEST(ReaderRotation, MxfRotationCodeOfFrameZero) {
  const fs::path dir = scratch("mxf-rotation");
  const std::pair<const char*, int> cases[] = {{"1", 90}, {"3", 270}, {"7", -1}};
  for (const auto& [code, degrees] : cases) {
    const std::string path = (dir / (std::string("c") + code + ".mxf")).string();
    vop::fixtures::makeClip(path, {"--variant", "mxf-basic", "--frames", "2", "--rotation-code", code});
    EXPECT_EQ(createReader(path)->getRotate(), degrees) << code;
  }
}

// Frame-0 damage of every kind the clip tool makes is frame 0's alone by the one rule: frame 0's
// exposure values cannot be read (whatever the reader threw, or a packet never located), every
// later frame's can; the real-time bytes of frame 0 are damaged only where they cannot be got; the
// clip's rotation is still answered.
TEST(ReaderFrameDamage, FrameZeroDamageOfEveryKindIsFrameZerosAlone) {
  const fs::path dir = scratch("frame-damage");
  struct Case {
    const char* extension;
    const char* corrupt;
    bool bytesDamaged;  // the bytes themselves cannot be got (not only their contents are faulty)
  };
  const Case cases[] = {{".mxf", "set-length", false}, {".mxf", "anc-count", false},  {".mxf", "essence-ber", true},
                        {".mp4", "set-length", false}, {".mp4", "stco-offset", true}, {".mp4", "sample-length", true}};
  const std::uint32_t recorded[] = {1600, 3200, 400};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.corrupt) + c.extension);
    const std::string path = (dir / (std::string(c.corrupt) + c.extension)).string();
    vop::fixtures::makeClip(path, {"--frames", "4", "--size", "48x28", "--exposure-index", "1600,3200,400", "--iso",
                                   "800", "--corrupt", std::string(c.corrupt) + ":0"});
    const auto reader = createReader(path);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->getFrameCount(), 4u);
    IReader::Pavro values;
    std::string damage;
    EXPECT_FALSE(readFramePavro(*reader, 0, values, damage));
    EXPECT_FALSE(damage.empty());
    EXPECT_FALSE(values.first || values.second);
    std::vector<std::uint8_t> bytes;
    std::string bytesDamage;
    EXPECT_EQ(readFrameRT(*reader, 0, bytes, bytesDamage), !c.bytesDamaged) << bytesDamage;
    // An MXF clip states its rotation in frame 0 (unknown now), an MP4 clip in its track header.
    EXPECT_EQ(reader->getRotate(), std::string(c.extension) == ".mxf" ? -1 : 0);
    for (std::uint64_t f = 1; f < 4; ++f) {
      damage.clear();
      ASSERT_TRUE(readFramePavro(*reader, f, values, damage)) << f << ": " << damage;
      EXPECT_EQ(values.first, recorded[f % 3]) << f;
      EXPECT_EQ(values.second, 800u) << f;
      ASSERT_TRUE(readFrameRT(*reader, f, bytes, damage)) << f << ": " << damage;
      EXPECT_FALSE(bytes.empty()) << f;
    }
  }
}
}  // namespace

namespace {

// Reading every frame's metadata of a 10,000-frame clip is one pass over the file: the reads
// through a counting byte source stay within the file's size in bytes, and within one read
// window per window of the file (plus the header's few) in number.
TEST(ReaderOnePass, EveryFrameOfTenThousandReadsTheFileOnce) {
  const fs::path dir = scratch("large");
  vop::fixtures::makeClipSet((dir / "clips").string(), {"mxf-large", "mp4-large"});
  for (const char* name : {"mxf-large.mxf", "mp4-large.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / "clips" / name).string();
    std::error_code ec;
    auto counting = std::make_shared<CountingByteSource>(FileByteSource::open(path, ec));
    const auto reader = createReader(counting, 0, *getFormat(path));
    const std::uint64_t size = counting->size();
    ASSERT_EQ(reader->getFrameCount(), 10000u);
    std::uint64_t metadataBytes = 0;
    for (std::uint64_t f = 0; f < 10000; ++f) metadataBytes += reader->getRT(f).size();
    EXPECT_GT(metadataBytes, 10000u * 500);
    const std::uint64_t windows = size / limits::kReaderWindowBytes + 1;
    EXPECT_LE(counting->bytesRead(), size + 8 * limits::kReaderWindowBytes);
    EXPECT_LE(counting->reads(), windows + 16);
    std::printf("%s: %llu bytes, %llu reads, %llu bytes read\n", name, static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(counting->reads()),
                static_cast<unsigned long long>(counting->bytesRead()));
  }
}

}  // namespace
