// The XML text checks that run before a parse: characters XML does not allow against a plain
// byte-at-a-time walk of the rule; element nesting against documents of known depth and the trees
// the parser builds.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "XmlDepth.h"
#include "arvo/metadata/xml/XmlCharacters.h"
#include "arvo/metadata/xml/XmlNesting.h"
#include "kv/KvXmlNesting.h"

namespace {

// ---- References: one byte at a time ----

// The code point of the character reference whose number starts at text[i] (after "&#"), as the
// parser decodes it: hexadecimal after 'x', else decimal with A-F and a-f as 10 to 15, none for
// U+0000; a value XML allows when no ';' follows the digits (the parser refuses it then).
unsigned long referencedCharacterAt(std::string_view text, std::size_t i) {
  constexpr unsigned long kAllowed = 0x20;
  constexpr unsigned long kBeyond = 0x110000;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  unsigned long code = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    if (code >= kBeyond) code = kBeyond;  // stays beyond, without overflowing
  }
  return i == text.size() || text[i] != ';' ? kAllowed : code;
}

bool startsWithAt(std::string_view text, std::size_t i, std::string_view prefix) {
  return text.compare(i, prefix.size(), prefix) == 0;
}

std::size_t referenceForbidden(std::string_view text) {
  // Inside a comment, CDATA section or processing instruction: the text that ends it.
  std::string_view closing;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      if (!arvo::metadata::isXmlCharacter(byte)) return i;
      continue;
    }
    if (byte == 0xEF && startsWithAt(text, i + 1, "\xBF") && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return i;  // U+FFFE, U+FFFF
    }
    if (!closing.empty()) {
      if (startsWithAt(text, i, closing)) {
        i += closing.size() - 1;
        closing = {};
      }
      continue;
    }
    if (byte == '<') {
      if (startsWithAt(text, i, "<!--")) {
        closing = "-->";
        i += 3;
      } else if (startsWithAt(text, i, "<![CDATA[")) {
        closing = "]]>";
        i += 8;
      } else if (startsWithAt(text, i, "<?") &&
                 !(startsWithAt(text, i, "<?xml") && i + 5 < text.size() &&
                   std::strchr(" \t\n\r", text[i + 5]) != nullptr && text[i + 5] != '\0')) {
        closing = "?>";  // a processing instruction, not the XML declaration
        i += 1;
      }
    } else if (byte == '&' && startsWithAt(text, i, "&#") &&
               !arvo::metadata::isXmlCharacter(referencedCharacterAt(text, i + 2))) {
      return i;
    }
  }
  return std::string_view::npos;
}

// ---- Depth: what the parser itself builds ----

// The deepest level of the tree rapidxml builds of text (read up to its first NUL, as the walk
// reads it), or nothing when rapidxml refuses the text.
std::optional<std::size_t> parsedDepth(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return std::nullopt;
  }
  return xmltest::domDepth(&document);
}

// The walk's depth of a text of known depth, counted as far as each stop allows (one past the
// stop when deeper); the cheap bound never below it.
void expectDepth(const std::string& text, std::size_t depth) {
  for (const std::size_t stop : {std::size_t{1}, std::size_t{2}, std::size_t{128}, std::string::npos}) {
    ASSERT_EQ(arvo::metadata::xmlElementDepth(text.c_str(), stop), depth > stop ? stop + 1 : depth)
        << "stop " << stop << " " << testing::PrintToString(text);
  }
  ASSERT_GE(arvo::xml::elementDepthBound(text), depth) << testing::PrintToString(text);
}

// Texts the parser accepts: the walk's depth is the parser's.
void expectDepthAsParsed(const std::string& text) {
  if (const auto depth = parsedDepth(text)) expectDepth(text, *depth);
}

// A well-formed document of random shape whose depth is known as it is made: elements with
// attributes whose values hold markup characters, and between them text, comments, CDATA sections,
// processing instructions and references that hold tags the walk must not count.
class DocumentMaker {
 public:
  explicit DocumentMaker(unsigned seed) : random_(seed) {}

  // A document at most maxDepth deep; depth is its real depth.
  std::string make(std::size_t maxDepth, std::size_t& depth) {
    std::string text =
        pick({"", "\xEF\xBB\xBF", "<?xml version=\"1.0\"?>\n", "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e \"<x>\">]>\n"});
    depth = 0;
    element(text, 1, maxDepth, depth);
    return text + pick({"", "\n", "<!-- after -->", "<?after x?>\n"});
  }

 private:
  std::string pick(std::initializer_list<const char*> choices) {
    std::uniform_int_distribution<std::size_t> index(0, choices.size() - 1);
    return *(choices.begin() + index(random_));
  }

  void element(std::string& text, std::size_t level, std::size_t maxDepth, std::size_t& depth) {
    depth = std::max(depth, level);
    text += "<" + pick({"r", "KlvPacket", "a-b", "x:y"});
    std::uniform_int_distribution<int> count(0, 3);
    for (int n = count(random_); n > 0; --n) {
      text += pick({" k", "\tk", "\nk"}) + std::to_string(n) + pick({"=", " = "}) +
              pick({"\"v\"", "'v'", "\"a>b\"", "'<c/>'", "\"/>\"", "'\"'", "\"'\""});
    }
    if (level == maxDepth || count(random_) == 0) {
      text += pick({"/>", " />"});
      return;
    }
    text += ">";
    for (int n = count(random_); n >= 0; --n) {
      text += pick({"", "text", "&#65;", "&amp;", "<!-- <c> -->", "<![CDATA[<d></d>]]>", "<?pi <e>?>", "\n  "});
      if (count(random_) != 0) element(text, level + 1, maxDepth, depth);
    }
    text += pick({"</r>", "</r >", "</a-b\n>"});
  }

  std::mt19937 random_;
};

// The check made while copying answers as the check alone, and copies every byte.
// With the count, it also counts the '>' not preceded by '/', as the utility library's bound does.
void expectCopiedAndChecked(const std::string& text) {
  const std::size_t forbidden = referenceForbidden(text);
  std::string copy(text.size(), '\x55');
  ASSERT_EQ(arvo::metadata::copyCheckingXmlCharacters(text, copy.data()), forbidden) << testing::PrintToString(text);
  ASSERT_EQ(copy, text);
  std::string counted(text.size(), '\x55');
  std::size_t tagEnds = 0;
  ASSERT_EQ(arvo::metadata::copyCheckingXmlCharacters(text, counted.data(), tagEnds), forbidden)
      << testing::PrintToString(text);
  ASSERT_EQ(counted, text);
  if (forbidden == std::string_view::npos) {
    ASSERT_EQ(tagEnds + 1, arvo::xml::elementDepthBound(text)) << testing::PrintToString(text);
  }
}

// The character and nesting checks answer as their byte-at-a-time references, on texts made of the
// pieces that steer them (comments, CDATA, processing instructions, references, quotes, tags, control bytes, NUL), long
// enough for the checks' many-byte steps and their ends.
TEST(XmlTextChecks, AnswerAsTheirByteAtATimeReferences) {
  using namespace std::string_view_literals;
  // The pieces, separated by '|'.
  constexpr std::string_view kPieces =
      "<|>|/|/>|</|?|<?|?>|!|<!|-|--|<!--|-->|<![CDATA[|]]>|[|]|<!DOCTYPE |\"|'|=| |\t|\n|\r|a|KlvPacket|key=\"0A\"|"
      "&|&#|&#x|x|0|1|9|D800|FFFE|110000|27|;|\0|\x01|\x1F|\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD|\xEF\xBB\xBF|"
      "\xEF|\xBF|<a>|</a>|<a b='c'/>|<r>|0123456789abcdef0123456789|&#0;|&#x1;|&#65;|&#xFFFF;|C|F|&#C;|&#;|<?xml |<?xml|<?note |xml"sv;
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t bar = kPieces.find('|', from);
    pieces.push_back(kPieces.substr(from, bar - from));
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  std::mt19937 random(55);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
    ASSERT_EQ(arvo::metadata::firstForbiddenXmlCharacter(text), referenceForbidden(text))
        << testing::PrintToString(text);
    expectCopiedAndChecked(text);
    expectDepthAsParsed(text);
  }
  // One piece placed at every offset of a longer document, across the blocks' edges.
  std::string rows = "<r>";
  for (int i = 0; i < 6; ++i) {
    rows += "\n  <KlvPacket key=\"060E2B34\" frameCount=\"" + std::to_string(i) + "\" status='spot'/>";
  }
  rows += "</r>";
  for (const std::string_view piece :
       {std::string_view("\x01"), std::string_view("&#0;"), std::string_view("<!--"), std::string_view("-->"),
        std::string_view("\xEF\xBF\xBF"), std::string_view("<a>"), std::string_view("<![CDATA["), std::string_view("!"),
        std::string_view("<!--&#1;-->"), std::string_view("<?note &#0;?>"), std::string_view("<?xml a='&#0;'?>")}) {
    for (std::size_t at = 0; at <= rows.size(); ++at) {
      const std::string text = rows.substr(0, at) + std::string(piece) + rows.substr(at);
      ASSERT_EQ(arvo::metadata::firstForbiddenXmlCharacter(text), referenceForbidden(text))
          << testing::PrintToString(text);
      expectCopiedAndChecked(text);
      expectDepthAsParsed(text);
    }
  }
}

// Documents whose depth is written down by hand, and well-formed documents of random shape whose
// depth is known as they are made (and agrees with the tree the parser builds).
TEST(XmlTextChecks, DepthIsTheDocumentsNesting) {
  const struct {
    const char* text;
    std::size_t depth;
  } rows[] = {
      {"<r/>", 1},
      {"<r></r>", 1},
      {"<r><a/><b><c/></b></r>", 3},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><r><a>text</a></r>", 2},
      {"<r><!-- <a><b><c> --></r>", 1},
      {"<r><![CDATA[<a><b>]]></r>", 1},
      {"<r><?pi <a><b>?></r>", 1},
      {"<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e \"<a><b>\">]><r><a/></r>", 2},
      {"<r k=\"<a><b>\" j='>'><a/></r>", 2},
      {"<r><a><b><c><d><e/></d></c></b></a></r>", 6},
      {"<r><a></a><a><b/></a><a/></r>", 3},
      {"<r><a><b>", 3},          // cut short: as deep as it got before the end
      {"<r><a></b><c><d/>", 3},  // a wrong end tag still closes the level it ends
      {"", 0},
      {"text only", 0},
  };
  for (const auto& row : rows) expectDepth(row.text, row.depth);

  for (unsigned seed = 0; seed < 3000; ++seed) {
    DocumentMaker maker(seed);
    std::size_t depth = 0;
    const std::string text = maker.make(1 + seed % 9, depth);
    ASSERT_EQ(parsedDepth(text), std::optional<std::size_t>(depth)) << testing::PrintToString(text);
    expectDepth(text, depth);
  }
}

}  // namespace
