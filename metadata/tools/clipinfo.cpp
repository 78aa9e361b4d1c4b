// clipinfo: prints what the clip readers find in an MXF or MP4 clip.
//
//   clipinfo [--json] [--no-frames] [--source file|mapped|memory] CLIP
//
// The frame count, rotation, the XML's length and range, the binary items' ranges, then per frame
// the range of its real-time metadata with the exposure index, ISO and motion roll parsed from it.
// A frame whose metadata cannot be located (its range runs past the end of the clip) or read
// (an error in its data) is reported and makes the exit status 1. A clip that cannot be opened
// (a folder, a FIFO, a file too large for --source memory), a clip of which nothing can be read
// (an empty or foreign file, a destroyed header), or any other error that ends the run, gives
// status 2 with a message. Text in the JSON that is
// not valid UTF-8 (a clip's file name, say) is written with U+FFFD in place of the bad bytes.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

namespace {

using nlohmann::json;
using namespace arvo::metadata;

// The stabilisation engine's motion set and its roll item (degrees, big-endian float).
constexpr KLVKey kMotionSetIdentifier{'V', 'O', 'P', 'S', '-', 'M', 'O', 'T', 'I', 'O', 'N', '-', '0', '0', '0', '1'};
constexpr KLVKey kMotionRollItem{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1,
                                 0xC3, 0xD1, 0xE0, 0x01, 0x9C, 0xAD, 0x11, 0xE0};

std::optional<float> motionRoll(const Mediafile::Acquisitions& sets) {
  std::optional<float> roll;
  for (const auto& set : sets) {
    const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(set.get());
    if (!user || user->getUdamSetIdentifier() != kMotionSetIdentifier) continue;
    const auto& props = user->darkProperties();
    const auto it = props.find(kMotionRollItem);
    if (it == props.end()) continue;
    const auto* bytes = std::get_if<MetadataRoot::Bytes>(&it->second);
    if (!bytes || bytes->size() != 4) continue;
    const std::uint32_t bits = (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
                               (std::uint32_t{(*bytes)[2]} << 8) | (*bytes)[3];
    float value = 0;
    std::memcpy(&value, &bits, 4);
    roll = value;
  }
  return roll;
}

// One line of text made without printf (a line a frame adds up); as printf's "%-Nllu", "%-Ns" and
// "%f" would write it.
class TextLine {
 public:
  std::size_t size() const { return static_cast<std::size_t>(at_ - buf_); }
  TextLine& text(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(end_ - at_));
    std::memcpy(at_, s.data(), n);
    at_ += n;
    return *this;
  }
  template <class Integer>
  TextLine& number(Integer value) {
    at_ = std::to_chars(at_, end_, value).ptr;
    return *this;
  }
  TextLine& fixed(float value) {
    at_ = std::to_chars(at_, end_, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
    return *this;
  }
  // Spaces up to the column.
  TextLine& pad(std::size_t column) {
    while (size() < column && at_ != end_) *at_++ = ' ';
    return *this;
  }
  void write(std::FILE* out) const { std::fwrite(buf_, 1, size(), out); }

 private:
  char buf_[512];
  char* at_ = buf_;
  char* end_ = buf_ + sizeof buf_;
};

json rangeJson(const Index& index) { return json{{"offset", index.offset}, {"size", index.size}}; }

std::string rangeText(const Index& index) {
  if (index.offset < 0) return "not located";
  return "offset " + std::to_string(index.offset) + ", " + std::to_string(index.size) + " bytes";
}

template <class T>
json optionalJson(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

int usage() {
  std::cerr << "usage: clipinfo [--json] [--no-frames] [--source file|mapped|memory] CLIP\n";
  return 2;
}

int run(int argc, char** argv) {
  bool asJson = false;
  bool frames = true;
  std::string sourceKind = "file";
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      asJson = true;
    } else if (arg == "--no-frames") {
      frames = false;
    } else if (arg == "--source" && i + 1 < argc) {
      sourceKind = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  const auto format = getFormat(path);
  if (!format) {
    std::cerr << "clipinfo: not an MXF or MP4 clip by its name: " << path << "\n";
    return 2;
  }
  std::error_code ec;
  std::shared_ptr<ByteSource> source;
  if (sourceKind == "file") {
    source = FileByteSource::open(path, ec);
  } else if (sourceKind == "mapped") {
    source = MappedFileByteSource::open(path, ec);
  } else if (sourceKind == "memory") {
    source = MemoryByteSource::load(path, ec);
  } else {
    return usage();
  }
  if (!source) {
    std::cerr << "clipinfo: cannot open " << path << ": " << openErrorText(ec) << "\n";
    return 2;
  }
  const auto reader = std::dynamic_pointer_cast<Mediafile>(createReader(source, source->size(), *format));

  // Nothing of it can be read: what was found (nothing) is still shown, with the message.
  int status = 0;
  if (!reader->readable()) {
    std::cerr << "clipinfo: " << path << ": not a readable " << (*format == Format::MXF ? "MXF" : "MP4")
              << " clip (its structure cannot be read)\n";
    status = 2;
  }
  json out;
  out["clip"] = path;
  out["format"] = *format == Format::MXF ? "mxf" : "mp4";
  out["file_size"] = reader->fileSize();
  const std::uint64_t count = reader->getFrameCount();
  out["frame_count"] = count;
  std::int32_t rotation = -1;
  try {
    rotation = reader->getRotate();
    out["rotation"] = rotation;
  } catch (const std::exception& e) {
    out["rotation"] = nullptr;
    out["rotation_error"] = e.what();
    status = std::max(status, 1);
  }
  const Index xml = reader->getNRTIndex();
  const std::string xmlText = reader->getNRT();
  out["xml_length"] = xmlText.size();
  out["xml"] = rangeJson(xml);
  out["lpif"] = rangeJson(reader->getBinaryNRTIndex(BinaryNRTItem::LPIF));
  out["elut"] = rangeJson(reader->getBinaryNRTIndex(BinaryNRTItem::ELUT));

  if (!asJson) {
    std::printf("clip        %s (%s, %llu bytes)\n", path.c_str(), out["format"].get<std::string>().c_str(),
                static_cast<unsigned long long>(reader->fileSize()));
    std::printf("frames      %llu\n", static_cast<unsigned long long>(count));
    if (out.contains("rotation_error")) {
      std::printf("rotation    error: %s\n", out["rotation_error"].get<std::string>().c_str());
    } else {
      std::printf("rotation    %d%s\n", rotation, rotation < 0 ? " (not stated)" : "");
    }
    std::printf("xml         %zu bytes (%s)\n", xmlText.size(), rangeText(xml).c_str());
    std::printf("lpif        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::LPIF)).c_str());
    std::printf("elut        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::ELUT)).c_str());
    if (frames && count) std::printf("frame       real-time metadata                     EI      ISO     roll\n");
  } else {
    // The frames are written as they are read, so memory does not grow with the clip's length.
    std::string head = out.dump(1, ' ', false, json::error_handler_t::replace);
    head.resize(head.size() - 2);  // "\n}"
    std::fputs(head.c_str(), stdout);
    if (frames) std::fputs(",\n \"frames\": [", stdout);
  }

  std::uint64_t unlocated = 0;
  std::uint64_t failed = 0;
  for (std::uint64_t f = 0; frames && f < count; ++f) {
    Index rt;
    bool haveRt = false;
    Mediafile::Acquisitions sets;
    std::optional<std::uint32_t> exposureIndex;
    std::optional<std::uint32_t> iso;
    std::optional<float> roll;
    std::string error;
    try {
      rt = reader->getRTIndex(f);
      haveRt = true;
      if (!rt.located()) {
        ++unlocated;
        status = std::max(status, 1);
      }
      sets = reader->getAcquisitions(f);
      const auto pavro = Mediafile::pavroOf(sets);  // the sets already parsed
      exposureIndex = pavro.first;
      iso = pavro.second;
      roll = motionRoll(sets);
    } catch (const std::exception& e) {
      error = e.what();
      ++failed;
      status = std::max(status, 1);
    }
    if (asJson) {
      json item{{"index", f}};
      if (haveRt) item["rt"] = rangeJson(rt);
      if (error.empty()) {
        item["sets"] = sets.size();
        item["exposure_index"] = optionalJson(exposureIndex);
        item["iso"] = optionalJson(iso);
        item["roll"] = optionalJson(roll);
      } else {
        item["error"] = error;
      }
      std::fputs(f == 0 ? "\n  " : ",\n  ", stdout);
      std::fputs(item.dump(-1, ' ', false, json::error_handler_t::replace).c_str(), stdout);
      continue;
    }
    // Text: one line a frame, written as it is read.
    if (!error.empty()) {
      std::printf("%-11llu error: %s\n", static_cast<unsigned long long>(f), error.c_str());
      continue;
    }
    TextLine line;
    line.number(f).pad(11).text(" ");
    const std::size_t rangeAt = line.size();
    if (rt.offset < 0) {
      line.text("not located");
    } else {
      line.text("offset ").number(rt.offset).text(", ").number(rt.size).text(" bytes");
    }
    line.pad(rangeAt + 38).text(" ");
    const std::size_t eiAt = line.size();
    exposureIndex ? line.number(*exposureIndex) : line.text("-");
    line.pad(eiAt + 7).text(" ");
    const std::size_t isoAt = line.size();
    iso ? line.number(*iso) : line.text("-");
    line.pad(isoAt + 7).text(" ");
    roll ? line.fixed(*roll) : line.text("-");
    line.text("\n").write(stdout);
  }
  if (unlocated) {
    std::fprintf(stderr, "clipinfo: %llu of %llu frames: real-time metadata not located\n",
                 static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(count));
  }
  if (failed) {
    std::fprintf(stderr, "clipinfo: %llu of %llu frames: real-time metadata unreadable\n",
                 static_cast<unsigned long long>(failed), static_cast<unsigned long long>(count));
  }
  if (asJson) {
    if (frames) std::fputs(count ? "\n ]" : "]", stdout);
    std::printf(",\n \"frames_not_located\": %llu,\n \"frames_unreadable\": %llu\n}\n",
                static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(failed));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "clipinfo: error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "clipinfo: error: unknown failure\n";
  }
  return 2;
}
