// The progress window of the effects over the platform UI layer, and the clip file chooser.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vop/platform/Ui.h"
#include "zenoth/core/ProgressHandler.h"

namespace zenoth::module {

class IProgress {
 public:
  virtual ~IProgress() = default;
  // Builds the window and runs it modally; returns when it has closed, with its result (0
  // succeeded, 1 failed, 2 cancelled).
  virtual std::int32_t start(std::function<void()> cancel) = 0;
  virtual void send(float percent) = 0;
  virtual void sendSuccess() = 0;
  virtual void sendFailure() = 0;
  virtual bool getCloseState() = 0;
};

class ProgressDlg : public IProgress {
 public:
  std::int32_t start(std::function<void()> cancel) override { return createDialog(std::move(cancel)); }
  void send(float) override {}
  void sendSuccess() override {}
  void sendFailure() override {}

 protected:
  virtual std::int32_t createDialog(std::function<void()>) { return 0; }
};

// The dialog over the platform UI layer. Reports reach the window of the current start only; a
// report made while no start is under way is dropped. A final report (success or failure) that
// arrives during a start before the window is up is kept and closes the window as soon as it is.
class ProgressDlgMac : public ProgressDlg {
 public:
  explicit ProgressDlgMac(const std::uint16_t colour[3]);
  void send(float percent) override;
  void sendSuccess() override;
  void sendFailure() override;
  bool getCloseState() override { return true; }
  // Reports are taken from now on until the next start ends (a result taken already stays);
  // true when a result is waiting for the window.
  bool acceptReports();

 protected:
  std::int32_t createDialog(std::function<void()> cancel) override;

 private:
  void finish(vop::platform::ProgressOutcome outcome);

  std::uint16_t m_colour[3];
  std::mutex m_mutex;
  std::shared_ptr<vop::platform::IProgressWindow> m_current;
  bool m_accepting = false;
  std::optional<vop::platform::ProgressOutcome> m_pending;
};

std::unique_ptr<ProgressDlgMac> createProgress(const std::uint16_t colour[3]);

class EffectCommonProgressHandler : public zenoth::core::ProgressHandler {
 public:
  EffectCommonProgressHandler();
  ~EffectCommonProgressHandler() override;
  bool openProgress(const char* text) override;
  void updateProgress(double fraction) override;
  std::int32_t getState() override { return m_state.load(); }
  void closeProgress() override;
  bool getCloseState() override { return m_dialog->getCloseState(); }

 private:
  void decide(std::int32_t end);

  std::atomic<std::int32_t> m_state{kClosed};
  std::unique_ptr<ProgressDlgMac> m_dialog;
};

class ClipPathDialog {
 public:
  // The chosen clip's path (UTF-8); empty when the user cancels.
  static std::string open();
};

}  // namespace zenoth::module
