// Incremental hash calculators (MD5, SHA-1, CRC-32C, XXH64) behind IKvHash.
//
// Calculators come from createHashCalculator, already initialised. Results follow the library's
// codes: 0 success, 1 for a calculator that is already finalised (or not yet, for the queries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kv/KvResult.h"
#include "kv/KvString.h"

struct evp_md_ctx_st;
struct XXH64_state_s;

enum KvHashType : std::int32_t {
  KV_HASH_MD5 = 1,
  KV_HASH_SHA1 = 2,
  KV_HASH_CRC32C = 3,
  KV_HASH_XXH64 = 4,
};

// A calculator's result: the digest bytes, the byte count they cover and the kind.
struct KvHashValueType {
  std::vector<std::uint8_t> bytes;  // MD5 16, SHA-1 20, CRC-32C 4, XXH64 8 bytes
  std::uint64_t processedBytes = 0;
  KvHashType type = KV_HASH_MD5;

  // Upper-case hexadecimal, empty for more than 127 bytes.
  _KvString<wchar_t> toHex() const;
  // Base64 with padding, without line breaks; empty when longer than 256 characters.
  _KvString<wchar_t> toBase64() const;
};

class IKvHash {
 public:
  virtual KvResult Initialize() = 0;
  virtual KvResult Finalize() = 0;
  virtual KvResult ProcessBytes(const void* data, std::uint32_t length) = 0;
  virtual KvResult GetValue(KvHashValueType& out) = 0;
  virtual KvHashType GetHashType(KvHashType& out) = 0;
  virtual KvResult GetProcessedBytes(std::uint64_t& out) = 0;

 protected:
  // Owned only through the shared pointer of createHashCalculator, which destroys the concrete class.
  ~IKvHash() = default;
};

// 2 SHA-1, 3 CRC-32C, 4 XXH64 (seed 0); any other value MD5.
std::shared_ptr<IKvHash> createHashCalculator(KvHashType type);

// MD5 and SHA-1 run through libcrypto's digests.
class KvHashMd5 final : public IKvHash {
 public:
  KvHashMd5();
  ~KvHashMd5();
  KvHashMd5(const KvHashMd5&) = delete;
  KvHashMd5& operator=(const KvHashMd5&) = delete;

  KvResult Initialize() override;
  KvResult Finalize() override;
  KvResult ProcessBytes(const void* data, std::uint32_t length) override;
  KvResult GetValue(KvHashValueType& out) override;
  KvHashType GetHashType(KvHashType& out) override;
  KvResult GetProcessedBytes(std::uint64_t& out) override;

 private:
  KvHashValueType m_value;
  evp_md_ctx_st* m_ctx = nullptr;
  std::uint64_t m_count = 0;
  bool m_finalized = false;
  bool m_broken = false;  // the digest could not be set up
};

class KvHashSha1 final : public IKvHash {
 public:
  KvHashSha1();
  ~KvHashSha1();
  KvHashSha1(const KvHashSha1&) = delete;
  KvHashSha1& operator=(const KvHashSha1&) = delete;

  KvResult Initialize() override;
  KvResult Finalize() override;
  // Throws std::runtime_error("sha1 too many bytes") once 2^64 bits have been hashed.
  KvResult ProcessBytes(const void* data, std::uint32_t length) override;
  KvResult GetValue(KvHashValueType& out) override;
  KvHashType GetHashType(KvHashType& out) override;
  KvResult GetProcessedBytes(std::uint64_t& out) override;

 private:
  KvHashValueType m_value;
  evp_md_ctx_st* m_ctx = nullptr;
  std::uint64_t m_count = 0;
  bool m_finalized = false;
  bool m_broken = false;
};

// CRC-32C (Castagnoli); the processor's CRC32 instruction when it has SSE4.2, else a table method.
class KvHashCrc32 final : public IKvHash {
 public:
  KvHashCrc32();

  KvResult Initialize() override;
  KvResult Finalize() override;
  KvResult ProcessBytes(const void* data, std::uint32_t length) override;
  KvResult GetValue(KvHashValueType& out) override;
  KvHashType GetHashType(KvHashType& out) override;
  KvResult GetProcessedBytes(std::uint64_t& out) override;

 private:
  KvHashValueType m_value;
  std::uint32_t m_crc = 0;  // finished (complemented) form
  bool m_hasSse42 = false;
  std::uint64_t m_count = 0;
  bool m_finalized = false;
};

class KvHashXxHash64 final : public IKvHash {
 public:
  KvHashXxHash64();
  ~KvHashXxHash64();
  KvHashXxHash64(const KvHashXxHash64&) = delete;
  KvHashXxHash64& operator=(const KvHashXxHash64&) = delete;

  KvResult Initialize() override;
  KvResult Finalize() override;
  // Also refuses (1) a null data pointer, whatever the length.
  KvResult ProcessBytes(const void* data, std::uint32_t length) override;
  KvResult GetValue(KvHashValueType& out) override;
  KvHashType GetHashType(KvHashType& out) override;
  KvResult GetProcessedBytes(std::uint64_t& out) override;

 private:
  KvHashValueType m_value;
  XXH64_state_s* m_state = nullptr;
  std::uint64_t m_seed = 0;
  std::uint64_t m_count = 0;
  bool m_finalized = false;
};

// CRC-32C building blocks. Values are in finished (complemented) form: start from 0 and chain.
bool KvCrc32cHasHardware() noexcept;
std::uint32_t KvCrc32cUpdateTable(std::uint32_t crc, const void* data, std::size_t length) noexcept;
// Only when KvCrc32cHasHardware() answers true.
std::uint32_t KvCrc32cUpdateHardware(std::uint32_t crc, const void* data, std::size_t length) noexcept;
