#include "zenoth/module/EffectCommonProgressHandler.h"

#include "kv/KvCommon.h"

namespace zenoth::module {

using vop::platform::ProgressOutcome;

ProgressDlgMac::ProgressDlgMac(const std::uint16_t colour[3]) : m_colour{colour[0], colour[1], colour[2]} {}

std::unique_ptr<ProgressDlgMac> createProgress(const std::uint16_t colour[3]) {
  return std::make_unique<ProgressDlgMac>(colour);
}

bool ProgressDlgMac::acceptReports() {
  std::lock_guard lock(m_mutex);
  // A result taken already (reports were accepted before this start) stays for its window.
  if (!m_accepting) {
    m_accepting = true;
    m_pending.reset();
  }
  return m_pending.has_value();
}

std::int32_t ProgressDlgMac::createDialog(std::function<void()> cancel) {
  vop::platform::ProgressWindowSpec spec;
  spec.title = "Progress";
  spec.cancelText = "Cancel";
  for (int i = 0; i < 3; ++i) spec.colour[i] = m_colour[i];
  std::shared_ptr<vop::platform::IProgressWindow> window = vop::platform::ui()->createProgressWindow(spec);
  {
    std::lock_guard lock(m_mutex);
    m_current = window;
    if (m_pending) window->close(*m_pending);
    m_pending.reset();
  }
  const ProgressOutcome outcome = window->runModal(std::move(cancel));
  {
    std::lock_guard lock(m_mutex);
    m_current.reset();
    m_accepting = false;
  }
  return static_cast<std::int32_t>(outcome);
}

void ProgressDlgMac::send(float percent) {
  std::shared_ptr<vop::platform::IProgressWindow> window;
  {
    std::lock_guard lock(m_mutex);
    window = m_current;
  }
  if (window) window->setProgress(percent);
}

void ProgressDlgMac::finish(ProgressOutcome outcome) {
  std::shared_ptr<vop::platform::IProgressWindow> window;
  {
    std::lock_guard lock(m_mutex);
    window = m_current;
    if (!window && m_accepting) m_pending = outcome;
  }
  if (window) window->close(outcome);
}

void ProgressDlgMac::sendSuccess() { finish(ProgressOutcome::Succeeded); }
void ProgressDlgMac::sendFailure() { finish(ProgressOutcome::Failed); }

EffectCommonProgressHandler::EffectCommonProgressHandler() {
  const std::uint16_t black[3] = {0, 0, 0};
  m_dialog = createProgress(black);
  // The analysis reports from its own thread, which may finish before the host thread opens the
  // window: a result from now on is kept for the first window.
  m_dialog->acceptReports();
}

EffectCommonProgressHandler::~EffectCommonProgressHandler() {
  if (m_state.load() == kOpen) m_dialog->sendFailure();
}

bool EffectCommonProgressHandler::openProgress(const char*) {
  // A result reported before the window opened stays the state.
  if (!m_dialog->acceptReports()) m_state = kOpen;
  const auto outcome = static_cast<ProgressOutcome>(m_dialog->start([this] { decide(kCancelledOrFailed); }));
  // How the window closed is the state from now on: a Cancel it honoured after a result was
  // reported is a cancel, whatever was reported.
  m_state = outcome == ProgressOutcome::Succeeded ? kSucceeded : kCancelledOrFailed;
  return true;
}

// The first end (a result reported, or the window's Cancel) decides the state while the window is
// open; a later one changes nothing.
void EffectCommonProgressHandler::decide(std::int32_t end) {
  std::int32_t current = m_state.load();
  while ((current == kOpen || current == kClosed) && !m_state.compare_exchange_weak(current, end)) {}
}

void EffectCommonProgressHandler::updateProgress(double fraction) {
  if (fraction >= 1.0) {
    m_dialog->sendSuccess();
    decide(kSucceeded);
  } else if (fraction < 0.0) {
    m_dialog->sendFailure();
    decide(kCancelledOrFailed);
  } else {
    m_dialog->send(static_cast<float>(fraction * 100.0));
  }
}

void EffectCommonProgressHandler::closeProgress() {
  if (m_state.load() == kOpen) m_dialog->sendFailure();
  m_state = kClosed;
}

std::string ClipPathDialog::open() {
  vop::platform::FileChooserSpec spec;
  spec.title = "Open";
  return vop::platform::ui()->chooseFile(spec);
}

}  // namespace zenoth::module
