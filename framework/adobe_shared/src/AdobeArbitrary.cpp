/*
 * Stores a hidden string parameter as a handle to a fixed-size block, a four-byte length word
 * followed by the string's bytes, and answers the host's requests on it. HandleArbitrary switches
 * on the requested function and uses the refcon to tell this string type from other arbitrary
 * parameters. New values and copies start as a zeroed block from CreateDefaultStringArb, which
 * reads as the empty string. The length of an existing handle is read through storedLength, so a
 * stored word cannot send a read past the record.
 */
#include "framework/adobe/AdobeArbitrary.h"

#include <algorithm>
#include <cstring>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"

namespace zenoth::framework::adobe {

namespace {

// The length word of a value, never more than the bytes the record holds after the word: the
// handle's size, at most one block (a value read from a project may claim more).
std::uint32_t storedLength(const void* block, std::uint64_t handleBytes) {
  // For a 100-byte handle no larger than a block, a length word of 500 gives 96: the 100 bytes
  // less the 4 of the word itself. A null block, or one too small to hold the word, counts as an
  // empty string.
  const std::uint64_t recordBytes = std::min<std::uint64_t>(handleBytes, kSecretStringBlockSize);
  if (block == nullptr || recordBytes < 4) return 0;
  std::uint32_t length = 0;
  std::memcpy(&length, block, 4);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, recordBytes - 4));
}

// Locks a handle through the host's utility callbacks for the length of a scope.
class LockedHandle {
 public:
  // A null table, handle or callback leaves m_data null, so users of this class must test data()
  // before reading. Without get_handle_size the size stays 0 and length() reports 0.
  LockedHandle(const FxUtilCallbacks* utils, FxHandle handle) : m_utils(utils), m_handle(handle) {
    if (utils != nullptr && handle != nullptr && utils->lock_handle != nullptr) {
      m_data = static_cast<std::uint8_t*>(utils->lock_handle(handle));
      if (m_data != nullptr && utils->get_handle_size != nullptr) m_size = utils->get_handle_size(handle);
    }
  }
  // Unlocks only after a lock that succeeded. A non-null m_data also proves that m_utils is not
  // null.
  ~LockedHandle() {
    if (m_data != nullptr && m_utils->unlock_handle != nullptr) m_utils->unlock_handle(m_handle);
  }
  // A copy would unlock the same handle a second time.
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;

  std::uint8_t* data() const { return m_data; }
  std::uint32_t length() const { return storedLength(m_data, m_size); }

 private:
  const FxUtilCallbacks* m_utils;
  FxHandle m_handle;
  std::uint8_t* m_data = nullptr;
  std::uint64_t m_size = 0;
};

}  // namespace

// On success the caller owns the new handle. On failure result is left untouched, because it is
// written only once the block is locked and cleared.
FxErr CreateDefaultStringArb(const FxInData* in_data, FxOutData*, FxHandle* result) {
  OptionalSuite<FxHandleSuite> handles(in_data, FX_HANDLE_SUITE, FX_HANDLE_SUITE_VERSION);
  if (!handles) return FX_ERR_BAD_CALLBACK_PARAM;
  if (result == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  FxHandle handle = handles->new_handle(kSecretStringBlockSize);
  if (handle == nullptr) return FX_ERR_OUT_OF_MEMORY;
  void* block = handles->lock_handle(handle);
  if (block == nullptr) {
    // Nobody else has seen the handle yet, so it has to be freed here.
    handles->dispose_handle(handle);
    return FX_ERR_OUT_OF_MEMORY;
  }
  std::memset(block, 0, kSecretStringBlockSize);
  *result = handle;
  handles->unlock_handle(handle);
  return FX_ERR_NONE;
}

// Copies into a destination that already exists. A null source or destination is a successful
// no-op, which is why a copy request with a null source ends up with the empty default value.
FxErr StringArbCopy(const FxInData* in_data, FxOutData*, FxHandle source, FxHandle destination) {
  OptionalSuite<FxHandleSuite> handles(in_data, FX_HANDLE_SUITE, FX_HANDLE_SUITE_VERSION);
  if (!handles) return FX_ERR_BAD_CALLBACK_PARAM;
  if (source == nullptr || destination == nullptr) return FX_ERR_NONE;
  auto* src = static_cast<std::uint8_t*>(handles->lock_handle(source));
  if (src == nullptr) return FX_ERR_OUT_OF_MEMORY;
  auto* dst = static_cast<std::uint8_t*>(handles->lock_handle(destination));
  if (dst == nullptr) {
    handles->unlock_handle(source);
    return FX_ERR_OUT_OF_MEMORY;
  }
  const std::uint64_t room = handles->get_size(destination);
  // The length is cut to what the destination can hold, and the cut length is the one written.
  // With 50 source bytes and a 24-byte destination, room - 4 is 20, so the word says 20 and 20
  // bytes follow.
  const std::uint32_t length = std::min<std::uint32_t>(
      storedLength(src, handles->get_size(source)),
      room >= 4 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(room - 4, UINT32_MAX)) : 0);
  if (room >= 4) {
    std::memcpy(dst, &length, 4);
    std::memcpy(dst + 4, src + 4, length);
  }
  handles->unlock_handle(destination);
  handles->unlock_handle(source);
  return FX_ERR_NONE;
}

FxErr HandleArbitrary(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*, FxArbitraryExtra* request) {
  if (request == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  const bool ours = request->refcon == kSecretStringRefcon;
  const FxUtilCallbacks* utils = in_data->utils;
  switch (request->which_function) {
    case FX_ARB_NEW:
      if (!ours) return FX_ERR_INTERNAL;
      return CreateDefaultStringArb(in_data, out_data, request->u.new_func.arbP);

    case FX_ARB_DISPOSE:
      if (!ours) return FX_ERR_INTERNAL;
      if (utils != nullptr && utils->dispose_handle != nullptr && request->u.dispose_func.arb != nullptr) {
        utils->dispose_handle(request->u.dispose_func.arb);
      }
      return FX_ERR_NONE;

    case FX_ARB_COPY: {
      if (!ours) return FX_ERR_NONE;
      if (request->u.copy_func.dstP == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
      // The target starts as a fresh zeroed block, so the bytes behind the copied string stay
      // zero.
      if (FxErr err = CreateDefaultStringArb(in_data, out_data, request->u.copy_func.dstP)) return err;
      return StringArbCopy(in_data, out_data, request->u.copy_func.src, *request->u.copy_func.dstP);
    }

    case FX_ARB_FLAT_SIZE: {
      if (!ours) return FX_ERR_NONE;
      LockedHandle value(utils, request->u.flat_size_func.arb);
      if (value.data() == nullptr) return FX_ERR_OUT_OF_MEMORY;
      // Only the word and the used bytes are saved, not the whole block: a 10-byte string reports
      // 14.
      if (request->u.flat_size_func.flat_sizeP != nullptr) *request->u.flat_size_func.flat_sizeP = value.length() + 4;
      return FX_ERR_NONE;
    }

    case FX_ARB_FLATTEN: {
      if (!ours) return FX_ERR_NONE;
      LockedHandle value(utils, request->u.flatten_func.arb);
      if (value.data() == nullptr) return FX_ERR_OUT_OF_MEMORY;
      if (request->u.flatten_func.flat_data == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
      const std::uint32_t length = value.length();
      // The sum cannot wrap, as length is below the block size. The full length is written even if
      // the buffer cuts the text: 10 bytes into a buffer of 8 store the word 10 and 4 bytes, which
      // FX_ARB_UNFLATTEN turns into an empty value because 10 exceeds 8 - 4.
      const std::uint32_t bytes = std::min(length + 4, request->u.flatten_func.buf_size);
      std::memcpy(request->u.flatten_func.flat_data, &length, std::min<std::uint32_t>(bytes, 4));
      if (bytes > 4)
        std::memcpy(static_cast<std::uint8_t*>(request->u.flatten_func.flat_data) + 4, value.data() + 4, bytes - 4);
      return FX_ERR_NONE;
    }

    case FX_ARB_UNFLATTEN: {
      if (!ours) return FX_ERR_NONE;
      const std::uint32_t flatSize = request->u.unflatten_func.buf_size;
      // This bound keeps the later copy inside the new block: 4 + length is at most flatSize,
      // which is at most the block size.
      if (flatSize > kSecretStringBlockSize) return FX_ERR_NONE;
      if (request->u.unflatten_func.arbP == nullptr ||
          (flatSize > 0 && request->u.unflatten_func.flat_data == nullptr)) {
        return FX_ERR_BAD_CALLBACK_PARAM;
      }
      if (utils == nullptr || utils->new_handle == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
      FxHandle handle = utils->new_handle(kSecretStringBlockSize);
      if (handle == nullptr) return FX_ERR_OUT_OF_MEMORY;
      {
        // The inner scope unlocks the block before the handle goes to the host. After a failed
        // lock the destructor does nothing, so the handle may be disposed of while this object
        // still exists.
        LockedHandle block(utils, handle);
        if (block.data() == nullptr) {
          utils->dispose_handle(handle);
          return FX_ERR_OUT_OF_MEMORY;
        }
        std::memset(block.data(), 0, kSecretStringBlockSize);
        // A saved form whose length word claims more bytes than it carries becomes an empty value.
        std::uint32_t length = 0;
        if (flatSize >= 4) std::memcpy(&length, request->u.unflatten_func.flat_data, 4);
        if (flatSize >= 4 && length <= flatSize - 4) {
          std::memcpy(block.data(), request->u.unflatten_func.flat_data, 4 + static_cast<std::size_t>(length));
        }
      }
      *request->u.unflatten_func.arbP = handle;
      return FX_ERR_NONE;
    }

    case FX_ARB_INTERPOLATE: return ours ? FX_ERR_UNSUPPORTED : FX_ERR_NONE;

    case FX_ARB_COMPARE: {
      if (!ours) return FX_ERR_NONE;
      LockedHandle a(utils, request->u.compare_func.a);
      LockedHandle b(utils, request->u.compare_func.b);
      if (a.data() == nullptr || b.data() == nullptr) return FX_ERR_OUT_OF_MEMORY;
      const std::uint32_t la = a.length(), lb = b.length();
      // Orders by unsigned bytes over the common length, then puts the shorter string first: "abc"
      // and "abcd" match over 3 bytes, so "abc" is less.
      const int order = std::memcmp(a.data() + 4, b.data() + 4, std::min(la, lb));
      std::int32_t result = FX_ARB_COMPARE_EQUAL;
      if (order < 0)
        result = FX_ARB_COMPARE_LESS;
      else if (order > 0)
        result = FX_ARB_COMPARE_MORE;
      else if (la < lb)
        result = FX_ARB_COMPARE_LESS;
      else if (la > lb)
        result = FX_ARB_COMPARE_MORE;
      if (request->u.compare_func.compareP != nullptr) *request->u.compare_func.compareP = result;
      return FX_ERR_NONE;
    }

    case FX_ARB_PRINT_SIZE:
    case FX_ARB_PRINT:
    case FX_ARB_SCAN: return FX_ERR_UNSUPPORTED;

    default: return FX_ERR_NONE;
  }
}

}  // namespace zenoth::framework::adobe
