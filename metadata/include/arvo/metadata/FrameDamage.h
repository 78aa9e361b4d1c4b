// The one rule for a frame whose metadata cannot be read, for every reader of per-frame metadata
// (the colour effect's exposure values, the stabilisation analysis's real-time bytes).
//
// A frame is damaged when a clip reader throws while reading it, whatever it throws (a packet that
// does not parse: klvutil::parse_error; a failed structure check: util::assertion_failure; a range
// that does not lie in the clip, a cut clip: std::runtime_error "file error"; anything else), or
// when the frame lies inside the clip but its metadata's bytes cannot be located (a data element or
// sample that runs past the clip). The damage is that frame's alone: the clip and its other frames
// stay readable. Running out of memory (std::bad_alloc) is no damage of a frame and reaches the
// caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arvo/metadata/IReader.h"

namespace arvo::metadata {

// Inside a catch block of a frame's read: the reason the exception in flight gives for the frame's
// damage. What is no damage of the frame (std::bad_alloc) is thrown on.
std::string frameDamageReason();

// The frame's real-time metadata bytes (empty for a frame recorded without metadata or past the
// clip's end); false, with the reason in `damage`, when the frame is damaged.
bool readFrameRT(IReader& reader, std::uint64_t frame, std::vector<std::uint8_t>& bytes, std::string& damage);

// The frame's exposure index and ISO; false, with the reason in `damage`, when the frame is damaged.
bool readFramePavro(IReader& reader, std::uint64_t frame, IReader::Pavro& values, std::string& damage);

}  // namespace arvo::metadata
