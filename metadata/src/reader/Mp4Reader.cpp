// The MP4 clip reader.
#include "reader/Mp4Reader.h"

#include "reader/ClipInput.h"

namespace arvo::metadata {

mp4::mp4(std::shared_ptr<ByteSource> source, std::uint64_t size) : Mediafile(std::move(source), size) {}

std::int32_t mp4::getRotate() { return -1; }
bool mp4::parseHeader() { return true; }
bool mp4::parseFrame(std::uint64_t) { return false; }
Mediafile::Acquisitions mp4::getAcquisitions(std::uint64_t) { return {}; }
void mp4::parseBox(std::uint64_t, unsigned) {}

}  // namespace arvo::metadata
