// Parser of the look table embedded in a clip.
#include "arvo/colour/ArvoLUTParser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>

#include "kv/KvCommon.h"
#include "arvo/colour/LutLimits.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/klv/KLVKey.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"
#include "kv/KvString.h"

namespace {

using arvo::colour::limits::kBlockHeaderBytes;
using arvo::colour::limits::kMaxLatticePoints;

// The look-table set's key; byte 7 (the registry version) is not compared. Bytes 8 and 9 are
// the maker's organisation node, as the clips carry it.
constexpr KLVKey kElutKey{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x13, 0x01, 0x01,
                          0x0E, 0x06, 0x0C, 0x02, 0x01, 0x02, 0x02, 0x42};

constexpr std::uint16_t kFlagTag = 0xFE00;
constexpr std::uint16_t kBlockTag = 0xFE01;

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would overflow a
// signed int. The bytes 00 00 00 21 give 33.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A fault of the set's structure (short read, bad length) inside the walk.
struct ParseFailure {};

}  // namespace

// The result code is dropped here; after a failure the object simply holds an empty table.
ArvoLUTParser::ArvoLUTParser(const char* path) { initialize(path); }

// The caller owns the object and hands it back through destroy, which relies on the interface's
// virtual destructor.
IArvoLUTParser* IArvoLUTParser::create() { return new ArvoLUTParser(); }

void IArvoLUTParser::destroy(IArvoLUTParser* parser) { delete parser; }

std::uint32_t ArvoLUTParser::initialize(const char* path) {
  if (path == nullptr) {
    // Returns before anything is touched, so an earlier table stays available.
    return ARVO_LUT_NULL_ARGUMENT;
  }
  kvassign(clipPath_, path);
  return readELUT();
}

std::uint32_t ArvoLUTParser::initialize(const std::vector<std::uint8_t>& bytes) { return readELUT(bytes); }

std::uint32_t ArvoLUTParser::readELUT() {
  std::vector<std::uint8_t> bytes;
  try {
    const auto reader = arvo::metadata::createReader(KvWideToUtf8(clipPath_));
    if (!reader) {
      // A path without a reader and a clip that throws while being read give the same code.
      return ARVO_LUT_NO_METADATA;
    }
    bytes = reader->getBinaryNRT(arvo::metadata::BinaryNRTItem::ELUT);
  } catch (const std::exception&) {
    return ARVO_LUT_NO_METADATA;  // the clip cannot be read
  }
  metadataPresent_ = false;
  return readELUT(bytes);
}

// Works in two stages: a walk over the set notes the flag and where the block lies, then the
// block's header is checked and the table and name are copied out. Results are cleared first, so a
// parse that fails before the table is copied leaves none behind.
std::uint32_t ArvoLUTParser::readELUT(const std::vector<std::uint8_t>& bytes) {
  metadataPresent_ = false;
  table_.clear();
  name_.clear();

  // Leading zero bytes before the key are skipped; empty or all-zero input means the clip has no
  // table.
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  if (first == bytes.end()) {
    return ARVO_LUT_NO_METADATA;
  }
  const std::uint64_t size = bytes.size();
  bool flagRead = false;
  std::uint8_t flag = 0;
  bool blockFound = false;
  std::uint64_t blockPosition = 0;
  std::uint64_t blockLength = 0;

  util::vector_istream in(bytes);
  try {
    in.seekg(static_cast<std::streamoff>(first - bytes.begin()));
    KLVKey key{};
    klvutil::readKey(in, key);
    if (!klvKeysEqualIgnoringVersion(key, kElutKey)) {
      return ARVO_LUT_NO_VALID_SET;
    }
    const std::uint64_t setLength = klvutil::readBERLength(in).first;
    const std::streamoff start = in.tellg();
    if (setLength < 1 || start < 0) {
      return ARVO_LUT_NO_VALID_SET;
    }
    const auto begin = static_cast<std::uint64_t>(start);
    // The sum is capped because a set length near the 64-bit maximum would wrap to an end before
    // the start and the walk would see no items.
    const std::uint64_t end = setLength > std::numeric_limits<std::uint64_t>::max() - begin
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : begin + setLength;
    for (std::streamoff at = in.tellg(); at >= 0 && static_cast<std::uint64_t>(at) < end; at = in.tellg()) {
      const int high = in.get();
      const int low = in.get();
      // Checked before the two bytes are joined, since get returns -1 at the end of the data.
      if (!in) throw ParseFailure{};
      const auto tag = static_cast<std::uint16_t>(high << 8 | low);
      const std::uint64_t length = klvutil::readBERLength(in).first;
      const std::streamoff value = in.tellg();
      if (value < 0) throw ParseFailure{};
      if (tag == kFlagTag) {
        if (length != 1) {
          return ARVO_LUT_NO_VALID_SET;
        }
        const int byte = in.get();
        if (!in) throw ParseFailure{};
        flag = static_cast<std::uint8_t>(byte);
        flagRead = true;
        continue;
      }
      if (tag == kBlockTag) {
        // Noted before the length is checked, so a block that runs past the data is still known in
        // the catch below. If the item occurs twice, the later one counts.
        blockFound = true;
        blockPosition = static_cast<std::uint64_t>(value);
        blockLength = length;
      }
      // Skip the value; a value running past the bytes is a short read.
      if (length > size - static_cast<std::uint64_t>(value)) throw ParseFailure{};
      in.seekg(static_cast<std::streamoff>(length), std::ios::cur);
      if (!in) throw ParseFailure{};
    }
  } catch (...) {  // ParseFailure, klvutil::parse_error, util::assertion_failure
    // A fault after both a non-zero flag and a block were seen does not reject the set, so damaged
    // trailing items are tolerated. A block cut short also gets through here and is then refused
    // as out of range.
    if (!(flagRead && flag != 0)) {
      return ARVO_LUT_NO_VALID_SET;
    }
    if (!blockFound) {
      return ARVO_LUT_NO_VALID_SET;
    }
  }
  if (!flagRead || flag == 0 || !blockFound) {
    return ARVO_LUT_NO_VALID_SET;
  }

  // Every position and length below is a 64-bit sum of 32-bit fields and a position inside the
  // bytes, checked against the size before anything is read.
  if (blockPosition > size || blockLength > size - blockPosition || blockLength < kBlockHeaderBytes) {
    return ARVO_LUT_OUT_OF_RANGE;
  }
  const std::uint8_t* block = bytes.data() + blockPosition;
  // Offsets in the header count from the start of the block, not of the item.
  const std::uint64_t nameOffset = be32(block + 16);
  const std::uint64_t nameLength = be32(block + 20);
  const std::uint32_t lattice = be32(block + 128);
  const std::uint64_t tableOffset = be32(block + 136);
  const std::uint64_t tableLength = be32(block + 140);
  // The lattice field is only bounded here. Whether the number of floats forms a cube is decided
  // later, by latticeOf in MetadataParseUsecases::lut.
  if (lattice > kMaxLatticePoints) {
    return ARVO_LUT_OUT_OF_RANGE;
  }
  // The end is compared with the whole item, not with the block's own length.
  if (blockPosition + tableOffset + tableLength > size) {
    return ARVO_LUT_OUT_OF_RANGE;
  }
  const std::uint8_t* table = block + tableOffset;
  // Up to three bytes left over after the last whole float are ignored. A 33-point table has 33 *
  // 33 * 33 * 3 = 107811 floats in 431244 bytes.
  table_.resize(tableLength / 4);
  for (std::size_t i = 0; i < table_.size(); ++i) {
    // Assembling the integer first makes the result independent of the host's byte order: 3F 80 00
    // 00 becomes 1.0.
    table_[i] = std::bit_cast<float>(be32(table + 4 * i));
  }
  // Set before the name is checked, so a bad name range returns an error while the getters still
  // serve the table, with an empty name.
  metadataPresent_ = true;

  if (blockPosition + nameOffset + nameLength > size) {
    return ARVO_LUT_OUT_OF_RANGE;  // the table stays
  }
  if (nameLength != 0) {
    const char* name = reinterpret_cast<const char*>(block + nameOffset);
    // The name ends at its first NUL or at nameLength, so the stored text needs no terminator.
    name_.assign(name, strnlen(name, nameLength));
  }
  return ARVO_LUT_OK;
}

std::uint32_t ArvoLUTParser::getLUTElementsCount(std::uint32_t& count) {
  if (!metadataPresent_) {
    return ARVO_LUT_NO_METADATA;
  }
  // Written only on success; the caller's count is otherwise left as it was.
  count = static_cast<std::uint32_t>(table_.size());
  return ARVO_LUT_OK;
}

std::uint32_t ArvoLUTParser::get3DLUT(float* buffer, std::uint32_t capacity) {
  if (buffer == nullptr) {
    return ARVO_LUT_NULL_ARGUMENT;
  }
  if (!metadataPresent_) {
    return ARVO_LUT_NO_METADATA;
  }
  // Capacity counts floats, not bytes.
  if (capacity < table_.size()) {
    return ARVO_LUT_BUFFER_TOO_SMALL;
  }
  std::copy(table_.begin(), table_.end(), buffer);
  return ARVO_LUT_OK;
}

std::uint32_t ArvoLUTParser::getCubeFilePath(char* buffer, std::uint32_t capacity) {
  if (buffer == nullptr) {
    return ARVO_LUT_NULL_ARGUMENT;
  }
  if (!metadataPresent_) {
    return ARVO_LUT_NO_METADATA;
  }
  // The terminating NUL needs room too: a name of 9 characters takes a capacity of 10.
  if (capacity < name_.size() + 1) {
    return ARVO_LUT_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, name_.c_str(), name_.size() + 1);
  return ARVO_LUT_OK;
}

namespace ostrel {
namespace {

// Parses once, in the constructor, and answers from the stored result. A clip that cannot be read
// shows up as has_lut being false, not as an error code.
class lut_parser_impl final : public lut_parser {
 public:
  explicit lut_parser_impl(const char* path) : parser_(path) {}

 private:
  bool do_has_lut() const override { return parser_.getLUTElementsCount() != 0; }
  std::vector<float> do_get_lut() const override { return parser_.get3DLUT(); }
  std::string do_lut_name() const override { return parser_.cubeFileName(); }

  ArvoLUTParser parser_;
};

}  // namespace

// The caller owns the result and releases it with delete_lut_parser, which accepts null because
// deleting a null pointer does nothing.
lut_parser* create_lut_parser(const char* path) { return new lut_parser_impl(path); }

void delete_lut_parser(lut_parser* parser) { delete parser; }

}  // namespace ostrel
