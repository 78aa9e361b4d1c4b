// The XML text checks that run before a parse: characters XML does not allow against what
// rapidxml itself decodes, and rows written by hand; element nesting against documents of known depth and the trees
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

// ---- Characters: what the parser itself decodes ----

// Whether bytes the parser produced (a name or value) hold a character XML does not allow: a
// control character or NUL, U+FFFE, U+FFFF, or a surrogate (which rapidxml encodes in three bytes).
bool holdsForbidden(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) { return i + k < size ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xEF && next(1) == 0xBF && (next(2) == 0xBE || next(2) == 0xBF)) return true;
    if (c == 0xED && next(1) >= 0xA0 && next(1) <= 0xBF) return true;
  }
  return false;
}

// An instruction's text is never decoded (and rapidxml writes the NUL that ends its target over
// the first character of its text when no blank comes between them): only the rest is judged.
bool treeHoldsForbidden(const rapidxml::xml_node<char>* node) {
  if (holdsForbidden(node->name(), node->name_size())) return true;
  if (node->type() != rapidxml::node_pi && holdsForbidden(node->value(), node->value_size())) return true;
  for (const auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (holdsForbidden(a->name(), a->name_size()) || holdsForbidden(a->value(), a->value_size())) return true;
  }
  for (const auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    if (treeHoldsForbidden(child)) return true;
  }
  return false;
}

// Whether a parse with these flags takes text and holds a character XML does not allow in its
// tree (a raw one, read up to the first NUL, or one decoded from a reference).
template <int Flags>
bool parseDecodesForbidden(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  try {
    document.parse<Flags>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return false;
  }
  return treeHoldsForbidden(&document);
}

// The three ways the readers parse: rapidxml's defaults; declarations without data nodes; the
// editor's declarations, comments, instructions and DOCTYPE with data nodes.
bool someParseDecodesForbidden(const std::string& text) {
  using namespace rapidxml;
  return parseDecodesForbidden<0>(text) || parseDecodesForbidden<parse_declaration_node | parse_no_data_nodes>(text) ||
         parseDecodesForbidden<parse_declaration_node | parse_comment_nodes | parse_pi_nodes | parse_doctype_node>(
             text);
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

// The check made while copying answers as the check alone, and copies every byte. With the
// count, it also counts the '>' not preceded by '/', as the utility library's bound does.
void expectCopiedAndChecked(const std::string& text, std::size_t forbidden) {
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

// A text the check passes gives no parse a character XML does not allow; a text it refuses is
// refused at a raw forbidden character or at a character reference; the copy answers the same.
void expectCharactersChecked(const std::string& text) {
  const std::size_t forbidden = arvo::metadata::firstForbiddenXmlCharacter(text);
  if (forbidden == std::string_view::npos) {
    ASSERT_FALSE(someParseDecodesForbidden(text)) << testing::PrintToString(text);
  } else {
    ASSERT_LT(forbidden, text.size());
    const std::string rest = text.substr(forbidden);
    const auto first = static_cast<unsigned char>(rest[0]);
    const bool raw =
        (first < 0x20 || first == 0xEF) && holdsForbidden(rest.data(), std::min<std::size_t>(rest.size(), 3));
    ASSERT_TRUE(raw || rest.rfind("&#", 0) == 0) << testing::PrintToString(text) << " at " << forbidden;
  }
  expectCopiedAndChecked(text, forbidden);
}

// Texts made of the pieces that steer the checks (comments, CDATA, processing instructions,
// references, quotes, tags, control bytes, NUL), long enough for the checks' many-byte steps and
// their ends: what the check passes, no parse reads as a character XML does not allow.
TEST(XmlTextChecks, PassedTextsNeverParseToForbiddenCharacters) {
  using namespace std::string_view_literals;
  // The pieces, separated by '|'.
  constexpr std::string_view kPieces =
      "<|>|/|/>|</|?|<?|?>|!|<!|-|--|<!--|-->|<![CDATA[|]]>|[|]|<!DOCTYPE |\"|'|=| |\t|\n|\r|a|KlvPacket|key=\"0A\"|"
      "&|&#|&#x|x|0|1|9|D800|FFFE|110000|27|;|\0|\x01|\x1F|\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD|\xEF\xBB\xBF|"
      "\xEF|\xBF|<a>|</a>|<a b='c'/>|<r>|0123456789abcdef0123456789|&#0;|&#x1;|&#65;|&#xFFFF;|C|F|&#C;|&#;|<?xml "
      "|<?xml|"
      "<?XmL |<?note |xml|<a x=\"|<a x='|<r k=\"<?\"/>|<!x <?"sv;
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
    expectCharactersChecked(text);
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
        std::string_view("<!--&#1;-->"), std::string_view("<?note &#0;?>"), std::string_view("<?xml a='&#0;'?>"),
        std::string_view("<?&#x1;"), std::string_view("\"<!--&#1;-->\"")}) {
    for (std::size_t at = 0; at <= rows.size(); ++at) {
      const std::string text = rows.substr(0, at) + std::string(piece) + rows.substr(at);
      expectCharactersChecked(text);
      expectDepthAsParsed(text);
    }
  }
}

// Where the parser reads references and where it does not, written down by hand.
TEST(XmlTextChecks, ReferencesAreJudgedWhereTheParserReadsThem) {
  constexpr std::size_t kNone = std::string_view::npos;
  const struct {
    std::string text;
    std::size_t forbidden;
  } rows[] = {
      {"<E>&#1;</E>", 3},
      {"<E v=\"&#x1;\"/>", 6},
      {"<E><!-- &#1; --></E>", kNone},
      {"<E><![CDATA[&#0;]]></E>", kNone},
      {"<?note &#0;?><E><?pi &#x1;?></E>", kNone},
      {"<?xml version=\"&#0;\"?><E/>", 15},
      {"<?XML version='1.0' e='&#1;'?><E/>", 23},  // the declaration's name in any case
      // "<?" and "<!--" inside an attribute value start nothing: the references after them count.
      {"<NonRealTimeMeta x=\"w<?&#x1;\"/>", 23},
      {"<E x='<!--'>&#1;<!-- --></E>", 12},
      {"<E x=\"<![CDATA[\">&#1;]]></E>", 17},
      // A quote in an element's name opens no value.
      {"<a\" x='\"<!--&#1;-->'/>", 12},
      // The DOCTYPE ends at its first '>' outside brackets, whatever its quotes hold.
      {"<!DOCTYPE a SYSTEM \"<?\"><a>&#1;</a>", 27},
      {"<!DOCTYPE a [<!ENTITY e \"?>\">]><a>&#1;</a>", 34},
      // A declaration whose value holds "?>" is read to different ends by the two ways.
      {"<?xml v=\"?><!--\"?>&#1;<!-- -->", 18},
      {"<?xml v=\"?><!--&#1;-->\"?><a/>", 15},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(arvo::metadata::firstForbiddenXmlCharacter(row.text), row.forbidden) << row.text;
    expectCharactersChecked(row.text);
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
