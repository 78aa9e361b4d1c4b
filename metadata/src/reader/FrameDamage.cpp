#include "arvo/metadata/FrameDamage.h"

#include <exception>
#include <new>

#include "arvo/metadata/Mediafile.h"

namespace arvo::metadata {

namespace {

constexpr const char* kNotLocated = "not found in the clip (cut short or damaged)";

// Whether a frame inside the clip lies where its bytes cannot be found (a frame recorded without
// metadata has an empty range that is located). Readers that keep no ranges never say so.
bool frameNotLocated(IReader& reader, std::uint64_t frame) {
  auto* mediafile = dynamic_cast<Mediafile*>(&reader);
  return mediafile && frame < mediafile->getFrameCount() && !mediafile->getRTIndex(frame).located();
}

}  // namespace

std::string frameDamageReason() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

bool readFrameRT(IReader& reader, std::uint64_t frame, std::vector<std::uint8_t>& bytes, std::string& damage) {
  try {
    bytes = reader.getRT(frame);
    // Bytes come only from a located range; an empty answer is asked about.
    if (bytes.empty() && frameNotLocated(reader, frame)) {
      damage = kNotLocated;
      return false;
    }
    return true;
  } catch (...) {
    bytes.clear();
    damage = frameDamageReason();
    return false;
  }
}

bool readFramePavro(IReader& reader, std::uint64_t frame, IReader::Pavro& values, std::string& damage) {
  try {
    values = reader.getPavro(frame);
    // A frame with neither value may be one whose packet was never found.
    if (!values.first && !values.second && frameNotLocated(reader, frame)) {
      damage = kNotLocated;
      return false;
    }
    return true;
  } catch (...) {
    values = {};
    damage = frameDamageReason();
    return false;
  }
}

}  // namespace arvo::metadata
