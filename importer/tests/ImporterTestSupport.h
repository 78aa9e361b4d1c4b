// Helpers shared by the importer tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace importertest {

// The text of what f throws, or "no error".
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
  return "no error";
}

// Runs f and returns what it wrote on standard error.
template <class F>
std::string stderrOf(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace importertest
