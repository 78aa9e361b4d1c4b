// The error handlers of the XML readers.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <sstream>
#include <stdexcept>
#include <string>

#include "arvo/importer/xml/RapidXmlDocument.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

TEST(XMLErrorHandler, MessageIsTheRestOfTheTextIn512Characters) {
  XMLErrorHandler fresh;
  EXPECT_FALSE(fresh.hasError());

  XMLErrorHandler handler;
  std::istringstream shortDoc("<a><b x=1/></a>");
  EXPECT_FALSE(RapidXmlReader(&handler).node(shortDoc, 0));
  EXPECT_TRUE(handler.hasError());
  const std::string message = handler.errorMessage();
  EXPECT_EQ(message.size(), 512u);
  EXPECT_STREQ(message.c_str(), "1/></a>");  // the rest of the document, then NULs
  EXPECT_EQ(message.find_first_not_of('\0', 7), std::string::npos);

  XMLErrorHandler longHandler;
  const std::string tail(2000, 'x');
  std::istringstream longDoc("<a>\n<b <" + tail);
  EXPECT_FALSE(RapidXmlReader(&longHandler).node(longDoc, 0));
  EXPECT_EQ(longHandler.errorMessage().size(), 512u);
  EXPECT_EQ(longHandler.errorMessage().find('\0'), std::string::npos);

  // A second report keeps the flag; no position keeps the error's own text.
  longHandler.error(rapidxml::parse_error("no position", nullptr));
  EXPECT_TRUE(longHandler.hasError());
  EXPECT_EQ(longHandler.errorMessage(), "no position");
}

TEST(MediaProXMLErrorThrower, RecordsThenThrows) {
  MediaProXMLErrorThrower thrower;
  std::string where;
  {
    char text[] = "<a><b></a>";
    try {
      thrower.error(rapidxml::parse_error("expected >", text + 6));
      FAIL() << "no throw";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "expected >");
    }
  }
  // The position text is the thrower's own copy; the text it came from is gone.
  EXPECT_TRUE(thrower.hasError());
  EXPECT_EQ(thrower.message(), "expected >");
  EXPECT_EQ(thrower.where(), "</a>");

  std::istringstream bad("<a");
  EXPECT_THROW(RapidXmlReader(&thrower).node(bad, 0), std::logic_error);
}
