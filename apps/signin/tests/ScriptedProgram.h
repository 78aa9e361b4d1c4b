// Runs of the sign-in program driven by a UI script, in a scratch home: the script of answers and
// the record the program writes beside it, the locale reset to C and the network reported online.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvProcess.h"

struct ScriptedProgram {
  // Runs the program with `arguments` after it, answering with the script `answers`.
  KvProcess::RunResult runScripted(const std::string& executable, const std::vector<std::string>& arguments,
                                   const std::string& answers, int timeoutMs) {
    std::ofstream(script, std::ios::trunc) << answers;
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return KvProcess::run(executable, argv, timeoutMs);
  }

  kvtest::ScratchFolder scratch;
  const std::filesystem::path script = scratch.path() / "answers.txt", record = scratch.path() / "record.txt";
  kvtest::ScopedEnv scriptVariable{"VOP_UI_SCRIPT", script.string()};
  kvtest::ScopedEnv recordVariable{"VOP_UI_RECORD", record.string()};
  kvtest::ScopedEnv language{"LANGUAGE", std::nullopt};
  kvtest::ScopedEnv lcAll{"LC_ALL", std::nullopt};
  kvtest::ScopedEnv lcMessages{"LC_MESSAGES", std::nullopt};
  kvtest::ScopedEnv lang{"LANG", std::string("C")};
  kvtest::ScopedEnv network{"VOP_TEST_NETWORK", std::string("online")};
};
