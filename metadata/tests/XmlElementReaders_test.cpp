// The clip XML element readers over small XML texts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "XmlDepth.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/xml/ClipXmlElementParsers.h"
#include "arvo/metadata/xml/XmlNesting.h"

namespace {

using arvo::metadata::limits::kMaxXmlElementNesting;

// One reader's answers, as text, for table comparisons.
struct Answers {
  // What parse() returned: whether an element of the reader's name was found.
  bool found = false;
  // Filled in even when nothing was found, so the table also checks the default values, such as
  // "0x0" for a picture size.
  std::string values;
};

// The name is also the XML element's name. The read function casts down without a check, so it may
// only be given a reader that came from the make function of the same entry.
struct ReaderKind {
  const char* name;
  std::function<std::unique_ptr<RapidxmlParser>()> make;
  std::function<std::string(const RapidxmlParser&)> read;
};

// Built on the first call and kept until the program ends, so references to its entries, as kind()
// returns them, stay valid.
const std::vector<ReaderKind>& readerKinds() {
  static const std::vector<ReaderKind> kinds = {
      {"VideoLayout", [] { return std::make_unique<VideoLayoutParser>(); },
       [](const RapidxmlParser& r) {
         auto& p = static_cast<const VideoLayoutParser&>(r);
         return std::to_string(p.getWidth()) + "x" + std::to_string(p.getHeight());
       }},
      {"VideoFrame", [] { return std::make_unique<VideoFrameParser>(); },
       [](const RapidxmlParser& r) {
         auto& p = static_cast<const VideoFrameParser&>(r);
         // Format, whole frame rate and the raw flag in one text, so "X|59|-" is format X at 59
         // frames that is not raw.
         return p.getFormat() + "|" + std::to_string(p.getFormatFps()) + "|" + (p.isQRVN() ? "raw" : "-");
       }},
      {"Device", [] { return std::make_unique<CameraElementParser>(); },
       [](const RapidxmlParser& r) {
         auto& p = static_cast<const CameraElementParser&>(r);
         return p.getManufacturer() + "|" + p.getModelName();
       }},
      {"Lens", [] { return std::make_unique<LensElementParser>(); },
       [](const RapidxmlParser& r) { return static_cast<const LensElementParser&>(r).getModelName(); }},
      {"TargetMaterial", [] { return std::make_unique<TargetMaterialParser>(); },
       [](const RapidxmlParser& r) { return static_cast<const TargetMaterialParser&>(r).getStatus(); }},
      {"Duration", [] { return std::make_unique<DurationParser>(); },
       [](const RapidxmlParser& r) { return std::to_string(static_cast<const DurationParser&>(r).getDuration()); }},
      {"KlvPacket", [] { return std::make_unique<EssenceMarkParser>(); },
       [](const RapidxmlParser& r) {
         return std::string(static_cast<const EssenceMarkParser&>(r).hasMarker() ? "mark" : "-");
       }},
  };
  return kinds;
}

// An unknown name throws, so a typing error in the case table fails its test instead of picking a
// wrong reader.
const ReaderKind& kind(const std::string& element) {
  for (auto& k : readerKinds()) {
    if (element == k.name) return k;
  }
  throw std::logic_error("no reader for " + element);
}

// Makes a new reader for each call, so no value can carry over from an earlier case. The values
// are read after parse() whatever it returned.
Answers parseWith(const std::string& element, const std::string& xml) {
  const auto& k = kind(element);
  auto reader = k.make();
  Answers answers;
  answers.found = reader->parse(xml);
  answers.values = k.read(*reader);
  return answers;
}

// Wraps the inner text in the given number of elements: two levels around "x" give
// "<n><n>x</n></n>". If the inner text is itself an element, the depth is one more than the
// levels.
std::string nested(std::size_t levels, const std::string& inner) {
  std::string xml;
  for (std::size_t i = 0; i < levels; ++i) xml += "<n>";
  xml += inner;
  for (std::size_t i = 0; i < levels; ++i) xml += "</n>";
  return xml;
}

using xmltest::domDepth;

}  // namespace

// The first field is both the message shown on failure and the source of the test's name.
struct ReaderCase {
  const char* what;
  const char* element;
  std::string xml;
  bool found;
  std::string values;
};

class XmlElementReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(XmlElementReaderTable, AnswersFromTheFirstElementOfItsName) {
  const ReaderCase& c = GetParam();
  const Answers answers = parseWith(c.element, c.xml);
  EXPECT_EQ(answers.found, c.found) << c.what;
  EXPECT_EQ(answers.values, c.values) << c.what;
}

// The three bytes of the UTF-8 byte-order mark. Being a std::string, it can be joined to a literal
// with a plus sign.
const std::string kBom = "\xEF\xBB\xBF";

// The rate cases show that the leading whole number is taken: "59.94i" stops at the point and
// gives 59, and " +30p" gives 30. Text without leading digits gives 0, and so does 99999999999,
// which is above the int limit of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlElementReaderTable,
    ::testing::Values(
        ReaderCase{"picture size", "VideoLayout",
                   R"(<M><VideoLayout pixel="3840" numOfVerticalLine="2160" aspectRatio="16:9"/></M>)", true,
                   "3840x2160"},
        ReaderCase{"interlaced rate", "VideoFrame", R"(<VideoFrame videoCodec="X" formatFps="59.94i"/>)", true,
                   "X|59|-"},
        ReaderCase{"progressive rate", "VideoFrame", R"(<VideoFrame formatFps="25p"/>)", true, "|25|-"},
        ReaderCase{"leading space and sign", "VideoFrame", R"(<VideoFrame formatFps=" +30p"/>)", true, "|30|-"},
        ReaderCase{"empty rate", "VideoFrame", R"(<VideoFrame formatFps=""/>)", true, "|0|-"},
        ReaderCase{"rate without leading digits", "VideoFrame", R"(<VideoFrame formatFps="p25"/>)", true, "|0|-"},
        ReaderCase{"rate out of the int range", "VideoFrame", R"(<VideoFrame formatFps="99999999999p"/>)", true,
                   "|0|-"},
        ReaderCase{"raw codec in lower case", "VideoFrame", R"(<VideoFrame videoCodec="q-rvn-4k"/>)", true,
                   "q-rvn-4k|0|raw"},
        ReaderCase{"raw codec inside a longer name", "VideoFrame", R"(<VideoFrame videoCodec="X Q-RVN 6K"/>)", true,
                   "X Q-RVN 6K|0|raw"},
        ReaderCase{"raw name without its hyphen", "VideoFrame", R"(<VideoFrame videoCodec="QRVN"/>)", true, "QRVN|0|-"},
        ReaderCase{"codec shorter than the raw name", "VideoFrame", R"(<VideoFrame videoCodec="Q-RV"/>)", true,
                   "Q-RV|0|-"},
        ReaderCase{"status OK", "TargetMaterial", R"(<TargetMaterial umidRef="06" status="OK"/>)", true, "OK"},
        ReaderCase{"status absent", "TargetMaterial", R"(<TargetMaterial umidRef="06"/>)", true, "none"},
        ReaderCase{"status empty", "TargetMaterial", R"(<TargetMaterial status=""/>)", true, "none"},
        ReaderCase{"first mark without status", "KlvPacket",
                   R"(<T><KlvPacket key="a"/><KlvPacket key="b" status="spot"/></T>)", true, "-"},
        ReaderCase{"first mark with status", "KlvPacket", R"(<T><KlvPacket status="spot"/></T>)", true, "mark"},
        ReaderCase{"attributes absent stay empty", "Device", R"(<Device serialNo="1"/>)", true, "|"},
        ReaderCase{"manufacturer and model", "Device", R"(<Device manufacturer="Arvo" modelName="FX 1"/>)", true,
                   "Arvo|FX 1"},
        ReaderCase{"deep inside other elements", "Lens",
                   "<a><b><c><d><e>text<Lens modelName=\"Deep\"/></e></d></c></b></a>", true, "Deep"},
        ReaderCase{"first in document order wins", "Lens",
                   R"(<a><b><Lens modelName="First"/></b><Lens modelName="Second"/></a>)", true, "First"},
        ReaderCase{"name differs in letter case", "Lens", R"(<a><lens modelName="x"/></a>)", false, ""},
        ReaderCase{"attribute name differs in letter case", "VideoLayout",
                   R"(<VideoLayout Pixel="10" numOfVerticalLine="20"/>)", true, "0x20"},
        ReaderCase{"later duplicate attribute wins", "Duration", R"(<Duration value="1" value="2"/>)", true, "2"},
        ReaderCase{"character references translated", "Device",
                   R"(<Device manufacturer="A &amp; B" modelName="&#x46;&#88;"/>)", true, "A & B|FX"},
        ReaderCase{"byte-order mark", "Duration", kBom + R"(<?xml version="1.0"?><Duration value="8"/>)", true, "8"},
        ReaderCase{"declaration, comment, PI and doctype skipped", "Duration",
                   R"(<?xml version="1.0"?><!DOCTYPE M [<!ELEMENT M ANY>]><!-- <Duration value="1"/> -->)"
                   R"(<?pi <Duration value="2"/> ?><M><Duration value="3"/></M>)",
                   true, "3"},
        ReaderCase{"element inside CDATA is text", "Duration", R"(<M><![CDATA[<Duration value="1"/>]]></M>)", false,
                   "0"},
        ReaderCase{"second top-level element not searched", "Duration", R"(<a/><Duration value="5"/>)", false, "0"},
        ReaderCase{"empty text", "TargetMaterial", "", false, "none"},
        ReaderCase{"white space only", "Duration", " \n\t", false, "0"},
        ReaderCase{"no element of its name", "VideoLayout", R"(<M><VideoFrame/></M>)", false, "0x0"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names. Each run of other
      // characters becomes one underscore, so "declaration, comment" turns into
      // "declaration_comment". Names must also be unique, so two cases may not differ in
      // punctuation alone.
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        // The cast is needed because isalnum() is undefined for negative values, which a plain
        // char can hold.
        if (std::isalnum(static_cast<unsigned char>(*p)))
          name += *p;
        else if (!name.empty() && name.back() != '_')
          name += '_';
      }
      return name;
    });

TEST(XmlElementReaders, ElementNamesAndDefaultTable) {
  for (auto& k : readerKinds()) {
    auto reader = k.make();
    EXPECT_EQ(reader->elementName(), k.name);
  }
  VideoLayoutParser layout;
  // Before any parse, an attribute the reader knows and one it does not know both read as 0.
  EXPECT_EQ(layout.intVal("pixel"), 0);
  EXPECT_EQ(layout.intVal("notAKey"), 0);
  ASSERT_TRUE(layout.parse(R"(<VideoLayout pixel="64" other="7"/>)"));
  EXPECT_EQ(layout.intVal("pixel"), 64);
  EXPECT_EQ(layout.intVal("other"), 0);          // not one of its attributes: not kept
  EXPECT_FALSE(layout.readNode("VideoLayout"));  // the document is gone after parse
}

struct MalformedCase {
  std::string xml;
  const char* message;
};

TEST(XmlElementReaders, MalformedXmlThrowsTheParsersErrorAndKeepsEmptyValues) {
  // Some cases hold a complete status="OK" before the fault, one even a finished element. Nothing
  // read before the error may be kept, so each case has to end with the default status.
  const std::vector<MalformedCase> cases = {
      {"hello", "expected <"},
      {"<a>", "unexpected end of data"},
      {R"(<TargetMaterial status="OK">)", "unexpected end of data"},
      {R"(<TargetMaterial status="OK"/><)", "expected element name"},
      {R"(<TargetMaterial status=OK/>)", "expected ' or \""},
      {R"(<TargetMaterial status="OK)", "expected ' or \""},
      {R"(<TargetMaterial status/>)", "expected ="},
      {"<a><!-- open", "unexpected end of data"},
      {"<a>&#65</a>", "expected ;"},
      {"<a></b", "expected >"},
  };
  for (const auto& c : cases) {
    TargetMaterialParser reader;
    try {
      reader.parse(c.xml);
      // Reached only if no exception came. It records the failure and lets the loop go on to the
      // remaining cases.
      ADD_FAILURE() << "parsed: " << c.xml;
    } catch (const rapidxml::parse_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.xml;
      EXPECT_EQ(error.where<char>(), nullptr) << c.xml;  // never points into a freed buffer
    }
    EXPECT_EQ(reader.getStatus(), "none") << c.xml;
  }
}

TEST(XmlElementReaders, TextAfterAnEmbeddedNulIsNotRead) {
  DurationParser reader;
  // The element takes 21 bytes, the NUL one and "<garbage" eight; the literal's own terminator
  // makes 31. The length must be given, since a string built from the bare pointer would end at
  // the first NUL and test nothing.
  EXPECT_TRUE(reader.parse(std::string("<Duration value=\"4\"/>\0<garbage", 31)));
  EXPECT_EQ(reader.getDuration(), 4);
}

TEST(XmlElementReaders, NestingUpToTheLimitIsRead) {
  // One level less than the limit, because the Duration element inside adds the last one.
  const std::string xml = nested(kMaxXmlElementNesting - 1, R"(<Duration value="9"/>)");
  EXPECT_EQ(arvo::metadata::xmlElementDepth(xml.c_str()), kMaxXmlElementNesting);
  DurationParser reader;
  EXPECT_TRUE(reader.parse(xml));
  EXPECT_EQ(reader.getDuration(), 9);
}

TEST(XmlElementReaders, DeeperNestingIsRefusedBeforeParsing) {
  // The first two documents are exactly one level too deep: the limit plus a Duration element, and
  // the limit plus one empty element.
  const std::vector<std::string> documents = {
      nested(kMaxXmlElementNesting, R"(<Duration value="9"/>)"),
      nested(kMaxXmlElementNesting + 1, ""),
      // Unclosed: the parser would fail at the end, after recursing all the way down.
      [] {
        std::string s;
        for (int i = 0; i < 1'000'000; ++i) s += "<n>";
        return s;
      }(),
      // Closing tags hidden where the parser does not see them do not count.
      [] {
        std::string s;
        // The loop includes the limit itself, so it opens one element too many. A counter that
        // took any of the hidden "</n>" texts for a closing tag would come out too low and let the
        // document through.
        for (std::size_t i = 0; i <= kMaxXmlElementNesting; ++i)
          s += R"(<n a="</n>" b='</n>'><!-- </n> --><![CDATA[</n>]]><?pi </n> ?><!x </n>)";
        return s;
      }(),
  };
  for (const auto& xml : documents) {
    DurationParser reader;
    try {
      reader.parse(xml);
      // Gives the size instead of the text, because one of these documents is three million
      // characters long.
      ADD_FAILURE() << "parsed a document " << xml.size() << " bytes long";
    } catch (const rapidxml::parse_error& error) {
      // The parser's own complaint about an unclosed document would be "unexpected end of data".
      // This text shows that the depth check came first.
      EXPECT_STREQ(error.what(), "element nesting too deep");
    }
    EXPECT_EQ(reader.getDuration(), 0);
  }
}

TEST(XmlElementReaders, DeeplyNestedTextIsRefusedOnASmallStack) {
  // A worker thread with a 256 KB stack: the refusal itself must not recurse.
  struct Job {
    std::string xml;
    // Written by the worker and read only after the join, so it needs no lock.
    bool refused = false;
  } job;
  // 200,000 levels of three characters each make 600,000 bytes. The string keeps them on the heap,
  // so they take nothing from the small stack.
  for (int i = 0; i < 200'000; ++i) job.xml += "<n>";
  // Captures nothing, so it converts to the plain function pointer that pthread_create() takes.
  // The job travels through the argument instead.
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    EssenceMarkParser reader;
    // The exception has to be caught on this thread, because one that leaves a thread's start
    // function ends the whole program.
    try {
      reader.parse(j->xml);
    } catch (const rapidxml::parse_error&) {
      j->refused = true;
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The reason for using pthreads directly: std::thread offers no way to choose the stack size.
  // The attributes must be set up before this call and before the thread is created.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // The worker uses the job, a local of this test, so it has to be finished before the result is
  // read or the test returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.refused);
}

TEST(XmlNesting, DepthAgreesWithTheParsedDocument) {
  // Includes text that looks like tags inside quotes, comments, CDATA and declarations, and input
  // that the parser accepts although it is not well formed, such as a closing tag with another
  // name.
  const std::vector<std::string> documents = {
      "<a/>",
      "<a></a>",
      "<a><b/></a>",
      "<a><b><c/></b><d/></a>",
      R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "<b>">]><a><b></b></a>)",
      R"(<a x="<b>" y='>'><c z="/>"></c></a>)",
      "<a><!-- <b><c> --><![CDATA[<b><c>]]><?p <b> ?><b/></a>",
      "<a>text &lt;b&gt; more<b>t</b>tail</a>",
      "<a\t>\n<b\r\n/>\n</a >",
      "<a></ignored-name><b/>",
      "<a/><b><c/></b>",
      "<a<b>x</a>",
      kBom + "<a><b/></a>",
  };
  for (const auto& xml : documents) {
    // The parser works in place and needs a writable text with a NUL at its end, so each document
    // is copied into a buffer first.
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    // Has to come before the parse, which writes into the same buffer and would change the text
    // being measured.
    const std::size_t measured = arvo::metadata::xmlElementDepth(buffer.data());
    rapidxml::xml_document<char> document;
    // The nodes point into the buffer, so the document may be used only while the buffer exists.
    // Both last for one turn of the loop.
    document.parse<0>(buffer.data());
    EXPECT_EQ(measured, domDepth(&document)) << xml;
  }
}

TEST(XmlNesting, StopsCountingAboveTheGivenDepth) {
  // Counting stops at the first level above the given depth: with 50 levels and a limit of 10 the
  // answer is 11, enough to know that the text is too deep.
  EXPECT_EQ(arvo::metadata::xmlElementDepth(nested(50, "").c_str(), 10), 11u);
  EXPECT_EQ(arvo::metadata::xmlElementDepth(""), 0u);
  EXPECT_EQ(arvo::metadata::xmlElementDepth("<a><b><c>"), 3u);  // unclosed: the parser went this deep
  // An unclosed comment runs to the end of the text, so the elements inside it do not count.
  EXPECT_EQ(arvo::metadata::xmlElementDepth("<a><!-- <b><c>"), 1u);
}
