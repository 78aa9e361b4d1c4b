// Helpers shared by the metadata model's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arvo/metadata/mxf/MetadataRoot.h"

namespace mxfdetail {

// The value as exactly one 16-byte UUID: fewer bytes fail with "successful read()", more with
// "valid external length" (both util::assertion_failure).
MetadataRoot::UUID readExactUUID(const std::vector<std::uint8_t>& value);
MetadataRoot::UUID readExactUUID(const std::uint8_t* value, std::size_t size);

// A new random (version 4) UUID from the system; "CFUUIDCreate() succeeded" when it has none.
MetadataRoot::UUID newRandomUUID();

}  // namespace mxfdetail
