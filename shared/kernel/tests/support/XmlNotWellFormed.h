// Documents that no reader keeping or writing back XML may take, each around a root element of the
// caller's name (so that a reader looking for its root finds it): those that XML 1.0 calls not
// well-formed (expat refuses them), and those well-formed documents that need a document type to be
// read (an internal subset: its entities and attribute defaults), which expat reads and the
// system's readers refuse rather than read otherwise.
#pragma once

#include <string>
#include <vector>

namespace xmltest {

struct RefusedXml {
  std::string kind;
  std::string text;
  bool notWellFormed;  // expat refuses it too
};

inline std::vector<RefusedXml> refusedXml(const std::string& root) {
  const std::string open = "<" + root, close = "</" + root + ">";
  return {
      {"empty file", "", true},
      {"blank only", " \n", true},
      {"comment only", "<!-- c -->", true},
      {"duplicate attribute", open + " a=\"1\" a=\"2\"/>", true},
      {"duplicate attribute, other quotes", open + " a=\"1\" b=\"x\" a='1'/>", true},
      {"raw invalid UTF-8", open + ">\xC3\x28" + close, true},
      {"overlong UTF-8", open + " a=\"\xC0\xAF\"/>", true},
      {"UTF-8 surrogate", open + ">\xED\xA0\x80" + close, true},
      {"UTF-8 cut short", open + ">\xE2\x82" + close, true},
      {"comment holding --", open + "><!-- a -- b -->" + close, true},
      {"comment ending in -", open + "><!-- a --->" + close, true},
      {"<?xml mid-document", open + "><?xml version=\"1.0\"?>" + close, true},
      {"two declarations", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" + open + "/>", true},
      {"declaration after blank", " <?xml version=\"1.0\"?>" + open + "/>", true},
      {"DOCTYPE after the root", open + "/><!DOCTYPE " + root + ">", true},
      {"two DOCTYPEs", "<!DOCTYPE " + root + "><!DOCTYPE " + root + ">" + open + "/>", true},
      {"two roots", open + "/>" + open + "/>", true},
      {"text after the root", open + "/>x", true},
      {"CDATA outside the root", open + "/><![CDATA[x]]>", true},
      {"element name starting with a digit", open + "><1a/>" + close, true},
      {"attribute name starting with a digit", open + " 1a=\"x\"/>", true},
      {"undefined entity", open + ">&foo;" + close, true},
      {"undefined entity in an attribute", open + " a=\"&foo;\"/>", true},
      {"bare ampersand", open + ">a & b" + close, true},
      {"reference without digits", open + ">&#;" + close, true},
      {"decimal reference with hex digits", open + ">&#1a;" + close, true},
      {"reference to NUL", open + ">&#0;" + close, true},
      {"reference to a surrogate", open + " a=\"&#xD800;\"/>", true},
      {"reference to U+FFFE", open + ">&#xFFFE;" + close, true},
      {"reference beyond U+10FFFF", open + ">&#x110000;" + close, true},
      {"control character",
       open +
           ">a\x01"
           "b" +
           close,
       true},
      {"raw U+FFFF", open + ">\xEF\xBF\xBF" + close, true},
      {"mismatched end tag", "<a></b>", true},
      {"mismatched nested end tag", open + "><a></b>" + close, true},
      {"unclosed root", open + "><a/>", true},
      {"unclosed start tag", open + "><a" + close, true},
      {"< in an attribute value", open + " a=\"<\"/>", true},
      {"unquoted attribute value", open + " a=1/>", true},
      {"attribute without value", open + " a/>", true},
      {"attributes without a blank between", open + " a=\"1\"b=\"2\"/>", true},
      {"]]> in text", open + ">a]]>b" + close, true},
      {"unclosed CDATA", open + "><![CDATA[x" + close, true},
      {"unclosed comment", open + "><!-- x" + close, true},
      {"processing instruction named xml", open + "><?XmL a?>" + close, true},
      {"processing instruction without target", open + "><? a?>" + close, true},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?>" + open + "/>", true},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + open + "/>", true},
      {"end tag with attributes", open + "><a></a x=\"1\">" + close, true},
      {"NUL byte", open + ">a" + std::string(1, '\0') + "b" + close, true},
      {"internal-subset entity", "<!DOCTYPE " + root + " [<!ENTITY e \"ent\">]>" + open + ">&e;" + close, false},
      {"internal-subset attribute default",
       "<!DOCTYPE " + root + " [<!ATTLIST " + root + " a CDATA \"d\">]>" + open + "/>", false},
  };
}

}  // namespace xmltest
