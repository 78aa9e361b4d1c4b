// The XML document editor: printing, map conversion, loading and writing files.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>

#include "DestinationKinds.h"
#include "ExpatDocument.h"
#include "RecordingHandler.h"
#include "TestSupport.h"
#include "XmlNotWellFormed.h"
#include "arvo/importer/xml/ArvoXMLEditor.h"
#include "arvo/importer/xml/NonRealtimeXMLEditor.h"

namespace {

std::string printed(ArvoXMLEditor& editor) {
  std::ostringstream out;
  EXPECT_TRUE(editor.flush(out));
  return out.str();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool load(ArvoXMLEditor& editor, const std::string& text) {
  std::istringstream in(text);
  RecordingHandler handler;
  return editor.openStream(in, &handler);
}

}  // namespace

// Comments, processing instructions and the DOCTYPE stay where they were.
TEST(ArvoXMLEditor, PrintsWithTwoSpacesPerLevel) {
  ArvoXMLEditor editor;
  ASSERT_TRUE(
      load(editor,
           "<?xml version=\"1.0\"?>\n<!-- kept -->\n<!DOCTYPE A SYSTEM \"a.dtd\">\n<A><B><C x='1'/><!--in B--></B>"
           "<Description>text</Description><Mixed>t<D/></Mixed><?pi  data?></A><?after?>"));
  EXPECT_EQ(printed(editor),
            "<?xml version=\"1.0\"?>\n<!-- kept -->\n<!DOCTYPE A SYSTEM \"a.dtd\">\n<A>\n  <B>\n    <C x=\"1\"/>\n"
            "    <!--in B-->\n  </B>\n  <Description>text</Description>\n  <Mixed>t<D/></Mixed>\n  <?pi  data?>\n</A>\n"
            "<?after?>\n\n");
}

// CDATA sections and the text of elements that also hold elements (mixed text) are kept: a
// flushed document loads again, holds the same texts and prints the same.
TEST(ArvoXMLEditor, CdataAndMixedTextSurviveLoadAndFlush) {
  const struct {
    std::string text, printed;
  } cases[] = {
      {"<A><C><![CDATA[a <b> & ]] c]]></C></A>", "<A>\n  <C>a &lt;b&gt; &amp; ]] c</C>\n</A>\n\n"},
      {"<A><C>x<![CDATA[<y>]]>z</C></A>", "<A>\n  <C>x&lt;y&gt;z</C>\n</A>\n\n"},
      {"<A>\n  head <B k='1'>in<I/>tail</B>\n  <![CDATA[<raw>]]>\n  <E/>\n  end\n</A>",
       "<A>\n  head <B k=\"1\">in<I/>tail</B>\n  <![CDATA[<raw>]]>\n  <E/>\n  end\n</A>\n\n"},
      // A CR written as it is reads as LF, as XML reads line ends; one written as a reference stays.
      {"<A><B>one &amp; <C>two</C> three\r&#13;</B></A>", "<A>\n  <B>one &amp; <C>two</C> three\n&#13;</B>\n</A>\n\n"},
  };
  for (const auto& c : cases) {
    ArvoXMLEditor first;
    ASSERT_TRUE(load(first, c.text)) << c.text;
    const std::string once = printed(first);
    EXPECT_EQ(once, c.printed) << c.text;
    ArvoXMLEditor second;
    ASSERT_TRUE(load(second, once)) << once;
    EXPECT_EQ(printed(second), once);
  }
  // What the getters read: an element's whole text (CDATA joined in), or a mixed element's first.
  ArvoXMLEditor editor;
  ASSERT_TRUE(load(editor, "<A><C>x<![CDATA[<y>]]>z</C><M>first<I/>second</M></A>"));
  const auto* c = editor.document()->node("A/C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->value(), c->value_size()), "x<y>z");
  EXPECT_EQ(c->first_node(), nullptr);
  const auto* m = editor.document()->node("A/M");
  EXPECT_EQ(std::string(m->value(), m->value_size()), "first");
  // A new text replaces all the old text of a mixed element and stays in front of its elements.
  editor.document()->setValue(editor.document()->node("A/M"), "new");
  EXPECT_EQ(printed(editor), "<A>\n  <C>x&lt;y&gt;z</C>\n  <M>new<I/></M>\n</A>\n\n");
}

TEST(ArvoXMLEditor, AttributeQuotingAndEscaping) {
  struct Row {
    std::string value;
    std::string written;
  };
  const Row rows[] = {
      {"say \"hi\"", "'say \"hi\"'"}, {"it's", "\"it's\""},
      {"a<b&c", "\"a&lt;b&amp;c\""},  {"both ' and \"", "'both &apos; and \"'"},
      {"x>y", "\"x&gt;y\""},
  };
  ArvoXMLEditor editor;
  for (const Row& row : rows) {
    ASSERT_TRUE(load(editor, "<E/>"));
    KvPropertyMap map;
    map.emplace(L"v", row.value);
    editor.serialize(editor.document()->node("E"), map);
    EXPECT_EQ(printed(editor), "<E v=" + row.written + "/>\n\n");
    // Read back unchanged.
    ArvoXMLEditor again;
    ASSERT_TRUE(load(again, printed(editor)));
    const auto* a = again.document()->attribute("E@v");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->value(), a->value_size()), row.value);
  }
}

TEST(ArvoXMLEditor, SerializeAndDeserialize) {
  ArvoXMLEditor editor;
  ASSERT_TRUE(load(editor, "<E/>"));
  KvPropertyMap row1, row2, nested;
  row1.emplace(L"y", std::string("2"));
  row2.emplace(L"y", std::string("3"));
  nested.emplace(L"z", 1);
  KvPropertyMap map;
  map.emplace(L"b", 2);
  map.emplace(L"a", std::string("x"));
  map.emplace(L"d", 0.5);
  map.emplace(L"u", std::numeric_limits<unsigned long long>::max());
  map.emplace(L"n", -1LL);
  map.emplace(L"w", _KvString<wchar_t>(L"caf\u00e9"));
  map.emplace(L"Row", std::vector<KvPropertyMap>{row1, row2});
  map.emplace(L"None", std::vector<KvPropertyMap>{});
  map.emplace(L"Nested", nested);
  map.emplace(L"", 5);
  map.emplace(std::wstring(1, wchar_t(0xD800)), 6);  // no UTF-8 form: skipped
  rapidxml::xml_node<char>* e = editor.document()->node("E");
  editor.serialize(e, map);
  EXPECT_EQ(printed(editor),
            "<E a=\"x\" b=\"2\" d=\"0.500000\" n=\"-1\" u=\"18446744073709551615\" "
            "w=\"caf\xC3\xA9\">\n  <Nested z=\"1\"/>\n  <Row y=\"2\"/>\n  <Row y=\"3\"/>\n</E>\n\n");
  // Serializing again sets the attributes instead of doubling them; children are appended.
  KvPropertyMap again;
  again.emplace(L"b", 7);
  editor.serialize(e, again);
  const auto* b = editor.document()->attribute("E@b");
  EXPECT_EQ(std::string(b->value()), "7");
  EXPECT_EQ(b->next_attribute()->name(), std::string("d"));

  ArvoXMLEditor reader;
  ASSERT_TRUE(load(reader, "<A x=\"1\"><B y=\"2\"/><B y=\"3\"/></A>"));
  KvPropertyMap out;
  reader.deserialize(out, &reader.document()->document());
  KvPropertyMap b2, b3;
  b2.emplace(L"y", std::string("2"));
  b3.emplace(L"y", std::string("3"));
  KvPropertyMap want;
  want.emplace(L"x", std::string("1"));
  want.emplace(L"A", std::vector<KvPropertyMap>{b2, b3});
  EXPECT_EQ(out, want);
  EXPECT_EQ(editor.value_string(KvProperty()), "");
  EXPECT_EQ(editor.value_string(KvProperty(std::vector<KvPropertyMap>{})), "");
}

TEST(ArvoXMLEditor, OpenAndFlushFiles) {
  kvtest::ScratchFolder scratch;
  const auto path = scratch.path() / "doc.xml";
  const _KvString<wchar_t> wide = utf8ToWstring(path.string());
  ArvoXMLEditor editor;
  EXPECT_EQ(editor.open(wide), kArvoXMLNotLoaded);  // missing file
  std::ostringstream sink;
  EXPECT_FALSE(editor.flush(sink));
  EXPECT_FALSE(editor.flush(wide));

  { std::ofstream(path) << "<A><B/></A>"; }
  EXPECT_EQ(editor.open(wide), 0u);
  EXPECT_EQ(editor.errorHandler(), nullptr);
  EXPECT_TRUE(editor.flush(wide));
  EXPECT_EQ(kvtest::readFile(path), "<A>\n  <B/>\n</A>\n\n");
  // A folder that does not exist: reported, nothing written.
  EXPECT_FALSE(editor.flush(utf8ToWstring((scratch.path() / "no" / "doc.xml").string())));
  // A stream that fails while printing answers false.
  std::ostringstream failing;
  failing.setstate(std::ios::badbit);
  EXPECT_FALSE(editor.flush(failing));

  { std::ofstream(path) << "<A><B></A>"; }
  EXPECT_EQ(editor.open(wide), kArvoXMLNotLoaded);
  EXPECT_FALSE(editor.document());
  EXPECT_EQ(ArvoXMLEditor::nullstr(), ArvoXMLEditor::nullstr());
  EXPECT_STREQ(ArvoXMLEditor::nullstr(), "");
}

TEST(ArvoXMLEditor, TabCrAndLfInAttributesReadBackAfterAFlush) {
  // Written raw, a reader would turn TAB, CR and LF in an attribute into spaces (and CR in text
  // into LF): they are written as character references.
  const std::string rows[] = {"a\tb", "line\nnext", "cr\rlf\r\n", "\t\n\r", "plain"};
  for (const std::string& value : rows) {
    ArvoXMLEditor editor;
    ASSERT_TRUE(load(editor, "<E/>"));
    KvPropertyMap map;
    map.emplace(L"v", value);
    editor.serialize(editor.document()->node("E"), map);
    editor.document()->setValue(editor.document()->node("E"), "text" + value);
    const std::string text = printed(editor);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, text.find('>')).find_first_of("\t\n"), std::string::npos) << text;
    ArvoXMLEditor again;
    ASSERT_TRUE(load(again, text)) << text;
    const auto* a = again.document()->attribute("E@v");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->value(), a->value_size()), value);
    const auto* e = again.document()->node("E");
    EXPECT_EQ(std::string(e->value(), e->value_size()), "text" + value);
  }
  // A loaded document with references keeps them through a flush.
  ArvoXMLEditor loaded;
  ASSERT_TRUE(load(loaded, "<E v=\"a&#9;b&#10;c&#13;d\"/>"));
  EXPECT_EQ(printed(loaded), "<E v=\"a&#9;b&#10;c&#13;d\"/>\n\n");
}

// Raw TAB, LF and CR in an attribute read as blanks, as in any reader: a flush writes the blank, not
// a reference that would bring back the character.
TEST(ArvoXMLEditor, RawWhitespaceInAttributesReadsAsBlanks) {
  ArvoXMLEditor editor;
  ASSERT_TRUE(load(editor, "<E a=\"1\t2\n3\r\n4\r5\" b='&#9;\t'/>"));
  EXPECT_EQ(printed(editor), "<E a=\"1 2 3 4 5\" b=\"&#9; \"/>\n\n");
}

// Documents that are not well-formed, or that need their document type to be read, are refused at
// the open, from a stream and from a file, and nothing is flushed; expat judges each (the settings
// store refuses the same table, in the environment tests).
TEST(ArvoXMLEditor, DocumentsNotWellFormedAreRefusedAtOpen) {
  kvtest::ScratchFolder scratch;
  const auto path = scratch.path() / "in.xml";
  const auto out = scratch.path() / "out.xml";
  for (const auto& c : xmltest::refusedXml("NonRealTimeMeta")) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(!xmltest::expatContent(c.text).has_value(), c.notWellFormed);
    NonRealtimeXMLEditor editor;
    std::istringstream in(c.text);
    RecordingHandler handler;
    EXPECT_FALSE(editor.openStream(in, &handler));
    EXPECT_EQ(handler.reports.size(), 1u);
    std::ostringstream sink;
    EXPECT_FALSE(editor.flush(sink));
    EXPECT_EQ(sink.str(), "");
    writeBytes(path, c.text);
    ArvoXMLEditor fromFile;
    EXPECT_EQ(fromFile.open(utf8ToWstring(path.string())), kArvoXMLNotLoaded);
    EXPECT_FALSE(fromFile.flush(utf8ToWstring(out.string())));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Names that the fifth edition of XML allows but readers of the fourth (expat among them) refuse.
  for (const std::string text : {"<A v\xEF\xBB\xBF"
                                 "alue=\"1\"/>",
                                 "<\xE2\xB0\x80/>", "<A\xCD\xB0/>"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(xmltest::expatContent(text).has_value());
    ArvoXMLEditor editor;
    EXPECT_FALSE(load(editor, text));
  }
}

// Well-formed documents, opened from a file and flushed to one: expat reads the same elements,
// attributes (as normalised on reading) and text in both.
TEST(ArvoXMLEditor, FlushReadsTheSameInExpat) {
  const std::string documents[] = {
      "<A/>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<A x=\"1\"/>",
      "<?xml version='1.0' encoding='us-ascii'?><A/>",
      "<A a=\"tab\there\" b=\"lf\nhere\" c=\"crlf\r\nhere\" d=\"cr\rhere\"/>",
      "<A a=\"&#9;&#10;&#13;&#32;\" b='&lt;&gt;&amp;&apos;&quot;' c=\"it's\" d='say \"hi\"' e=\"a>b\"/>",
      "<A a=\"&#x10FFFF;&#xE9;\xC3\xA9\"/>",
      "<A>line\r\nnext\rlast&#13;</A>",
      "<A>tab\t&#9; &#10;\n</A>",
      "<A><B>a &lt;b&gt; &amp; ]] ]&gt;</B></A>",
      "<A><![CDATA[<raw> & ]]]]><![CDATA[>]]></A>",
      "<A>x<!--c-->y<?p q?>z</A>",
      "<A>\n  head <B k='1'>in<I/>tail</B>\n  <![CDATA[ ]]>\n  <E/>\n  end\n</A>",
      "<A><B> </B><C>\t</C><D>&#32;</D><E> <F/> </E><G>&#32;<H/></G></A>",
      "<!DOCTYPE A SYSTEM \"a.dtd\"><!-- c --><?p?><A/><!-- after --><?q r?>",
      "<!DOCTYPE A PUBLIC \"-//x//y\" 'a.dtd'><A/>",
      "<a:A xmlns:a=\"urn:a\" a:x=\"1\" xml:lang=\"en\"><a:B/></a:A>",
      "<\xC3\xA9l\xC3\xA9ment \xC3\xA0=\"\xE2\x82\xAC\xF0\x9F\x98\x80\"/>",
      "<A  x = \"1\"\n y\t=\t'2' ></A  >",
  };
  kvtest::ScratchFolder scratch;
  const auto path = scratch.path() / "in.xml";
  const auto out = scratch.path() / "out.xml";
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    const auto read = xmltest::expatContent(text);
    ASSERT_TRUE(read.has_value());
    writeBytes(path, text);
    ArvoXMLEditor editor;
    ASSERT_EQ(editor.open(utf8ToWstring(path.string())), 0u);
    ASSERT_TRUE(editor.flush(utf8ToWstring(out.string())));
    const std::string flushed = kvtest::readFile(out);
    EXPECT_EQ(xmltest::expatContent(flushed), read) << flushed;
  }
}

TEST(ArvoXMLEditor, CharactersThatXmlDoesNotAllowAreRefusedAtLoad) {
  constexpr const char* kCharacter = "character not allowed in XML";
  constexpr const char* kNotWellFormed = "not well-formed XML";
  const std::tuple<std::string, std::string, const char*> refused[] = {
      {"<E v=\"&#0;\"/>", "&#0;", kCharacter},
      {"<E v=\"&#x1;\"/>", "&#x1;", kCharacter},
      {"<E>&#27;</E>", "&#27;", kCharacter},
      {"<E>&#xD800;</E>", "&#xD800;", kCharacter},
      {"<E>&#xdfff;</E>", "&#xdfff;", kCharacter},
      {"<E>&#xFFFE;</E>", "&#xFFFE;", kCharacter},
      {"<E>&#x110000;</E>", "&#x110000;", kCharacter},
      {"<E>&#99999999999999999999;</E>", "&#99999999999999999999;", kCharacter},
      {std::string("<E>a\x01") + "b</E>", "\x01", kCharacter},
      {std::string("<E v=\"") + '\0' + "\"/>", "", kCharacter},
      {"<E>\xEF\xBF\xBF</E>", "\xEF\xBF\xBF", kCharacter},
      {"<!-- \x02 --><E/>", "\x02", kCharacter},
      {"<?note \x02?><E/>", "\x02", kCharacter},
      // References that are not written as XML says (rapidxml would take the letters A-F as decimal
      // digits and no digits as U+0000), and bytes that are not UTF-8.
      {"<E v=\"a &#C;\"/>", "&#C;", kNotWellFormed},
      {"<E>&#1a;</E>", "&#1a;", kNotWellFormed},
      {"<E>&#;</E>", "&#;", kNotWellFormed},
      {"<E v=\"&#x;\"/>", "&#x;", kNotWellFormed},
      {"<E v=\"&#3C;\"/>", "&#3C;", kNotWellFormed},
      {"<?xml version=\"&#0;\"?><E/>", "", kNotWellFormed},
      {"<E v=\"\xED\xA0\x80\"/>", "\xED\xA0\x80", kNotWellFormed},
      {"<E>\xC3\x28</E>", "\xC3\x28", kNotWellFormed},
  };
  for (const auto& [text, where, what] : refused) {
    std::istringstream in(text);
    RecordingHandler handler;
    ArvoXMLEditor editor;
    EXPECT_FALSE(editor.openStream(in, &handler)) << text;
    ASSERT_EQ(handler.reports.size(), 1u) << text;
    EXPECT_EQ(handler.reports[0].what, what) << text;
    EXPECT_EQ(handler.reports[0].where.substr(0, where.size()), where) << text;
  }
  // Allowed: TAB, LF and CR; the rest of the ranges; references inside comments, CDATA and
  // processing instructions are text there.
  const std::string allowed[] = {
      "<E v=\"&#9;&#10;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;\"/>",
      "<E v=\"&#42;&#x65E57;\"/>",  // '*' and a character beyond the first plane
      "<E>\t\r\n \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF0\x90\x80\x80</E>",
      "<!-- &#1; --><E><![CDATA[&#0;]]></E>",
      "<?xml version=\"1.0\"?><?note &#0;?><E><?pi &#x1;&#xFFFF;?></E>",  // instructions' text
  };
  for (const std::string& text : allowed) {
    ArvoXMLEditor editor;
    EXPECT_TRUE(load(editor, text)) << text;
  }
}

TEST(ArvoXMLEditor, AFolderOrFifoIsAReadErrorAndFlushWritesOnlyRegularFiles) {
  kvtest::ScratchFolder scratch;
  const auto folder = scratch.path() / "folder.xml";
  std::filesystem::create_directories(folder);
  const auto fifo = scratch.path() / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {folder, fifo}) {
    ArvoXMLEditor editor;
    EXPECT_EQ(editor.open(utf8ToWstring(path.string())), kArvoXMLNotLoaded) << path;
    EXPECT_FALSE(editor.document());
    NonRealtimeXMLEditor nrt;
    EXPECT_EQ(nrt.open(utf8ToWstring(path.string())), kArvoXMLNotLoaded) << path;
  }
  {
    // A stream opened on a folder, whose buffer throws at the first read: a read error.
    std::ifstream in(folder);
    RecordingHandler handler;
    ArvoXMLEditor editor;
    EXPECT_FALSE(editor.openStream(in, &handler));
    ASSERT_EQ(handler.reports.size(), 1u);
  }

  ArvoXMLEditor editor;
  ASSERT_TRUE(load(editor, "<A><B/></A>"));
  // A document the user could not write (read-only, another user's) is refused and kept.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const auto path = scratch.path() / "flush" / kvtest::destinationName(kind) / "doc.xml";
    const kvtest::DestinationItem item(kind, path);
    ASSERT_TRUE(item.made());
    EXPECT_EQ(editor.flush(utf8ToWstring(path.string())), kvtest::takesContent(kind));
    EXPECT_EQ(kvtest::takesContent(kind) ? item.checkAfterWrite("<A>\n  <B/>\n</A>\n\n") : item.checkUnchanged(), "");
  }
}
