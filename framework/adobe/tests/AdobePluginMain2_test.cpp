// The host layer's process-wide object and instance records, driven in-process.
#include "framework/adobe/AdobePluginMain2.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/Shared.h"
#include "framework/adobe/EffectMain.h"
#include "framework/adobe/PluginInfo.h"
#include "velm_manager/SharedLibManager.h"
#include "vop/host/Host.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/PluginFolders.h"

using namespace zenoth::framework::adobe;
using arvo::vulkan::IBufferManager;
using vop::host::Host;

extern char** environ;

namespace {

// Uses of the process-wide buffer manager held in this process.
std::int64_t managerUses() { return arvo::vulkan::Shared<IBufferManager>::count_; }

FxErr dataEntry(void* inPtr, FxPluginDataCallback callback, const FxBasicSuite*, const char*, const char*) {
  return pluginDataEntry(inPtr, callback);
}

struct InProcessTest : ::testing::Test {
  InProcessTest() { host.attach(dataEntry, effectMain); }
  // The plug-in keeps what its global set-up took from this host (the opaque-data suite among
  // it) until its global set-down, which every test therefore ends with, as the editor does.
  void TearDown() override { host.globalSetdown(); }
  Host host;
};

TEST_F(InProcessTest, EachFilterInstanceHasItsOwnRecordThatOutlivesSetDown) {
  AdobePluginMain2& main = AdobePluginMain2::getInstance();
  ASSERT_EQ(host.globalSetup().err, 0);
  const std::int32_t a = host.newInstance(), b = host.newInstance();
  ASSERT_EQ(host.sequenceSetup(a).err, 0);
  const std::size_t before = main.recordCount();
  ASSERT_EQ(host.sequenceSetup(b).err, 0);
  EXPECT_EQ(main.recordCount(), before + 1);
  AdobePtrData& recordA = main.getPtrData(a);
  EXPECT_NE(&recordA, &main.getPtrData(b));
  for (int i = 0; i < 100; ++i) main.getPtrData(1000000 + i);  // other records do not move it
  EXPECT_EQ(&recordA, &main.getPtrData(a));
  EXPECT_EQ(host.sequenceSetdown(a).err, 0);
  EXPECT_EQ(host.sequenceFlatten(a).err, 0);
  EXPECT_EQ(&recordA, &main.getPtrData(a));
  EXPECT_TRUE(recordA.isFirstSetupPending());
  EXPECT_TRUE(recordA.isFirstUiUpdatePending());
  EXPECT_FALSE(recordA.getBufferManager());
  EXPECT_FALSE(recordA.getMessageImage());
  EXPECT_FALSE(recordA.getAnalysisPlugin());
}

TEST_F(InProcessTest, WithoutTheUtilitySuiteEveryInstanceSharesRecordZero) {
  const std::int32_t id = host.newInstance();
  host.setSuiteAvailable(FX_UTILITY_SUITE, false);
  // The handle is made with id 0; the frame-rate step then needs the suite.
  ASSERT_EQ(host.sequenceSetup(id).err, FX_ERR_MISSING_SUITE);
  const auto bytes = host.handleBytes(host.sequenceData(id));
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(AdobePluginMain2::getFilterInstanceID(nullptr, nullptr), 0);
}

TEST_F(InProcessTest, MediaEncoderIsKnownByItsApplicationCode) {
  AdobePluginMain2::m_fourCC = 0;
  EXPECT_FALSE(AdobePluginMain2::isAME());
  ASSERT_EQ(host.globalSetup().err, 0);
  EXPECT_EQ(AdobePluginMain2::m_fourCC.load(), FX_APP_FOURCC_PREMIERE);
  EXPECT_FALSE(AdobePluginMain2::isAME());
  host.settings().appFourCC = FX_APP_FOURCC_MEDIA_ENCODER;
  ASSERT_EQ(host.globalSetup().err, 0);
  EXPECT_TRUE(AdobePluginMain2::isAME());
  AdobePluginMain2::m_fourCC = 0;
}

TEST_F(InProcessTest, GlobalSetUpPointsTheEngineBridgeAtTheBundlesLibraryFolder) {
  velm_manager::setLibraryFolderSource([] { return std::string("/not/the/bundle"); });
  ASSERT_EQ(host.globalSetup().err, 0);
  EXPECT_EQ(velm_manager::libraryFolder(), zenoth::core::get_library_folder());
  velm_manager::setLibraryFolderSource(nullptr);
}

TEST_F(InProcessTest, IdentityTextsReachTheHostTranslatedAndInTheLanguagesEncoding) {
  // The texts are built when the plug-in loads; rebuilt here after each host language's global
  // set-up, they show what the host receives in that language.
  struct Case {
    const char* language;
    const char* name;
  };
  const Case cases[] = {
      {"ja_JP", "\x83\x4E\x83\x8A\x83\x62\x83\x76\x92\xB2\x90\xAE"},  // Mac Japanese (Shift-JIS)
      {"zh_CN", "\xB5\xF7\xD5\xFB\xBC\xF4\xBC\xAD"},                  // Mac Simplified Chinese (GB 2312)
      {"de_DE", "Clip anpassen"},
      {"fr_FR", "Ajuster le clip"},
      {"ja", "Adjust clip"},  // not a UI language: English
      {"en_US", "Adjust clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    host.settings().language = c.language;
    ASSERT_EQ(host.globalSetup().err, 0);
    EXPECT_EQ(zenoth::core::get_premiere_language(), c.language);
    PLUGIN_INFO::buildTexts();
    ASSERT_EQ(host.registerPlugin(), 0);
    EXPECT_EQ(host.registration().name, c.name);
    EXPECT_EQ(host.registration().matchName, c.name);
    EXPECT_EQ(host.registration().category, "Vireon Omnel Plugin");  // the product name is not translated
    EXPECT_EQ(host.about().message.rfind("Vireon Omnel Plugin, v3.0\r", 0), 0u);
  }
  EXPECT_EQ(PLUGIN_INFO::NAME, "Adjust clip");
}

TEST(AdobePluginMain2, RecordsAreFoundAndFilledSafelyFromManyThreads) {
  AdobePluginMain2& main = AdobePluginMain2::getInstance();
  constexpr int kThreads = 8, kIds = 64, kRounds = 50;
  constexpr std::int32_t kFirstId = 2000000;
  int empty = 0;
  for (int i = 0; i < kIds; ++i) empty += main.getPtrData(kFirstId + i).getBufferManager() ? 0 : 1;
  const std::int64_t usesBefore = managerUses();
  std::vector<std::set<AdobePtrData*>> seen(kThreads);
  std::vector<std::set<IBufferManager*>> managers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kIds; ++i) {
          AdobePtrData& record = main.getPtrData(kFirstId + i);
          seen[t].insert(&record);
          const auto manager = record.ensureBufferManager("");
          EXPECT_EQ(manager, record.getBufferManager());
          managers[t].insert(manager.get());
          record.takeFirstSetupPending();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each record took its one use exactly once, and all share the process-wide manager.
  EXPECT_EQ(managerUses() - usesBefore, empty);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(managers[t].size(), 1u);
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(seen[0].size(), static_cast<std::size_t>(kIds));
}

TEST(AdobePtrData, DestroyingARecordGivesItsManagerUseBack) {
  const std::int64_t before = managerUses();
  std::weak_ptr<IBufferManager> shared;
  {
    AdobePtrData a;
    {
      AdobePtrData b;
      const auto manager = a.ensureBufferManager("");
      ASSERT_TRUE(manager);
      EXPECT_EQ(a.ensureBufferManager("elsewhere"), manager);  // one use per record
      EXPECT_EQ(managerUses(), before + 1);
      EXPECT_EQ(b.ensureBufferManager(""), manager);
      EXPECT_EQ(managerUses(), before + 2);
      shared = manager;
    }
    EXPECT_EQ(managerUses(), before + 1);
    EXPECT_FALSE(shared.expired());
  }
  EXPECT_EQ(managerUses(), before);
  // The manager lives on only while other records of this process still use it.
  EXPECT_EQ(shared.expired(), before == 0);
}

TEST(AdobePtrData, InstancesMadeAndDestroyedLeaveTheMessageCompositorUnused) {
  const std::int64_t before = arvo::vulkan::analyzeMessageImageUseCount();
  std::weak_ptr<arvo::vulkan::AnalyzeMessageImage> shared;
  {
    AdobePtrData a;
    AdobePtrData b;
    const auto image = a.ensureMessageImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(a.ensureMessageImage(), image);  // one use per record
    EXPECT_EQ(b.ensureMessageImage(), image);
    EXPECT_EQ(a.getMessageImage(), image);
    EXPECT_EQ(arvo::vulkan::analyzeMessageImageUseCount(), before + 2);
    shared = image;
  }
  EXPECT_EQ(arvo::vulkan::analyzeMessageImageUseCount(), before);
  EXPECT_EQ(shared.expired(), before == 0);
}

TEST(AdobePtrData, FirstTimeFlagsClearOnce) {
  AdobePtrData record;
  EXPECT_TRUE(record.takeFirstSetupPending());
  EXPECT_FALSE(record.takeFirstSetupPending());
  EXPECT_FALSE(record.isFirstSetupPending());
  EXPECT_TRUE(record.isFirstUiUpdatePending());
  EXPECT_TRUE(record.takeFirstUiUpdatePending());
  EXPECT_FALSE(record.takeFirstUiUpdatePending());
}

TEST(EffectMainEntry, NullRecordsAreRefusedAndUnhandledCommandsAnswerZero) {
  EXPECT_EQ(effectMain(FX_CMD_RENDER, nullptr, nullptr, nullptr, nullptr, nullptr), FX_ERR_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effectMain(FX_CMD_SEQUENCE_SETDOWN, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(effectMain(-5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pluginDataEntry(nullptr, nullptr), FX_ERR_BAD_CALLBACK_PARAM);
}

// ---- unload ----

// A child run of this program marked by this variable takes one use of the manager through an
// instance record of the process-wide object and ends; what is left is checked after the
// process-wide object is gone.
constexpr char kUnloadChild[] = "VOP_FRAMEWORK_UNLOAD_CHILD";

// Made when the program loads, so destroyed after the process-wide object (made on first use).
struct UnloadCheck {
  std::weak_ptr<IBufferManager> manager;
  ~UnloadCheck() {
    if (std::getenv(kUnloadChild) == nullptr) return;
    if (managerUses() != 0 || !manager.expired()) _exit(3);
  }
} g_unloadCheck;

struct UnloadChild : ::testing::Test {
  void TestBody() override {
    AdobePtrData& record = AdobePluginMain2::getInstance().getPtrData(77);
    g_unloadCheck.manager = record.ensureBufferManager("");
    EXPECT_EQ(managerUses(), 1);
  }
};

[[maybe_unused]] const bool g_unloadChildRegistered = [] {
  if (std::getenv(kUnloadChild) != nullptr) {
    ::testing::RegisterTest("UnloadChild", "TakesAManagerUse", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new UnloadChild; });
  }
  return true;
}();

TEST(AdobePluginMain2, RecordsGiveTheirManagerUsesBackWhenThePlugInUnloads) {
  const std::filesystem::path output = std::filesystem::path(std::getenv("TMPDIR")) / "unload-child.txt";
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=UnloadChild.*"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{std::string(kUnloadChild) + "=1"};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  // Exit status 3: a use was still held, or the manager still alive, after the unload.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

}  // namespace
