// The error handlers of the XML readers and the base of the readers.
#pragma once

#include <string>

#include "arvo/importer/xml/IXMLErrorHandler.h"

// Records the problem: the flag, and a 512-character message holding the text from the error's
// position (NUL-filled when shorter). Nothing clears them; use one handler per parse.
class XMLErrorHandler : public IXMLErrorHandler {
 public:
  static constexpr std::size_t kMessageSize = 512;

  void error(const rapidxml::parse_error& e) override;  // never throws
  bool hasError() const override { return error_; }
  virtual std::string errorMessage() const { return message_; }

 private:
  bool error_ = false;
  std::string message_;
};

// Records the problem and throws std::logic_error with the parse error's text.
class MediaProXMLErrorThrower : public IXMLErrorHandler {
 public:
  void error(const rapidxml::parse_error& e) override;
  bool hasError() const override { return error_; }
  const std::string& message() const { return message_; }
  // A copy of at most 512 bytes from the error's position (the parse buffer does not outlive
  // the parse).
  const std::string& where() const { return where_; }

 private:
  std::string message_;
  std::string where_;
  bool error_ = false;
};

// Base of the document readers: Record is what a parse produces, Source what it reads.
template <class Record, class Source>
class ArvoXMLParser {
 public:
  virtual ~ArvoXMLParser() = default;
  virtual Record parse(Source& source, IXMLErrorHandler* handler) = 0;
  virtual void setErrorHandler(IXMLErrorHandler* handler) { handler_ = handler; }
  // Passes the error to the recorded handler, when there is one.
  virtual void reportError(const rapidxml::parse_error& e) {
    if (handler_ != nullptr) handler_->error(e);
  }

 protected:
  IXMLErrorHandler* errorHandler() const { return handler_; }

 private:
  IXMLErrorHandler* handler_ = nullptr;
};
