// Localised texts of a bundle: strings tables and the lookup by the language in force.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "vop/platform/Localization.h"

namespace {

namespace fs = std::filesystem;
using Table = std::map<std::string, std::string>;

TEST(StringsTable, EntriesEscapesAndComments) {
  // Covers a quoted and a bare key, both comment styles, and a \U escape with four hex digits,
  // where 00e9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(vop::platform::parseStringsTable("/* c */ \"a\" = \"x\\\"y\\\\z\\n\";\n// line\nb = \"\\U00e9\";\n"),
            (Table{{"a", "x\"y\\z\n"}, {"b", "\xC3\xA9"}}));
  // An empty text is a valid table without entries, unlike the broken texts below, which give no
  // table at all.
  EXPECT_EQ(vop::platform::parseStringsTable(""), Table{});
  // UTF-16 with its byte-order mark.
  EXPECT_EQ(vop::platform::parseStringsTable(std::string("\xFF\xFE\"\0k\0\"\0=\0\"\0v\0\"\0;\0", 18)),
            (Table{{"k", "v"}}));
  // In order: no semicolon, no equals sign, an unclosed string, an unclosed comment, too few hex
  // digits, and a lone surrogate.
  for (const char* broken :
       {"\"a\" = \"x\"", "\"a\" \"x\";", "\"a\" = \"x;", "/* open", "\"a\" = \"\\U00\";", "\"a\" = \"\\UD800\";"}) {
    EXPECT_FALSE(vop::platform::parseStringsTable(broken)) << broken;
  }
}

TEST(StringsTable, TheLanguageInForceThenBaseThenTheKey) {
  kvtest::ScratchFolder scratch;
  const fs::path resources = scratch.path() / "Resources";
  fs::create_directories(resources / "fr.lproj");
  fs::create_directories(resources / "Base.lproj");
  std::ofstream(resources / "fr.lproj" / "Localizable.strings") << "\"STRID_a\" = \"A fr\";\n";
  std::ofstream(resources / "Base.lproj" / "Localizable.strings") << "\"STRID_a\" = \"A\";\n\"STRID_b\" = \"B\";\n";
  const std::string folder = resources.string();
  EXPECT_EQ(vop::platform::localizedString("STRID_a", folder, "fr"), "A fr");
  // The fallback works key by key: the French table exists but lacks this entry, so Base supplies
  // it.
  EXPECT_EQ(vop::platform::localizedString("STRID_b", folder, "fr"), "B");
  EXPECT_EQ(vop::platform::localizedString("STRID_a", folder, "de"), "A");
  EXPECT_EQ(vop::platform::localizedString("STRID_c", folder, "fr"), "STRID_c");
  // A missing resource folder is no error; the key itself comes back, as for an unknown key.
  EXPECT_EQ(vop::platform::localizedString("STRID_a", (scratch.path() / "none").string(), "fr"), "STRID_a");
}

}  // namespace
