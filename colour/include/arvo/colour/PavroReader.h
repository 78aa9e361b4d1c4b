// Each frame's exposure index and ISO, and the clip's embedded look-table bytes, for the colour
// effect; one reader per effect instance, the values cached.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "arvo/metadata/IReader.h"

namespace arvo::metadata {

class PavroReader {
 public:
  PavroReader();

  // A clip reader for the path (chosen by its extension); true when there is one. A new clip
  // empties the cache. Called once, before the reader is shared.
  bool initialize(const std::string& clipPath);
  // The same over a clip reader made elsewhere (for example over a counting byte source).
  bool initialize(std::shared_ptr<IReader> reader);
  // (exposure index, ISO) of the frame, each absent when not recorded; read from the clip
  // once per frame. Safe from any number of threads.
  IReader::Pavro getPavro(std::uint64_t frame);
  // The same, with the clip metadata library's rule for a damaged frame: false, with the reason
  // in `damage`, when the frame's metadata cannot be read (whatever the clip reader threw, or a
  // frame that cannot be located); such a frame is read again when asked again.
  bool readPavro(std::uint64_t frame, IReader::Pavro& values, std::string& damage);
  // Frames of the clip; 0 without a clip or when its structure cannot be read.
  std::uint64_t getFrameCount();
  // The clip's binary non-real-time item 0 (the look table), empty without a clip.
  std::vector<std::uint8_t> getLUT();

 private:
  std::shared_ptr<IReader> reader_;
  std::unordered_map<std::uint64_t, IReader::Pavro> cache_;
  std::shared_mutex lock_;
};

std::shared_ptr<PavroReader> createPavroReaderPtr();

}  // namespace arvo::metadata
