// The per-clip analysis data files: names, folder, layout, malformed files, failed writes,
// migration from older version folders and the per-file lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "DestinationKinds.h"
#include "tamsa_ofx/TamsaDataFileManager.h"

namespace {

namespace fs = std::filesystem;
using bridge_test::Bytes;
using bridge_test::CapturingLogger;
using bridge_test::TempFolder;
using tamsa_ofx::TamsaDataFileManager;

// Major 3 and minor 0 select the version folder "3.0", which the tests below spell out through
// dataFolder.
const TamsaDataFileManager::ProductInfo kProduct{L"nle_plugin", 3, 0};

// Reads HOME at the time of the call, so a TempFolder must be alive or the path points into the
// real home folder.
fs::path home() { return fs::path(std::getenv("HOME")); }

// Spells the folder out by hand instead of asking the manager, so a change of location in the
// tested code shows up as a failure.
fs::path dataFolder(const char* version) {
  return home() / "Library" / "Application Support" / "Arvo" / "nle_plugin" / version / "plugin_data";
}

// Replaces whatever the file held. The unnamed stream is destroyed at the end of the statement, so
// the bytes are written out before the caller goes on to load them.
void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Four bytes, lowest first, whatever the byte order of the machine: 5 becomes 05 00 00 00, and
// 5000 (0x1388) becomes 88 13 00 00.
std::string lengthPrefix(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

// The start of an engine's saved analysis of a clip with that many frames and one stored
// stabilisation calculation.
std::string savedAnalysisHeader(std::uint32_t frames) {
  // Eight letters and eight 4-byte numbers make 40 bytes. Tests that cut the header short or
  // compute file sizes rely on that total.
  return std::string("VOPVELM1") + lengthPrefix(1) + lengthPrefix(frames) + lengthPrefix(1) + lengthPrefix(0) +
         lengthPrefix(0) + lengthPrefix(0) + lengthPrefix(1) + lengthPrefix(0);
}

// A whole saved analysis of that many frames (the frames, the calculation and the check filled
// with fill), as the engine hands it over.
Bytes savedAnalysis(std::uint32_t frames, std::uint8_t fill = 0x5A) {
  // After the 40-byte header come 20 bytes per frame, 8 for the calculation and 4 for the check.
  // Three frames give 40 + 60 + 12 = 112 bytes.
  const std::string header = savedAnalysisHeader(frames);
  Bytes bytes(header.begin(), header.end());
  bytes.resize(bytes.size() + 20 * frames + 8 + 4, fill);
  return bytes;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The names are fixed values because a file saved earlier is found again by its name alone; a
// different naming scheme would lose sight of existing files.
TEST(DataFile, NamesFolderAndPath) {
  EXPECT_EQ(tamsa_ofx::getDataFileName("abc"), L"4444a5a82eb653f5.dat");
  EXPECT_EQ(tamsa_ofx::getDataFileName("\xc3\xa9"), L"532a7503550bdf8c.dat");  // é
  EXPECT_EQ(tamsa_ofx::getDataFileName(""), L"");
  EXPECT_EQ(tamsa_ofx::getDataFileName("clip\xff.mxf"), L"");  // not UTF-8

  TempFolder folder;
  EXPECT_EQ(fs::path(tamsa_ofx::getDataFileFolder(L"nle_plugin", 3, 0)), dataFolder("3.0"));
  TamsaDataFileManager manager("abc", kProduct);
  EXPECT_EQ(manager.dataFilePath(), (dataFolder("3.0") / "4444a5a82eb653f5.dat").string());
  // Constructing the manager creates the folder but not the file, which appears with the first
  // save or with a copy from an older version.
  EXPECT_TRUE(fs::is_directory(dataFolder("3.0")));  // made on the way
  EXPECT_FALSE(fs::exists(manager.dataFilePath()));
}

TEST(DataFile, SaveWritesTheLayoutAndLoadReadsIt) {
  TempFolder folder;
  TamsaDataFileManager manager("/clips/A001.MXF", kProduct);
  const Bytes analysis = savedAnalysis(3, 0xFF);
  ASSERT_EQ(manager.save(analysis, "2.1.0"), KV_OK);
  // The analysis follows the version directly, with no length of its own; its size has to come
  // from the frame count in its header.
  EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), lengthPrefix(5) + "2.1.0" + text(analysis));
  const auto [version, bytes] = manager.loadFromFile();
  EXPECT_EQ(version, "2.1.0");
  EXPECT_EQ(bytes, analysis);
  EXPECT_EQ(manager.getBinaryAnalyzeData("9.9"), analysis);  // versions are not compared

  // A second save replaces the file whole.
  ASSERT_EQ(manager.saveToFile("3", Bytes{7}), KV_OK);
  // saveToFile takes the version first, the reverse of save, and here accepts a single byte that
  // is no saved analysis.
  EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), lengthPrefix(1) + "3" + "\x07");

  EXPECT_EQ(manager.deleteFile(), KV_OK);
  EXPECT_FALSE(fs::exists(manager.dataFilePath()));
  CapturingLogger log;
  // The second delete finds nothing to remove, which counts as a failure and is logged, not
  // silently accepted.
  EXPECT_EQ(manager.deleteFile(), KV_E_FAIL);
  EXPECT_TRUE(log.has("deleteFile : filesystem_error Cannot remove file"));
  EXPECT_EQ(manager.loadFromFile(), (std::pair<std::string, Bytes>{}));
}

// Layout 2 names the clip the analysis was made from: a zero where layout 1 has its version length
// (a reader of layout 1 alone loads nothing from it), the layout, the identity, then layout 1.
// Malformed headers are refused after the head and the file is kept.
TEST(DataFile, TheClipsIdentityIsWrittenReadableAndMalformedHeadersAreRefused) {
  TempFolder folder;
  TamsaDataFileManager manager("/clips/A001.MXF", kProduct);
  const Bytes analysis = savedAnalysis(3, 0xFF);
  const std::string identity = "clip-identity 1; format mxf; frames 3; metadata xxh64 0123456789abcdef";
  ASSERT_EQ(manager.save(analysis, "2.1.0", identity), KV_OK);
  const std::string file = kvtest::readFile(manager.dataFilePath());
  // Twelve bytes come before the identity: the zero, the layout number 2 and the identity's
  // length.
  const std::string header =
      lengthPrefix(0) + lengthPrefix(2) + lengthPrefix(static_cast<std::uint32_t>(identity.size()));
  EXPECT_EQ(file, header + identity + lengthPrefix(5) + "2.1.0" + text(analysis));
  const tamsa_ofx::StoredAnalysis stored = manager.load();
  EXPECT_EQ(stored.identity, identity);
  EXPECT_EQ(stored.version, "2.1.0");
  EXPECT_EQ(stored.bytes, analysis);
  // loadFromFile reads layout 2 as well and leaves the identity out of its result; load() is the
  // call that returns it.
  EXPECT_EQ(manager.loadFromFile(), (std::pair<std::string, Bytes>{"2.1.0", analysis}));
  // makeDataFile builds the same bytes in memory that save puts on disk, so the two must change
  // together.
  EXPECT_EQ(tamsa_ofx::makeDataFile("2.1.0", analysis, identity), file);
  EXPECT_EQ(manager.load().identity, identity);
  // Layout 1 without an identity, as before.
  ASSERT_EQ(manager.save(analysis, "2.1.0"), KV_OK);
  EXPECT_EQ(manager.load().identity, "");
  EXPECT_EQ(manager.load().bytes, analysis);
  // An identity beyond its limit is not written; the file stays.
  EXPECT_EQ(manager.save(analysis, "2.1.0", std::string(tamsa_ofx::kMaxIdentityBytes + 1, 'x')), KV_E_FAIL);
  EXPECT_EQ(manager.load().bytes, analysis);

  struct Case {
    const char* what;
    std::string file;
    const char* logged;
  };
  const std::string rest = lengthPrefix(5) + "2.1.0" + text(analysis);
  // Each entry breaks one field and keeps the fields before it valid, so the logged reason shows
  // how far the reader got. The cut identity, for example, announces 40 bytes and supplies 15.
  const Case cases[] = {
      {"another layout", lengthPrefix(0) + lengthPrefix(3) + lengthPrefix(2) + "id" + rest, "versionSize is 0"},
      {"identity length 0", lengthPrefix(0) + lengthPrefix(2) + lengthPrefix(0) + rest,
       "in_file identity read is failed"},
      {"identity beyond its limit",
       lengthPrefix(0) + lengthPrefix(2) + lengthPrefix(5000) + std::string(5000, 'i') + rest,
       "in_file identity read is failed"},
      {"cut inside the identity", lengthPrefix(0) + lengthPrefix(2) + lengthPrefix(40) + "clip-identity 1",
       "in_file identity read is failed"},
      {"version length 0 after the identity",
       lengthPrefix(0) + lengthPrefix(2) + lengthPrefix(2) + "id" + lengthPrefix(0) + text(analysis),
       "versionSize is 0"},
      {"more than its analysis", header + identity + rest + "extra", "in_file is larger than its analysis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(manager.dataFilePath(), c.file);
    CapturingLogger log;
    const tamsa_ofx::StoredAnalysis refused = manager.load();
    // All three parts must be empty: an identity that was read before the fault was found must not
    // reach the caller.
    EXPECT_TRUE(refused.identity.empty() && refused.version.empty() && refused.bytes.empty());
    EXPECT_TRUE(log.has(std::string("loadFromFile : ") + c.logged)) << log.text();
    EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), c.file);
    tamsa_ofx::StoredAnalysis parsed;
    const char* reason = nullptr;
    // Trailing bytes are checked through load() alone; for the other entries parseDataFile must
    // refuse the same bytes when they are given in memory.
    if (std::string(c.what) != "more than its analysis") {
      EXPECT_FALSE(tamsa_ofx::parseDataFile(c.file, parsed, reason));
    }
  }
}

// Checks the layout against a writer that shares no code with the manager, so an error made in
// both save and load cannot cancel itself out. It needs python3 on the machine.
TEST(DataFile, AFileWrittenByPythonStructLoads) {
  TempFolder folder;
  TamsaDataFileManager manager("/Volumes/CARD/Clip\xc3\xa9.mp4", kProduct);
  const Bytes analysis = savedAnalysis(2, 0x80);
  // The analysis contains zero bytes, which a program argument cannot carry, so it travels as two
  // hex digits per byte: 0x80 becomes "80".
  std::string hexBytes;
  for (const std::uint8_t byte : analysis) {
    static const char digits[] = "0123456789abcdef";
    hexBytes += {digits[byte >> 4], digits[byte & 15]};
  }
  const auto run = kvtest::runProgram(
      {"python3", VOP_TEST_DATA_DIR "/write_data_file.py", manager.dataFilePath(), "VELM 2.4.1", hexBytes});
  // Stops here if the script failed, since the load below would then only report a missing file.
  ASSERT_EQ(run.exitCode, 0);
  const auto [version, bytes] = manager.loadFromFile();
  EXPECT_EQ(version, "VELM 2.4.1");
  EXPECT_EQ(bytes, analysis);
}

// Whatever stands at the data file's name: a FIFO is refused without waiting for a writer, a
// link is written through, and only a regular file of the user's is replaced (keeping its mode).
// A file the user may not replace (read-only, a link to one, another user's) still loads, but a
// save or a delete leaves it as it was, with a line naming it and 0x8004E01B.
TEST(DataFile, EveryKindOfItemUnderTheDataFileNameIsWrittenThroughOrLeftAsItIs) {
  TempFolder folder;
  // The two analyses differ in frame count and fill, so old and new content cannot be mistaken for
  // each other.
  const Bytes stored = savedAnalysis(1, 5), fresh = savedAnalysis(2, 9);
  const std::string file = lengthPrefix(1) + "1" + text(stored);
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    TamsaDataFileManager manager("clip.mxf", kProduct);
    const fs::path path = manager.dataFilePath();
    // The rounds share one path, so the item of the previous round has to go first. Removing a
    // link leaves its target behind, which is why the target is removed separately.
    fs::remove_all(path);
    fs::remove_all(kvtest::linkTargetOf(path));
    const kvtest::DestinationItem item(kind, path, file);
    ASSERT_TRUE(item.made());
    // Loading is judged apart from saving: a read-only file still yields its analysis although the
    // save below is refused.
    EXPECT_EQ(manager.loadFromFile().second, kvtest::holdsFile(kind) ? stored : Bytes{});
    CapturingLogger log;
    // Compares two truth values, so a save that succeeds where it should be refused fails the test
    // just as the opposite does.
    EXPECT_EQ(manager.saveToFile("2", fresh) == KV_OK, kvtest::takesContent(kind));
    if (kvtest::takesContent(kind)) {
      EXPECT_EQ(item.checkAfterWrite(lengthPrefix(1) + "2" + text(fresh)), "");
      // A successful save must leave no failure text that a caller could take for a current one.
      EXPECT_EQ(manager.lastFailure(), "");
      continue;
    }
    EXPECT_EQ(manager.deleteFile(), KV_E_FAIL);
    EXPECT_EQ(item.checkUnchanged(), "");
    // The same text is expected from lastFailure() and, behind the name of the call, in the log
    // for both the save and the delete.
    const std::string refused = path.string() + " may not be replaced (0x8004E01B)";
    EXPECT_EQ(manager.lastFailure(), refused);
    EXPECT_TRUE(log.has("saveToFile : " + refused)) << log.text();
    EXPECT_TRUE(log.has("deleteFile : " + refused)) << log.text();
  }
}

TEST(DataFile, MalformedFilesAreRefusedAndKept) {
  TempFolder folder;
  TamsaDataFileManager manager("clip.mxf", kProduct);
  struct Case {
    const char* what;
    std::string file;
    const char* logged;
  };
  // The two-byte entry passes its length explicitly because a plain literal would end at its zero
  // byte. The last entry claims 4294967295 version bytes but has only a few, and must fail like
  // any other short read.
  const Case cases[] = {
      {"empty file", "", "in_file.read is failed"},
      {"cut inside the length", std::string("\x05\x00", 2), "in_file.read is failed"},
      {"version length 0", lengthPrefix(0) + "data", "versionSize is 0"},
      {"cut inside the version", lengthPrefix(10) + "2.1", "in_file buffer read is failed"},
      {"length beyond any file", lengthPrefix(0xFFFFFFFF) + "2.1.0 and more", "in_file buffer read is failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(manager.dataFilePath(), c.file);
    CapturingLogger log;
    EXPECT_EQ(manager.loadFromFile(), (std::pair<std::string, Bytes>{}));
    EXPECT_TRUE(log.has(std::string("loadFromFile : ") + c.logged)) << log.text();
    EXPECT_TRUE(manager.getBinaryAnalyzeData("1").empty());
    // A file that cannot be read is left byte for byte as it was; loading does not delete or
    // repair it.
    EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), c.file);
  }
  // A version followed by no saved analysis, or by bytes of another layout: refused after the head.
  for (const std::string& file : {lengthPrefix(3) + "1.0", lengthPrefix(3) + "1.0" + "\x01\x02\x03",
                                  lengthPrefix(3) + "1.0" + savedAnalysisHeader(1).substr(0, 39),
                                  lengthPrefix(3) + "1.0" + "VOPVELM1" + lengthPrefix(2) + std::string(60, '\0')}) {
    // The third file stops at 39 of the header's 40 bytes. The fourth is long enough for a header
    // and starts with the right letters, but has 2 where savedAnalysisHeader writes 1.
    writeBytes(manager.dataFilePath(), file);
    CapturingLogger log;
    EXPECT_EQ(manager.loadFromFile(), (std::pair<std::string, Bytes>{}));
    EXPECT_TRUE(log.has("loadFromFile : in_file holds no saved analysis")) << log.text();
    EXPECT_TRUE(manager.getBinaryAnalyzeData("1").empty());
    EXPECT_TRUE(log.has("getBinaryAnalyzeData : varDataPair is empty"));
    EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), file);
  }
}

TEST(DataFile, FailedSavesLeaveThePreviousFile) {
  TempFolder folder;
  TamsaDataFileManager manager("clip.mxf", kProduct);
  ASSERT_EQ(manager.save(savedAnalysis(1), "1.0"), KV_OK);
  const std::string previous = kvtest::readFile(manager.dataFilePath());

  // An analysis without bytes or without a version is refused, so a save cannot replace a good
  // file with one that would not load.
  EXPECT_EQ(manager.save(Bytes{}, "1.0"), KV_E_FAIL);   // no analysis bytes
  EXPECT_EQ(manager.save(Bytes{4, 5}, ""), KV_E_FAIL);  // no version
  // A write that fails part-way (the file-size limit stops it): reported, and the old file stays.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered, because a process may raise that again up to its hard limit
  // without special rights.
  small.rlim_cur = 1024;
  // By default SIGXFSZ ends the process; once it is ignored, the oversized write returns an error
  // that save can report.
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 frames take 40 + 81920 + 12 = 81972 bytes, far beyond the 1024 allowed, so the write
  // starts and then fails part-way.
  const KvResult big = manager.save(savedAnalysis(4096), "2.0");
  // The limit applies to the whole process, so it and the signal handler are restored before any
  // check can end the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(big, KV_E_FAIL);
  EXPECT_EQ(manager.lastFailure(), "cannot write " + manager.dataFilePath());
  EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), previous);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dataFolder("3.0"))) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(DataFile, AnEmptyClipPathNamesNoFile) {
  TempFolder folder;
  CapturingLogger log;
  // The empty path gives an empty file name. The manager can still be constructed, but it has no
  // path and no lock, and its calls fail or return nothing.
  TamsaDataFileManager manager("", kProduct);
  EXPECT_TRUE(log.has("TamsaDataFileManager : m_dataFilePath is nullptr"));
  EXPECT_TRUE(manager.dataFilePath().empty());
  EXPECT_FALSE(manager.lock());
  EXPECT_EQ(manager.save(Bytes{1}, "1"), KV_E_FAIL);
  EXPECT_EQ(manager.loadFromFile(), (std::pair<std::string, Bytes>{}));
  EXPECT_EQ(manager.deleteFile(), KV_E_FAIL);
  // is_empty throws for a missing folder, so this also shows that the folder was created even
  // though no file could be named.
  EXPECT_TRUE(fs::is_empty(dataFolder("3.0")));
}

TEST(DataFile, OlderVersionFilesAreCopiedIntoPlace) {
  const std::wstring name = tamsa_ofx::getDataFileName("clip.mxf");
  const std::string file = lengthPrefix(3) + "2.5" + text(savedAnalysis(1));
  {  // Only in 2.5: copied into 3.0, the 2.5 file stays.
    TempFolder folder;
    writeBytes(dataFolder("2.5") / name, file);
    CapturingLogger log;
    // The constructor does the copying: the file is in the 3.0 folder before any load is asked
    // for.
    TamsaDataFileManager manager("clip.mxf", kProduct);
    EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), file);
    EXPECT_TRUE(fs::exists(dataFolder("2.5") / name));
    EXPECT_TRUE(log.has("searchOldDataFile : found "));
    EXPECT_EQ(manager.loadFromFile().second, savedAnalysis(1));
  }
  {  // 2.99 is tried before 2.5; 2.0 is never a candidate for major 2.
    TempFolder folder;
    const std::string newer = lengthPrefix(4) + "2.99" + text(savedAnalysis(2));
    writeBytes(dataFolder("2.5") / name, file);
    // 2.99 against 2.5 shows that the minor part is compared as a number and the highest is taken
    // first.
    writeBytes(dataFolder("2.99") / name, newer);
    EXPECT_EQ(kvtest::readFile(TamsaDataFileManager("clip.mxf", kProduct).dataFilePath()), newer);
  }
  {
    TempFolder folder;
    writeBytes(dataFolder("2.0") / name, file);
    EXPECT_FALSE(fs::exists(TamsaDataFileManager("clip.mxf", kProduct).dataFilePath()));
  }
  {  // A file in the current folder is kept; a 1.x plug-in looks nowhere else.
    TempFolder folder;
    writeBytes(dataFolder("2.5") / name, file);
    // "current" is not a valid data file, yet it stays: the presence of a file in the current
    // folder ends the search, not its content.
    writeBytes(dataFolder("3.0") / name, "current");
    EXPECT_EQ(kvtest::readFile(TamsaDataFileManager("clip.mxf", kProduct).dataFilePath()), "current");
    // Version 1.9 gets its own folder and must not pick up the 2.5 file, which belongs to a newer
    // major version.
    TamsaDataFileManager older("clip.mxf", {L"nle_plugin", 1, 9});
    EXPECT_FALSE(fs::exists(older.dataFilePath()));
  }
}

// The bytes this process has read through read calls so far (the kernel's count, /proc/self/io).
std::uint64_t bytesReadByThisProcess() {
  // The file holds pairs of a label and a number, so the loop reads two items at a time until the
  // label matches. The count covers all threads of the process and exists only on Linux.
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  // Marks the test as failed but lets it go on, so the caller gets a 0 and not a real count.
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A file of the given size (sparse beyond start) at path.
void writeSparse(const fs::path& path, const std::string& start, std::uint64_t size) {
  // Extending a file adds bytes that read as zero and, where the file system supports it, take no
  // disk space. That makes the 3 GB cases cheap. A size below the length of start would cut it
  // off.
  writeBytes(path, start);
  fs::resize_file(path, size);
}

TEST(DataFile, AFileIsMeasuredAgainstWhatItsAnalysisCanHoldBeforeItIsRead) {
  TempFolder folder;
  TamsaDataFileManager manager("clip.mxf", kProduct);
  const std::string version = lengthPrefix(3) + "1.0";
  // 7 bytes of version with its length, 40 of header, 200 for ten frames, 8 for the calculation
  // and 4 for the check: 259 bytes. One byte more must be refused.
  const std::uint64_t tenFrames = 7 + 40 + 20 * 10 + 8 + 4;
  struct Case {
    const char* what;
    std::string start;
    std::uint64_t size;
    const char* refusal;  // null: loads
  };
  // The claim of 0xFFFFFFFF frames would allow about 86 GB, so a 3 GB file fits its own header;
  // the general limit has to stop it. That limit is inclusive: at kMaxDataFileBytes the content is
  // still examined, one byte more is refused for size.
  const Case cases[] = {
      {"ten frames", version + savedAnalysisHeader(10), tenFrames, nullptr},
      {"ten frames and a byte", version + savedAnalysisHeader(10), tenFrames + 1,
       "in_file is larger than its analysis"},
      {"3 GB claiming ten frames", version + savedAnalysisHeader(10), 3ull << 30, "in_file is larger than an analysis"},
      {"3 GB of another layout", version + "other", 3ull << 30, "in_file is larger than an analysis"},
      {"3 GB claiming more frames than a clip has", version + savedAnalysisHeader(0xFFFFFFFF), 3ull << 30,
       "in_file is larger than an analysis"},
      {"1 MB of another layout", version + "other", 1u << 20, "in_file holds no saved analysis"},
      {"another layout at the general limit (84 MB)", version + "other", tamsa_ofx::kMaxDataFileBytes,
       "in_file holds no saved analysis"},
      {"one byte beyond any analysis", version, tamsa_ofx::kMaxDataFileBytes + 1, "in_file is larger than an analysis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSparse(manager.dataFilePath(), c.start, c.size);
    CapturingLogger log;
    // Taken right before the load, so that creating the file does not count towards the bytes
    // measured.
    const std::uint64_t readBefore = bytesReadByThisProcess();
    const auto [storedVersion, bytes] = manager.loadFromFile();
    const std::uint64_t read = bytesReadByThisProcess() - readBefore;
    if (c.refusal == nullptr) {
      EXPECT_EQ(storedVersion, "1.0");
      // Everything after the 7 bytes of version and length is the analysis, 252 bytes for ten
      // frames. Its zero-filled frames load without complaint.
      EXPECT_EQ(bytes.size(), c.size - 7);
    } else {
      EXPECT_TRUE(storedVersion.empty() && bytes.empty());
      EXPECT_TRUE(log.has(std::string("loadFromFile : ") + c.refusal)) << log.text();
      // Refused after its head at most, never read whole (the count also holds the read of
      // /proc/self/io itself).
      EXPECT_LE(read, tamsa_ofx::kDataFileHeadBytes + 4096);
    }
    EXPECT_EQ(fs::file_size(manager.dataFilePath()), c.size);
  }
}

TEST(DataFile, OlderVersionFilesAreCopiedPrivatelyWithinTheSameLimit) {
  const std::wstring name = tamsa_ofx::getDataFileName("clip.mxf");
  // One frame makes 7 + 40 + 20 + 12 = 79 bytes, the exact size its header allows.
  const std::string whole = lengthPrefix(3) + "2.5" + savedAnalysisHeader(1) + std::string(20 + 8 + 4, 'x');
  {
    TempFolder folder;
    writeBytes(dataFolder("2.5") / name, whole);
    // The source is readable by everyone, so the check on the copy shows that its owner-only mode
    // does not come from the source.
    fs::permissions(dataFolder("2.5") / name, fs::perms(0644));
    TamsaDataFileManager manager("clip.mxf", kProduct);
    EXPECT_EQ(kvtest::readFile(manager.dataFilePath()), whole);
    EXPECT_EQ(fs::status(manager.dataFilePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // One longer than its analysis, one far longer, one of another layout: none is copied.
  const std::pair<std::string, std::uint64_t> refused[] = {
      {whole, whole.size() + 1}, {whole, std::uint64_t{1} << 30}, {lengthPrefix(3) + "2.5" + "other", 1u << 20}};
  // A new TempFolder in each round gives a new home, so a file left by one case cannot affect the
  // next.
  for (const auto& [start, size] : refused) {
    SCOPED_TRACE(size);
    TempFolder folder;
    writeSparse(dataFolder("2.5") / name, start, size);
    TamsaDataFileManager manager("clip.mxf", kProduct);
    EXPECT_FALSE(fs::exists(manager.dataFilePath()));
    // The constructor still creates the 3.0 folder, which must hold neither a partial copy nor a
    // temporary file.
    EXPECT_TRUE(fs::is_empty(dataFolder("3.0")));  // nothing half-written either
    EXPECT_EQ(fs::file_size(dataFolder("2.5") / name), size);
  }
}

TEST(DataFile, CopyFile) {
  TempFolder folder;
  const fs::path source = folder.path() / "a.dat";
  const fs::path target = folder.path() / "b.dat";
  const std::string file = lengthPrefix(1) + "1" + text(savedAnalysis(1));
  writeBytes(source, file);
  // The destination comes first and the source second; 1 means copied and 0 refused. A file copied
  // onto itself, a missing source and a missing destination folder all give 0, and the folder is
  // not created.
  EXPECT_EQ(TamsaDataFileManager::copyFile(source.wstring(), source.wstring()), 0);
  EXPECT_EQ(TamsaDataFileManager::copyFile(target.wstring(), (folder.path() / "none").wstring()), 0);
  EXPECT_EQ(TamsaDataFileManager::copyFile((folder.path() / "no" / "b.dat").wstring(), source.wstring()), 0);
  EXPECT_EQ(TamsaDataFileManager::copyFile(target.wstring(), source.wstring()), 1);
  EXPECT_EQ(kvtest::readFile(target), file);
  // A destination the user may not replace stays as it is.
  const kvtest::DestinationItem readOnly(kvtest::Destination::ReadOnly, folder.path() / "c.dat", "kept");
  CapturingLogger log;
  EXPECT_EQ(TamsaDataFileManager::copyFile((folder.path() / "c.dat").wstring(), source.wstring()), 0);
  EXPECT_EQ(readOnly.checkUnchanged(), "");
  EXPECT_TRUE(log.has("copyFile : " + (folder.path() / "c.dat").string() + " may not be replaced (0x8004E01B)"));
}

TEST(DataFile, ManagersOfOneFileShareItsLock) {
  TempFolder folder;
  auto a = tamsa_ofx::CreateTamsaDataFileManager("one.mxf", kProduct);
  auto b = tamsa_ofx::CreateTamsaDataFileManager("one.mxf", kProduct);
  auto c = tamsa_ofx::CreateTamsaDataFileManager("two.mxf", kProduct);
  ASSERT_TRUE(a->lock());
  // The lock belongs to the path, not to the manager: two managers of one clip get the same one,
  // and another clip gets its own.
  EXPECT_EQ(a->lock(), b->lock());
  EXPECT_NE(a->lock(), c->lock());
  // Saves and loads from several threads never see a partial file.
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      // Two threads share each manager, so both the use of one object and the use of two objects
      // on the same file are exercised.
      auto& m = t % 2 ? *a : *b;
      for (int i = 0; i < 20; ++i) {
        // Frame count, fill and version all follow from t: thread 2 writes 70 frames filled with 2
        // under "v2". The sizes differ so that a mix of two saves shows.
        ASSERT_EQ(m.save(savedAnalysis(50 + 10 * t, static_cast<std::uint8_t>(t)), "v" + std::to_string(t)), KV_OK);
        const auto [version, bytes] = m.loadFromFile();
        // The load may return another thread's save, so the expected bytes are rebuilt from the
        // version that was read. The length test comes first, so an empty result counts as bad
        // before its second character is looked at.
        if (version.size() != 2 || bytes != savedAnalysis(50 + 10 * (version[1] - '0'), version[1] - '0')) ++bad;
      }
    });
  }
  // Joining comes before bad is read, and a thread destroyed while still joinable would end the
  // process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
