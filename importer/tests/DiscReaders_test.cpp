// The media-profile, SMIL, disc metadata and planning metadata readers, the media profile's path
// form with its bounded attempts, and bad input through all of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingHandler.h"
#include "TestSupport.h"
#include "arvo/importer/Limits.h"
#include "arvo/importer/xml/DiscXMLHandlers.h"
#include "arvo/importer/xml/MediaProXMLHandler.h"

namespace {

// Holds the edge cases the next test counts on: a uri with and without a leading slash, an
// attribute differing only in case (Uri), a repeated Proxy, components lacking a uri, a type in
// small letters (bim), a material without uri, and elements of other names placed among the
// expected ones.
const char* kMediaPro =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- a comment -->\n"
    "<MediaProfile xmlns=\"urn:m\">\n"
    "  <Properties>\n"
    "    <System systemId=\"S1\" systemKind=\"K1\"/>\n"
    "    <Attached mediaId=\"M1\" mediaKind=\"ProfessionalDisc\" mediaName=\"Disc &amp; one\"/>\n"
    "  </Properties>\n"
    "  <Contents>\n"
    "    <Material uri=\"/Clip/C0001.MXF\" title=\"first\" type=\"MXF\" videoType=\"v\" audioType=\"a\" fps=\"59.94i\""
    " dur=\"300\" ch=\"4\" aspectRatio=\"16:9\" offset=\"0\" umid=\"U1\" status=\"OK\" Uri=\"ignored\">\n"
    "      <Proxy uri=\"Sub/C0001S01.MXF\" type=\"P1\" umid=\"PU1\"/>\n"
    "      <Proxy type=\"P2\" videoType=\"pv\"/>\n"
    "      <Component uri=\"C0001A01.WAV\" type=\"WAV\" ch=\"1\" status=\"x\"/>\n"
    "      <Component type=\"WAV\" umid=\"cu\"/>\n"
    "      <Component uri=\"/abs/C.WAV\" dur=\"3\"/>\n"
    "      <RelevantInfo type=\"XML\" uri=\"Clip/C0001M01.XML\"/>\n"
    "      <RelevantInfo type=\"BiM\" uri=\"Clip/C0001R01.BIM\"/>\n"
    "      <RelevantInfo type=\"bim\" uri=\"lower\"/>\n"
    "      <RelevantInfo type=\"JPG\"/>\n"
    "      <Other type=\"PPN\" uri=\"Other/x.PPN\"/>\n"
    "    </Material>\n"
    "    <Material title=\"no uri\"/>\n"
    "    <Item uri=\"C0003.MXF\"/>\n"
    "  </Contents>\n"
    "</MediaProfile>\n";

// The temporary stream closes at the end of the statement, so the whole text is in the file before
// the next read.
void writeAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

TEST(MediaProXMLHandler, ReadsMaterials) {
  std::istringstream in(kMediaPro);
  RecordingHandler handler;
  const MediaProClips clips = MediaProXMLHandler().parse(in, &handler);
  EXPECT_FALSE(handler.hasError());
  ASSERT_EQ(clips.size(), 2u);  // the material without uri is read but not kept
  // The disc and system attributes stand once in Properties, outside the materials, and are copied
  // into every clip.
  for (const auto& clip : clips) {
    EXPECT_EQ(clip.mediaId, L"M1");
    EXPECT_EQ(clip.mediaKind, L"ProfessionalDisc");
    EXPECT_EQ(clip.mediaName, L"Disc & one");
    EXPECT_EQ(clip.systemId, L"S1");
    EXPECT_EQ(clip.systemKind, L"K1");
  }
  const auto& c = clips[0];
  // A uri containing a slash is made relative with "./", whether or not it began with a slash. A
  // bare file name such as C0003.MXF stays as written.
  EXPECT_EQ(c.uri, L"./Clip/C0001.MXF");
  EXPECT_EQ(c.title, L"first");
  EXPECT_EQ(c.fps, L"59.94i");
  EXPECT_EQ(c.dur, L"300");
  EXPECT_EQ(c.status, L"OK");
  // The second Proxy overwrites where it sets a value.
  EXPECT_EQ(c.proxyUri, L"./Sub/C0001S01.MXF");
  EXPECT_EQ(c.proxyType, L"P2");
  EXPECT_EQ(c.proxyVideoType, L"pv");
  EXPECT_EQ(c.proxyUmid, L"PU1");
  ASSERT_EQ(c.components.size(), 3u);
  // Runs parallel to components, with an empty entry where the uri is missing, and keeps the text
  // as written: "/abs/C.WAV" here, but "./abs/C.WAV" in the component's own map.
  EXPECT_EQ(c.componentUris, (std::vector<std::wstring>{L"C0001A01.WAV", L"", L"/abs/C.WAV"}));
  EXPECT_EQ(c.components[0].at(L"uri"), L"C0001A01.WAV");
  // A component's status is not taken over, although the material's is. Attributes that are absent
  // get no key at all, so at() may be called only for those known to be set.
  EXPECT_EQ(c.components[0].count(L"status"), 0u);
  EXPECT_EQ(c.components[1].count(L"uri"), 0u);
  EXPECT_EQ(c.components[1].at(L"umid"), L"cu");
  EXPECT_EQ(c.components[2].at(L"uri"), L"./abs/C.WAV");
  EXPECT_EQ(c.xmlUri, L"./Clip/C0001M01.XML");
  // Types match by exact case. The later entry of type "bim" would otherwise have replaced this
  // value with "lower".
  EXPECT_EQ(c.bimUri, L"./Clip/C0001R01.BIM");
  EXPECT_EQ(c.ppnUri, L"./Other/x.PPN");  // a sibling of any name after the first RelevantInfo
  EXPECT_EQ(c.jpgUri, L"");               // known type without uri: unchanged
  EXPECT_EQ(clips[1].uri, L"C0003.MXF");  // an element of another name after the first Material
  EXPECT_TRUE(clips[1].components.empty());

  // The first parse has used up its stream, so this one needs its own.
  std::istringstream kind(kMediaPro);
  EXPECT_EQ(MediaProMediaKindParser().parse(kind, &handler), L"ProfessionalDisc");
  std::istringstream noAttached("<MediaProfile><Properties><System systemId=\"s\"/></Properties></MediaProfile>");
  EXPECT_EQ(MediaProMediaKindParser().parse(noAttached, &handler), L"");
  // A well-formed document with another root is no error; it just yields no clips.
  std::istringstream otherRoot("<Profile><Contents><Material uri=\"a\"/></Contents></Profile>");
  EXPECT_TRUE(MediaProXMLHandler().parse(otherRoot, &handler).empty());
  EXPECT_FALSE(handler.hasError());
}

// The path form: a document that a writer completes between two attempts is read whole; one that
// stays cut short is given up after the second attempt; one that keeps growing after the bounded
// number of attempts.
TEST(MediaProXMLHandler, PathFormAttempts) {
  kvtest::ScratchFolder scratch;
  const auto folder = scratch.path();
  const auto file = folder / "MEDIAPRO.XML";
  const std::string full = kMediaPro;
  const std::string cut = full.substr(0, full.size() / 2);
  struct Row {
    const char* what;
    std::function<void(int)> between;  // what happens to the file before each further attempt
    std::size_t clips;
    // Counts the first read too, so 2 means one retry.
    int attempts;
    std::size_t reports;
  };
  // A retry goes on only while the file changes. If the second read finds the same cut text, the
  // reader stops there. A file that grows before every attempt would never settle, so the limit
  // from Limits.h ends the loop.
  const std::vector<Row> rows = {
      {"completed", [&](int) { writeAll(file, full); }, 2, 2, 0},
      {"stays cut short", [](int) {}, 0, 2, 1},
      {"keeps growing", [&](int) { std::ofstream(file, std::ios::app) << "<x/>"; }, 0,
       arvo::importer::limits::kMediaProReadAttempts, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeAll(file, cut);
    MediaProXMLHandler reader;
    // Starts at 1 because onRetry runs only before a further attempt, never before the first.
    int attempts = 1;
    reader.onRetry = [&](int made) {
      // The callback is told how many attempts have been made so far, without the one about to
      // start.
      EXPECT_EQ(made, attempts);
      ++attempts;
      // Changes the file inside the callback, after the failed read and before the next one, which
      // makes the timing exact without threads or waits.
      row.between(made);
    };
    RecordingHandler handler;
    const auto clips = reader.parse(file.wstring(), &handler);
    EXPECT_EQ(clips.size(), row.clips);
    EXPECT_EQ(attempts, row.attempts);
    ASSERT_EQ(handler.reports.size(), row.reports);
    if (row.reports != 0) {
      EXPECT_FALSE(handler.reports[0].what.empty());
    }
  }
  // A malformed document: the report carries the copied text from the error position.
  writeAll(file, "<MediaProfile><Contents><Material uri=/></Contents></MediaProfile>");
  RecordingHandler handler;
  EXPECT_TRUE(MediaProXMLHandler().parse(file.wstring(), &handler).empty());
  ASSERT_EQ(handler.reports.size(), 1u);
  // The unquoted value fails at the slash, so the copied text starts there and runs to the end of
  // the document.
  EXPECT_EQ(handler.reports[0].where, "/></Contents></MediaProfile>");
  // A missing file is not reported; an empty file is an empty document.
  RecordingHandler quiet;
  EXPECT_TRUE(MediaProXMLHandler().parse((folder / "missing.xml").wstring(), &quiet).empty());
  EXPECT_FALSE(quiet.hasError());
  writeAll(file, "");
  // Shared by the checks down to the end of the test, and expected to stay at 0: neither an empty
  // file nor a path that is no regular file is worth another attempt.
  int retries = 0;
  MediaProXMLHandler once;
  once.onRetry = [&](int) { ++retries; };
  EXPECT_TRUE(once.parse(file.wstring(), &quiet).empty());
  EXPECT_EQ(retries, 0);
  EXPECT_FALSE(quiet.hasError());
  // A FIFO (never waited on) or a folder in the file's place reads as no file, at once.
  const auto fifo = folder / "fifo.xml";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // reader that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(folder / "folder.xml");
  for (const auto& path : {fifo, folder / "folder.xml"}) {
    RecordingHandler none;
    MediaProXMLHandler reader;
    reader.onRetry = [&](int) { ++retries; };
    EXPECT_TRUE(reader.parse(path.wstring(), &none).empty()) << path;
    EXPECT_EQ(retries, 0);
  }
}

TEST(SMIFileHandler, ReadsReferencesAndKind) {
  SMIFileHandler reader;
  // -1 means that no document has named a kind yet.
  EXPECT_EQ(reader.documentKind, -1);
  RecordingHandler handler;
  std::istringstream in(
      "<smil xmlns=\"urn:schemas-professionalDisc:edl:clipInfo\" umid=\"U\">"
      "<body><par><ref src=\"a.mxf\" begin=\"smpte=0\" clipBegin=\"1\" clipEnd=\"2\" alt=\"x\" title=\"t\"/>"
      "<ref/><Other src=\"b.mxf\"/><ref src=\"c.mxf\" src=\"d.mxf\"/></par>"
      "<par><ref src=\"second par\"/></par></body></smil>");
  const auto record = reader.parse(in, &handler);
  EXPECT_EQ(reader.documentKind, SMIFileHandler::clipInfo);
  EXPECT_EQ(record.xmlns, L"urn:schemas-professionalDisc:edl:clipInfo");
  EXPECT_EQ(record.umid, L"U");
  // Three of the five: a reference without src is skipped and the second par is not read. An
  // element of another name after the first ref does count.
  ASSERT_EQ(record.refs.size(), 3u);
  EXPECT_EQ(record.refs[0].clipEnd, L"2");
  EXPECT_EQ(record.refs[0].title, L"t");
  EXPECT_EQ(record.refs[1].src, L"b.mxf");
  EXPECT_EQ(record.refs[2].src, L"d.mxf");  // the later duplicate wins
  struct Row {
    const char* xmlns;
    int kind;
  };
  // The kind is the text after the last colon, matched by exact case. So "urn:a:ClipInfo",
  // "noColon" and "urn:clipInfo:x" name none and keep the 1 set by takeInfo. The order of the rows
  // matters for this reason.
  const Row rows[] = {{"urn:a:editList", 0}, {"urn:a:takeInfo", 1}, {"urn:a:ClipInfo", 1},
                      {"noColon", 1},        {"urn:clipInfo:x", 1}, {"a:clipInfo", 2}};
  for (const Row& row : rows) {  // one reader: a document that names no kind keeps the last one
    std::istringstream doc(std::string("<smil xmlns=\"") + row.xmlns + "\"/>");
    reader.parse(doc, &handler);
    EXPECT_EQ(reader.documentKind, row.kind) << row.xmlns;
  }
  EXPECT_FALSE(handler.hasError());
}

TEST(DiscMetaXMLHandler, ReadsFirstChildren) {
  // Duplicate attributes, which strict XML forbids, are accepted here and the later value wins,
  // giving p2.
  std::istringstream in(
      "<DiscMeta><ProavIdRef value=\"p1\" value=\"p2\"/><Description>about it</Description>"
      "<SubTitle><lib:Alias>only alias</lib:Alias></SubTitle><SubTitle usAscii=\"second\"/>"
      "<MainTitle usAscii=\"main\"><Alias>no</Alias><lib:Alias>alias</lib:Alias></MainTitle>"
      "<UserSpecificDate type=\"t\" value=\"v\"/><UserSpecificDate type=\"t2\"/>"
      "<InitializedDate value=\"2020\"/><UserDiscId value=\"id\"/></DiscMeta>");
  RecordingHandler handler;
  const auto r = DiscMetaXMLHandler().parse(in, &handler);
  EXPECT_EQ(r.proavIdRef, L"p2");
  EXPECT_EQ(r.initializedDate, L"2020");
  EXPECT_EQ(r.mainTitle, L"main");
  // The prefix is part of the name: the plain Alias that comes first is passed over for lib:Alias.
  EXPECT_EQ(r.mainTitleAlias, L"alias");
  EXPECT_EQ(r.userDiscId, L"id");
  EXPECT_EQ(r.description, L"about it");
  // A list, but filled from the first SubTitle alone. That one has no usAscii, and the value of
  // the second is not used to fill the gap. UserSpecificDate behaves the same way.
  ASSERT_EQ(r.subTitles.size(), 1u);
  EXPECT_EQ(r.subTitles[0].usAscii, L"");
  EXPECT_EQ(r.subTitles[0].alias, L"only alias");
  ASSERT_EQ(r.userSpecificDates.size(), 1u);
  EXPECT_EQ(r.userSpecificDates[0].value, L"v");
  EXPECT_FALSE(handler.hasError());
}

TEST(PlanningMetadataXMLHandler, ReadsPropertiesAndMaterials) {
  std::istringstream in(
      "<PlanningMetadata xmlns=\"urn:p\" assignId=\"A\" creationDate=\"C\" lastUpdate=\"L\" version=\"1\" load=\"x\">"
      "<MaterialGroup><Material umidRef=\"early\"/></MaterialGroup>"
      "<Properties propertyId=\"P1\" class=\"original\" update=\"u\" modifiedBy=\"m\">"
      "<Meta name=\"before title\" content=\"x\"/>"
      "<Title usAscii=\"ascii\" xml:lang=\"en\">The title</Title><Meta name=\"n1\" content=\"c1\"/>"
      "<Other/><Meta name=\"n2\" content=\"c2\"/></Properties>"
      "<Properties propertyId=\"P2\"><Title usAscii=\"only\">no lang</Title></Properties>"
      "<Properties propertyId=\"P3\"><Meta name=\"no title\" content=\"x\"/></Properties>"
      "<MaterialGroup><Material umidRef=\"M1\" type=\"clip\"><Meta name=\"a\" content=\"1\"/>"
      "<Meta name=\"b\" content=\"2\"/></Material><Material umidRef=\"M2\"/></MaterialGroup>"
      "<MaterialGroup/></PlanningMetadata>");
  RecordingHandler handler;
  const auto r = PlanningMetadataXMLHandler().parse(in, &handler);
  EXPECT_EQ(r.xmlns, L"urn:p");
  EXPECT_EQ(r.assignId, L"A");
  EXPECT_EQ(r.load, L"x");
  ASSERT_EQ(r.properties.size(), 3u);
  EXPECT_EQ(r.properties[0].propertyClass, L"original");
  EXPECT_EQ(r.properties[0].titleUsAscii, L"ascii");
  EXPECT_EQ(r.properties[0].title, L"The title");
  // Meta elements are read only after the Title, so "before title" is missing. The unrelated
  // element between n1 and n2 does not end the reading.
  ASSERT_EQ(r.properties[0].metas.size(), 2u);
  EXPECT_EQ(r.properties[0].metas[1].content, L"c2");
  EXPECT_EQ(r.properties[1].titleUsAscii, L"only");
  // The title text is taken only when xml:lang is present; usAscii is read either way.
  EXPECT_EQ(r.properties[1].title, L"");
  EXPECT_TRUE(r.properties[2].metas.empty());  // no Title: no Meta read
  ASSERT_EQ(r.materials.size(), 1u);           // before the first Properties: not read
  // M2, which follows in the same group, adds no record.
  EXPECT_EQ(r.materials[0].umidRef, L"M1");
  EXPECT_EQ(r.materials[0].type, L"clip");
  // A material has room for one name and content pair, so the second Meta overwrites the first.
  EXPECT_EQ(r.materials[0].metaName, L"b");
  EXPECT_EQ(r.materials[0].metaContent, L"2");
  EXPECT_FALSE(handler.hasError());
}

// Malformed, cut-short and over-deep documents and a stream that is not good: empty records and
// one report each, never a crash. Invalid UTF-8 in a value empties that value only.
TEST(DiscReaders, BadInput) {
  // Nests 10000 elements and closes none of them, far more than a document of this kind needs.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<PlanningMetadata><Properties>";
  const std::vector<std::pair<const char*, std::string>> documents = {
      {"malformed", "<MediaProfile><smil><DiscMeta><PlanningMetadata></Contents"},
      {"cut short", std::string(kMediaPro).substr(0, 200)},
      {"over deep", deep},
      {"not XML", "\xFF\xFE\x00garbage"},
  };
  for (const auto& [what, text] : documents) {
    SCOPED_TRACE(what);
    // One handler per reader, so that the count of reports can be checked for each by itself.
    RecordingHandler mediaPro, kind, smil, disc, planning;
    // Each parse consumes its stream, so the five readers get separate copies of the text.
    std::istringstream a(text), b(text), c(text), d(text), e(text);
    EXPECT_TRUE(MediaProXMLHandler().parse(a, &mediaPro).empty());
    EXPECT_EQ(MediaProMediaKindParser().parse(b, &kind), L"");
    // Kept in a variable because documentKind is checked after parsing: a failed document must
    // leave it at -1.
    SMIFileHandler smiReader;
    EXPECT_TRUE(smiReader.parse(c, &smil).refs.empty());
    EXPECT_EQ(smiReader.documentKind, -1);
    EXPECT_TRUE(DiscMetaXMLHandler().parse(d, &disc).proavIdRef.empty());
    EXPECT_TRUE(PlanningMetadataXMLHandler().parse(e, &planning).properties.empty());
    // Readers report broken text even if its root is not theirs, whereas a well-formed document
    // with a foreign root passes in silence.
    for (const RecordingHandler* h : {&mediaPro, &kind, &smil, &disc, &planning}) EXPECT_EQ(h->reports.size(), 1u);
  }
  std::istringstream bad;
  // The stream is failed before any reading, so the report must come from the check of its state
  // and not from the parser.
  bad.setstate(std::ios::failbit);
  RecordingHandler handler;
  EXPECT_TRUE(DiscMetaXMLHandler().parse(bad, &handler).description.empty());
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].what, "input stream is not good.");
  // Without a handler nothing is reported and nothing breaks.
  std::istringstream noHandler("<smil");
  EXPECT_TRUE(SMIFileHandler().parse(noHandler, nullptr).refs.empty());

  // C3 announces a two-byte character but 28 cannot continue it, and ED A0 80 would encode a
  // surrogate, which UTF-8 does not allow. The values beside them must still come through.
  std::istringstream invalid(
      "<DiscMeta><MainTitle usAscii=\"bad \xC3\x28\"><lib:Alias>ok</lib:Alias></MainTitle>"
      "<UserDiscId value=\"\xED\xA0\x80\"/><Description>kept</Description></DiscMeta>");
  const auto r = DiscMetaXMLHandler().parse(invalid, &handler);
  EXPECT_EQ(r.mainTitle, L"");
  EXPECT_EQ(r.mainTitleAlias, L"ok");
  EXPECT_EQ(r.userDiscId, L"");
  EXPECT_EQ(r.description, L"kept");
  // Still the one report from the failed stream above: an undecodable value is emptied without a
  // report of its own.
  EXPECT_EQ(handler.reports.size(), 1u);
}
