// The per-instance block the effect registers with the host for its GPU filter instances (two frame
// durations and the clip path), and the process-wide manager that owns these blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

class AdobeParamSettingHandler;

// The layout the host keeps and a GPU filter instance reads: 784 bytes, no padding.
struct OpaqueDataBase {
  std::int64_t mediaFrameDuration = 1;       // ticks per frame
  std::int64_t nativeClipFrameDuration = 1;  // ticks per frame
  char clipPath[768] = {};                   // UTF-8, zero-terminated
};
static_assert(sizeof(OpaqueDataBase) == 784);
static_assert(offsetof(OpaqueDataBase, mediaFrameDuration) == 0);
static_assert(offsetof(OpaqueDataBase, nativeClipFrameDuration) == 8);
static_assert(offsetof(OpaqueDataBase, clipPath) == 16);

// Owns one block per filter instance id; a block's address stays valid while its entry exists
// (the host keeps that address). Every call into the host's suite runs under the manager's mutex.
class OpaqueDataManager {
 public:
  // Takes the host's opaque-data suite, which may be missing (then no block is ever registered).
  OpaqueDataManager(const FxOpaqueDataSuite* suite);
  // Frees the blocks without calling the host (which may be gone at process exit).
  ~OpaqueDataManager();
  OpaqueDataManager(const OpaqueDataManager&) = delete;
  OpaqueDataManager& operator=(const OpaqueDataManager&) = delete;

  // The block the host holds for the instance, or null.
  OpaqueDataBase* acquire(std::uint32_t instanceId);
  // The manager's block for the instance, registered with the host, or null (no entry is left).
  OpaqueDataBase* registerData(std::uint32_t instanceId);
  void release(std::uint32_t instanceId);
  // Releases every block with the host, in ascending id order.
  void releaseAll();
  std::size_t size() const;

 private:
  const FxOpaqueDataSuite* m_suite;
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, OpaqueDataBase> m_blocks;
};

// Fills the two frame durations (1 where the host cannot report one). A missing utility suite sets
// the host's error message and throws 13.
void copyFrameRate(const FxInData* in_data, FxOutData* out_data, OpaqueDataBase& block);

namespace velm {

extern std::unique_ptr<OpaqueDataManager> g_opaqueDataManager;

// Global set-up: a new manager over the host's suite (any earlier one is released and replaced).
void createOpaqueDataManager(const FxInData* in_data);
// Global set-down: every block is released with the host and the manager destroyed.
void destroyOpaqueDataManager();

// Fills the instance's block (the host's, else a newly registered one) with the frame durations and
// the clip path. False with no handler, an empty clip path, a path the block cannot hold, or no block.
bool sendOpaqueData(const FxInData* in_data, FxOutData* out_data, std::int32_t instanceId,
                    const std::shared_ptr<AdobeParamSettingHandler>& handler);

}  // namespace velm

}  // namespace zenoth::framework::adobe
