/*
 * Gives a clip a text identity made from its metadata, and a cheap file state that tells when that
 * identity may have to be worked out again. The identity hashes the XML block, the binary block
 * and then the per-frame records in frame order, so a change to this order or to the text layout
 * makes stored identities stop matching. The file state comes from one stat call and reads no clip
 * data.
 */
#include "tamsa_ofx/ClipIdentity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "kv/KvHash.h"

namespace tamsa_ofx {
namespace {

// XXH64 over length-prefixed blocks, so that no two sequences of blocks give the same bytes.
class Digest {
 public:
  Digest() : m_hash(createHashCalculator(KV_HASH_XXH64)) {}
  void block(const void* data, std::uint64_t size) {
    number(size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0 && bytes != nullptr) {
      // The count is passed on as 32 bits, so a longer block goes in as parts of at most
      // 4294967295 bytes.
      const auto part = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
      m_hash->ProcessBytes(bytes, part);
      bytes += part;
      size -= part;
    }
  }
  void number(std::uint64_t value) {
    std::uint8_t bytes[8];
    // Lowest byte first whatever the host's byte order: 258 gives 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    m_hash->ProcessBytes(bytes, sizeof bytes);
  }
  std::uint64_t value() {
    KvHashValueType out;
    m_hash->Finalize();
    m_hash->GetValue(out);
    std::uint64_t v = 0;
    for (std::uint8_t b : out.bytes) v = (v << 8) | b;
    return v;
  }

 private:
  std::shared_ptr<IKvHash> m_hash;
};

}  // namespace

std::string clipIdentity(const DataManager::Metadata& metadata, velm::Format format) {
  // After a quick read one record stands against, say, 240 frames: such partial metadata gets no
  // identity, and the callers take the empty text as unreadable.
  if (metadata.rtMeta.count != metadata.frameCount || (metadata.rtMeta.count > 0 && !metadata.rtMeta.frames)) {
    return {};
  }
  Digest digest;
  digest.block(metadata.nrtXml.data, metadata.nrtXml.size);
  digest.block(metadata.nrtBinary.data, metadata.nrtBinary.size);
  digest.number(metadata.rtMeta.count);
  for (std::uint32_t i = 0; i < metadata.rtMeta.count; ++i) {
    digest.block(metadata.rtMeta.frames[i].data, metadata.rtMeta.frames[i].size);
  }
  char text[128];
  std::snprintf(text, sizeof text, "clip-identity 1; format %s; frames %" PRIu64 "; metadata xxh64 %016" PRIx64,
                format == velm::kFormatMxf ? "mxf" : "other", metadata.frameCount, digest.value());
  return text;
}

std::string readClipIdentity(const std::string& clipPath) {
  DataManager data;
  if (KvFailed(data.read(clipPath, false))) return {};
  return clipIdentity(data.getMetadata(), DataManager::getFormat(clipPath));
}

bool ClipFileState::operator==(const ClipFileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

ClipFileState clipFileState(const std::string& clipPath) {
  ClipFileState state;
  struct stat info {};
  // A failed stat gives the default state.
  if (::stat(clipPath.c_str(), &info) != 0) return state;
  state.device = static_cast<std::uint64_t>(info.st_dev);
  state.inode = static_cast<std::uint64_t>(info.st_ino);
  state.size = static_cast<std::int64_t>(info.st_size);
  state.modified = info.st_mtim;
  // The change time moves even when a program sets the modification time back.
  state.changed = info.st_ctim;
  return state;
}

}  // namespace tamsa_ofx
