// A single forward pass over an XML document that checks the grammar of XML 1.0 (fifth edition)
// without building anything: the parser that follows may then take the text as it is.
#include "KvXmlWellFormed.h"

#include <algorithm>
#include <string_view>
#include <utf8.h>
#include <vector>

namespace arvo::xml {

bool isXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(std::uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// CR LF and a lone CR become LF, in place.
void normalizeLineEnds(std::string& bytes) {
  if (bytes.find('\r') == std::string::npos) return;
  std::size_t out = 0;
  for (std::size_t in = 0; in < bytes.size(); ++in) {
    if (bytes[in] == '\r') {
      bytes[out++] = '\n';
      if (in + 1 < bytes.size() && bytes[in + 1] == '\n') ++in;
    } else {
      bytes[out++] = bytes[in];
    }
  }
  bytes.resize(out);
}

class Scanner {
 public:
  explicit Scanner(std::string& text) : s_(text) {}

  bool document() {
    if (startsWith("\xEF\xBB\xBF")) at_ += 3;
    if (startsWith("<?xml") && at_ + 5 < s_.size() && isSpace(s_[at_ + 5]) && !xmlDeclaration()) return false;
    bool typeSeen = false;
    bool rootSeen = false;
    for (;;) {
      skipSpace();
      if (atEnd()) return rootSeen;
      if (startsWith("<!--")) {
        if (!comment()) return false;
      } else if (startsWith("<?")) {
        if (!processingInstruction()) return false;
      } else if (!rootSeen && !typeSeen && startsWith("<!DOCTYPE")) {
        if (!documentType()) return false;
        typeSeen = true;
      } else if (!rootSeen && s_[at_] == '<') {
        if (!element()) return false;
        rootSeen = true;
      } else {
        return false;
      }
    }
  }

 private:
  bool atEnd() const { return at_ >= s_.size(); }
  bool startsWith(std::string_view word) const { return s_.compare(at_, word.size(), word) == 0; }

  // The character at the current place and its length in bytes (0 at the end).
  std::uint32_t peek(std::size_t& length) const {
    if (atEnd()) {
      length = 0;
      return 0;
    }
    const auto lead = static_cast<unsigned char>(s_[at_]);
    if (lead < 0x80) {
      length = 1;
      return lead;
    }
    auto it = s_.begin() + static_cast<std::ptrdiff_t>(at_);
    const std::uint32_t c = utf8::unchecked::next(it);
    length = static_cast<std::size_t>(it - s_.begin()) - at_;
    return c;
  }

  // One character that a document may hold.
  bool character() {
    std::size_t length = 0;
    const std::uint32_t c = peek(length);
    if (length == 0 || !isXmlChar(c)) return false;
    at_ += length;
    return true;
  }

  bool skipSpace() {
    const std::size_t start = at_;
    while (!atEnd() && isSpace(s_[at_])) ++at_;
    return at_ != start;
  }

  bool expect(char c) {
    if (atEnd() || s_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool name(std::string_view& out) {
    const std::size_t start = at_;
    std::size_t length = 0;
    if (!isNameStartChar(peek(length)) || length == 0) return false;
    at_ += length;
    for (;;) {
      const std::uint32_t c = peek(length);
      if (length == 0 || !isNameChar(c)) break;
      at_ += length;
    }
    out = std::string_view(s_).substr(start, at_ - start);
    return true;
  }

  // S? '=' S?
  bool equals() {
    skipSpace();
    if (!expect('=')) return false;
    skipSpace();
    return true;
  }

  // A reference at '&': to a character XML allows, or to one of the five predefined entities.
  bool reference() {
    ++at_;
    if (expect('#')) {
      const bool hex = expect('x');
      std::uint32_t value = 0;
      std::size_t digits = 0;
      for (; !atEnd(); ++at_, ++digits) {
        const char c = s_[at_];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
          digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
          break;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return false;
      }
      return digits > 0 && expect(';') && isXmlChar(value);
    }
    std::string_view entity;
    if (!name(entity) || !expect(';')) return false;
    return entity == "lt" || entity == "gt" || entity == "amp" || entity == "apos" || entity == "quot";
  }

  // '"' or '\'' text up to the same quote; the text is checked by `each` character by character.
  template <class Each>
  bool quoted(Each each) {
    if (atEnd() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
    const char quote = s_[at_++];
    while (!atEnd() && s_[at_] != quote)
      if (!each()) return false;
    return expect(quote);
  }

  // "<!--" ... "-->" without "--" inside and not ending in '-'.
  bool comment() {
    at_ += 4;
    for (;;) {
      if (startsWith("--")) {
        at_ += 2;
        return expect('>');
      }
      if (!character()) return false;
    }
  }

  // "<?" target (not "xml" in any case) and text up to "?>".
  bool processingInstruction() {
    at_ += 2;
    std::string_view target;
    if (!name(target) || equalsIgnoringCase(target, "xml")) return false;
    if (startsWith("?>")) {
      at_ += 2;
      return true;
    }
    if (!skipSpace()) return false;
    while (!startsWith("?>"))
      if (!character()) return false;
    at_ += 2;
    return true;
  }

  bool cdata() {
    at_ += 9;  // "<![CDATA["
    while (!startsWith("]]>"))
      if (!character()) return false;
    at_ += 3;
    return true;
  }

  // A literal of the document type: no '>', '[' or ']' in it, so that it cannot end the
  // declaration early for a parser that looks for them alone.
  bool literal(bool publicId) {
    return quoted([&] {
      const char c = s_[at_];
      if (c == '>' || c == '[' || c == ']') return false;
      if (publicId) {
        const bool allowed = c == ' ' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') ||
                             std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
        if (!allowed) return false;
        ++at_;
        return true;
      }
      return character();
    });
  }

  // "<!DOCTYPE" S Name (S ExternalID)? S? '>'; an internal subset is refused.
  bool documentType() {
    at_ += 9;
    if (!skipSpace()) return false;
    std::string_view root;
    if (!name(root)) return false;
    const bool spaced = skipSpace();
    if (startsWith("SYSTEM") || startsWith("PUBLIC")) {
      const bool isPublic = startsWith("PUBLIC");
      at_ += 6;
      if (!spaced || !skipSpace()) return false;
      if (isPublic && (!literal(true) || !skipSpace())) return false;
      if (!literal(false)) return false;
      skipSpace();
    }
    return expect('>');
  }

  // "<?xml" version, encoding and standalone, "?>", at the start of the document.
  bool xmlDeclaration() {
    at_ += 5;
    skipSpace();
    if (!startsWith("version")) return false;
    at_ += 7;
    std::size_t from = 0;
    const auto value = [&](std::string_view& out) {
      from = at_ + 1;
      if (!quoted([&] {
            ++at_;
            return true;
          }))
        return false;
      out = std::string_view(s_).substr(from, at_ - 1 - from);
      return true;
    };
    std::string_view text;
    if (!equals() || !value(text) || text != "1.0") return false;
    bool spaced = skipSpace();
    if (spaced && startsWith("encoding")) {
      at_ += 8;
      if (!equals() || !value(text)) return false;
      const bool ascii = std::all_of(s_.begin(), s_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!equalsIgnoringCase(text, "utf-8") &&
          !(ascii && (equalsIgnoringCase(text, "us-ascii") || equalsIgnoringCase(text, "iso-8859-1"))))
        return false;
      spaced = skipSpace();
    }
    if (spaced && startsWith("standalone")) {
      at_ += 10;
      if (!equals() || !value(text) || (text != "yes" && text != "no")) return false;
      skipSpace();
    }
    if (!startsWith("?>")) return false;
    at_ += 2;
    return true;
  }

  // '<' Name (S Attribute)* S? ('>' | "/>"); an element left open is pushed on open_.
  bool startTag() {
    ++at_;
    std::string_view element;
    if (!name(element)) return false;
    names_.clear();
    for (;;) {
      const bool spaced = skipSpace();
      if (startsWith("/>")) {
        at_ += 2;
        break;
      }
      if (expect('>')) {
        open_.push_back(element);
        break;
      }
      std::string_view attribute;
      if (!spaced || !name(attribute) || !equals()) return false;
      const bool valueOk = quoted([&] {
        char& c = s_[at_];
        if (c == '<') return false;
        if (c == '&') return reference();
        if (c == '\t' || c == '\n') {
          c = ' ';  // attribute-value normalisation
          ++at_;
          return true;
        }
        return character();
      });
      if (!valueOk) return false;
      names_.push_back(attribute);
    }
    std::sort(names_.begin(), names_.end());
    return std::adjacent_find(names_.begin(), names_.end()) == names_.end();
  }

  // The root element and everything in it, without recursion.
  bool element() {
    if (!startTag()) return false;
    while (!open_.empty()) {
      if (atEnd()) return false;
      const char c = s_[at_];
      if (c == '<') {
        if (startsWith("</")) {
          at_ += 2;
          std::string_view closing;
          if (!name(closing)) return false;
          skipSpace();
          if (!expect('>') || closing != open_.back()) return false;
          open_.pop_back();
        } else if (startsWith("<!--")) {
          if (!comment()) return false;
        } else if (startsWith("<![CDATA[")) {
          if (!cdata()) return false;
        } else if (startsWith("<?")) {
          if (!processingInstruction()) return false;
        } else if (!startTag()) {
          return false;
        }
      } else if (c == '&') {
        if (!reference()) return false;
      } else if (c == ']' && startsWith("]]>")) {
        return false;
      } else if (!character()) {
        return false;
      }
    }
    return true;
  }

  std::string& s_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;   // names of the elements open around the current place
  std::vector<std::string_view> names_;  // attribute names of the current start tag
};

}  // namespace

bool prepareWellFormed(std::string& bytes) {
  normalizeLineEnds(bytes);
  return Scanner(bytes).document();
}

}  // namespace arvo::xml
