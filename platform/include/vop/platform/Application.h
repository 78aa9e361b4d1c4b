// The application life cycle of the companion programs: a main routine that makes the delegate,
// tells it the launch has finished and runs the main queue on the main thread until the
// application terminates; the open windows; termination with its usual steps.
//
// Headless records: "application launch", "application terminate", "application reopen
// visible|none" (the user reopens the application, with or without windows on screen).
// Scripted answers of the element "application", one a turn of the main queue from the launch on:
//   application reopen             the user reopens the application (its Dock icon, or starting
//                                  it again while it runs)
//   application wait [SECONDS]     nothing for that long (10 s), then the next answer
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vop::platform {

class Window;

// How the application appears: with Dock icon and menu bar, as an accessory, or not at all.
enum class ActivationPolicy { Regular, Accessory, Prohibited };
const char* policyName(ActivationPolicy policy);

// The delegate's answer when the application is asked to terminate.
enum class TerminateReply { Now, Cancel, Later };

class IApplicationDelegate {
 public:
  virtual ~IApplicationDelegate() = default;
  // The launch has finished: the main queue runs from here.
  virtual void applicationDidFinishLaunching() {}
  virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
  virtual void applicationWillTerminate() {}
  // Whether closing the last open window terminates the application.
  virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  // The user reopens the application; true when the delegate handled it. hasVisibleWindows: a
  // window of the application is on screen.
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
    (void)hasVisibleWindows;
    return true;
  }
};

class Application {
 public:
  using Task = std::function<void()>;

  // arguments: the process's argument list, entry 0 the program.
  explicit Application(std::vector<std::string> arguments);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The running application (the one inside run()), null when none runs.
  static Application* shared();

  const std::vector<std::string>& arguments() const { return m_arguments; }
  void setDelegate(std::shared_ptr<IApplicationDelegate> delegate);
  IApplicationDelegate* delegate() const { return m_delegate.get(); }

  // ---- the main queue ----
  // Adds a task; from any thread. Tasks run on the main thread in the order posted.
  void post(Task task);
  // Adds a task to the running application's queue from any thread (also one that may outlive
  // it); false, dropping the task, when none runs.
  static bool postToRunning(Task task);
  // Adds a task that runs once the delay has passed (in deadline order, after the tasks already
  // due); from any thread.
  void postAfter(std::chrono::milliseconds delay, Task task);
  // Whether the caller is the thread that runs the queue.
  bool isMainThread() const;

  // Runs on the calling thread, which becomes the main thread: tells the delegate the launch has
  // finished, then runs the queue until the application terminates; tasks still queued then are
  // dropped. Returns the exit status (0).
  int run();

  // Asks the application to terminate (main thread): the delegate may answer now, cancel or later
  // (replyToApplicationShouldTerminate then decides); the delegate is told it will terminate, and
  // the queue stops after the running task. Asked again while terminating: nothing happens.
  void terminate();
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  bool isTerminating() const;

  // The user reopens the application (main thread): recorded, then the delegate is asked. This
  // platform has nothing of its own to do for a reopen, handled or not. Returns the delegate's
  // answer.
  bool reopen();

  // ---- appearance ----
  ActivationPolicy activationPolicy() const { return m_policy; }
  void setActivationPolicy(ActivationPolicy policy);  // records "application policy <name>"
  // Brings the application to the front (records "application activate").
  void activate(bool ignoringOtherApps);

  // ---- windows ----
  // Windows on screen, in the order shown.
  std::vector<std::shared_ptr<Window>> windows() const;
  // Called by Window when it is shown and when it closes. Closing the last window terminates the
  // application when its delegate says so (on the next turn of the queue).
  void windowDidShow(const std::shared_ptr<Window>& window);
  void windowDidClose(const Window& window);

 private:
  void finishTermination();

  std::vector<std::string> m_arguments;
  std::shared_ptr<IApplicationDelegate> m_delegate;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_tasks;
  std::multimap<std::chrono::steady_clock::time_point, Task> m_delayed;
  std::thread::id m_mainThread;
  bool m_stopped = false;
  bool m_terminating = false;                      // main thread only
  bool m_replyPending = false;                     // main thread only
  std::vector<std::shared_ptr<Window>> m_windows;  // main thread only
  ActivationPolicy m_policy = ActivationPolicy::Regular;
};

// The application main routine: makes an Application over the argument vector, sets the
// delegate that makeDelegate gives and runs it. Returns the exit status.
int applicationMain(int argc, char** argv, const std::function<std::shared_ptr<IApplicationDelegate>()>& makeDelegate);

}  // namespace vop::platform
