// The notifier's logic without a platform: modes, the news dialog's filling and the click counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "DestinationKinds.h"
#include "TestSupport.h"
#include "notifier/NotifierLogic.h"

using namespace notifier;

namespace {

// The news mode answers to the spelling infomation; information is refused, with the word repeated
// in the message. Tools that start the program have to use the same spelling.
TEST(NotifierModes, TheModeWordIsComparedWholeWithLetterCase) {
  // A list without even a program name gives the same refusal as one holding nothing else, so the
  // entries must be counted before they are read. Entries after the mode word are not judged here:
  // the nine-entry news row is accepted with its extra one.
  const std::pair<Arguments, ModeChoice> cases[] = {
      {{"/app"}, {Mode::Refused, "No arguments. Exiting."}},
      {{}, {Mode::Refused, "No arguments. Exiting."}},
      {{"/app", "version"}, {Mode::Version, ""}},
      {{"/app", "infomation", "en", "x", "y", "z", "l", "c", "extra"}, {Mode::News, ""}},
      {{"/app", "information"}, {Mode::Refused, "Unknown mode: information"}},
      {{"/app", "Version"}, {Mode::Refused, "Unknown mode: Version"}},
      {{"/app", "VERSION"}, {Mode::Refused, "Unknown mode: VERSION"}},
      {{"/app", "version "}, {Mode::Refused, "Unknown mode: version "}},
      {{"/app", ""}, {Mode::Refused, "Unknown mode: "}},
  };
  for (const auto& [arguments, expected] : cases) {
    const ModeChoice choice = selectMode(arguments);
    EXPECT_EQ(choice.mode, expected.mode) << choice.message;
    EXPECT_EQ(choice.message, expected.message);
  }
}

TEST(NotifierNews, FillingTakesTheEntriesPresentAndHidesDetailsForABlankLink) {
  const DialogModel& model = DialogModel::shared();
  NewsDialogTexts none = fillNewsDialog({"/app", "infomation"}, model);
  EXPECT_EQ(none.heading, "Information");
  // These are optionals: unset means that the entry was not passed at all.
  EXPECT_FALSE(none.date || none.title || none.description);
  EXPECT_TRUE(none.detailsHidden);
  // value_or("-") lets an unset title fail as an ordinary mismatch instead of throwing.
  EXPECT_EQ(none.detailsTitle.value_or("-"), "Details");
  EXPECT_EQ(none.closeTitle.value_or("-"), "Close");

  // Six entries end with the description, entry 5. The link would be entry 6, so the details stay
  // hidden.
  NewsDialogTexts six = fillNewsDialog({"/app", "infomation", "ja", "2026-12-16", "T", "D"}, model);
  EXPECT_EQ(six.heading, "お知らせ");
  EXPECT_EQ(six.description.value_or("-"), "D");
  EXPECT_TRUE(six.detailsHidden);

  // The news texts know zh-hans but not zh: the heading falls back to English and both button
  // titles stay unset. The version dialog, in contrast, has its Chinese texts under zh.
  NewsDialogTexts zh = fillNewsDialog({"/app", "infomation", "zh", "d", "t", "x", " https://a.invalid/ ", "/c"}, model);
  EXPECT_EQ(zh.heading, "Information");
  EXPECT_FALSE(zh.detailsTitle || zh.closeTitle);
  EXPECT_FALSE(zh.detailsHidden);  // blanks around a link: shown
  // The link is handed on untrimmed; its blanks matter only for deciding whether to show the
  // button.
  EXPECT_EQ(zh.linkUrl, " https://a.invalid/ ");
  EXPECT_EQ(zh.countPath, "/c");

  // The last three bytes are U+3000, the ideographic space, in UTF-8, so the test for a blank link
  // covers more than ASCII white space.
  EXPECT_TRUE(
      fillNewsDialog({"/app", "infomation", "zh-hans", "d", "t", "x", " \t\n\xE3\x80\x80"}, model).detailsHidden);
  EXPECT_EQ(fillNewsDialog({"/app", "infomation", "zh-hans"}, model).detailsTitle.value_or("-"), "详细信息");
}

TEST(NotifierCounter, TheReadingRuleTakesOnlyASignedDecimalWithinSixtyFourBits) {
  // White space around the number is dropped; what is left must be decimal digits with at most one
  // sign, or the count is 0 rather than an error. A value one past either end of the range, such
  // as 9223372036854775808, also gives 0 and is not clamped to the limit.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"41", 41},
      {"41\n", 41},
      {" 41 ", 41},
      {"\r\n\t41\r\n", 41},
      {"007", 7},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {"abc", 0},
      {"4 2", 0},
      {"+", 0},
      {"-", 0},
      {"+-3", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"\xD9\xA3", 0},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(readCount(text), count) << text;
  EXPECT_EQ(countText(-2), "-2");
  EXPECT_EQ(countText(0), "0");
}

TEST(NotifierCounter, CountingMakesTheFolderKeepsTheLargestValueAndFailsWithoutTouchingTheFile) {
  kvtest::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path() / "a" / "b" / "c";
  CountOutcome first = countClick(folder.string());
  // ASSERT ends the test here, since the later steps write into the folder this call makes.
  ASSERT_TRUE(first.counted) << first.error;
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(kvtest::readFile(folder / "counter.txt"), "1");
  EXPECT_TRUE(countClick(folder.string() + "/").counted);  // one separator either way
  EXPECT_EQ(kvtest::readFile(folder / "counter.txt"), "2");

  // The largest 64-bit value cannot be raised by one, so it stays as it is and the click still
  // reports success.
  std::ofstream(folder / "counter.txt", std::ios::binary) << "9223372036854775807";
  EXPECT_TRUE(countClick(folder.string()).counted);
  EXPECT_EQ(kvtest::readFile(folder / "counter.txt"), "9223372036854775807");

  // The literal is split because a \x escape takes in every hex digit that follows: unsplit, the 4
  // and the 1 would become part of the escape.
  std::ofstream(folder / "counter.txt", std::ios::binary) << "\xFF"
                                                             "41";  // not UTF-8
  // Bytes that are not UTF-8 make the count fail, whereas readable text such as "abc" is read as
  // 0.
  CountOutcome notText = countClick(folder.string());
  EXPECT_FALSE(notText.counted);
  EXPECT_EQ(kvtest::readFile(folder / "counter.txt"),
            "\xFF"
            "41");

  // A plain file stands where the folder should be: it keeps its content, and the error names the
  // path passed in.
  const std::filesystem::path file = scratch.path() / "plain";
  std::ofstream(file) << "x";
  CountOutcome onFile = countClick(file.string());
  EXPECT_FALSE(onFile.counted);
  EXPECT_NE(onFile.error.find(file.string()), std::string::npos) << onFile.error;
  EXPECT_EQ(kvtest::readFile(file), "x");

  std::filesystem::create_directories(scratch.path() / "d" / "counter.txt");  // a folder in its place
  EXPECT_FALSE(countClick((scratch.path() / "d").string()).counted);
}

TEST(NotifierCounter, EveryKindOfItemUnderTheCounterNameIsCountedOrRefusedAtOnce) {
  // A FIFO is refused without waiting for a writer; a link (dangling or not) is never followed;
  // every other kind of item is refused with a message naming the file and is left as it is.
  // A counter file the user could not write (read-only, another user's) is refused the same way.
  kvtest::ScratchFolder scratch;
  // Each kind gets a folder named after it, so what one leaves behind cannot affect the next.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    const std::filesystem::path folder = scratch.path() / kvtest::destinationName(kind);
    const kvtest::DestinationItem item(kind, folder / "counter.txt", "5");
    ASSERT_TRUE(item.made());
    const CountOutcome outcome = countClick(folder.string());
    EXPECT_EQ(outcome.counted, kvtest::takesContent(kind)) << outcome.error;
    if (kvtest::takesContent(kind)) {
      // The item is set up with "5", so one click gives 6; for Missing there is no number to go on
      // from and the result is 1.
      EXPECT_EQ(item.checkAfterWrite(kind == kvtest::Destination::Missing ? "1" : "6"), "");
    } else {
      EXPECT_NE(outcome.error.find("counter.txt"), std::string::npos) << outcome.error;
      EXPECT_EQ(item.checkUnchanged(), "");
    }
  }
}

}  // namespace
