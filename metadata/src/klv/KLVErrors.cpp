// The library's exceptions and the fatal-error report.
#include "arvo/metadata/klv/KLVErrors.h"

#include "arvo/metadata/klv/KLVHandler.h"

namespace util {

// Builds and throws the two exception types: assertion_failure for a broken requirement,
// parse_error for bad input, tagged with an error id.
assertion_failure::assertion_failure(const std::string& condition)
    : std::runtime_error("assertion failure: " + condition) {}

void failRequirement(const char* condition) { throw assertion_failure(condition); }

}  // namespace util

namespace klvutil {

parse_error::parse_error(const std::string& message, const error_id& id) : std::runtime_error(message), id_(id) {}

// The handler, if given, is told before the throw; when fatalError returns, the parse_error still
// follows.
void parse_fail(const error_id& id, const std::string& message, KLVErrorHandler* errorHandler) {
  if (errorHandler) errorHandler->fatalError(id, message);
  throw parse_error(message, id);
}

}  // namespace klvutil
