// Exceptions of the clip metadata library and the KLV error identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

class KLVErrorHandler;

namespace util {

// A broken precondition of the library or of its caller, never a fault in the data.
// Its text is "assertion failure: " followed by the condition that should have held.
class assertion_failure : public std::runtime_error {
 public:
  explicit assertion_failure(const std::string& condition);
};

// Throws assertion_failure(condition); out of line, so that the checks stay small where they are.
[[noreturn, gnu::cold, gnu::noinline]] void failRequirement(const char* condition);

// Throws assertion_failure(condition) when ok is false.
inline void require(bool ok, const char* condition) {
  if (!ok) [[unlikely]] {
    failRequirement(condition);
  }
}

}  // namespace util

namespace klvutil {

using error_id = std::array<std::uint8_t, 16>;

// Fault identifiers carried by parse_error (and the warning of the fill-item check).
inline constexpr error_id stream_error_id{0x4C, 0x4A, 0x00, 0x01, 0x95, 0xD8, 0x11, 0xE1,
                                          0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};
inline constexpr error_id key_error_id{0x4C, 0x4B, 0x00, 0x01, 0x95, 0xD8, 0x11, 0xE1,
                                       0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};
inline constexpr error_id ber_length_error_id{0x4C, 0x4B, 0x00, 0x02, 0x95, 0xD8, 0x11, 0xE1,
                                              0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};
inline constexpr error_id length_error_id{0x4C, 0x4B, 0x00, 0x03, 0x95, 0xD8, 0x11, 0xE1,
                                          0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};
inline constexpr error_id fill_version_warning_id{0x4C, 0x4B, 0x00, 0x04, 0x95, 0xD8, 0x11, 0xE1,
                                                  0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};

// A fault in KLV data or in the stream that carries it.
class parse_error : public std::runtime_error {
 public:
  parse_error(const std::string& message, const error_id& id);
  const error_id& errorId() const noexcept { return id_; }

 private:
  error_id id_;
};

// Hands id and message to errorHandler->fatalError (when given), then throws parse_error(message, id).
[[noreturn]] void parse_fail(const error_id& id, const std::string& message, KLVErrorHandler* errorHandler = nullptr);

// When condition is false: parse_fail(id, message, errorHandler). The message text is made only
// then, so a check that holds costs no allocation.
inline void parse_assert(bool condition, const error_id& id, const char* message,
                         KLVErrorHandler* errorHandler = nullptr) {
  if (!condition) parse_fail(id, message, errorHandler);
}
inline void parse_assert(bool condition, const error_id& id, const std::string& message,
                         KLVErrorHandler* errorHandler = nullptr) {
  if (!condition) parse_fail(id, message, errorHandler);
}

}  // namespace klvutil
