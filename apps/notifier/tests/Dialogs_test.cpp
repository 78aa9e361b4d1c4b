// The notifier's application and dialogs run in this process over the headless UI: the version
// dialog's texts, titles and download address, the news dialog's controls, counter and link.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "notifier/Dialogs.h"
#include "notifier/NotifierLogic.h"
#include "vop/platform/HeadlessUi.h"

using namespace notifier;
using namespace vop::platform;

namespace {

using Texts = std::vector<std::string>;

// Result of one run in this process. The delegate outlives the application, so a test can still
// look into the window controller it holds, while records is the list of what the headless UI
// wrote down. A test can therefore compare a control's final state with the trace of how the run
// got there.
struct NotifierRun {
  Texts records;
  std::shared_ptr<AppDelegate> delegate;
  // Compares the whole record, so "workspace open " alone does not match a line that goes on with
  // an address; checks for a kind of record search by prefix instead.
  bool has(const std::string& record) const {
    return std::find(records.begin(), records.end(), record) != records.end();
  }
  // Texts of the dialog's controls after the run.
  std::string text(const std::string& name) const {
    // Goes through the delegate's window controller without a check, so it is meant for runs whose
    // mode opened a window.
    return delegate->windowController->contentViewController()->view().textField(name)->stringValue();
  }
  std::shared_ptr<Button> button(const std::string& name) const {
    return delegate->windowController->contentViewController()->view().button(name);
  }
};

// Runs the application from start to end on a headless UI of its own. The answers are queued in
// the order given before the run starts, because run() returns only when the application is done.
// Without answers the window still closes and the run ends, as the tests without a click show.
NotifierRun runNotifier(const Arguments& arguments, const Texts& answers = {}) {
  Storyboard::add(makeMainStoryboard());
  auto ui = std::make_shared<HeadlessUi>();
  for (const std::string& answer : answers) ui->addAnswer(answer);
  // The UI is a setting shared by the whole process: the one in force is kept here and put back
  // after the run, so that this run's UI does not stay behind for the next.
  auto previous = setUi(ui);
  NotifierRun run;
  run.delegate = std::make_shared<AppDelegate>();
  {
    // The inner block destroys the application while this run's UI is still in force; without it
    // the destructor would run after setUi(previous).
    Application app(arguments);
    app.setDelegate(run.delegate);
    app.run();
  }
  setUi(previous);
  // Read from the local object, since the UI in force is already the previous one here.
  run.records = ui->recordTexts();
  return run;
}

// The version dialog's sentences by locale code: first sentence, end of the version line,
// must-update sentence, download button.
struct VersionRow {
  // Passed as entry 2; the program is entry 0 and the mode word entry 1.
  const char* code;
  const char* first;
  // Follows the version and one space: for zh and "3.1.0 beta" the second line is "Version 3.1.0
  // beta " and then this text. The word Version itself is not translated.
  const char* last;
  const char* mustUpdate;
  const char* download;
};
const VersionRow kVersionRows[] = {
    {"en", "Vireon Omnel Plugin is Updated.", "has been released.",
     "You need to update to keep using Vireon Omnel Plugin.", "Download"},
    {"ja", "Vireon Omnel \u304c\u66f4\u65b0\u3055\u308c\u307e\u3057\u305f\u3002",
     "\u304c\u30ea\u30ea\u30fc\u30b9\u3055\u308c\u307e\u3057\u305f\u3002",
     "Vireon Omnel Plugin \u306e\u4f7f\u7528\u3092\u7d99\u7d9a\u3059\u308b\u306b\u306f\u66f4\u65b0\u304c\u5fc5\u8981"
     "\u3067\u3059\u3002",
     "\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9"},
    {"fr", "Vireon Omnel Plugin est mis \u00e0 jour.", "a \u00e9t\u00e9 publi\u00e9.",
     "Vous devez mettre \u00e0 jour pour continuer avec le plug-in Vireon Omnel Plugin.", "T\u00e9l\u00e9charger"},
    {"de", "Vireon Omnel Plugin wird aktualisiert. ", "wurde ver\u00f6ffentlicht.",
     "Sie m\u00fcssen ein Update durchf\u00fchren, um das Vireon Omnel-Plugin weiterhin verwenden zu k\u00f6nnen.",
     "Herunterladen"},
    {"zh", "Vireon Omnel Plugin \u5df2\u66f4\u65b0\u3002", "\u5df2\u53d1\u5e03\u3002",
     "\u60a8\u9700\u8981\u66f4\u65b0\u624d\u80fd\u7ee7\u7eed\u4f7f\u7528 Vireon Omnel Plugin \u63d2\u4ef6\u3002",
     "\u4e0b\u8f7d"},
};

TEST(VersionDialog, TextAndTitlesForEveryCodeAndMustUpdateFlag) {
  // The flag is read without regard to letter case, but it has to be the word: "1" does not count
  // as true and adds no third line.
  const std::pair<const char*, bool> flags[] = {
      {"true", true}, {"TRUE", true}, {"True", true}, {"1", false}, {"false", false}};
  for (const VersionRow& row : kVersionRows) {
    for (const auto& [flag, mustUpdate] : flags) {
      const NotifierRun run = runNotifier({"/app", "version", row.code, "3.1.0 beta", flag});
      std::string expected = std::string(row.first) + "\nVersion 3.1.0 beta " + row.last;
      if (mustUpdate) expected += std::string("\n") + row.mustUpdate;
      EXPECT_EQ(run.text("VersionInfoText"), expected) << row.code << " " << flag;
      std::string recorded = expected;  // records show a line feed as "\n"
      // Each line feed becomes two characters, a backslash and an n, so the search resumes two
      // places further on: in the English text the first feed is at index 31 and the next search
      // starts at 33.
      for (std::size_t at = 0; (at = recorded.find('\n', at)) != std::string::npos; at += 2)
        recorded.replace(at, 1, "\\n");
      EXPECT_TRUE(run.has("text VersionInfoText value " + recorded));
      EXPECT_EQ(run.button("DownloadPageOpenButton")->title(), row.download);
      EXPECT_EQ(run.button("OkButton")->title(), "OK");
      // The window title is the same for every row, unlike the download button's.
      EXPECT_TRUE(run.has("window VersionWindowController title Information"));
    }
  }
  // The English three lines, as they read.
  EXPECT_EQ(runNotifier({"/app", "version", "en", "3.1", "True"}).text("VersionInfoText"),
            "Vireon Omnel Plugin is Updated.\nVersion 3.1 has been released.\n"
            "You need to update to keep using Vireon Omnel Plugin.");
  // A code outside the tables: English.
  EXPECT_EQ(runNotifier({"/app", "version", "es", "3.1"}).text("VersionInfoText"),
            "Vireon Omnel Plugin is Updated.\nVersion 3.1 has been released.");
}

TEST(VersionDialog, TooFewEntriesKeepTheLayoutAndTheClosingEndsTheRun) {
  // Three entries, so the version is missing. The dialog then stays as the layout has it, and even
  // the download button keeps its English title although the code is ja.
  const NotifierRun run = runNotifier({"/app", "version", "ja"});
  EXPECT_EQ(run.text("VersionInfoText"), "");
  EXPECT_EQ(run.button("DownloadPageOpenButton")->title(), "Download");
  EXPECT_EQ(run.button("OkButton")->title(), "OK");
  EXPECT_EQ(run.records.back(), "application terminate");
  EXPECT_TRUE(run.has("window VersionWindowController close"));
  EXPECT_TRUE(run.has("text VersionInfoText value "));
}

TEST(VersionDialog, DownloadOpensEntryFiveOrTheBuiltInPageAndOnlyWebAddresses) {
  // The address is entry 5, behind the must-update flag, so a flag has to be passed to reach it.
  const NotifierRun withAddress = runNotifier(
      {"/app", "version", "en", "3.1", "false", "https://example.invalid/get?v=3.1"}, {"window click Download"});
  EXPECT_TRUE(withAddress.has("workspace open https://example.invalid/get?v=3.1"));
  EXPECT_TRUE(withAddress.has("window VersionWindowController close"));

  // Four entries hold no address, so the built-in page is used. The click names the button by its
  // German title, so it also depends on the title having been set before the answer is taken.
  const NotifierRun builtIn = runNotifier({"/app", "version", "de", "3.1"}, {"window click Herunterladen"});
  EXPECT_TRUE(builtIn.has(std::string("workspace open ") + VOP_DOWNLOAD_PAGE_URL));
  EXPECT_EQ(builtInDownloadPage(), VOP_DOWNLOAD_PAGE_URL);
  EXPECT_NE(builtInDownloadPage().find("https://"), std::string::npos);
  EXPECT_NE(builtInDownloadPage().find("/vireon/download/"), std::string::npos);

  // Entry 5 is present but is no web address, and the built-in page does not step in for it. The
  // window still closes and the application ends as usual. The answer gives the button's name here
  // instead of its title; both forms find it.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "not an address", ""}) {
    const NotifierRun refused =
        runNotifier({"/app", "version", "en", "3.1", "true", address}, {"window click DownloadPageOpenButton"});
    // rfind with position 0 can match only at the start, so this is a prefix test: it notices the
    // opening of whatever address, not just of the one passed.
    EXPECT_FALSE(std::any_of(refused.records.begin(), refused.records.end(), [](const std::string& r) {
      return r.rfind("workspace", 0) == 0;
    })) << address;
    EXPECT_TRUE(refused.has("window VersionWindowController close"));
    EXPECT_EQ(refused.records.back(), "application terminate");
  }

  const NotifierRun ok =
      runNotifier({"/app", "version", "en", "3.1", "true", "https://example.invalid/"}, {"window click OK"});
  // OK closes the dialog without opening anything, though entry 5 holds a web address.
  EXPECT_FALSE(ok.has("workspace open https://example.invalid/"));
  EXPECT_TRUE(ok.has("button OkButton click"));
}

TEST(NewsDialog, WithoutEntriesEnglishAndDetailsHidden) {
  const NotifierRun run = runNotifier({"/app", "infomation"}, {"window click Details"});
  EXPECT_EQ(run.text("information"), "Information");
  EXPECT_TRUE(run.button("detailsButton")->isHidden());
  EXPECT_TRUE(run.has("button detailsButton hidden"));
  EXPECT_TRUE(run.has("window InfoWindowContoroller missing Details"));  // a hidden button takes no click
  EXPECT_EQ(run.button("detailsButton")->title(), "Details");
  EXPECT_EQ(run.button("okButton")->title(), "Close");
  EXPECT_EQ(run.records.back(), "application terminate");
}

// One counter folder serves most of this test, so each number depends on the clicks before it: 1
// after the first run, 2 after the padded link, still 2 after the blank one, 3 after the
// javascript one. Adding or reordering runs with this folder changes the later numbers.
TEST(NewsDialog, DetailsCountsThenOpensTheLinkAndTheLinkShowsUnlessBlank) {
  kvtest::ScratchFolder scratch;
  // The folder does not exist yet; the first click has to make it along with counter.txt.
  const std::string counter = (scratch.path() / "count").string();
  const NotifierRun run = runNotifier(
      {"/app", "infomation", "fr", "16/12/2026", "Titre", "Texte", "https://example.invalid/news/1", counter, "extra"},
      {"window click D\u00e9tails"});
  EXPECT_EQ(run.text("information"), "Informations");
  EXPECT_EQ(run.text("dateLabel"), "16/12/2026");
  EXPECT_EQ(run.text("titleLabel"), "Titre");
  EXPECT_EQ(run.text("descriptionLabel"), "Texte");
  EXPECT_EQ(run.button("okButton")->title(), "Fermer");
  EXPECT_TRUE(run.has("workspace open https://example.invalid/news/1"));
  EXPECT_EQ(kvtest::readFile(scratch.path() / "count" / "counter.txt"), "1");

  // Seven entries: the link opens, no file anywhere.
  const NotifierRun noCounter = runNotifier({"/app", "infomation", "en", "d", "t", "x", "https://example.invalid/2"},
                                            {"window click detailsButton"});
  // Without entry 7 there is nothing to count, and that does not keep the link from opening.
  EXPECT_TRUE(noCounter.has("workspace open https://example.invalid/2"));

  // Blanks around the link: the button shows; the untrimmed text is no address, so nothing opens.
  const NotifierRun padded = runNotifier(
      {"/app", "infomation", "en", "d", "t", "x", " https://example.invalid/3 ", counter}, {"window click Details"});
  EXPECT_FALSE(padded.button("detailsButton")->isHidden());
  EXPECT_FALSE(padded.has("button detailsButton hidden"));
  EXPECT_FALSE(std::any_of(padded.records.begin(), padded.records.end(),
                           [](const std::string& r) { return r.rfind("workspace", 0) == 0; }));
  // The click is counted although no page opened: the count does not depend on the link being an
  // address.
  EXPECT_EQ(kvtest::readFile(scratch.path() / "count" / "counter.txt"), "2");

  // Spaces and a tab alone count as no link. This run makes no click and leaves the counter at 2.
  const NotifierRun blanks = runNotifier({"/app", "infomation", "en", "d", "t", "x", "  \t ", counter});
  EXPECT_TRUE(blanks.button("detailsButton")->isHidden());
  const NotifierRun javascript = runNotifier(
      {"/app", "infomation", "en", "d", "t", "x", "javascript:alert(1)", counter}, {"window click Details"});
  EXPECT_FALSE(javascript.has("workspace open javascript:alert(1)"));
  EXPECT_EQ(kvtest::readFile(scratch.path() / "count" / "counter.txt"), "3");
}

}  // namespace
