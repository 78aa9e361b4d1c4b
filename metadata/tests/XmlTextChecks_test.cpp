// The XML text checks that run before a parse (characters XML does not allow, element nesting)
// against plain byte-at-a-time walks of the same rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

using Byte = unsigned char;

// Character classes, one table lookup a character: white space; characters of an element name
// (everything but NUL, white space, '/', '>' and '?'); characters of an attribute name (also not
// '!', '<' or '=').
enum : Byte { kSpace = 1, kName = 2, kAttributeName = 4 };
struct Classes {
  Byte of[256] = {};
  constexpr Classes() {
    for (int c = 0; c < 256; ++c) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      const bool name = c != 0 && !space && c != '/' && c != '>' && c != '?';
      const bool attributeName = name && c != '!' && c != '<' && c != '=';
      of[c] = static_cast<Byte>((space ? kSpace : 0) | (name ? kName : 0) | (attributeName ? kAttributeName : 0));
    }
  }
};
constexpr Classes kClasses;

bool isSpace(Byte c) { return (kClasses.of[c] & kSpace) != 0; }
bool isNameChar(Byte c) { return (kClasses.of[c] & kName) != 0; }
bool isAttributeNameChar(Byte c) { return (kClasses.of[c] & kAttributeName) != 0; }

void skipSpace(const Byte*& p) {
  while (isSpace(*p)) ++p;
}

// The first c at or after p, or the text's terminating NUL.
const Byte* find(const Byte* p, Byte c) {
  return reinterpret_cast<const Byte*>(::strchrnul(reinterpret_cast<const char*>(p), c));
}

// Moves p past the first occurrence of the terminator; false when the text ends first.
bool skipPast(const Byte*& p, const char* terminator) {
  for (;;) {
    p = find(p, static_cast<Byte>(terminator[0]));
    if (*p == 0) return false;
    const Byte* q = p;
    const char* t = terminator;
    while (*t != '\0' && *q == static_cast<Byte>(*t)) {
      ++q;
      ++t;
    }
    if (*t == '\0') {
      p = q;
      return true;
    }
    ++p;
  }
}

// True when p starts with word; never reads past a NUL of the text.
bool startsWith(const Byte* p, const char* word) {
  for (; *word != '\0'; ++word, ++p) {
    if (*p != static_cast<Byte>(*word)) return false;
  }
  return true;
}

// Skips a document type declaration after "<!DOCTYPE ", with its bracketed internal subset.
bool skipDoctype(const Byte*& p) {
  while (*p != '>') {
    if (*p == 0) return false;
    if (*p == '[') {
      ++p;
      std::size_t depth = 1;
      while (depth > 0) {
        if (*p == 0) return false;
        if (*p == '[')
          ++depth;
        else if (*p == ']')
          --depth;
        ++p;
      }
    } else {
      ++p;
    }
  }
  ++p;
  return true;
}

std::size_t referenceDepth(const char* text, std::size_t stopAbove) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;

  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    skipSpace(p);
    if (*p == 0) return deepest;
    if (*p != '<') {
      if (depth == 0) return deepest;  // text outside the root: an error
      p = find(p, '<');                // character data
      continue;
    }
    if (depth > 0 && p[1] == '/') {  // end tag: closes the innermost element
      p += 2;
      while (isNameChar(*p)) ++p;
      skipSpace(p);
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    ++p;
    if (*p == '?') {  // XML declaration or processing instruction
      ++p;
      if (!skipPast(p, "?>")) return deepest;
      continue;
    }
    if (*p == '!') {
      if (p[1] == '-' && p[2] == '-') {
        p += 3;
        if (!skipPast(p, "-->")) return deepest;
      } else if (startsWith(p + 1, "[CDATA[")) {
        p += 8;
        if (!skipPast(p, "]]>")) return deepest;
      } else if (startsWith(p + 1, "DOCTYPE") && isSpace(p[8])) {
        p += 9;
        if (!skipDoctype(p)) return deepest;
      } else {  // any other "<!": up to the next '>'
        ++p;
        while (*p != '>') {
          if (*p == 0) return deepest;
          ++p;
        }
        ++p;
      }
      continue;
    }

    // Start tag: name, attributes, then '>' (opens a level) or "/>".
    const Byte* name = p;
    while (isNameChar(*p)) ++p;
    if (p == name) return deepest;
    skipSpace(p);
    while (isAttributeNameChar(*p)) {
      ++p;
      while (isAttributeNameChar(*p)) ++p;
      skipSpace(p);
      if (*p != '=') return deepest;
      ++p;
      skipSpace(p);
      const Byte quote = *p;
      if (quote != '\'' && quote != '"') return deepest;
      ++p;
      p = find(p, quote);
      if (*p != quote) return deepest;
      ++p;
      skipSpace(p);
    }
    const bool opens = *p == '>';
    if (!opens && !(*p == '/' && p[1] == '>')) return deepest;
    p += opens ? 1 : 2;
    if (depth + 1 > deepest) {
      deepest = depth + 1;
      if (deepest > stopAbove) return deepest;
    }
    if (opens) ++depth;
  }
}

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
    // The cheap bound is never below the depth.
    ASSERT_GE(arvo::xml::elementDepthBound(text), referenceDepth(text.c_str(), std::string::npos))
        << testing::PrintToString(text);
    for (const std::size_t stop : {std::size_t{2}, std::size_t{128}}) {
      ASSERT_EQ(arvo::metadata::xmlElementDepth(text.c_str(), stop), referenceDepth(text.c_str(), stop))
          << testing::PrintToString(text);
    }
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
      ASSERT_EQ(arvo::metadata::xmlElementDepth(text.c_str(), 128), referenceDepth(text.c_str(), 128))
          << testing::PrintToString(text);
      ASSERT_GE(arvo::xml::elementDepthBound(text), referenceDepth(text.c_str(), std::string::npos))
          << testing::PrintToString(text);
    }
  }
}

}  // namespace
