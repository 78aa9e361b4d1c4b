/*
 * Feeds an in-memory document to expat and passes what it finds to a delegate. parse() registers
 * static handlers with a stack-held XmlParserEvents as user data, so events arrive synchronously
 * inside XML_Parse. Character data collects in one buffer, which each markup handler flushes
 * before reporting its own event to keep document order. The owner's m_abort is tested after
 * delegate calls to stop expat, and again on entry to later handlers. One parse is done per
 * object; its result is kept for repeated calls.
 */
#include "vop/platform/XmlParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>

namespace vop::platform {

namespace {

// Used when no delegate is set, so the event code can call through its reference without a null
// test.
class NullDelegate : public IXmlParserDelegate {};

}  // namespace

// The expat callbacks: text is gathered until the next markup item and handed over in one piece;
// a reference is handed over on its own.
struct XmlParserEvents {
  XmlParser& owner;
  IXmlParserDelegate& delegate;
  XML_Parser expat;
  std::string text;
  bool inCData = false;
  std::string cdata;
  // Lets parse() tell a stop caused by an entity declaration from other failures, since expat
  // itself would only report an aborted parse.
  bool entityDeclared = false;

  // The buffer is emptied before the delegate is called, so the same piece cannot go out twice.
  void flush() {
    if (text.empty()) return;
    std::string piece;
    piece.swap(text);
    delegate.foundCharacters(owner, piece);
    stopIfAborted();
  }
  // XML_FALSE makes the stop final rather than a pause, and XML_Parse then returns an error
  // status. Expat may still deliver a few events after it, hence the m_abort tests in the
  // handlers.
  void stopIfAborted() {
    if (owner.m_abort) XML_StopParser(expat, XML_FALSE);
  }
  // Whether the text being reported comes from a reference in the document ("&...;").
  bool fromReference() const {
    // The context offset points at the start of the current event. A raw ampersand cannot occur in
    // ordinary text, so finding one there means a reference: "a&amp;b" reaches the delegate as
    // "a", "&" and "b".
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(expat, &offset, &size);
    return context != nullptr && offset >= 0 && offset < size && context[offset] == '&';
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    self.flush();
    if (self.owner.m_abort) return;
    std::map<std::string, std::string> map;
    for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
      map.emplace(a[0], a[1]);
    }
    // The parser is created without namespace processing, so a prefix stays in the name and
    // "p:item" is passed whole in both name arguments.
    const std::string element = name;
    self.delegate.didStartElement(self.owner, element, std::string(), element, map);
    self.stopIfAborted();
  }
  static void onEnd(void* data, const XML_Char* name) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    self.flush();
    if (self.owner.m_abort) return;
    const std::string element = name;
    self.delegate.didEndElement(self.owner, element, std::string(), element);
    self.stopIfAborted();
  }
  static void onText(void* data, const XML_Char* s, int length) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    if (self.owner.m_abort || length <= 0) return;
    // This test must precede fromReference(), because an ampersand inside a CDATA section is
    // literal text.
    if (self.inCData) {
      self.cdata.append(s, static_cast<std::size_t>(length));
      return;
    }
    if (self.fromReference()) {
      self.flush();
      if (self.owner.m_abort) return;
      self.delegate.foundCharacters(self.owner, std::string(s, static_cast<std::size_t>(length)));
      self.stopIfAborted();
      return;
    }
    self.text.append(s, static_cast<std::size_t>(length));
  }
  static void onCDataStart(void* data) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    self.flush();
    self.inCData = true;
    self.cdata.clear();
  }
  static void onCDataEnd(void* data) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    self.inCData = false;
    if (self.owner.m_abort) return;
    self.delegate.foundCDATA(self.owner, self.cdata);
    self.cdata.clear();
    self.stopIfAborted();
  }
  // Comments and processing instructions end a text run.
  // An entity declaration stops the parse: a declared entity may expand to far more text than the
  // document holds, and no document read here needs one.
  static void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& self = *static_cast<XmlParserEvents*>(data);
    self.entityDeclared = true;
    XML_StopParser(self.expat, XML_FALSE);
  }
  static void onComment(void* data, const XML_Char*) { static_cast<XmlParserEvents*>(data)->flush(); }
  static void onInstruction(void* data, const XML_Char*, const XML_Char*) {
    static_cast<XmlParserEvents*>(data)->flush();
  }
};

XmlParser::XmlParser(std::string_view data) : m_data(data) {}

bool XmlParser::parse() {
  if (m_parsed) return m_result;
  // Set before any callback runs, so a delegate that calls parse() again does not start a second
  // parse.
  m_parsed = true;
  NullDelegate none;
  IXmlParserDelegate& delegate = m_delegate != nullptr ? *m_delegate : none;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> expat(XML_ParserCreate(nullptr),
                                                                                      &XML_ParserFree);
  if (!expat) {
    m_error = "out of memory";
    delegate.parseErrorOccurred(*this, m_error);
    return m_result = false;
  }
  XmlParserEvents events{*this, delegate, expat.get(), {}, false, {}, false};
  XML_SetUserData(expat.get(), &events);
  XML_SetElementHandler(expat.get(), &XmlParserEvents::onStart, &XmlParserEvents::onEnd);
  XML_SetCharacterDataHandler(expat.get(), &XmlParserEvents::onText);
  XML_SetCdataSectionHandler(expat.get(), &XmlParserEvents::onCDataStart, &XmlParserEvents::onCDataEnd);
  XML_SetCommentHandler(expat.get(), &XmlParserEvents::onComment);
  XML_SetProcessingInstructionHandler(expat.get(), &XmlParserEvents::onInstruction);
  // No external entity or DTD is ever read, and no entity may be declared.
  XML_SetParamEntityParsing(expat.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(expat.get(), &XmlParserEvents::onEntityDeclaration);

  // Fed in slices that fit expat's int length.
  const std::size_t slice = INT_MAX / 2;
  std::size_t at = 0;
  XML_Status status = XML_STATUS_OK;
  // The body runs at least once, so an empty document still reaches expat as a final slice of
  // length 0 and is reported as an error.
  do {
    const std::size_t length = std::min(slice, m_data.size() - at);
    const bool last = at + length == m_data.size();
    status = XML_Parse(expat.get(), m_data.data() + at, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
    at += length;
  } while (status == XML_STATUS_OK && at < m_data.size());

  if (status == XML_STATUS_OK) {
    events.flush();
    // If m_abort was already set at the start, the handlers return without stopping expat, so the
    // status can be OK here and the result must still be false.
    m_result = !m_abort;
    if (m_abort) m_error = "parsing aborted";
    return m_result;
  }
  if (m_abort) {
    // An abort is told only through m_error; parseErrorOccurred is kept for real parse errors.
    m_error = "parsing aborted";
  } else {
    // Expat counts lines from 1 but columns from 0.
    m_error = "line " + std::to_string(XML_GetCurrentLineNumber(expat.get())) + ", column " +
              std::to_string(XML_GetCurrentColumnNumber(expat.get())) + ": " +
              (events.entityDeclared ? "entity declarations are not accepted"
                                     : XML_ErrorString(XML_GetErrorCode(expat.get())));
    // Text gathered before the error is handed over as expat reported it.
    events.flush();
    delegate.parseErrorOccurred(*this, m_error);
  }
  return m_result = false;
}

}  // namespace vop::platform
