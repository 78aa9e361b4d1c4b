// Acquires a host suite for the length of a scope.
#pragma once

#include <cstdio>

#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

inline constexpr char kSuiteMissingMessage[] = "Not able to acquire AEFX Suite.";

// Tells the host that the command failed for a missing suite, and throws code as a host error.
[[noreturn]] inline void failMissingSuite(FxOutData* out_data, FxErr code = FX_ERR_MISSING_SUITE) {
  if (out_data != nullptr) {
    out_data->out_flags |= FX_OUT_FLAG_DISPLAY_ERROR_MESSAGE;
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", kSuiteMissingMessage);
  }
  throw FxErr{code};
}

// Acquires a suite that stays with an object for its life (release it with releaseSuite); a
// missing one ends the command with the host error 13.
template <class Suite>
const Suite* acquireSuite(const FxInData* in_data, FxOutData* out_data, const char* name, std::int32_t version) {
  const void* suite = nullptr;
  if (in_data == nullptr || in_data->basic == nullptr || in_data->basic->acquire_suite == nullptr ||
      in_data->basic->acquire_suite(name, version, &suite) != FX_ERR_NONE || suite == nullptr) {
    failMissingSuite(out_data);
  }
  return static_cast<const Suite*>(suite);
}

inline void releaseSuite(const FxInData* in_data, const char* name, std::int32_t version) {
  if (in_data != nullptr && in_data->basic != nullptr && in_data->basic->release_suite != nullptr) {
    in_data->basic->release_suite(name, version);
  }
}

// A suite that may be missing: check get().
template <class Suite>
class OptionalSuite {
 public:
  OptionalSuite(const FxInData* in_data, const char* name, std::int32_t version)
      : m_basic(in_data != nullptr ? in_data->basic : nullptr), m_name(name), m_version(version) {
    const void* suite = nullptr;
    if (m_basic != nullptr && m_basic->acquire_suite != nullptr &&
        m_basic->acquire_suite(name, version, &suite) == FX_ERR_NONE && suite != nullptr) {
      m_suite = static_cast<const Suite*>(suite);
    }
  }
  ~OptionalSuite() {
    if (m_suite != nullptr && m_basic->release_suite != nullptr) m_basic->release_suite(m_name, m_version);
  }
  OptionalSuite(const OptionalSuite&) = delete;
  OptionalSuite& operator=(const OptionalSuite&) = delete;

  const Suite* get() const { return m_suite; }
  const Suite* operator->() const { return m_suite; }
  explicit operator bool() const { return m_suite != nullptr; }

 private:
  const FxBasicSuite* m_basic;
  const char* m_name;
  std::int32_t m_version;
  const Suite* m_suite = nullptr;
};

// A suite the command cannot do without: a missing one ends the command with the host error code.
template <class Suite>
class SuiteScoper : public OptionalSuite<Suite> {
 public:
  SuiteScoper(const FxInData* in_data, FxOutData* out_data, const char* name, std::int32_t version,
              FxErr code = FX_ERR_MISSING_SUITE)
      : OptionalSuite<Suite>(in_data, name, version) {
    if (!*this) failMissingSuite(out_data, code);
  }
};

}  // namespace zenoth::framework::adobe
