// The MXF clip reader.
#include "reader/MxfReader.h"

#include "reader/ClipInput.h"

namespace arvo::metadata {

mxf::mxf(std::shared_ptr<ByteSource> source, std::uint64_t size) : Mediafile(std::move(source), size) {}

std::int32_t mxf::getRotate() { return -1; }
bool mxf::parseHeader() { return true; }
bool mxf::parseFrame(std::uint64_t) { return false; }
Mediafile::Acquisitions mxf::getAcquisitions(std::uint64_t) { return {}; }

}  // namespace arvo::metadata
