#include "kv/KvSharedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kv/KvCommon.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Answer = int (*)();

// Each test gets a scratch HOME and its own copies of the fixture library (a fresh file is a
// fresh object for the platform loader, so the tests do not see each other's loads), and leaves
// the search setting and the current folder as it found them.
class SharedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMethod_ = KvSharedLibrary::SearchMethod();
    savedPath_ = KvSharedLibrary::SearchPath();
    savedCwd_ = fs::current_path();
    libraries_ = scratch_.path() / "Test.plugin" / "Contents" / "Libraries";
    elsewhere_ = scratch_.path() / "cwd";
    fs::create_directories(libraries_);
    fs::create_directories(elsewhere_);
  }
  void TearDown() override {
    fs::current_path(savedCwd_);
    KvSharedLibrary::SetLibrarySearchMode(savedMethod_, savedPath_);
  }

  // Copies the fixture into folder as <name>.dylib and returns the copy's path.
  static std::string placeFixture(const fs::path& folder, const std::string& name) {
    const fs::path target = folder / (name + ".dylib");
    fs::copy_file(VOP_KERNEL_LOADER_FIXTURE, target, fs::copy_options::overwrite_existing);
    return target.string();
  }
  // Whether the platform loader holds the file (without loading it).
  static bool isResident(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }

  kvtest::ScratchFolder scratch_;
  fs::path libraries_, elsewhere_;
  KvSharedLibrary::PathSearchMethod savedMethod_ = KvSharedLibrary::PathSearchStandard;
  std::string savedPath_;
  fs::path savedCwd_;
};

TEST_F(SharedLibraryTest, BuildPathJoinsSearchFolderAndName) {
  struct Case {
    KvSharedLibrary::PathSearchMethod method;
    std::string folder;
    int kind;
    std::string expected;
  } cases[] = {
      {KvSharedLibrary::PathSearchFolder, "/x/Libraries", 0, "/x/Libraries/libfoo.dylib"},
      {KvSharedLibrary::PathSearchFolder, "/x/Libraries/", 0, "/x/Libraries/libfoo.dylib"},
      {KvSharedLibrary::PathSearchFolder, "", 0, "libfoo.dylib"},
      {KvSharedLibrary::PathSearchFolder, "/x/Frameworks", 1, "/x/Frameworks/libfoo.framework"},
      {KvSharedLibrary::PathSearchFolder, "/x/Libraries", 7, "/x/Libraries/libfoo.dylib"},
      {static_cast<KvSharedLibrary::PathSearchMethod>(3), "/x/Libraries", 0, ""},
  };
  KvSharedLibrary library;
  for (const Case& c : cases) {
    KvSharedLibrary::SetLibrarySearchMode(c.method, c.folder);
    EXPECT_EQ(library.BuildPath("libfoo", c.kind), c.expected) << c.folder << " kind " << c.kind;
  }
}

TEST_F(SharedLibraryTest, BuildPathNextToExecutable) {
  std::string executableFolder = fs::canonical("/proc/self/exe").parent_path().string();
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchExecutableRelative, "Libraries");
  KvSharedLibrary library;
  EXPECT_EQ(library.BuildPath("libfoo", 0), executableFolder + "/Libraries/libfoo.dylib");
}

TEST_F(SharedLibraryTest, StandardListEndsWithItsLastCandidate) {
  fs::current_path(elsewhere_);
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchStandard, "");
  KvSharedLibrary library;
  EXPECT_EQ(library.BuildPath("libnothere", 0), "../../../../Libraries/libnothere.dylib");
  EXPECT_EQ(library.BuildPath("libnothere", 1), "../../../../Frameworks/libnothere.framework");
  // A file in the current folder is the first candidate (which Load refuses, see below).
  placeFixture(elsewhere_, "libhere");
  EXPECT_EQ(library.BuildPath("libhere", 0), "./libhere.dylib");
}

TEST_F(SharedLibraryTest, LoadsFromTheSearchFolderAndResolvesSymbols) {
  const std::string path = placeFixture(libraries_, "libfixture");
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string());
  KvSharedLibrary library;
  EXPECT_EQ(library.GetSymbol("kv_loader_fixture_answer"), nullptr);  // nothing open yet
  std::string error = "untouched";
  ASSERT_TRUE(library.Load("libfixture", error, 0, KvSharedLibrary::kOpenLocal)) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(library.IsLoaded());
  EXPECT_EQ(library.LibraryPath(), path);
  auto answer = reinterpret_cast<Answer>(library.GetSymbol("kv_loader_fixture_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(library.GetSymbol("no_such_symbol"), nullptr);

  // A second load fails and leaves the first library in use; so does an empty name.
  EXPECT_FALSE(library.Load("libother", error));
  EXPECT_EQ(error, "Library: '" + path + "' already loaded");
  EXPECT_FALSE(library.Load("", error));
  EXPECT_EQ(error, "Empty library name");
  EXPECT_EQ(reinterpret_cast<Answer>(library.GetSymbol("kv_loader_fixture_answer"))(), 42);

  EXPECT_TRUE(library.Unload());
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(isResident(path));
  EXPECT_EQ(library.LibraryPath(), path);
  EXPECT_FALSE(library.Unload());
}

TEST_F(SharedLibraryTest, FailureOfThePlatformLoaderIsReportedWithTheMaskedMode) {
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string() + "/");
  KvSharedLibrary library;
  std::string error;
  EXPECT_FALSE(library.Load("libmissing", error, 0, 0x6));
  const std::string path = libraries_.string() + "/libmissing.dylib";
  EXPECT_EQ(library.LibraryPath(), path);
  const std::string head = "dlopen(" + path + ",4) failed.  Error: '";
  EXPECT_EQ(error.substr(0, head.size()), head) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(error.back(), '\'');
  EXPECT_FALSE(library.IsLoaded());

  // A file that is no library.
  std::ofstream(libraries_ / "libjunk.dylib") << "not an object file";
  EXPECT_FALSE(library.Load("libjunk", error, 0, 0x8c));
  EXPECT_EQ(error.rfind("dlopen(" + libraries_.string() + "/libjunk.dylib,140) failed.  Error: '", 0), 0u) << error;
}

// A library is opened only by an absolute path inside a known folder. With the library lying in
// the current folder only, every way of naming it fails with a reason, and it is never mapped.
TEST_F(SharedLibraryTest, NeverLoadsFromTheCurrentFolder) {
  const std::string inCwd = placeFixture(elsewhere_, "libfixture");
  fs::current_path(elsewhere_);
  struct Case {
    KvSharedLibrary::PathSearchMethod method;
    std::string folder;
    std::string name;
    std::string error;
  } cases[] = {
      {KvSharedLibrary::PathSearchFolder, "", "libfixture", "Library folder is empty: cannot load 'libfixture'"},
      {KvSharedLibrary::PathSearchFolder, ".", "libfixture", "Library path is not absolute: './libfixture.dylib'"},
      {KvSharedLibrary::PathSearchFolder, "cwd/..", "libfixture",
       "Library path is not absolute: 'cwd/../libfixture.dylib'"},
      // The test program runs in no bundle, so the standard method has nowhere to look.
      {KvSharedLibrary::PathSearchStandard, "", "libfixture", "No bundle to load library 'libfixture' from"},
      {static_cast<KvSharedLibrary::PathSearchMethod>(3), "", "libfixture", "No library path for 'libfixture'"},
      // A name cannot leave the search folder.
      {KvSharedLibrary::PathSearchFolder, libraries_.string(), "../../../cwd/libfixture",
       "Library name is not a file name: '../../../cwd/libfixture'"},
  };
  for (const Case& c : cases) {
    KvSharedLibrary::SetLibrarySearchMode(c.method, c.folder);
    KvSharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.Load(c.name, error)) << c.folder;
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(isResident(inCwd)) << c.error;
  }
  // The same name in the bundle's folder loads.
  placeFixture(libraries_, "libfixture");
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string());
  KvSharedLibrary library;
  std::string error;
  EXPECT_TRUE(library.Load("libfixture", error)) << error;
  EXPECT_FALSE(isResident(inCwd));
}

// A bare file name would be looked up by the platform loader in the folders that the environment
// names (LD_LIBRARY_PATH). The loader refuses it; the platform loader alone would have found it.
TEST_F(SharedLibraryTest, NeverLoadsABareNameThroughTheEnvironment) {
  placeFixture(elsewhere_, "libfixture");
  std::optional<std::string> saved;
  if (const char* v = std::getenv("LD_LIBRARY_PATH")) saved = v;
  setenv("LD_LIBRARY_PATH", elsewhere_.c_str(), 1);
  const kvtest::RunResult platform = kvtest::runProgram({VOP_KERNEL_LOADER_PROBE, "dlopen", "libfixture.dylib"});
  const kvtest::RunResult loader = kvtest::runProgram({VOP_KERNEL_LOADER_PROBE, "loader", "", "libfixture"});
  const kvtest::RunResult inFolder =
      kvtest::runProgram({VOP_KERNEL_LOADER_PROBE, "loader", elsewhere_.string(), "libfixture"});
  if (saved)
    setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");

  EXPECT_EQ(platform.exitCode, 0) << platform.out;
  EXPECT_EQ(loader.exitCode, 1);
  EXPECT_EQ(loader.out, "failed: Library folder is empty: cannot load 'libfixture'\n");
  EXPECT_EQ(inFolder.exitCode, 0) << inFolder.out;
}

// The standard method looks only in the running program's bundle: <bundle>/Contents/Libraries.
TEST_F(SharedLibraryTest, StandardMethodLoadsFromTheProgramsBundle) {
  const fs::path bundle = scratch_.path() / "Probe.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  const fs::path probe = bundle / "Contents" / "MacOS" / "Probe";
  fs::copy_file(VOP_KERNEL_LOADER_PROBE, probe);
  placeFixture(elsewhere_, "libincwd");
  placeFixture(libraries_, "libincwd");  // another bundle's folder: not looked at
  const fs::path saved = fs::current_path();
  fs::current_path(elsewhere_);
  const kvtest::RunResult missing = kvtest::runProgram({probe.string(), "standard", "libincwd"});
  fs::create_directories(bundle / "Contents" / "Libraries");
  placeFixture(bundle / "Contents" / "Libraries", "libincwd");
  const kvtest::RunResult found = kvtest::runProgram({probe.string(), "standard", "libincwd"});
  fs::current_path(saved);

  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out.rfind("failed: dlopen(" + bundle.string() + "/Contents/Libraries/libincwd.dylib,4) failed.", 0),
            0u)
      << missing.out;
  EXPECT_EQ(found.exitCode, 0) << found.out;
}

// Every kind but a framework (1) is a dynamic library, in the bundle as anywhere else.
TEST_F(SharedLibraryTest, StandardMethodTakesEveryKindButAFrameworkAsADynamicLibrary) {
  const fs::path bundle = scratch_.path() / "Probe.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Libraries");
  const fs::path probe = bundle / "Contents" / "MacOS" / "Probe";
  fs::copy_file(VOP_KERNEL_LOADER_PROBE, probe);
  placeFixture(bundle / "Contents" / "Libraries", "libkinds");
  for (const char* kind : {"0", "2", "7", "-1"}) {
    const kvtest::RunResult run = kvtest::runProgram({probe.string(), "standard", "libkinds", kind});
    EXPECT_EQ(run.exitCode, 0) << "kind " << kind << ": " << run.out;
  }
  const kvtest::RunResult framework = kvtest::runProgram({probe.string(), "standard", "libkinds", "1"});
  EXPECT_EQ(framework.exitCode, 1);
  EXPECT_EQ(framework.out, "failed: No library of this kind in the bundle: 'libkinds'\n");
}

// An absolute folder can still leave itself through "..": a path with a "." or ".." element is
// refused by text, even when the file it names is a library, and for every way of giving the folder.
TEST_F(SharedLibraryTest, RefusesPathsWithDotElements) {
  const std::string libraries = libraries_.string();
  const std::string reachable = placeFixture(libraries_, "libfixture");
  const std::string executableFolder = fs::canonical("/proc/self/exe").parent_path().string();
  struct Case {
    KvSharedLibrary::PathSearchMethod method;
    std::string folder;
    std::string path;
  } cases[] = {
      {KvSharedLibrary::PathSearchFolder, "/x/../../tmp", "/x/../../tmp/libfixture.dylib"},
      {KvSharedLibrary::PathSearchFolder, libraries + "/../Libraries", libraries + "/../Libraries/libfixture.dylib"},
      {KvSharedLibrary::PathSearchFolder, libraries + "/./", libraries + "/./libfixture.dylib"},
      {KvSharedLibrary::PathSearchFolder, libraries + "/..", libraries + "/../libfixture.dylib"},
      {KvSharedLibrary::PathSearchExecutableRelative, "../Libraries",
       executableFolder + "/../Libraries/libfixture.dylib"},
      {KvSharedLibrary::PathSearchExecutableRelative, "Libraries/..",
       executableFolder + "/Libraries/../libfixture.dylib"},
  };
  for (const Case& c : cases) {
    KvSharedLibrary::SetLibrarySearchMode(c.method, c.folder);
    KvSharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.Load("libfixture", error)) << c.folder;
    EXPECT_EQ(error, "Library path has '.' or '..' elements: '" + c.path + "'");
    EXPECT_FALSE(library.IsLoaded());
    if (c.method == KvSharedLibrary::PathSearchFolder) {
      KvSharedLibrary explicitFolder;
      EXPECT_FALSE(explicitFolder.LoadFromFolder(c.folder, "libfixture", error)) << c.folder;
      EXPECT_EQ(error, "Library path has '.' or '..' elements: '" + c.path + "'");
    }
  }
  EXPECT_FALSE(isResident(reachable));
  // Names and folders that only look like dots are plain.
  const fs::path dotted = scratch_.path() / "..a" / ".b.";
  fs::create_directories(dotted);
  placeFixture(dotted, "lib..dots");
  KvSharedLibrary library;
  std::string error;
  EXPECT_TRUE(library.LoadFromFolder(dotted.string(), "lib..dots", error)) << error;
}

// The folder given with the load is used as it is, whatever the process-wide setting holds, and the
// setting is left as it was: another loader that changes it cannot send this one elsewhere.
TEST_F(SharedLibraryTest, LoadFromFolderNeitherReadsNorChangesTheSearchSetting) {
  const std::string path = placeFixture(libraries_, "libfixture");
  placeFixture(elsewhere_, "libfixture");
  struct Setting {
    KvSharedLibrary::PathSearchMethod method;
    std::string folder;
  } settings[] = {
      {KvSharedLibrary::PathSearchFolder, elsewhere_.string()},
      {KvSharedLibrary::PathSearchFolder, ""},
      {KvSharedLibrary::PathSearchExecutableRelative, "Libraries"},
      {KvSharedLibrary::PathSearchStandard, ""},
  };
  for (const Setting& setting : settings) {
    KvSharedLibrary::SetLibrarySearchMode(setting.method, setting.folder);
    KvSharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.LoadFromFolder(libraries_.string(), "libfixture", error)) << error;
    EXPECT_EQ(library.LibraryPath(), path);
    EXPECT_EQ(reinterpret_cast<Answer>(library.GetSymbol("kv_loader_fixture_answer"))(), 42);
    EXPECT_EQ(KvSharedLibrary::SearchMethod(), setting.method);
    EXPECT_EQ(KvSharedLibrary::SearchPath(), setting.folder);
    library.Unload();
  }
  EXPECT_FALSE(isResident(elsewhere_.string() + "/libfixture.dylib"));

  // The same refusals as Load with that folder.
  fs::current_path(elsewhere_);
  struct Case {
    std::string folder, name, error;
  } cases[] = {
      {"", "libfixture", "Library folder is empty: cannot load 'libfixture'"},
      {".", "libfixture", "Library path is not absolute: './libfixture.dylib'"},
      {libraries_.string(), "", "Empty library name"},
      {libraries_.string(), "../cwd/libfixture", "Library name is not a file name: '../cwd/libfixture'"},
  };
  for (const Case& c : cases) {
    KvSharedLibrary library;
    std::string error;
    EXPECT_FALSE(library.LoadFromFolder(c.folder, c.name, error));
    EXPECT_EQ(error, c.error);
  }
  KvSharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.LoadFromFolder(libraries_.string() + "/", "libfixture", error, 0, 0x6)) << error;
  EXPECT_EQ(library.LibraryPath(), path);
  EXPECT_FALSE(library.LoadFromFolder(libraries_.string(), "libfixture", error));
  EXPECT_EQ(error, "Library: '" + path + "' already loaded");
}

TEST(SharedLibraryModeTest, CallersModeBitsBecomeThePlatformsFlags) {
  struct Case {
    int mode;
    int expected;
  } cases[] = {
      {0, RTLD_NOW | RTLD_LOCAL},
      {KvSharedLibrary::kOpenLocal, RTLD_NOW | RTLD_LOCAL},
      {0x6, RTLD_NOW | RTLD_LOCAL},  // the binding bits are dropped: always bound at once
      {0x1, RTLD_NOW | RTLD_LOCAL},
      {KvSharedLibrary::kOpenGlobal, RTLD_NOW | RTLD_GLOBAL},
      {KvSharedLibrary::kOpenLocal | KvSharedLibrary::kOpenNoDelete, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE},
      {0x8c, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE},
      {0x10 | 0x100, RTLD_NOW | RTLD_LOCAL},  // no-load and first-only are not passed
  };
  for (const Case& c : cases) EXPECT_EQ(KvSharedLibrary::PlatformOpenMode(c.mode), c.expected) << c.mode;
}

TEST_F(SharedLibraryTest, ModeBitsTakeEffect) {
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string());
  std::string error;
  {
    placeFixture(libraries_, "liblocal");
    KvSharedLibrary library;
    ASSERT_TRUE(library.Load("liblocal", error, 0, KvSharedLibrary::kOpenLocal)) << error;
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "kv_loader_fixture_name"), nullptr);
    library.Unload();
  }
  {
    placeFixture(libraries_, "libglobal");
    KvSharedLibrary library;
    ASSERT_TRUE(library.Load("libglobal", error, 0, KvSharedLibrary::kOpenGlobal)) << error;
    EXPECT_NE(::dlsym(RTLD_DEFAULT, "kv_loader_fixture_name"), nullptr);
    library.Unload();
  }
  {
    const std::string path = placeFixture(libraries_, "libkept");
    KvSharedLibrary library;
    ASSERT_TRUE(library.Load("libkept", error, 0, KvSharedLibrary::kOpenLocal | KvSharedLibrary::kOpenNoDelete));
    EXPECT_TRUE(library.Unload());
    EXPECT_TRUE(isResident(path));
  }
}

TEST_F(SharedLibraryTest, DestructionLeavesTheLibraryLoaded) {
  const std::string path = placeFixture(libraries_, "libfixture");
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string());
  {
    KvSharedLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load("libfixture", error)) << error;
  }
  EXPECT_TRUE(isResident(path));
}

TEST_F(SharedLibraryTest, KeepsItsOwnLogWhenAsked) {
  const fs::path logFile =
      scratch_.path() / "home/Library/Application Support/Arvo/LoaderTest" / KvSharedLibrary::kLogFileName;
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, libraries_.string());
  placeFixture(libraries_, "libfixture");
  {
    KvSharedLibrary quiet;
    quiet.enableLogging(L"");
    EXPECT_FALSE(quiet.LoggingEnabled());
  }
  fs::create_directories(logFile.parent_path());
  std::ofstream(logFile) << "an old run\n";

  KvSharedLibrary library;
  library.enableLogging(L"LoaderTest");
  EXPECT_TRUE(library.LoggingEnabled());
  std::string error;
  ASSERT_TRUE(library.Load("libfixture", error));
  EXPECT_FALSE(library.Load("", error));
  library.Unload();

  const std::vector<std::string> lines = kvtest::lines(kvtest::readFile(logFile));
  ASSERT_EQ(lines.size(), 8u) << kvtest::readFile(logFile);
  // Every line starts with the local time "YYYY-MM-DD hh:mm:ss " and the elapsed seconds.
  auto message = [](const std::string& line) {
    std::size_t at = 20;
    for (int field = 0; field < 2; ++field) at = line.find(' ', at) + 1;
    return line.substr(at);
  };
  EXPECT_EQ(message(lines[0]), logFile.string());
  EXPECT_EQ(message(lines[1]).rfind("Build Date: ", 0), 0u);
  EXPECT_NE(message(lines[1]).find(" Time: "), std::string::npos);
  EXPECT_EQ(message(lines[2]), "libfixture");
  EXPECT_EQ(message(lines[3]), "KvSharedLibrary::Load ln107 path to lib is:");
  EXPECT_EQ(message(lines[4]), (libraries_ / "libfixture.dylib").string());
  EXPECT_EQ(message(lines[5]), "Empty library name");
  EXPECT_EQ(message(lines[6]), "");
  EXPECT_EQ(message(lines[7]), "*** End of KvSharedLibrary log ***");
}

}  // namespace
