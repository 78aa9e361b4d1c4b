// MD5 and SHA-1 over libcrypto, XXH64 over libxxhash, the calculator factory and the value record.
#include "kv/KvCommon.h"
#include "kv/KvHash.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "kv/KvEncode.h"

namespace {

// These lengths size the value buffer at Initialize, and evpFinalize refuses a digest of any other
// length.
constexpr std::size_t kMd5Length = 16;
constexpr std::size_t kSha1Length = 20;
constexpr std::size_t kXxh64Length = 8;
// SHA-1 counts its input in a 64-bit number of bits.
constexpr std::uint64_t kSha1MaxBytes = std::uint64_t{1} << 61;

// Each digest implementation is looked up once per process; an unavailable one stays null.
const EVP_MD* md5Digest() noexcept {
  // A failed fetch is remembered too and not tried again; evpInitialize turns the null into
  // KV_E_FAIL.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

const EVP_MD* sha1Digest() noexcept {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}

EVP_MD_CTX* newDigestContext() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Throwing here means that a constructed calculator always has a context, so the other methods
  // need no null test.
  if (ctx == nullptr) throw std::bad_alloc();
  return ctx;
}

void resetValue(KvHashValueType& value, KvHashType type, std::size_t length) {
  value.bytes.assign(length, 0);
  value.processedBytes = 0;
  value.type = type;
}

// Before Finalize the caller receives the zero bytes set by resetValue, and KV_S_FALSE tells that
// they are not yet a digest.
KvResult copyValue(const KvHashValueType& value, KvHashValueType& out, bool finalized) {
  out.type = value.type;
  if (&out != &value) out.bytes = value.bytes;
  out.processedBytes = value.processedBytes;
  return finalized ? KV_OK : KV_S_FALSE;
}

KvResult reportCount(std::uint64_t count, std::uint64_t& out, bool finalized) {
  out = count;
  return finalized ? KV_OK : KV_S_FALSE;
}

// Shared steps of the two libcrypto calculators.
KvResult evpInitialize(EVP_MD_CTX* ctx, const EVP_MD* md, bool& broken) {
  // A null digest is caught before libcrypto sees it. The constructors drop the returned result,
  // so broken carries the failure on to later calls until a new Initialize succeeds.
  broken = md == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1;
  return broken ? KV_E_FAIL : KV_OK;
}

KvResult evpProcess(EVP_MD_CTX* ctx, const void* data, std::uint32_t length, bool finalized, bool broken,
                    std::uint64_t& count) {
  // The order of the tests decides the answer: after Finalize any data is ignored with KV_S_FALSE,
  // and a null pointer with length 0 is fine even on a broken calculator. The count grows only
  // once the bytes have been hashed.
  if (finalized) return KV_S_FALSE;
  if (data == nullptr) return length == 0 ? KV_OK : KV_E_INVALIDARG;
  if (broken) return KV_E_FAIL;
  if (length != 0 && EVP_DigestUpdate(ctx, data, length) != 1) return KV_E_FAIL;
  count += length;
  return KV_OK;
}

KvResult evpFinalize(EVP_MD_CTX* ctx, KvHashValueType& value, std::uint64_t count, bool& finalized, bool broken) {
  if (finalized) return KV_S_FALSE;
  if (broken) return KV_E_FAIL;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test protects the copy below, as value.bytes must have exactly the digest's size.
  // On failure finalized stays false and the value keeps its zeros.
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != value.bytes.size()) return KV_E_FAIL;
  std::memcpy(value.bytes.data(), digest, length);
  value.processedBytes = count;
  finalized = true;
  return KV_OK;
}

}  // namespace

// ---- value record -------------------------------------------------------------------------------

_KvString<wchar_t> KvHashValueType::toHex() const {
  wchar_t buffer[256];
  std::uint32_t capacity = 256;
  // 127 bytes make 254 digits, which leaves room for a terminator in 256 characters. After the
  // call, capacity is used as the length of the text.
  if (bytes.size() > 127 ||
      KvFailed(KvHexEncode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), buffer, &capacity))) {
    return {};
  }
  return _KvString<wchar_t>(buffer, capacity);
}

_KvString<wchar_t> KvHashValueType::toBase64() const {
  wchar_t buffer[256];
  std::uint32_t capacity = 256;
  // 192 bytes make 192 / 3 * 4 = 256 characters, the size of the buffer; line breaks would need
  // more, so they are switched off.
  if (bytes.size() > 192 || KvFailed(KvBase64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), buffer,
                                                    &capacity, KV_BASE64_NO_LINE_BREAKS))) {
    return {};
  }
  return _KvString<wchar_t>(buffer, capacity);
}

// ---- factory ------------------------------------------------------------------------------------

std::shared_ptr<IKvHash> createHashCalculator(KvHashType type) {
  switch (type) {
    case KV_HASH_SHA1: return std::make_shared<KvHashSha1>();
    case KV_HASH_CRC32C: return std::make_shared<KvHashCrc32>();
    case KV_HASH_XXH64: return std::make_shared<KvHashXxHash64>();
    // Any type not named above gets MD5, so the factory does not return null for an unknown value.
    default: return std::make_shared<KvHashMd5>();
  }
}

// ---- MD5 ----------------------------------------------------------------------------------------

KvHashMd5::KvHashMd5() : m_ctx(newDigestContext()) { Initialize(); }

KvHashMd5::~KvHashMd5() { EVP_MD_CTX_free(m_ctx); }

// Run by the constructor, and can be called again to reuse the object for a new hash. KvHashSha1
// follows the same pattern through the same helpers.
KvResult KvHashMd5::Initialize() {
  resetValue(m_value, KV_HASH_MD5, kMd5Length);
  m_count = 0;
  m_finalized = false;
  return evpInitialize(m_ctx, md5Digest(), m_broken);
}

KvResult KvHashMd5::Finalize() { return evpFinalize(m_ctx, m_value, m_count, m_finalized, m_broken); }

KvResult KvHashMd5::ProcessBytes(const void* data, std::uint32_t length) {
  return evpProcess(m_ctx, data, length, m_finalized, m_broken, m_count);
}

KvResult KvHashMd5::GetValue(KvHashValueType& out) { return copyValue(m_value, out, m_finalized); }

KvHashType KvHashMd5::GetHashType(KvHashType& out) { return out = KV_HASH_MD5; }

KvResult KvHashMd5::GetProcessedBytes(std::uint64_t& out) { return reportCount(m_count, out, m_finalized); }

// ---- SHA-1 --------------------------------------------------------------------------------------

KvHashSha1::KvHashSha1() : m_ctx(newDigestContext()) { Initialize(); }

KvHashSha1::~KvHashSha1() { EVP_MD_CTX_free(m_ctx); }

KvResult KvHashSha1::Initialize() {
  resetValue(m_value, KV_HASH_SHA1, kSha1Length);
  m_count = 0;
  m_finalized = false;
  return evpInitialize(m_ctx, sha1Digest(), m_broken);
}

KvResult KvHashSha1::Finalize() { return evpFinalize(m_ctx, m_value, m_count, m_finalized, m_broken); }

KvResult KvHashSha1::ProcessBytes(const void* data, std::uint32_t length) {
  // The subtraction avoids overflow, which m_count + length could risk near the limit. At most
  // 2^61 - 1 bytes are allowed: with 2^61 - 11 counted, 10 more pass and 11 throw. The test comes
  // before hashing, so the state is unchanged when it throws; null or late data is left for
  // evpProcess to answer.
  if (!m_finalized && data != nullptr && length > kSha1MaxBytes - 1 - m_count) {
    throw std::runtime_error("sha1 too many bytes");
  }
  return evpProcess(m_ctx, data, length, m_finalized, m_broken, m_count);
}

KvResult KvHashSha1::GetValue(KvHashValueType& out) { return copyValue(m_value, out, m_finalized); }

KvHashType KvHashSha1::GetHashType(KvHashType& out) { return out = KV_HASH_SHA1; }

KvResult KvHashSha1::GetProcessedBytes(std::uint64_t& out) { return reportCount(m_count, out, m_finalized); }

// ---- XXH64 --------------------------------------------------------------------------------------

KvHashXxHash64::KvHashXxHash64() : m_state(XXH64_createState()) {
  if (m_state == nullptr) throw std::bad_alloc();
  Initialize();
}

KvHashXxHash64::~KvHashXxHash64() { XXH64_freeState(m_state); }

KvResult KvHashXxHash64::Initialize() {
  resetValue(m_value, KV_HASH_XXH64, kXxh64Length);
  m_count = 0;
  m_finalized = false;
  // Every restart uses the same m_seed, so equal input gives an equal hash from this object.
  XXH64_reset(m_state, m_seed);
  return KV_OK;
}

KvResult KvHashXxHash64::Finalize() {
  if (m_finalized) return KV_S_FALSE;
  XXH64_canonical_t canonical;
  // The canonical form is big-endian, so the stored bytes are the same on all hosts:
  // 0x0123456789ABCDEF begins with the byte 0x01.
  XXH64_canonicalFromHash(&canonical, XXH64_digest(m_state));
  std::memcpy(m_value.bytes.data(), canonical.digest, kXxh64Length);
  m_value.processedBytes = m_count;
  m_finalized = true;
  return KV_OK;
}

KvResult KvHashXxHash64::ProcessBytes(const void* data, std::uint32_t length) {
  // A null pointer gives KV_S_FALSE whatever the length, where the libcrypto calculators return
  // KV_E_INVALIDARG for a null pointer with a non-zero length.
  if (m_finalized || data == nullptr) return KV_S_FALSE;
  XXH64_update(m_state, data, length);
  m_count += length;
  return KV_OK;
}

KvResult KvHashXxHash64::GetValue(KvHashValueType& out) { return copyValue(m_value, out, m_finalized); }

KvHashType KvHashXxHash64::GetHashType(KvHashType& out) { return out = KV_HASH_XXH64; }

// Gives the running count even before Finalize; KV_S_FALSE then says that it may still grow.
KvResult KvHashXxHash64::GetProcessedBytes(std::uint64_t& out) { return reportCount(m_count, out, m_finalized); }
