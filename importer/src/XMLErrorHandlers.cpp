#include "arvo/importer/xml/XMLErrorHandlers.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"

namespace {

// At most limit bytes of the NUL-terminated text at where (empty for none).
std::string textAt(const char* where, std::size_t limit) {
  return where == nullptr ? std::string() : std::string(where, strnlen(where, limit));
}

}  // namespace

void XMLErrorHandler::error(const rapidxml::parse_error& e) {
  try {
    error_ = true;
    message_ = e.what();
    const char* where = e.where<char>();
    if (where == nullptr) return;  // no position: the message keeps the error's text
    message_ = textAt(where, kMessageSize);
    message_.resize(kMessageSize, '\0');
  } catch (...) {}
}

void MediaProXMLErrorThrower::error(const rapidxml::parse_error& e) {
  error_ = true;
  message_ = e.what();
  where_ = textAt(e.where<char>(), XMLErrorHandler::kMessageSize);
  throw std::logic_error(e.what());
}
