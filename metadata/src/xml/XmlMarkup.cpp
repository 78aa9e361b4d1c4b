// The markup walk: rapidxml's reading of tags, comments, CDATA sections, instructions, the
// declaration and the DOCTYPE, step by step (rapidxml.hpp: parse, parse_node, parse_element,
// parse_node_attributes, parse_node_contents, parse_doctype), without building anything.
#include "arvo/metadata/xml/XmlMarkup.h"

#include <cstring>

namespace arvo::metadata {

namespace {

using Byte = unsigned char;

// rapidxml's character classes, as tables (a NUL is in none): white space; a name character of an
// element or instruction (anything but white space, '/', '>', '?' and NUL); an attribute name
// character (anything but white space, '!', '/', '<', '=', '>', '?' and NUL).
struct Classes {
  bool blank[256] = {};
  bool name[256] = {};
  bool attributeName[256] = {};
  constexpr Classes() {
    for (int c = 1; c < 256; ++c) {
      blank[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      name[c] = !blank[c] && c != '/' && c != '>' && c != '?';
      attributeName[c] = name[c] && c != '!' && c != '<' && c != '=';
    }
  }
};
constexpr Classes kClasses;

bool isBlank(Byte c) { return kClasses.blank[c]; }

// The walk over a text that a NUL follows (the NUL stops every run of a class).
class Walk {
 public:
  Walk(std::string_view text, bool declarationsParsed, XmlMarkupVisitor& visitor)
      : begin_(reinterpret_cast<const Byte*>(text.data())),
        end_(begin_ + text.size()),
        declarationsParsed_(declarationsParsed),
        visitor_(visitor) {}

  std::size_t run() {
    const Byte* p = begin_;
    std::size_t depth = 0;
    for (;;) {
      if (depth == 0) {
        p = skipBlanks(p);
        if (p >= end_) return kDone;
        if (*p != '<') return offset(p);  // text outside the root
      } else {
        const void* found = p < end_ ? std::memchr(p, '<', static_cast<std::size_t>(end_ - p)) : nullptr;
        if (found == nullptr) return offset(p);  // the document ends inside an element
        const Byte* lt = static_cast<const Byte*>(found);
        if (lt > p) visitor_.text(offset(p), static_cast<std::size_t>(lt - p));
        p = lt;
      }
      const Byte* end = nullptr;
      if (p[1] == '/' && depth > 0) {
        // An end tag: a name (not compared with the start tag's), white space, '>'.
        const Byte* q = skipBlanks(skipName(p + 2));
        if (*q != '>' || q >= end_) return offset(q);
        visitor_.elementEnd(offset(p));
        --depth;
        end = q + 1;
      } else if (p[1] == '?') {
        end = instructionOrDeclaration(p);
      } else if (p[1] == '!') {
        end = bang(p);
      } else {
        bool selfClosing = false;
        end = startTag(p, selfClosing);
        if (end == nullptr) return failedAt_;
        visitor_.elementStart(offset(p), selfClosing);
        if (selfClosing)
          visitor_.elementEnd(offset(p));
        else
          ++depth;
      }
      if (end == nullptr) return failedAt_;
      p = end;
    }
  }

 private:
  static constexpr std::size_t kDone = std::string_view::npos;

  std::size_t offset(const Byte* p) const { return static_cast<std::size_t>(p - begin_); }
  const Byte* skipBlanks(const Byte* p) const {
    while (kClasses.blank[*p]) ++p;
    return p;
  }
  const Byte* skipName(const Byte* p) const {
    while (kClasses.name[*p]) ++p;
    return p;
  }
  bool startsWith(const Byte* p, std::string_view prefix) const {
    return static_cast<std::size_t>(end_ - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
  }

  const Byte* fail(const Byte* at) {
    failedAt_ = offset(at < end_ ? at : end_);
    return nullptr;
  }

  // Just past the first closing at or after from, or null (failing at the end).
  const Byte* past(const Byte* from, std::string_view closing) {
    const std::string_view rest(reinterpret_cast<const char*>(from),
                                from < end_ ? static_cast<std::size_t>(end_ - from) : 0);
    const std::size_t found = rest.find(closing);
    return found == std::string_view::npos ? fail(end_) : from + found + closing.size();
  }

  // Attributes from q: name, white space, '=', white space, a quoted value, white space. Just
  // after them, or null.
  const Byte* attributes(const Byte* q) {
    while (kClasses.attributeName[*q] && q < end_) {
      ++q;
      while (kClasses.attributeName[*q]) ++q;
      q = skipBlanks(q);
      if (*q != '=') return fail(q);
      q = skipBlanks(q + 1);
      const Byte quote = *q;
      if ((quote != '"' && quote != '\'') || q >= end_) return fail(q);
      const void* closing = std::memchr(q + 1, quote, static_cast<std::size_t>(end_ - q - 1));
      if (closing == nullptr) return fail(end_);
      q = skipBlanks(static_cast<const Byte*>(closing) + 1);
    }
    return q;
  }

  const Byte* startTag(const Byte* p, bool& selfClosing) {
    const Byte* q = skipName(p + 1);
    if (q == p + 1) return fail(q);  // no element name
    q = attributes(skipBlanks(q));
    if (q == nullptr) return nullptr;
    if (q < end_ && q[0] == '>') return q + 1;
    if (q + 1 < end_ && q[0] == '/' && q[1] == '>') {
      selfClosing = true;
      return q + 2;
    }
    return fail(q);
  }

  const Byte* instructionOrDeclaration(const Byte* p) {
    if (end_ - p > 5 && (p[2] | 0x20) == 'x' && (p[3] | 0x20) == 'm' && (p[4] | 0x20) == 'l' && isBlank(p[5])) {
      const Byte* end = nullptr;
      if (declarationsParsed_) {
        const Byte* q = attributes(skipBlanks(p + 6));
        if (q == nullptr) return nullptr;
        if (!startsWith(q, "?>")) return fail(q);
        end = q + 2;
      } else {
        end = past(p + 6, "?>");
        if (end == nullptr) return nullptr;
      }
      visitor_.markup(XmlMarkup::declaration, offset(p), static_cast<std::size_t>(end - p));
      return end;
    }
    const Byte* end = past(p + 2, "?>");
    if (end != nullptr) visitor_.markup(XmlMarkup::instruction, offset(p), static_cast<std::size_t>(end - p));
    return end;
  }

  const Byte* bang(const Byte* p) {
    XmlMarkup kind = XmlMarkup::other;
    const Byte* end = nullptr;
    if (startsWith(p + 2, "--")) {
      kind = XmlMarkup::comment;
      end = past(p + 4, "-->");
    } else if (startsWith(p + 2, "[CDATA[")) {
      kind = XmlMarkup::cdata;
      end = past(p + 9, "]]>");
    } else if (startsWith(p + 2, "DOCTYPE") && end_ - p > 9 && isBlank(p[9])) {
      // To the first '>' outside brackets, the brackets counted without regard to quotes.
      kind = XmlMarkup::doctype;
      const Byte* q = p + 10;
      while (q < end_ && *q != '>') {
        if (*q == '[') {
          ++q;
          for (int depth = 1; depth > 0; ++q) {
            if (q >= end_) return fail(end_);
            if (*q == '[') ++depth;
            if (*q == ']') --depth;
          }
        } else {
          ++q;
        }
      }
      end = q < end_ ? q + 1 : fail(end_);
    } else {
      end = past(p + 2, ">");
    }
    if (end != nullptr) visitor_.markup(kind, offset(p), static_cast<std::size_t>(end - p));
    return end;
  }

  const Byte* begin_;
  const Byte* end_;
  bool declarationsParsed_;
  XmlMarkupVisitor& visitor_;
  std::size_t failedAt_ = 0;
};

}  // namespace

std::size_t walkXmlMarkup(std::string_view text, bool declarationsParsed, XmlMarkupVisitor& visitor) {
  return Walk(text, declarationsParsed, visitor).run();
}

}  // namespace arvo::metadata
