// Clip readers: random access to the metadata a camera recorded into one MXF or MP4 clip (frame
// count, each frame's real-time metadata, the non-real-time XML, the binary items, rotation).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace arvo::metadata {

class ByteSource;

enum class Format : std::int32_t { MXF = 0, MP4 = 1 };

// The binary non-real-time items a clip may carry. Any other value selects nothing.
enum class BinaryNRTItem : std::int32_t {
  ELUT = 0,  // the look table embedded in the clip
  LPIF = 1,  // the lens profile item handed to the stabilisation engine
};

// A byte range of a clip file; offset -1 (and size 0) when not located.
struct Index {
  std::int64_t offset = -1;
  std::uint64_t size = 0;

  bool located() const { return offset >= 0; }
  bool unset() const { return offset == -1 && size == 0; }
  friend bool operator==(const Index&, const Index&) = default;
};

class IReader {
 public:
  // Exposure index, then ISO sensitivity; each absent when the frame does not record it.
  using Pavro = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;

  virtual ~IReader() = default;

  // Frames of the clip; 0 when the clip's structure cannot be read.
  virtual std::uint64_t getFrameCount() = 0;
  // The frame's camera-unit exposure index and ISO. Faults in the frame's data throw.
  virtual Pavro getPavro(std::uint64_t frame) = 0;
  // The frame's real-time metadata bytes; empty past the last frame or when not located (its
  // payload does not lie inside the clip). A frame whose header cannot be read (a cut clip) raises
  // std::runtime_error "file error"; faults in the frame's data throw.
  virtual std::vector<std::uint8_t> getRT(std::uint64_t frame) = 0;
  // The item's bytes; empty when the clip has none.
  virtual std::vector<std::uint8_t> getBinaryNRT(BinaryNRTItem item) = 0;
  // The non-real-time XML exactly as stored (normally UTF-8); empty when the clip has none.
  virtual std::string getNRT() = 0;
  // 0, 90, 180 or 270 degrees; -1 when the clip does not say.
  virtual std::int32_t getRotate() = 0;
};

// The format by the path's extension, compared after upper-casing: ".MXF" or ".MP4".
std::optional<Format> getFormat(const std::string& path);

// A reader over a byte source of `size` bytes (0: the source's size). Empty for an unknown format.
// Nothing is read until the first query.
std::shared_ptr<IReader> createReader(std::shared_ptr<ByteSource> source, std::uint64_t size, Format format);

// A reader of the clip at path (UTF-8). Empty when the extension is neither MXF nor MP4 or the
// path is not valid UTF-8; std::filesystem::filesystem_error when the file cannot be opened.
std::shared_ptr<IReader> createReader(const std::string& path);
std::shared_ptr<IReader> createReader(const std::wstring& path);

// The common body of both path forms.
std::shared_ptr<IReader> createReaderInternal(const std::wstring& path);

}  // namespace arvo::metadata
