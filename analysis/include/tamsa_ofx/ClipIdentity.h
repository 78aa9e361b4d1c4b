// What identifies a clip for its analysis, so that an analysis is used only for the clip it was
// made from: a digest of all the metadata an analysis reads from the clip (the non-real-time XML,
// which carries the clip's UMID and creation date, the lens profile item and every frame's
// real-time record, each with its length), with the clip's format and frame count. Two clips with
// the same identity give the same analysis; a clip copied, moved or touched keeps its identity,
// while another clip copied over the same path (camera clip names repeat from card to card) has
// another one. Neither the path nor the file's size and modification time are part of it.
//
// Text (one line, versioned by its first word):
//   "clip-identity 1; format mxf; frames 48; metadata xxh64 0123456789abcdef"
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "tamsa_ofx/DataManager.h"

namespace tamsa_ofx {

// The identity of the clip whose metadata was read whole; empty when the read did not take every
// frame (a read stopped on request).
std::string clipIdentity(const DataManager::Metadata& metadata, velm::Format format);

// The identity of the clip at the path now, from a full read of its metadata; empty when it cannot
// be read.
std::string readClipIdentity(const std::string& clipPath);

// What the file system says of the clip's file, only to tell when its identity must be read again:
// any write or replacement changes the change time (or the file), whatever the size and
// modification time say.
struct ClipFileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::timespec modified{};
  std::timespec changed{};
  bool operator==(const ClipFileState& other) const;
};
// All unset (size -1) when the file cannot be asked.
ClipFileState clipFileState(const std::string& clipPath);

}  // namespace tamsa_ofx
