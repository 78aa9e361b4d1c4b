/*
 * Checks how plug-in code works out its bundle's folders, sets up its library loader and starts
 * other programs. The pure path functions are compared with tables first, then the same getters
 * run inside this test program, and then inside a real plug-in opened with dlopen and reached
 * through its exported C entry points. The launch tests pass a file path to a helper program
 * through the environment and compare the arguments it writes there with those given to the
 * launch. The loader mode and the current folder belong to the whole process, so tests that set
 * them directly put them back afterwards.
 */
#include "zenoth/core/PluginFolders.h"

#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/KvCommon.h"
#include "EnvTestSupport.h"
#include "PluginFolderTable.h"
#include "TestSupport.h"
#include "kv/KvSharedLibrary.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/PluginFolderSteps.h"

namespace fs = std::filesystem;
namespace core = zenoth::core;
namespace detail = zenoth::core::detail;

namespace {

// A final newline adds no extra line, but an empty line that ends in its own newline is kept:
// "a\n\n" gives "a" and "". The folder test needs this, because the last text it expects is empty.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- the folder table ----

TEST(PluginFolderTableTest, FoldersOfABundle) {
  // The ofx folder ends in a slash and the other three do not, so callers can append a file name
  // directly only to the first. With an empty bundle it is still the bare suffix, while the others
  // become empty.
  struct Case {
    std::string bundle, ofx, module, resource, library;
  } cases[] = {
      {"/X/P.plugin", "/X/P.plugin/Contents/MacOS/", "/X/P.plugin/Contents", "/X/P.plugin/Contents/Resources",
       "/X/P.plugin/Contents/Libraries"},
      {"/a b/Wide Plug.plugin", "/a b/Wide Plug.plugin/Contents/MacOS/", "/a b/Wide Plug.plugin/Contents",
       "/a b/Wide Plug.plugin/Contents/Resources", "/a b/Wide Plug.plugin/Contents/Libraries"},
      // No bundle: no module, resource or library folder (never a relative "Libraries").
      {"", "/Contents/MacOS/", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::ofx_folder_of(c.bundle), c.ofx);
    EXPECT_EQ(detail::module_folder_of(c.bundle), c.module);
    EXPECT_EQ(detail::resource_folder_of(c.bundle), c.resource);
    EXPECT_EQ(detail::library_folder_of(c.bundle), c.library);
  }
}

TEST(PluginFolderTableTest, ApplicationExecutable) {
  // The executable takes its name from the last path component without ".app", and a slash at the
  // end is ignored: "/X/My App.app/" leads to "My App" inside Contents/MacOS. A path that is no
  // application comes back as it is, and so does "/X/.app", where nothing would be left for the
  // name.
  struct Case {
    std::string program, executable;
  } cases[] = {
      {"/X/P.plugin/Contents/MacOS/Resources/VopNotifier.app",
       "/X/P.plugin/Contents/MacOS/Resources/VopNotifier.app/Contents/MacOS/VopNotifier"},
      {"/X/My App.app/", "/X/My App.app/Contents/MacOS/My App"},
      {"/usr/bin/tool", "/usr/bin/tool"},
      {"/X/.app", "/X/.app"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::application_executable(c.program), c.executable);
}

// ---- the folders of this test program, which sits in no bundle ----

TEST(PluginFoldersTest, OutsideABundleOnlyTheExecutableFolderHasText) {
  EXPECT_EQ(core::ObjPluginModule::objGetPath(), "");
  EXPECT_EQ(core::get_ofx_folder(), "/Contents/MacOS/");
  EXPECT_EQ(core::get_module_folder(), "");
  EXPECT_EQ(core::get_resource_folder(), "");
  EXPECT_EQ(core::get_library_folder(), "");
}

TEST(PluginFoldersTest, InitLibraryWithoutBundleLeavesTheLoaderAlone) {
  // The search mode is static state that other tests in this process may use, so it is saved here
  // and set again as the last step.
  const auto method = KvSharedLibrary::SearchMethod();
  const std::string path = KvSharedLibrary::SearchPath();
  // A recognisable path is set beforehand, so that the checks can tell "left alone" from "set to
  // an empty or default path".
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchExecutableRelative, "kept");
  core::init_library();
  EXPECT_EQ(KvSharedLibrary::SearchMethod(), KvSharedLibrary::PathSearchExecutableRelative);
  EXPECT_EQ(KvSharedLibrary::SearchPath(), "kept");
  KvSharedLibrary::SetLibrarySearchMode(method, path);
}

TEST(PluginFoldersTest, UserFoldersFollowHome) {
  // The test sets no home folder itself. It relies on this object for one inside the scratch
  // folder, so it must exist before the getters are called.
  envtest::ScratchFolder scratch;
  const std::string home = (scratch.path() / "home").string();
  EXPECT_EQ(core::get_token_folder(), home + "/Library/Application Support/Arvo/nle_plugin/");
  EXPECT_EQ(core::get_user_library_folder(), home + "/Library");
}

TEST(PluginFoldersTest, IdentityTexts) {
  core::init_module_id("com.example.id");
  core::set_ofx_name("Stabiliser");
  EXPECT_EQ(core::get_module_id(), "com.example.id");
  EXPECT_EQ(core::get_ofx_name(), "Stabiliser");
}

TEST(PluginFoldersTest, FolderStepsDefaultToThePluginFolderFunctions) {
  const zenoth::module::PluginFolderSteps steps = zenoth::module::pluginFolderSteps();
  // The addresses are compared, not the results: a wrapper returning the same text would fail
  // here.
  EXPECT_EQ(steps.resourceFolder, &core::get_resource_folder);
  EXPECT_EQ(steps.initModuleId, &core::init_module_id);
  EXPECT_EQ(steps.initLibrary, &core::init_library);
}

// ---- a real plug-in bundle, built by CMake ----

using FoldersEntry = void (*)(char*, std::size_t);
using SetupEntry = void (*)(char*, std::size_t);
using LoadEntry = void* (*)(const char*, const char*, const char*, char*, std::size_t);
using Sha256 = unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*);

// Loads Test.plugin as a host does (by its absolute path) once per process.
class TestBundle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the plug-in's symbols out of the lookups of libraries loaded later. The handle is not
    // closed, so state set inside the plug-in lasts from one test of this suite to the next.
    handle_ = ::dlopen(VOP_TEST_PLUGIN_OBJECT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
  }
  template <class F>
  static F entry(const char* name) {
    // dlsym gives an untyped address, so F has to match the signature the plug-in exports under
    // that name; the compiler cannot check it.
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }
  static std::string bundle() { return fs::path(VOP_TEST_PLUGIN_BUNDLE).lexically_normal().string(); }
  // Loads name from folder (null: the bundle's library folder) inside the plug-in.
  static void* load(const char* folder, const std::string& name, const char* symbol, std::string& error) {
    // The buffer starts zeroed and is copied out after each call, so error never keeps the message
    // of an earlier load.
    char text[1024] = {};
    void* address = entry<LoadEntry>("vop_test_load")(folder, name.c_str(), symbol, text, sizeof text);
    error = text;
    return address;
  }
  static bool isResident(const std::string& path) {
    // RTLD_NOLOAD maps nothing: it returns a handle only when the library is already in the
    // process. A handle it does return counts as one more reference, which has to be closed again
    // or the query itself would keep the library loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }
  static void* handle_;
};

void* TestBundle::handle_ = nullptr;

TEST_F(TestBundle, FindsItsFoldersFromTheLoadedObject) {
  envtest::ScratchFolder scratch;
  const std::string home = (scratch.path() / "home").string();
  char text[4096] = {};
  entry<FoldersEntry>("vop_test_folders")(text, sizeof text);
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_EQ(lines.size(), 8u) << text;
  const std::string b = bundle();
  EXPECT_EQ(lines[0], b + "/Contents/MacOS/");
  EXPECT_EQ(lines[1], b + "/Contents");
  EXPECT_EQ(lines[2], b + "/Contents/Resources");
  EXPECT_EQ(lines[3], b + "/Contents/Libraries");
  EXPECT_EQ(lines[4], home + "/Library/Application Support/Arvo/nle_plugin/");
  EXPECT_EQ(lines[5], home + "/Library");
  EXPECT_EQ(lines[6], "unknown");  // the plug-in's own texts, untouched so far
  EXPECT_EQ(lines[7], "");
  for (const char* folder : {"MacOS", "Resources", "Libraries"})
    EXPECT_TRUE(fs::is_directory(b + "/Contents/" + folder));
}

// This changes the module id inside the plug-in, which stays loaded. In a shared process it
// therefore has to run after the folder test, which expects the id to be "unknown" still.
TEST_F(TestBundle, LanguageSetupPointsTheLoaderAtTheBundle) {
  char text[4096] = {};
  entry<SetupEntry>("vop_test_setup")(text, sizeof text);
  EXPECT_EQ(std::string(text), "2\n" + bundle() + "/Contents\n");
  entry<FoldersEntry>("vop_test_folders")(text, sizeof text);
  EXPECT_EQ(splitLines(text).at(6), zenoth::module::kPluginModuleId);
}

TEST_F(TestBundle, LoadsALibraryOfItsOwnButNotOneFromTheCurrentFolder) {
  std::string error;
  auto answer = reinterpret_cast<int (*)()>(load(nullptr, "libvop_bundle_fixture", "vop_bundle_library_answer", error));
  ASSERT_NE(answer, nullptr) << error;
  EXPECT_EQ(answer(), 7);

  // The same library under a name that exists in the current folder only.
  envtest::ScratchFolder scratch;
  // The library lies under this name in the new current folder and not in the bundle, so a lookup
  // that fell back to the current folder would succeed and be noticed.
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directories(cwd);
  const fs::path inCwd = cwd / "libvop_cwd_only.dylib";
  fs::copy_file(VOP_TEST_BUNDLE_LIBRARY, inCwd);
  const fs::path saved = fs::current_path();
  // The current folder belongs to the whole process. The checks up to its restoration are EXPECT
  // ones, because a failing ASSERT would return early and leave later tests in the scratch folder.
  fs::current_path(cwd);
  const std::string libraries = bundle() + "/Contents/Libraries";
  // Null selects the bundle's own folder, where the file is missing, so the system loader reports
  // the failure. The empty and the relative folder are each answered with a message of their own.
  struct Case {
    const char* folder;
    std::string error;
  } cases[] = {
      {nullptr, "dlopen(" + libraries + "/libvop_cwd_only.dylib,4) failed.  Error: '"},
      {"", "Library folder is empty: cannot load 'libvop_cwd_only'"},
      {".", "Library path is not absolute: './libvop_cwd_only.dylib'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.folder, "libvop_cwd_only", "vop_bundle_library_answer", error), nullptr);
    // Only the beginning is compared, since the text after "Error: '" comes from the system's
    // loader and may differ between systems.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
  EXPECT_FALSE(isResident(inCwd.string()));
  fs::current_path(saved);
}

TEST_F(TestBundle, HashesWithTheSystemsLibcryptoLoadedByTheServicesName) {
  std::string error;
  auto sha256 = reinterpret_cast<Sha256>(load(nullptr, "libcrypto.3", "SHA256", error));
  ASSERT_NE(sha256, nullptr) << error;
  EXPECT_TRUE(isResident(bundle() + "/Contents/Libraries/libcrypto.3.dylib"));
  const std::string message = "abc";
  unsigned char digest[32] = {};
  sha256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  std::ostringstream hex;
  // The width applies to one output only and must be set again for each byte. Without the cast the
  // byte would be printed as a character; with it, 10 becomes "0a".
  for (unsigned char byte : digest) hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte);

  envtest::ScratchFolder scratch;
  const fs::path input = scratch.path() / "abc.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool reads it.
  std::ofstream(input, std::ios::binary) << message;
  const envtest::RunResult tool = envtest::runProgram({VOP_OPENSSL_TOOL, "dgst", "-sha256", "-r", input.string()});
  ASSERT_EQ(tool.exitCode, 0);
  // With -r the tool prints the digest first and the file name after it; 32 bytes make 64 hex
  // digits.
  EXPECT_EQ(tool.out.substr(0, 64), hex.str());
  EXPECT_EQ(hex.str(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- starting programs ----

class LaunchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launched program inherits the environment, so the variable must be set before any
    // launch.
    dump_ = scratch_.path() / "argv.bin";
    dumpEnv_.emplace("VOP_ARGV_DUMP", dump_.string());
  }
  // The argument vector the program wrote (each argument ends with a NUL byte).
  std::vector<std::string> received() const {
    // Each NUL closes one argument, so empty arguments survive: the bytes "a", NUL, NUL give "a"
    // and "". Bytes after the last NUL are not returned.
    const std::string bytes = kvtest::readFile(dump_);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(bytes.substr(start, end - start));
    return arguments;
  }
  // The program waits for nothing: poll for its file.
  bool awaitDump() const {
    // Gives up after 2000 waits of 10 ms, about 20 seconds, so a program that never starts fails
    // the test and does not hang it.
    for (int i = 0; i < 2000 && !fs::exists(dump_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(dump_);
  }
  // A copy of the dump program at a path with blanks.
  fs::path programWithBlanks() const {
    const fs::path folder = scratch_.path() / "folder with blanks";
    fs::create_directories(folder);
    const fs::path program = folder / "arg dump";
    fs::copy_file(VOP_ARGV_DUMP_EXECUTABLE, program);
    return program;
  }

  // Members are destroyed in reverse order, so the variable's scope ends before the scratch folder
  // that its path points into.
  envtest::ScratchFolder scratch_;
  fs::path dump_;
  std::optional<envtest::ScopedEnv> dumpEnv_;
};

// A shell would alter nearly all of these: it would drop the empty one, split "two words", expand
// "$HOME" and cut "a;b" in two. They arrive unchanged only if no shell re-reads them on the way.
const std::vector<std::string> kAwkwardArguments = {
    "--signout", "two words", "",      "\"double\"",  "'single'",  "a;b", "$HOME",
    "${HOME}",   "`id`",      "$(id)", "back\\slash", "new\nline", "*",   "<in >out | pipe & rest",
    "tab\there", "ünïcödé",   "-",
};

TEST_F(LaunchProgramTest, ArgumentsReachTheProgramUnchanged) {
  const fs::path program = programWithBlanks();
  // With false as the last argument the call returns after the program has ended, so its file can
  // be read without polling.
  const int status = core::launch_program(program.string(), kAwkwardArguments, false);
  EXPECT_EQ(status, 0);
  std::vector<std::string> expected{program.string()};
  expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(received(), expected);
}

TEST_F(LaunchProgramTest, WithoutArgumentsTheProgramGetsOnlyItsPath) {
  EXPECT_EQ(core::launch_program(VOP_ARGV_DUMP_EXECUTABLE, {}, false), 0);
  EXPECT_EQ(received(), std::vector<std::string>{VOP_ARGV_DUMP_EXECUTABLE});
}

TEST_F(LaunchProgramTest, ReturnsTheWaitStatus) {
  envtest::ScopedEnv exitCode("VOP_ARGV_DUMP_EXIT", "3");
  const int status = core::launch_program(VOP_ARGV_DUMP_EXECUTABLE, {"x"}, false);
  // The result is the raw status as waitpid gives it, not the exit code: on Linux, exit code 3
  // arrives as 768. Hence the macros.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(LaunchProgramTest, ProgramsThatCannotStartGiveMinusOne) {
  // A relative path would depend on the current folder: not started, even when it is there.
  const fs::path saved = fs::current_path();
  fs::copy_file(VOP_ARGV_DUMP_EXECUTABLE, scratch_.path() / "argv_dump");
  fs::current_path(scratch_.path());
  EXPECT_EQ(core::launch_program("argv_dump", {"x"}, false), -1);
  EXPECT_EQ(core::launch_program("./argv_dump", {"x"}, false), -1);
  fs::current_path(saved);
  EXPECT_EQ(core::launch_program((scratch_.path() / "missing").string(), {"x"}, false), -1);
  EXPECT_EQ(core::launch_program("", {}, false), -1);
  // An argument with a NUL byte could not reach the program unchanged.
  EXPECT_EQ(core::launch_program(VOP_ARGV_DUMP_EXECUTABLE, {std::string("a\0b", 3)}, false), -1);
  // The missing file shows that none of the refused calls ran the program, not merely that they
  // returned -1.
  EXPECT_FALSE(fs::exists(dump_));
}

TEST_F(LaunchProgramTest, OpenStartsTheApplicationsExecutableWithTheArguments) {
  // With true, 0 means only that the application was started. It may not have written its file
  // yet, so the test polls before reading.
  EXPECT_EQ(core::launch_program(VOP_ARGV_DUMP_APP, kAwkwardArguments, true), 0);
  ASSERT_TRUE(awaitDump());
  std::vector<std::string> expected{VOP_ARGV_DUMP_APP "/Contents/MacOS/ArgDump"};
  expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(received(), expected);
}

TEST_F(LaunchProgramTest, OpenWithoutArgumentsPassesNone) {
  EXPECT_EQ(core::launch_program(VOP_ARGV_DUMP_APP, {}, true), 0);
  ASSERT_TRUE(awaitDump());
  EXPECT_EQ(received(), std::vector<std::string>{VOP_ARGV_DUMP_APP "/Contents/MacOS/ArgDump"});
}

// The threads of this process.
std::size_t threadCount() {
  // On Linux this folder holds one entry for each thread of the process.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The application runs on after the call, and the host may unload the plug-in meanwhile: nothing of
// the plug-in may wait for it. It is no child of this process and no thread is added for it.
TEST_F(LaunchProgramTest, OpenLeavesNothingWaitingForTheApplication) {
  envtest::ScopedEnv linger("VOP_ARGV_DUMP_SLEEP_MS", "1000");
  const std::size_t threads = threadCount();
  ASSERT_EQ(core::launch_program(VOP_ARGV_DUMP_APP, {"x"}, true), 0);
  ASSERT_TRUE(awaitDump());  // the application is running, and stays a while
  EXPECT_EQ(threadCount(), threads);
  int status = 0;
  errno = 0;
  // With WNOHANG, 0 would mean a child still running and a positive number one that has ended but
  // was not collected. Only -1 with ECHILD shows that there is no child at all; errno is cleared
  // first so that an old value cannot pass for it.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A plug-in that started an application and is then unloaded while the application runs: the
// process goes on unharmed after the application ends.
TEST_F(LaunchProgramTest, PluginUnloadedWhileItsApplicationRuns) {
  // A copy of its own, so that this load is the only one of the file and dlclose unmaps it.
  const fs::path copy = scratch_.path() / "Unloaded";
  fs::copy_file(VOP_TEST_PLUGIN_OBJECT, copy);
  void* plugin = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << ::dlerror();
  auto launch = reinterpret_cast<int (*)(const char*, const char*, bool)>(::dlsym(plugin, "vop_test_launch"));
  ASSERT_NE(launch, nullptr);
  const std::size_t threads = threadCount();
  {
    // The application gets its copy of the environment at launch, so the variable can go at the
    // end of this block. The 300 ms keep it running past the unload, and the later wait of 1000 ms
    // outlasts it.
    envtest::ScopedEnv linger("VOP_ARGV_DUMP_SLEEP_MS", "300");
    ASSERT_EQ(launch(VOP_ARGV_DUMP_APP, "x", true), 0);
  }
  ASSERT_TRUE(awaitDump());
  ::dlclose(plugin);
  // A null handle shows that dlclose really unmapped the copy. Otherwise the rest of the test
  // would prove nothing about code that is gone.
  void* resident = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(resident, nullptr) << "the plug-in stayed mapped";
  if (resident != nullptr) ::dlclose(resident);
  // The application ends meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(threadCount(), threads);
}

TEST_F(LaunchProgramTest, OpenOfAMissingApplicationGivesMinusOne) {
  // Although an open does not wait for the application, a failed start must still reach the caller
  // as the result of the same call.
  EXPECT_EQ(core::launch_program((scratch_.path() / "Missing.app").string(), {"x"}, true), -1);
}

}  // namespace
