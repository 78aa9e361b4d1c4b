// Whether libxml2 finds a document well-formed XML 1.0 (fifth edition: its names as the property-tree
// loader takes them), without loading anything from outside: the judge of the XML fuzz targets.
// Programs that include it link libxml2 (LibXml2::LibXml2).
#pragma once

#include <libxml/parser.h>

#include <string>

namespace xmltest {

inline bool libxmlWellFormed(const std::string& bytes) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) return false;
  xmlDocPtr document = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool wellFormed = document != nullptr && context->wellFormed != 0;
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return wellFormed;
}

}  // namespace xmltest
