// The XML document editor: printing, map conversion, loading and writing files.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "RecordingHandler.h"
#include "TestSupport.h"
#include "arvo/importer/xml/ArvoXMLEditor.h"

namespace {

std::string printed(ArvoXMLEditor& editor) {
  std::ostringstream out;
  EXPECT_TRUE(editor.flush(out));
  return out.str();
}

bool load(ArvoXMLEditor& editor, const std::string& text) {
  std::istringstream in(text);
  RecordingHandler handler;
  return editor.openStream(in, &handler);
}

}  // namespace

TEST(ArvoXMLEditor, PrintsWithTwoSpacesPerLevel) {
  ArvoXMLEditor editor;
  ASSERT_TRUE(load(editor,
                   "<?xml version=\"1.0\"?>\n<!-- gone -->\n<!DOCTYPE A>\n<A><B><C x='1'/></B>"
                   "<Description>text</Description><Mixed>t<D/></Mixed></A>"));
  EXPECT_EQ(printed(editor),
            "<?xml version=\"1.0\"?>\n<A>\n  <B>\n    <C x=\"1\"/>\n  </B>\n"
            "  <Description>text</Description>\n  <Mixed>\n    <D/>\n  </Mixed>\n</A>\n\n");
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
  ASSERT_TRUE(load(reader, "<A x=\"1\" x=\"9\"><B y=\"2\"/><B y=\"3\"/></A>"));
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
