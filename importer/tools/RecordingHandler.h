// An XML error handler for tests and tools: keeps every reported error's text and position text.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

#include "arvo/importer/xml/IXMLErrorHandler.h"

class RecordingHandler : public IXMLErrorHandler {
 public:
  struct Report {
    std::string what;
    std::string where;  // the text from the error's position (first 64 bytes)
  };
  void error(const rapidxml::parse_error& e) override {
    const char* where = e.where<char>();
    reports.push_back({e.what(), where == nullptr ? std::string() : std::string(where).substr(0, 64)});
  }
  bool hasError() const override { return !reports.empty(); }
  std::vector<Report> reports;
};
