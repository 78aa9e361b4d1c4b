// The importer bundle driven through the host library: the host check, the import-info record at
// its offsets, the format descriptions and the fixed answers; and the metadata pass's two halves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "ClipBackup.h"
#include "ImporterTestSupport.h"
#include "TestSupport.h"
#include "arvo/importer/FrameRate.h"
#include "me_plugin/NRTHandler.h"
#include "me_plugin/XmpHandler.h"
#include "vop/host/ImporterHost.h"

using vop::host::ImporterHost;
using vop::host::ImporterSettings;

namespace {

// The host-accepted flag is process-wide and never cleared: tests that need it unset run first
// (and are skipped when an earlier test in the same process already set it).
bool g_accepted = false;

// Loads the bundle into the caller's host and returns that same host. A failed load is recorded
// with EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
ImporterHost& loadedHost(ImporterHost& host) {
  std::string error;
  EXPECT_TRUE(host.load(VOP_IMPORTER_BUNDLE, error)) << error;
  return host;
}

// Reads four bytes at a fixed offset instead of naming the struct's field, so that the test checks
// the binary layout itself. The memcpy works at any alignment.
std::int32_t at(const void* record, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof v);
  return v;
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read at once.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(ImporterEntry, UnacceptedHostLeavesRecordUntouchedAndRefusesTheClip) {
  if (g_accepted) GTEST_SKIP() << "host already accepted in this process";
  // The host can fail the check in two ways: the suite cannot be acquired although the application
  // code is a good one, or the suite works and reports an unknown code.
  for (const bool failSuite : {true, false}) {
    ImporterSettings settings;
    settings.appCode = IM_FOURCC('X', 'Y', 'Z', 'W');
    if (failSuite) {
      settings.appCode = IM_APP_CODE_EDITOR;
      settings.failingSuite = IM_APP_INFO_SUITE;
    }
    ImporterHost host(settings);
    loadedHost(host);
    ImImportInfoRec info;
    // The fill pattern makes a write to any byte visible in the comparison below, including a
    // write of zero.
    std::memset(&info, 0xA5, sizeof info);
    const ImImportInfoRec before = info;
    // Init reports its normal result even for a host it does not accept. The refusal shows only in
    // the untouched record and in the answer of the metadata pass.
    EXPECT_EQ(host.init(info), IM_RESULT_INIT_DONE);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    // The suite is released also when acquiring it failed.
    ASSERT_EQ(host.suiteLog().size(), 2u);
    EXPECT_EQ(host.suiteLog()[1], std::string("-") + IM_APP_INFO_SUITE);
    ImFileRec rec{};
    EXPECT_EQ(host.importMetadata(std::string("/nonexistent/clip.mp4"), rec), IM_RESULT_UNSUPPORTED);
    const ImHandle handle = rec.private_data;  // (a packed member: copied, never bound)
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(ImporterEntry, InitFillsTheImportInfoRecordAtItsOffsets) {
  // Versions 5 and 6 lie on either side of the point where the field at offset 72 appears. Version
  // 8 also runs with the encoder's code, so both accepted applications are covered.
  for (const std::int32_t version : {5, 6, 8}) {
    ImporterSettings settings;
    settings.interfaceVersion = version;
    settings.appCode = version == 8 ? IM_APP_CODE_ENCODER : IM_APP_CODE_EDITOR;
    ImporterHost host(settings);
    loadedHost(host);
    ImImportInfoRec info;
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(host.init(info), IM_RESULT_INIT_DONE);
    // From here on the process counts as accepted, and the unaccepted-host test would no longer
    // see what it checks.
    g_accepted = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    const std::pair<std::size_t, std::int32_t> fields[] = {{8, 0},  {16, 1}, {36, 0},  {40, 1},
                                                           {44, 0}, {48, 0}, {52, 101}};
    for (const auto& [offset, value] : fields) EXPECT_EQ(at(&info, offset), value) << "offset " << offset;
    // Below version 6 this field must not be written, so the fill pattern is still there.
    EXPECT_EQ(at(&info, 72), version >= 6 ? 1 : static_cast<std::int32_t>(0xA5A5A5A5)) << version;
    // These eight bytes start at the odd offset 145 and are compared as bytes; the single 1 falls
    // at offset 149.
    const unsigned char tail[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 145, tail, 8), 0);
    // Everything else keeps the host's values.
    for (std::size_t k = 0; k < sizeof info; ++k) {
      // These ranges repeat the fields checked above: 36 to 55 are five four-byte values in a row,
      // and 145 to 152 are the tail. A field added to the record needs its range here too.
      const bool written = (k >= 8 && k < 12) || (k >= 16 && k < 20) || (k >= 36 && k < 56) ||
                           (version >= 6 && k >= 72 && k < 76) || (k >= 145 && k < 153);
      if (!written) {
        EXPECT_EQ(bytes[k], 0xA5) << "byte " << k;
      }
    }
  }
}

TEST(ImporterEntry, FormatDescriptionsAndFixedAnswers) {
  ImporterHost host;
  loadedHost(host);
  // The two descriptions differ only in the extension, so one file type serves both mxf and mp4.
  for (const std::intptr_t index : {0, 1}) {
    ImFormatDescriptionRec rec;
    std::memset(&rec, 0x5A, sizeof rec);
    ASSERT_EQ(host.formatDescription(index, rec), IM_RESULT_NONE);
    EXPECT_EQ(rec.file_type, IM_FOURCC('A', 'N', 'L', 'E'));
    EXPECT_EQ(rec.can_write_timecode, 1);
    EXPECT_STREQ(rec.format_name, "NLE");
    EXPECT_STREQ(rec.format_short_name, "NLE File");
    EXPECT_STREQ(rec.platform_extension, index == 0 ? "mxf" : "mp4");
  }
  ImFormatDescriptionRec rec;
  std::memset(&rec, 0x5A, sizeof rec);
  const ImFormatDescriptionRec before = rec;
  // Index 2 is past the last format. The refusal must come before anything is written, so the
  // patterned record has to stay as it was.
  EXPECT_EQ(host.formatDescription(2, rec), IM_RESULT_BAD_FORMAT_INDEX);
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);

  // Both parameters are null in these calls, so the entry must answer such selectors without
  // reading through them. Selectors it has no answer for, negative and very large ones included,
  // give 3.
  const std::pair<std::int32_t, ImErr> answers[] = {{36, 101}, {38, 0}, {8, 0}, {40, 3},
                                                    {1000, 3}, {-1, 3}, {1, 3}, {37, 3}};
  for (const auto& [selector, result] : answers) EXPECT_EQ(host.call(selector, nullptr, nullptr), result) << selector;
  // Closing with a file reference of -1 and no record is accepted, as nothing was opened.
  std::int64_t invalid = -1;
  EXPECT_EQ(host.call(IM_SEL_CLOSE_FILE, &invalid, nullptr), IM_RESULT_NONE);
}

TEST(ImporterEntry, MetadataPassWithoutPathOrReaderWritesNothing) {
  ImporterHost host;
  loadedHost(host);
  ImImportInfoRec info{};
  // The pass answers "unsupported" until a host has been accepted, so init has to come first.
  ASSERT_EQ(host.init(info), IM_RESULT_INIT_DONE);
  g_accepted = true;
  EXPECT_EQ(host.call(IM_SEL_IMPORT_METADATA, nullptr, nullptr), IM_RESULT_NONE);
  ImFileRec rec{};
  // A record without a path is no error, and its private data is allocated all the same. The same
  // record then goes through each later call of this test.
  EXPECT_EQ(host.call(IM_SEL_IMPORT_METADATA, nullptr, &rec), IM_RESULT_NONE);  // null path
  const ImHandle handle = rec.private_data;  // (a packed member: copied, never bound)
  ASSERT_NE(handle, nullptr);                // allocated, zero-filled
  EXPECT_EQ((*handle)[0], 0);
  kvtest::ScratchFolder scratch;
  const auto other = scratch.path() / "clip.mov";
  writeFile(other, "not a clip");
  // No reader takes a .mov, so the pass ends normally and leaves the file's bytes alone.
  EXPECT_EQ(host.importMetadata(other.string(), rec), IM_RESULT_NONE);
  EXPECT_EQ(kvtest::readFile(other), "not a clip");
  // A missing clip cannot be read: the pass ends with 5.
  EXPECT_EQ(host.importMetadata((scratch.path() / "missing.mp4").string(), rec), IM_RESULT_OTHER_ERROR);
  // A path that is not valid UTF-16 (lone surrogate).
  const std::u16string lone = u"/tmp/\xD800.mp4";
  EXPECT_EQ(host.importMetadata(lone, rec), IM_RESULT_OTHER_ERROR);
  EXPECT_EQ(host.closeFile(rec), IM_RESULT_NONE);
  // One close must be enough after several passes over the same record. A pass that replaced the
  // handle without freeing it would leave a live one here.
  EXPECT_EQ(host.liveHandles(), 0u);
}

TEST(NRTHandler, NoReaderForThePathGivesStatusFour) {
  // Construction does all the work: with no reader for the path it throws nothing and leaves empty
  // results, a zero frame rate and status 4.
  const me_plugin::NRTHandler handler(L"/nowhere/clip.mov");
  EXPECT_TRUE(handler.getNRT().empty());
  EXPECT_EQ(handler.getStatus(), 4u);
  EXPECT_TRUE(handler.getShotmarks().empty());
  EXPECT_EQ(handler.getFramerate(), 0.0);
}

TEST(NRTHandler, FirstNameAtAFrameWinsAndEarlierEntriesStay) {
  me_plugin::NRTHandler handler;
  EssenceMarkMap marks;
  marks.emplace(5, EssenceMark(EssenceMark::spot, 5, "first"));
  // A multimap keeps equal keys in the order they were inserted, so "first" is met before "second"
  // at frame 5.
  marks.emplace(5, EssenceMark(EssenceMark::spot, 5, "second"));
  marks.emplace(2, EssenceMark(EssenceMark::spot, 2, "two"));
  handler.makeShotmarksList(marks);
  EssenceMarkMap later;
  later.emplace(2, EssenceMark(EssenceMark::spot, 2, "later"));
  // The second call adds to the list instead of starting a new one, and frame 2 keeps "two"
  // because an entry already there is not replaced.
  handler.makeShotmarksList(later);
  EXPECT_EQ(handler.getShotmarks(), (std::map<long long, std::string>{{2, "two"}, {5, "first"}}));
}

TEST(XmpHandler, FrameRateTexts) {
  // A rounded rate and its exact quotient must give the same fraction: 29.97 and 30000.0 / 1001.0
  // both become 30000/1001. Other rates are reduced, so 12.5 is 25/2. The close neighbours 0.001
  // and 1/1001 must stay apart.
  const struct {
    double rate;
    int numerator, denominator;
  } cases[] = {{25.0, 25, 1},
               {29.97, 30000, 1001},
               {30000.0 / 1001.0, 30000, 1001},
               {23.976, 24000, 1001},
               {24000.0 / 1001.0, 24000, 1001},
               {60000.0 / 1001.0, 60000, 1001},
               {59.94, 60000, 1001},
               {0.0, 0, 1},
               {12.5, 25, 2},
               {7.5, 15, 2},
               {0.5, 1, 2},
               {1.0 / 1001.0, 1, 1001},
               {0.001, 1, 1000},
               {1000000.0, 1000000, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(me_plugin::XmpHandler::rateFraction(c.rate), std::make_pair(c.numerator, c.denominator)) << c.rate;
  }
  // No fraction (and no undefined conversion) for what is not a finite rate that fits, nor for a
  // positive rate whose fraction would be zero or stand for another rate.
  for (const double refused : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL, 1e10, -25.0, 2.2e6, 1e300, 1e-300,
                               4.9e-324, 0.0004, 0.0015, 0.9e-3}) {
    // A refusal is nullopt and not 0/1, since 0/1 is the proper answer for a rate of 0.0. Among
    // the small ones, 0.0015 lies halfway between 1/1000 and 2/1000, and either would stand for
    // another rate.
    EXPECT_EQ(me_plugin::XmpHandler::rateFraction(refused), std::nullopt) << refused;
  }
  // The number is above the largest signed 32-bit value, so it has to stay unsigned. The marker
  // test below expects the same digits in the packet.
  EXPECT_EQ(me_plugin::XmpHandler::colorNumber(me_plugin::XmpHandler::kBlue), 4294741314u);
}

namespace {

// A handler over a clip that the toolkit cannot update: the packet comes from the sidecar.
struct SidecarClip {
  // Members are initialized in the order they are declared, so the folder has to stand before the
  // clip path that is built from it.
  kvtest::ScratchFolder scratch;
  std::filesystem::path clip = scratch.path() / "clip.mxf";
  explicit SidecarClip(const std::string& body) {
    // Zero bytes are no MXF structure, which is what makes the handler fall back to the sidecar.
    writeFile(clip, std::string(64, '\0'));
    // An empty body writes no sidecar at all, so the handler starts with no metadata to read. The
    // sidecar's name is the clip's full name with .xmp added: clip.mxf.xmp.
    if (!body.empty()) {
      writeFile(clip.string() + ".xmp",
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
                "22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                "xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\">" +
                    body + "</rdf:Description></rdf:RDF></x:xmpmeta>");
    }
  }
  std::u16string path() const { return vop::host::utf16FromUtf8(clip.string()); }
};

}  // namespace

TEST(XmpHandler, SidecarIsReadNeverWritten) {
  SidecarClip c("<xmp:Rating>3</xmp:Rating>");
  const std::string sidecarBefore = kvtest::readFile(c.clip.string() + ".xmp");
  {
    me_plugin::XmpHandler xmp(c.path());
    ASSERT_TRUE(xmp.good());
    EXPECT_TRUE(xmp.sidecar());
    // An existing rating is never replaced: the call fails and leaves its reason in errorString.
    EXPECT_FALSE(xmp.setStatus(0));
    EXPECT_EQ(xmp.errorString(), "rating already exists.");
    // This changes the packet in memory only. The save that follows must answer 2 with an error
    // text, because a sidecar is not written back.
    EXPECT_TRUE(xmp.setShotMarks({{1, "a"}}, 25.0, me_plugin::XmpHandler::kBlue));
    EXPECT_EQ(xmp.save(), 2);
    EXPECT_FALSE(xmp.errorString().empty());
    EXPECT_TRUE(xmp.close());
  }
  // The comparison stands outside the block, so a write made by close or by the handler's
  // destructor would be caught as well.
  EXPECT_EQ(kvtest::readFile(c.clip.string() + ".xmp"), sidecarBefore);
  EXPECT_EQ(kvtest::readFile(c.clip), std::string(64, '\0'));
}

TEST(XmpHandler, StatusesAndMarkerTracks) {
  {
    SidecarClip c("");
    for (const std::uint32_t status : {3u, 4u}) {
      me_plugin::XmpHandler xmp(c.path());
      // Statuses 3 and 4 count as success but write no rating, so a true result does not mean that
      // the packet has one.
      EXPECT_TRUE(xmp.setStatus(status));
      EXPECT_EQ(xmp.packet().find("Rating"), std::string::npos);
    }
    // Nothing was saved by the handlers above, so this one starts from the same empty state.
    me_plugin::XmpHandler xmp(c.path());
    EXPECT_TRUE(xmp.setStatus(2));
    // The marks are in a map ordered by frame, so frame 2 is written before frame 10 although it
    // is listed second. Status 2 from the line above becomes rating 1.
    EXPECT_TRUE(xmp.setShotMarks({{10, "ten"}, {2, "two"}}, 30000, 1001, me_plugin::XmpHandler::kBlue));
    const std::string packet = xmp.packet();
    EXPECT_NE(packet.find("<xmp:Rating>1</xmp:Rating>"), std::string::npos) << packet;
    // A fractional rate is written as f, the numerator, s and the denominator. A whole rate has no
    // s part, as the f25 further down shows.
    EXPECT_NE(packet.find("<xmpDM:frameRate>f30000s1001</xmpDM:frameRate>"), std::string::npos);
    const auto two = packet.find("<xmpDM:startTime>2</xmpDM:startTime>");
    const auto ten = packet.find("<xmpDM:startTime>10</xmpDM:startTime>");
    EXPECT_TRUE(two != std::string::npos && ten != std::string::npos && two < ten) << packet;
    EXPECT_NE(packet.find("{\"color\":4294741314}"), std::string::npos);
  }
  for (const char* formatFps : {"nanp", "infp", "-infi", "1e10p", "-25p", "1e-300p", "0.0004p"}) {
    // A formatFps that gives no usable rate: the markers are written, the frame rate is not.
    SidecarClip c("");
    me_plugin::XmpHandler xmp(c.path());
    // The rate passes through getEditRate as it would from a clip, and rateFraction then refuses
    // it. The call still returns true, since the markers do not depend on a usable rate.
    EXPECT_TRUE(xmp.setShotMarks({{3, "m"}}, util::getEditRate(formatFps), me_plugin::XmpHandler::kBlue));
    const std::string packet = xmp.packet();
    EXPECT_EQ(packet.find("frameRate"), std::string::npos) << formatFps << packet;
    EXPECT_NE(packet.find("<xmpDM:startTime>3</xmpDM:startTime>"), std::string::npos) << formatFps;
  }
  {
    // The second track has markers: nothing is added.
    SidecarClip c(
        "<xmpDM:Tracks><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><xmpDM:trackName>a</xmpDM:trackName>"
        "</rdf:li><rdf:li rdf:parseType=\"Resource\"><xmpDM:markers><rdf:Seq/></xmpDM:markers></rdf:li>"
        "</rdf:Bag></xmpDM:Tracks>");
    me_plugin::XmpHandler xmp(c.path());
    const std::string before = xmp.packet();
    // Every track counts, not just the first, and a markers element counts even when it is empty,
    // as the <rdf:Seq/> is here. The check comes before any change, so the packet is the same
    // afterwards.
    EXPECT_FALSE(xmp.setShotMarks({{1, "x"}}, 25.0, me_plugin::XmpHandler::kBlue));
    EXPECT_EQ(xmp.errorString(), "markers already exists.");
    EXPECT_EQ(xmp.packet(), before);
  }
  {
    // Tracks without markers: a further track is appended.
    SidecarClip c(
        "<xmpDM:Tracks><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><xmpDM:trackName>a</xmpDM:trackName>"
        "</rdf:li></rdf:Bag></xmpDM:Tracks>");
    me_plugin::XmpHandler xmp(c.path());
    // An empty list of marks still succeeds and still adds the track with its frame rate, which
    // later calls will find.
    EXPECT_TRUE(xmp.setShotMarks({}, 25.0, me_plugin::XmpHandler::kBlue));
    const std::string packet = xmp.packet();
    EXPECT_NE(packet.find("<xmpDM:trackName>a</xmpDM:trackName>"), std::string::npos);
    EXPECT_NE(packet.find("<xmpDM:frameRate>f25</xmpDM:frameRate>"), std::string::npos) << packet;
  }
}

// The clip's update lock inside one process: the thread that holds it takes it again (the entry
// and the XMP handler both hold it during a pass); another thread, or a handler there, is refused
// while it is held and gets it once it is released.
TEST(ClipLock, OneThreadAtATimeTakingItAgainOnItsOwn) {
  kvtest::ScratchFolder scratch;
  const auto clip = scratch.path() / "clip.mxf";
  writeFile(clip, std::string(64, '\0'));
  // The link gives the same file a second path, which shows that the lock belongs to the file and
  // not to the text of its path.
  std::filesystem::create_symlink(clip, scratch.path() / "link.mxf");
  // Each refusal below waits for the full time first, so the wait is cut to 50 ms to keep the test
  // short.
  const kvtest::ScopedEnv shortWait("VOP_TEST_IMPORTER_LOCK_WAIT_MS", std::string("50"));
  // The lock lives inside the thread and is released when the thread ends, so a true result leaves
  // nothing held. The join comes before locked and error are read, so they need no mutex.
  const auto fromAnotherThread = [](const std::filesystem::path& path, std::string& error) {
    bool locked = false;
    std::thread([&] {
      me_plugin::ClipLock lock;
      locked = lock.acquire(path.string(), error);
    }).join();
    return locked;
  };
  std::string error;
  {
    me_plugin::ClipLock held;
    ASSERT_TRUE(held.acquire(clip.string(), error)) << error;
    me_plugin::ClipLock again;
    // The same thread gets the lock again through the link without waiting. If each ClipLock
    // competed on its own, this thread would be refused by its own first lock.
    EXPECT_TRUE(again.acquire((scratch.path() / "link.mxf").string(), error)) << error;
    // Releasing the second lock must not free the first: the other thread is still refused in the
    // loop below.
    again.release();
    EXPECT_TRUE(held.held());
    for (const char* name : {"clip.mxf", "link.mxf"}) {
      EXPECT_FALSE(fromAnotherThread(scratch.path() / name, error)) << name;
      EXPECT_EQ(error, "another import is updating the clip");
    }
    std::thread([&] {
      const std::string log = importertest::stderrOf([&] {
        // The handler takes the lock while it is constructed. When refused it does not throw:
        // good() is false and errorString holds the lock's own message.
        me_plugin::XmpHandler xmp(vop::host::utf16FromUtf8(clip.string()));
        EXPECT_FALSE(xmp.good());
        EXPECT_EQ(xmp.errorString(), "another import is updating the clip");
      });
      EXPECT_NE(log.find("importer: waiting for another import of "), std::string::npos) << log;
    }).join();
  }
  // The block has ended and held is destroyed, so the other thread now gets the lock.
  EXPECT_TRUE(fromAnotherThread(clip, error)) << error;
  // What cannot be locked says why.
  ::mkfifo((scratch.path() / "fifo.mxf").c_str(), 0600);
  me_plugin::ClipLock lock;
  // Opening a FIFO for reading normally blocks until a writer comes, and this one has none. The
  // lock has to refuse it without such an open, or the test would hang here.
  EXPECT_FALSE(lock.acquire((scratch.path() / "fifo.mxf").string(), error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_FALSE(lock.acquire((scratch.path() / "missing.mxf").string(), error));
  // The system's own text for the failed open follows the fixed part of the message, so a missing
  // clip can be told from other read errors.
  EXPECT_EQ(error, "cannot read the clip: No such file or directory");
}
