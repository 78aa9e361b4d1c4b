// Helpers for the environment tests: a scratch folder standing in for HOME and TMPDIR (the
// kernel's), setting an environment variable for a scope, and running an outside program (no shell)
// with its standard error discarded.
#pragma once

#include <string>

#include "TestSupport.h"

namespace envtest {

// Sets (or, with nullopt, removes) an environment variable for the object's lifetime.
using ScopedEnv = kvtest::ScopedEnv;

// A fresh folder with HOME and TMPDIR pointed into it for the object's lifetime.
using ScratchFolder = kvtest::ScratchFolder;

using RunResult = kvtest::RunResult;

// Runs argv[0] (looked up in PATH) with input on its standard input; standard output is collected,
// standard error is discarded.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
  return kvtest::runProgram(argv, input, true);
}

using kvtest::lines;

inline std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace envtest
