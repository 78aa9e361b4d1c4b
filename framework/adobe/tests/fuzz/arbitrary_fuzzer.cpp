// Fuzz target: a saved hidden-string value (as a project holds it) read back through the
// arbitrary-data requests the host makes: unflatten, flat size, flatten, copy and compare.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/adobe/AdobeArbitrary.h"
#include "vop/host/FxSuites.h"

namespace {

// Stands in for the host: each handle is a heap block, served through a callback table and a
// handle suite sharing the same functions. One input is unflattened into a value, which is then
// measured, flattened, copied and compared with its copy. Broken expectations abort, so the fuzzer
// records the input.
struct Block {
  std::vector<std::uint8_t> bytes;
};

// The vector constructor zero-fills the block; whoever holds the handle must pass it to
// disposeHandle.
FxHandle newHandle(std::uint64_t size) {
  return reinterpret_cast<FxHandle>(new Block{std::vector<std::uint8_t>(size)});
}
void* lockHandle(FxHandle h) { return reinterpret_cast<Block*>(h)->bytes.data(); }
void unlockHandle(FxHandle) {}
void disposeHandle(FxHandle h) { delete reinterpret_cast<Block*>(h); }
std::uint64_t handleSize(FxHandle h) { return reinterpret_cast<Block*>(h)->bytes.size(); }
FxErr resizeHandle(std::uint64_t size, FxHandle* h) {
  // The handle stays the same, but growth can move the bytes, so a pointer locked earlier must be
  // fetched again.
  reinterpret_cast<Block*>(*h)->bytes.resize(size);
  return FX_ERR_NONE;
}

const FxHandleSuite kHandles = {newHandle, disposeHandle, lockHandle, unlockHandle, handleSize, resizeHandle};
FxErr acquire(const char* name, std::int32_t, const void** suite) {
  if (std::strcmp(name, FX_HANDLE_SUITE) != 0) return FX_ERR_MISSING_SUITE;
  *suite = &kHandles;
  return FX_ERR_NONE;
}
FxErr release(const char*, std::int32_t) { return FX_ERR_NONE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zenoth::framework::adobe;
  // Slots are filled by position, and dispose comes fourth here but second in kHandles.
  static const FxUtilCallbacks utils = {newHandle,  lockHandle,   unlockHandle, disposeHandle,
                                        handleSize, resizeHandle, nullptr};
  static const FxBasicSuite basic = {acquire, release};
  FxInData in{};
  in.utils = &utils;
  in.basic = &basic;
  FxOutData out{};
  FxArbitraryExtra r{};
  r.refcon = kSecretStringRefcon;

  FxHandle value = nullptr;
  r.which_function = FX_ARB_UNFLATTEN;
  r.u.unflatten_func = {static_cast<std::uint32_t>(size), data, &value};
  HandleArbitrary(&in, &out, nullptr, nullptr, &r);
  // The returned error is ignored; a handle still null means there is no value to test.
  if (value == nullptr) return 0;

  std::uint32_t flatSize = 0;
  r.which_function = FX_ARB_FLAT_SIZE;
  r.u.flat_size_func = {value, &flatSize};
  HandleArbitrary(&in, &out, nullptr, nullptr, &r);
  // The 4-byte length word is the minimum, the whole 4096-byte block the maximum.
  if (flatSize < 4 || flatSize > kSecretStringBlockSize) std::abort();

  // Sized exactly as reported, so a longer write overruns the allocation.
  std::vector<std::uint8_t> flat(flatSize);
  r.which_function = FX_ARB_FLATTEN;
  r.u.flatten_func = {value, flatSize, flat.data()};
  HandleArbitrary(&in, &out, nullptr, nullptr, &r);

  FxHandle copy = nullptr;
  r.which_function = FX_ARB_COPY;
  r.u.copy_func = {value, &copy};
  HandleArbitrary(&in, &out, nullptr, nullptr, &r);

  std::int32_t order = -1;
  r.which_function = FX_ARB_COMPARE;
  r.u.compare_func = {value, copy, &order};
  HandleArbitrary(&in, &out, nullptr, nullptr, &r);
  if (order != FX_ARB_COMPARE_EQUAL) std::abort();

  disposeHandle(value);
  if (copy != nullptr) disposeHandle(copy);
  return 0;
}
