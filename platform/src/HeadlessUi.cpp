/*
 * Stands in for a user at the screen: scripted answers decide what happens to windows, alerts,
 * file choosers and progress, and what the UI does is kept as records. Answers wait in one queue
 * per element, filled by addAnswer() or from a file that is read again at each takeAnswer().
 * record() stores an event and then hands it to the sinks, such as the record file or the progress
 * line on the terminal. Windows are driven one answer at a time through the application's main
 * queue when there is one. ui() creates the process-wide instance from environment variables
 * unless setUi() has put another in place.
 */
#include "vop/platform/HeadlessUi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/KvCommon.h"
#include "kv/KvProcess.h"
#include "vop/platform/Application.h"
#include "vop/platform/Window.h"
#include "vop/platform/Workspace.h"

namespace vop::platform {

namespace {

// One decimal place. drawProgressLine() parses this text back into a number, so it has to stay a
// plain number without a percent sign.
std::string percentText(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", percent);
  return text;
}

// A progress window of the headless UI, shown once: the modal loop waits until this window is
// closed, by close(), by a scripted Cancel or by nothing else.
class HeadlessProgressWindow : public IProgressWindow {
 public:
  HeadlessProgressWindow(std::shared_ptr<HeadlessUi> ui, ProgressWindowSpec spec)
      : m_ui(std::move(ui)), m_spec(std::move(spec)) {}

  // Blocks the calling thread until close() comes from another thread or the script cancels. The
  // answer "progress cancel" presses Cancel at once, while "progress cancel 0.5" presses it when
  // progress reaches 50 percent. Other answers leave the window waiting for close().
  ProgressOutcome runModal(std::function<void()> onCancel) override {
    std::optional<double> cancelAt;
    bool cancelNow = false;
    if (auto answer = m_ui->takeAnswer("progress")) {
      const std::vector<std::string>& words = *answer;
      if (!words.empty() && words[0] == "cancel") {
        if (words.size() > 1)
          cancelAt = std::strtod(words[1].c_str(), nullptr);
        else
          cancelNow = true;
      }
    }
    {
      // The cancel rule and m_open are set under one lock, so setProgress() sees both or neither.
      // m_closeRequested is not reset here, because an earlier close() has to count.
      std::lock_guard lock(m_mutex);
      m_open = true;
      m_cancelPending = cancelNow;
      m_cancelAt = cancelAt;
    }
    // Recorded without holding m_mutex, since sinks run foreign code that may call back into this
    // window.
    m_ui->record("progress", "open", m_spec.title);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closeRequested || m_cancelPending; });
    // A close() that has arrived by now wins over a pending Cancel, and its outcome is kept.
    if (!m_closeRequested) {
      // The Cancel button: its action runs on the UI thread, then the window closes.
      lock.unlock();
      m_ui->record("progress", "press", m_spec.cancelText);
      // The lock is released during the action, so onCancel may call close() on this window
      // without a deadlock. Whatever outcome such a call sets is replaced by Cancelled below.
      if (onCancel) onCancel();
      lock.lock();
      m_outcome = ProgressOutcome::Cancelled;
    }
    m_open = false;
    const ProgressOutcome outcome = m_outcome;
    lock.unlock();
    m_ui->record("progress", "close", outcomeName(outcome));
    return outcome;
  }

  void setProgress(double percent) override {
    {
      std::lock_guard lock(m_mutex);
      // Progress before the window is up, or once it is on its way to closing, is dropped without
      // a record.
      if (!m_open || m_closeRequested || m_cancelPending) return;
      // The threshold is a fraction and percent runs to 100: with 0.5, an update of 49.9 passes
      // and one of 50 presses Cancel.
      if (m_cancelAt && percent / 100.0 >= *m_cancelAt) m_cancelPending = true;
    }
    // The waiting thread is notified after this record, so the update normally stands before the
    // press it causes.
    m_ui->record("progress", "update", percentText(percent));
    m_changed.notify_all();
  }

  // A close asked for before the window runs is kept: the window closes as soon as it is up.
  void close(ProgressOutcome outcome) override {
    {
      std::lock_guard lock(m_mutex);
      // The first close decides the outcome; later calls change nothing.
      if (m_closeRequested) return;
      m_closeRequested = true;
      m_outcome = outcome;
    }
    m_changed.notify_all();
  }

 private:
  std::shared_ptr<HeadlessUi> m_ui;
  ProgressWindowSpec m_spec;
  // Guards the flags, the threshold and the outcome below, which the modal loop shares with the
  // threads reporting progress.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  bool m_closeRequested = false;
  bool m_cancelPending = false;
  // A fraction of the whole, not a percentage; empty when the script names no point for
  // cancelling.
  std::optional<double> m_cancelAt;
  ProgressOutcome m_outcome = ProgressOutcome::Failed;
};

// Keeps a record on one line of the record file, whatever line breaks its detail holds.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out.push_back(c);
  }
  return out;
}

// Draws progress windows as one progress line on standard output.
void drawProgressLine(const UiRecord& r) {
  if (r.element != "progress") return;
  static std::mutex terminal;
  // Only the "open" event carries the title, so it is remembered for redrawing the line. The mutex
  // above guards it, as records can come from several threads.
  static std::string title;
  std::lock_guard lock(terminal);
  if (r.event == "open") {
    title = r.detail;
    std::printf("%s [%-40s] %5.1f%% [Cancel]", title.c_str(), "", 0.0);
  } else if (r.event == "update") {
    const double percent = std::strtod(r.detail.c_str(), nullptr);
    // Cells of a bar 40 wide, rounded down and clamped at both ends: 37.5 percent gives 15, and
    // 120 percent gives 40. The clamp keeps the padding width below from going negative.
    const int filled = percent <= 0 ? 0 : percent >= 100 ? 40 : static_cast<int>(percent * 40 / 100);
    // The carriage return goes back to the line's start, so each update overwrites the last. For
    // 15 filled cells, %*s pads the empty string to 25 spaces.
    std::printf("\r%s [%s%*s] %5.1f%% [Cancel]", title.c_str(),
                std::string(static_cast<std::size_t>(filled), '#').c_str(), 40 - filled, "", percent);
  } else if (r.event == "press") {
    std::printf(" (%s pressed)", r.detail.c_str());
  } else if (r.event == "close") {
    std::printf("\n%s: %s\n", title.c_str(), r.detail.c_str());
  }
  // These lines mostly end without a newline, so a buffered stdout would hold them back without
  // the flush.
  std::fflush(stdout);
}

}  // namespace

const char* outcomeName(ProgressOutcome outcome) {
  switch (outcome) {
    case ProgressOutcome::Succeeded: return "succeeded";
    case ProgressOutcome::Failed: return "failed";
    case ProgressOutcome::Cancelled: return "cancelled";
  }
  return "unknown";
}

std::string UiRecord::text() const {
  std::string out = element + " " + event;
  if (!detail.empty()) out += " " + escaped(detail);
  return out;
}

// Splits at spaces, tabs and carriage returns, so files with CRLF line ends work too. Double
// quotes keep blanks inside a word: click "Save as" gives two words, and "" gives one empty word.
// Quotes count only at the start of a word.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // A backslash takes the next character literally, so \" puts a quote in the word instead
        // of ending it.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word.push_back(line[i]);
      }
      ++i;  // the closing quote
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word.push_back(line[i++]);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The first word names the element and the rest is its answer: "window click OK" queues {click,
// OK} for "window". False means the line held nothing but blanks or a comment.
bool HeadlessUi::addAnswer(const std::string& line) {
  std::string text = line;
  // The comment is cut before the words are split, so a '#' inside quotes starts one as well.
  if (const std::size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  std::vector<std::string> words = splitWords(text);
  if (words.empty()) return false;
  const std::string element = words.front();
  words.erase(words.begin());
  std::lock_guard lock(m_mutex);
  m_answers[element].push_back(std::move(words));
  return true;
}

// Starting the count at zero reads the new file from its first line. Answers already queued stay
// queued.
void HeadlessUi::setAnswerFile(std::string path) {
  std::lock_guard lock(m_mutex);
  m_answerFile = std::move(path);
  m_answerLinesRead = 0;
}

// Must be called with m_mutex held, as takeAnswer() does. The file is opened afresh each time and
// lines read earlier are skipped, so a script can be extended while the program runs.
void HeadlessUi::readAnswerFile() {
  if (m_answerFile.empty()) return;
  std::ifstream in(m_answerFile);
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // With three lines already read, numbers 0 to 2 are skipped and the fourth line is taken,
    // which moves the count to 4. Blank and comment lines count too.
    if (number++ < m_answerLinesRead) continue;
    m_answerLinesRead = number;
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::vector<std::string> words = splitWords(line);
    if (words.empty()) continue;
    const std::string element = words.front();
    words.erase(words.begin());
    m_answers[element].push_back(std::move(words));
  }
}

// Hands out the oldest answer of an element and removes it. No answer at all is nullopt; a line
// with just the element's name gives an empty list, so callers check for both.
std::optional<std::vector<std::string>> HeadlessUi::takeAnswer(const std::string& element) {
  std::lock_guard lock(m_mutex);
  readAnswerFile();
  auto found = m_answers.find(element);
  if (found == m_answers.end() || found->second.empty()) return std::nullopt;
  std::vector<std::string> words = std::move(found->second.front());
  found->second.pop_front();
  return words;
}

void HeadlessUi::record(const std::string& element, const std::string& event, const std::string& detail) {
  UiRecord r{element, event, detail};
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(m_mutex);
    m_records.push_back(r);
    // The sinks are copied so that they can be called after the lock is released. A sink may then
    // use this object itself, but sinks can also run on several threads at once.
    sinks = m_sinks;
  }
  for (const Sink& sink : sinks) sink(r);
}

std::vector<UiRecord> HeadlessUi::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<std::string> HeadlessUi::recordTexts() const {
  std::vector<std::string> texts;
  for (const UiRecord& r : records()) texts.push_back(r.text());
  return texts;
}

void HeadlessUi::clearRecords() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

void HeadlessUi::addSink(Sink sink) {
  std::lock_guard lock(m_mutex);
  m_sinks.push_back(std::move(sink));
}

void HeadlessUi::showProgressOnTerminal() { addSink(drawProgressLine); }

// shared_from_this() needs this object to be owned by a shared_ptr already. The window shares that
// ownership, so it can still record if it outlives other users of the UI.
std::unique_ptr<IProgressWindow> HeadlessUi::createProgressWindow(const ProgressWindowSpec& spec) {
  return std::make_unique<HeadlessProgressWindow>(shared_from_this(), spec);
}

// Returns the index of the pressed button, or -1 when the alert is closed without one. With no
// answer the first button is pressed. For buttons OK and Cancel, both "alert Cancel" and "alert 1"
// give 1, and an answer that matches neither closes the alert.
int HeadlessUi::showAlert(const AlertSpec& spec) {
  std::string shown = spec.title + "|" + spec.message;
  for (const std::string& b : spec.buttons) shown += "|" + b;
  record("alert", "show", shown);
  int pressed = spec.buttons.empty() ? -1 : 0;
  if (auto answer = takeAnswer("alert"); answer && !answer->empty()) {
    const std::string& choice = answer->front();
    pressed = -1;
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
      if (spec.buttons[i] == choice || std::to_string(i) == choice) pressed = static_cast<int>(i);
    }
  }
  record("alert", pressed >= 0 ? "press" : "close",
         pressed >= 0 ? spec.buttons[static_cast<std::size_t>(pressed)] : "");
  return pressed;
}

// An empty result means cancelled, which is also what happens when the script has no answer for
// "file".
std::string HeadlessUi::chooseFile(const FileChooserSpec& spec) {
  record("file", "open", spec.title);
  std::string chosen;
  if (auto answer = takeAnswer("file"); answer && !answer->empty() && answer->front() != "cancel") {
    chosen = answer->front();
  }
  if (chosen.empty())
    record("file", "cancel");
  else
    record("file", "choose", chosen);
  return chosen;
}

void HeadlessUi::showChange(const std::string& element, const std::string& event, const std::string& detail) {
  record(element, event, detail);
}

void HeadlessUi::windowShown(const std::shared_ptr<Window>& window) {
  // Posting lets the code that shows the window finish before the script acts on it. Without an
  // application the script runs right here, before this call returns. The task holds the window
  // and the UI alive until it runs.
  if (Application* app = Application::shared()) {
    app->post([self = shared_from_this(), window] { self->driveWindow(window); });
  } else {
    driveWindow(window);
  }
}

// The user in front of a window: one answer, then (while the window stays open) the next one, on
// a later turn of the main queue when an application runs.
void HeadlessUi::driveWindow(const std::shared_ptr<Window>& window) {
  // Goes round more than once only when no application exists; otherwise the next turn is posted
  // and this call ends.
  while (window->isVisible()) {
    const std::optional<std::vector<std::string>> answer = takeAnswer("window");
    // No answer and an answer without words both become an empty verb, which ends in the closing
    // branch at the bottom.
    const std::string verb = answer && !answer->empty() ? answer->front() : std::string();
    if (verb == "close") {
      window->performClose();  // the delegate may keep the window open
    } else if (verb == "quit") {
      // The application's Quit command while the window is up.
      if (Application* app = Application::shared()) {
        app->terminate();
        // While the application is terminating no further turn is posted. If termination was
        // refused, the script goes on with its next answer.
        if (app->isTerminating()) return;
      }
    } else if (verb == "wait") {
      // The user leaves the window alone for a while (10 s unless given), then takes the next
      // answer.
      double seconds = 10;
      if (answer->size() >= 2) {
        char* end = nullptr;
        const double given = std::strtod((*answer)[1].c_str(), &end);
        // "wait 0.25" gives 250 ms. Text that is no number leaves end at the start, and it and
        // negative values keep the 10 seconds.
        if (end != (*answer)[1].c_str() && given >= 0) seconds = given;
      }
      record("window", window->identifier(), "wait");
      // Without an application there is no timer to wait on, so the next answer is taken at once.
      if (Application* app = Application::shared()) {
        app->postAfter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)),
                       [self = shared_from_this(), window] { self->driveWindow(window); });
        return;
      }
    } else if (verb == "mouse" && answer->size() >= 3) {
      // The answer has the form: mouse, one of these words, then the name the event is delivered
      // to.
      static const std::pair<const char*, PointerEventKind> kEvents[] = {{"entered", PointerEventKind::Entered},
                                                                         {"exited", PointerEventKind::Exited},
                                                                         {"down", PointerEventKind::Down},
                                                                         {"up", PointerEventKind::Up}};
      const std::string& name = (*answer)[2];
      bool delivered = false;
      for (const auto& [word, kind] : kEvents) {
        if ((*answer)[1] != word) continue;
        const auto content = window->contentViewController();
        // Recorded before delivery, so whatever the event causes is listed after it.
        record("pointer", word, name);
        delivered = content && content->view().deliverPointerEvent(kind, name);
      }
      // Covers an unknown event word, a window without content and a name that did not take the
      // event.
      if (!delivered) record("pointer", "miss", name);
    } else if (verb == "click" && answer->size() >= 2) {
      const auto content = window->contentViewController();
      const auto button = content ? content->view().findButton((*answer)[1]) : nullptr;
      // A hidden button counts as missing, because a user could not click it.
      if (button && !button->isHidden()) {
        button->performClick();
      } else {
        record("window", window->identifier(), "missing " + (*answer)[1]);
      }
    } else {
      // No answer (or one that means nothing here): the window closes, even when its delegate
      // would keep it, so that nothing waiting for the program is held.
      if (answer) record("window", window->identifier(), "ignore " + verb);
      // performClose() still gives the delegate its usual turn; close() then ends the window
      // whatever the delegate decided.
      window->performClose();
      window->close();
      return;
    }
    // One answer per turn of the queue lets work that the answer started run before the next one
    // is taken.
    if (Application* app = Application::shared(); app && window->isVisible()) {
      app->post([self = shared_from_this(), window] { self->driveWindow(window); });
      return;
    }
  }
}

// Refused addresses are recorded too. Unless opening on the desktop is switched on, an accepted
// address is just recorded and counts as opened.
bool HeadlessUi::openAddress(const std::string& address) {
  if (!isWebAddress(address)) {
    record("workspace", "refuse", address);
    return false;
  }
  record("workspace", "open", address);
  bool onDesktop = false;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock so that the opener is started without holding it.
    onDesktop = m_openOnDesktop;
  }
  return onDesktop ? openWithDesktopOpener(address) : true;
}

bool HeadlessUi::openFile(const std::string& path) {
  std::error_code error;
  // The empty test has to come first, since front() needs a character. The error_code form reports
  // a failed file check as false instead of throwing.
  if (path.empty() || path.front() != '/' || !std::filesystem::is_regular_file(path, error)) {
    record("workspace", "refuse-file", path);
    return false;
  }
  record("workspace", "file", path);
  bool onDesktop = false;
  {
    std::lock_guard lock(m_mutex);
    onDesktop = m_openOnDesktop;
  }
  // An absolute path: the opener cannot take it for an option.
  return onDesktop ? KvProcess::startDetached(kDesktopOpener, {kDesktopOpener, path}) : true;
}

void HeadlessUi::setOpenAddressesOnDesktop(bool open) {
  std::lock_guard lock(m_mutex);
  m_openOnDesktop = open;
}

// An unset or empty path variable switches its feature off, and the two switches take effect only
// with the exact value 1.
std::shared_ptr<HeadlessUi> makeHeadlessUiFromEnvironment() {
  auto headless = std::make_shared<HeadlessUi>();
  if (const char* script = std::getenv("VOP_UI_SCRIPT"); script != nullptr && *script != '\0') {
    headless->setAnswerFile(script);
  }
  if (const char* file = std::getenv("VOP_UI_RECORD"); file != nullptr && *file != '\0') {
    const std::string path = file;
    // The path is captured by value because the sink outlives this function. Opening and closing
    // the file for each record means it is written out by the time the sink returns.
    headless->addSink([path](const UiRecord& r) {
      std::ofstream out(path, std::ios::app);
      out << r.text() << '\n';
    });
  }
  if (const char* terminal = std::getenv("VOP_UI_TERMINAL"); terminal != nullptr && std::string(terminal) == "1") {
    headless->showProgressOnTerminal();
  }
  if (const char* open = std::getenv("VOP_UI_OPEN_ADDRESSES"); open != nullptr && std::string(open) == "1") {
    headless->setOpenAddressesOnDesktop(true);
  }
  return headless;
}

// ---- the UI in force ----

namespace {
std::mutex g_uiMutex;
std::shared_ptr<IUi> g_ui;
}  // namespace

std::shared_ptr<IUi> ui() {
  std::lock_guard lock(g_uiMutex);
  // Created on first use, under the lock, so two threads asking at once get the same instance.
  if (!g_ui) g_ui = makeHeadlessUiFromEnvironment();
  return g_ui;
}

// Returns the UI that was in force, or null if none had been created. Setting null makes the next
// ui() call build one from the environment again.
std::shared_ptr<IUi> setUi(std::shared_ptr<IUi> replacement) {
  std::lock_guard lock(g_uiMutex);
  std::shared_ptr<IUi> previous = std::move(g_ui);
  g_ui = std::move(replacement);
  return previous;
}

// setUi(ui) relies on the member ui being initialised first, which follows from the order of
// declaration in the class, not from the order written here.
ScopedHeadlessUi::ScopedHeadlessUi() : ui(std::make_shared<HeadlessUi>()), m_previous(setUi(ui)) {}

// Puts back what was in force before, so nested scopes have to end in reverse order of their
// creation.
ScopedHeadlessUi::~ScopedHeadlessUi() { setUi(m_previous); }

std::vector<std::string> ScopedHeadlessUi::of(const std::string& element) const {
  std::vector<std::string> out;
  for (const UiRecord& record : ui->records()) {
    if (record.element == element) out.push_back(record.text());
  }
  return out;
}

}  // namespace vop::platform
