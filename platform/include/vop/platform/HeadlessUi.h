// The headless UI: records every text, value and button state that would be shown, and takes
// scripted answers instead of a user.
//
// Records: one per event, "<element> <event> [<detail>]", e.g. "progress open Progress",
// "progress update 42.5", "progress press Cancel", "progress close cancelled",
// "alert show Title|Message|OK|Cancel", "alert press OK", "file choose <path>".
//
// Answers: lines "<element> <words...>", queued in order for each element and taken by the next
// question of that element; '#' starts a comment. Elements and their words:
//   progress cancel [FRACTION]   press Cancel on the next progress window once it opens, or once
//                                its fraction (0 to 1) reaches FRACTION
//   alert INDEX|TEXT             press the button of that index or text in the next alert
//   file PATH | file cancel      the next file chooser returns PATH, or is cancelled
//   window click NAME            click the button of that name (else of that title) in the next
//                                window that waits for the user
//   window close                 close that window with its close control
//   window quit                  the application's Quit command while that window is up
//   window wait [SECONDS]        leave the window alone for that long (10 s), then the next answer
//   window mouse EVENT NAME      the pointer's EVENT (entered, exited, down, up) on the view of
//                                that name in the window (View::deliverPointerEvent)
//   web go|open ADDRESS          the user's action in a web view once a load has ended (WebView.h)
//   application reopen           the user reopens the running application (Application.h)
//   application wait [SECONDS]   no reopen for that long (10 s), then the next answer
// Without an answer a progress window runs until it is closed, an alert takes its first button,
// a file chooser is cancelled and an application window closes at once (so that nothing waiting
// for the program is held). After a click that leaves its window open, the window takes the next
// answer. Later elements use record() and takeAnswer() in the same way.
//
// Application windows record what Window.h lists; the application records "application launch"
// and "application terminate"; addresses are recorded as "workspace open <address>" (web
// addresses) or "workspace refuse <address>", and are not handed to a browser unless asked.
//
// From the environment (makeHeadlessUiFromEnvironment): VOP_UI_SCRIPT names a file of answers,
// read again whenever an answer is wanted (lines appended while the program runs are taken);
// VOP_UI_RECORD names a file to which every record is appended as a line; VOP_UI_TERMINAL=1 shows
// progress windows as a progress line on standard output; VOP_UI_OPEN_ADDRESSES=1 also hands
// web addresses to the desktop's opener.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vop/platform/Ui.h"

namespace vop::platform {

struct UiRecord {
  std::string element;
  std::string event;
  std::string detail;
  std::string text() const;  // "<element> <event>[ <detail>]"
};

class HeadlessUi : public IUi, public std::enable_shared_from_this<HeadlessUi> {
 public:
  using Sink = std::function<void(const UiRecord&)>;

  HeadlessUi() = default;

  // ---- answers ----
  // One answer line; false (nothing queued) for an empty line or a comment.
  bool addAnswer(const std::string& line);
  // Answers are also read from this file, from the line after the last one read, whenever an
  // answer is wanted.
  void setAnswerFile(std::string path);
  // The next answer's words for the element, if any.
  std::optional<std::vector<std::string>> takeAnswer(const std::string& element);

  // ---- records ----
  void record(const std::string& element, const std::string& event, const std::string& detail = {});
  std::vector<UiRecord> records() const;
  std::vector<std::string> recordTexts() const;
  void clearRecords();
  // Called with each record as it is made (outside the UI's lock).
  void addSink(Sink sink);
  // Shows progress windows as a progress line on standard output.
  void showProgressOnTerminal();

  // ---- IUi ----
  std::unique_ptr<IProgressWindow> createProgressWindow(const ProgressWindowSpec& spec) override;
  int showAlert(const AlertSpec& spec) override;
  std::string chooseFile(const FileChooserSpec& spec) override;
  void showChange(const std::string& element, const std::string& event, const std::string& detail) override;
  void windowShown(const std::shared_ptr<Window>& window) override;
  bool openAddress(const std::string& address) override;
  bool openFile(const std::string& path) override;

  // Web addresses are also handed to the desktop's opener (Workspace.h).
  void setOpenAddressesOnDesktop(bool open);

 private:
  void readAnswerFile();  // under m_mutex
  void driveWindow(const std::shared_ptr<Window>& window);

  mutable std::mutex m_mutex;
  std::vector<UiRecord> m_records;
  std::vector<Sink> m_sinks;
  std::map<std::string, std::deque<std::vector<std::string>>> m_answers;
  std::string m_answerFile;
  std::size_t m_answerLinesRead = 0;
  bool m_openOnDesktop = false;
};

// A headless UI set up from VOP_UI_SCRIPT, VOP_UI_RECORD and VOP_UI_TERMINAL.
std::shared_ptr<HeadlessUi> makeHeadlessUiFromEnvironment();

// A fresh headless UI in force for the scope's lifetime (tests, command-line runs); the UI in force
// before it comes back at the end.
class ScopedHeadlessUi {
 public:
  ScopedHeadlessUi();
  ~ScopedHeadlessUi();
  ScopedHeadlessUi(const ScopedHeadlessUi&) = delete;
  ScopedHeadlessUi& operator=(const ScopedHeadlessUi&) = delete;

  // The texts of the records of one element, in order.
  std::vector<std::string> of(const std::string& element) const;

  std::shared_ptr<HeadlessUi> ui;

 private:
  std::shared_ptr<IUi> m_previous;
};

// Splits a line into words at blanks; a word may be written in double quotes (with \" and \\).
std::vector<std::string> splitWords(const std::string& line);

}  // namespace vop::platform
