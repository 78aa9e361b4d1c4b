// Test-only behaviour of the engine, chosen through the environment variable VOP_ENGINE_TEST.
//
// The value is a comma-separated list of items:
//   fail=<step>[:<step>...]  make a step fail: create, version, isSupported, parse, getValid, analyze,
//                            calculate, recommendation, setParam, initializeDevice, getFrame, save, load,
//                            getData, cancel. Tasks (parse, analyze, calculate) fail part-way through the
//                            clip (see fail-at) with status failed; other steps answer kErrFault at once
//                            (create answers no engine object, version an empty text).
//   fail-at=<percent>        how far a failing task gets before it fails (0 to 100, default 50)
//   slow=<ms>[@<step>:...]   every frame of every task (or only of the tasks named: parse, analyze,
//                            calculate) takes at least this long; a cancel cuts the wait short
//   steps=<n>                progress is reported in n equal steps instead of per frame
//   version=<text>           the version text reported by getVelmVersion (may be empty)
//   host-frames              getFrame takes host addresses in velm::Image::data instead of VkBuffers
// An engine object reads the variable once, when it is made; getVelmVersion reads it at each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velm_engine {

enum class Step : std::uint32_t {
  Create,
  Version,
  IsSupported,
  Parse,
  GetValid,
  Analyze,
  Calculate,
  Recommendation,
  SetParam,
  InitializeDevice,
  GetFrame,
  Save,
  Load,
  GetData,
  Cancel,
  Count
};

struct TestSettings {
  std::uint32_t failing = 0;  // bit per Step
  float failAtPercent = 50.0f;
  std::uint32_t slowMilliseconds = 0;
  std::uint32_t slowSteps = 0;      // bit per Step, 0: every task
  std::uint32_t progressSteps = 0;  // 0: per frame
  bool hasVersion = false;
  std::string version;
  bool hostFrames = false;

  bool fails(Step step) const { return (failing >> static_cast<std::uint32_t>(step)) & 1u; }
  std::uint32_t slowFor(Step step) const {
    return slowSteps == 0 || ((slowSteps >> static_cast<std::uint32_t>(step)) & 1u) ? slowMilliseconds : 0;
  }
};

// Reads the settings from a text in the form above; unknown items and bad values are ignored
// with a line on standard error.
TestSettings parseTestSettings(std::string_view text);

// The settings of the process environment (empty settings when the variable is not set).
TestSettings testSettingsFromEnvironment();

inline constexpr const char* kTestSettingsVariable = "VOP_ENGINE_TEST";

}  // namespace velm_engine
