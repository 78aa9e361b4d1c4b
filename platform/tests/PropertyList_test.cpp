// Property lists written by Python's plistlib, XML and binary, read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "vop/platform/PropertyList.h"

using namespace vop::platform;

namespace {

TEST(PropertyList, XmlAndBinaryListsFromPythonGiveTheirTopLevelValues) {
  kvtest::ScratchFolder scratch;
  const std::string folder = scratch.path().string();
  // Python writes the lists, so the reader is checked against another implementation. The test
  // needs python3, taken from /usr/bin when it is there and otherwise looked up by name.
  const kvtest::RunResult made = kvtest::runProgram(
      {std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", "-c",
       "import plistlib, sys\n"
       "d = {'PP/mode': '1', 'LANG': 'zh-Hant', 'n': 7, 'neg': -3, 'r': 1.5, 'b': True, 'PP': {'mode': '2'}}\n"
       "open(sys.argv[1] + '/x.plist', 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_XML))\n"
       "open(sys.argv[1] + '/b.plist', 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"
       "open(sys.argv[1] + '/array.plist', 'wb').write(plistlib.dumps([1, 2]))\n",
       folder});
  ASSERT_EQ(made.exitCode, 0);
  for (const char* name : {"/x.plist", "/b.plist"}) {
    const auto d = readPropertyListFile(folder + name);
    ASSERT_TRUE(d) << name;
    // The slash is part of the key and not a path: the entry "PP/mode" holds "1", while "mode"
    // inside the dictionary "PP" holds "2".
    EXPECT_EQ(textValue(*d, "PP/mode"), "1");
    EXPECT_EQ(textValue(*d, "LANG"), "zh-Hant");
    // textValue gives strings only. The entry exists, but as the integer 7, so there is no text
    // for it.
    EXPECT_EQ(textValue(*d, "n"), std::nullopt);
    EXPECT_EQ(d->at("n"), PropertyValue(std::int64_t{7}));
    EXPECT_EQ(d->at("neg"), PropertyValue(std::int64_t{-3}));
    EXPECT_EQ(d->at("r"), PropertyValue(1.5));
    EXPECT_EQ(d->at("b"), PropertyValue(true));
    // A nested dictionary is read as a PropertyOther without its content, which is why "mode" is
    // not found below.
    EXPECT_EQ(d->at("PP"), PropertyValue(PropertyOther{}));
    EXPECT_EQ(textValue(*d, "mode"), std::nullopt);
  }
  std::string error;
  EXPECT_FALSE(readPropertyListFile(folder + "/array.plist", &error));
  EXPECT_EQ(error, "the top level is not a dictionary");
  EXPECT_FALSE(readPropertyListFile(folder + "/missing.plist"));
  // A damaged binary list whose key holds a NUL byte (found by the fuzz target): no abort.
  (void)parsePropertyList(
      kvtest::readFile(VOP_TEST_DATA_DIR "/../fuzz/corpus/property_list_fuzzer/key_with_nul.bplist"));
  // The last two texts pass their lengths explicitly. The final one starts with a NUL byte and
  // would otherwise be built as an empty string, the same case as the first.
  for (const std::string& bad : {std::string(), std::string("<?xml version=\"1.0\"?><plist><dict><key>a"),
                                 std::string("bplist00\xff\xff", 10), std::string("\x00\x01garbage", 9)}) {
    EXPECT_FALSE(parsePropertyList(bad)) << bad;
  }
}

}  // namespace
