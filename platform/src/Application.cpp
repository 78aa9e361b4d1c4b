/*
 * Runs the application's main loop: tasks posted from other threads or by the loop's own work wait
 * in a mutex-guarded queue, and run() takes them out one at a time on the thread that called it.
 * Delayed tasks wait apart until due, then join the same queue. Termination asks the delegate,
 * perhaps waits for its reply, then sets a stop flag that ends the loop and drops whatever is
 * still queued. Closing the last window can lead there too.
 */
#include "vop/platform/Application.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "kv/KvCommon.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Ui.h"
#include "vop/platform/Window.h"

namespace vop::platform {

namespace {
std::atomic<Application*> g_running{nullptr};
std::mutex g_runningMutex;  // held while the running application changes and while postToRunning posts

// The scripted user of the application itself: one "application" answer a turn of the main queue,
// until none is left.
void driveApplication(Application& app) {
  // The chain of turns ends for good at the first turn without an answer, since nothing posts the
  // next one.
  const auto headless = std::dynamic_pointer_cast<HeadlessUi>(ui());
  if (!headless || app.isTerminating()) return;
  const auto answer = headless->takeAnswer("application");
  if (!answer || answer->empty()) return;
  const std::vector<std::string>& words = *answer;
  if (words[0] == "reopen") {
    app.reopen();
  } else if (words[0] == "wait") {
    // "wait 2.5" gives 2500 ms; "wait", "wait abc" and "wait -1" keep the 10 seconds.
    double seconds = 10;
    if (words.size() >= 2) {
      char* end = nullptr;
      const double given = std::strtod(words[1].c_str(), &end);
      if (end != words[1].c_str() && given >= 0) seconds = given;
    }
    app.postAfter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), [&app] { driveApplication(app); });
    // Leaving here keeps a single chain: the delayed task already carries on, and the post below
    // would start a second one.
    return;
  } else {
    ui()->showChange("application", "ignore", words[0]);
  }
  app.post([&app] { driveApplication(app); });
}
}  // namespace

Application::Application(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

Application::~Application() {
  // A failed exchange overwrites its expected value, hence the local copy; another application's
  // registration stays in place.
  Application* self = this;
  g_running.compare_exchange_strong(self, nullptr);
}

Application* Application::shared() { return g_running.load(); }

// True means the task was handed over, not that it will run: post() drops it once the application
// has stopped. run() needs the same mutex to unregister, so the application cannot leave run()
// between the lookup and the post.
bool Application::postToRunning(Task task) {
  std::lock_guard lock(g_runningMutex);
  Application* app = g_running.load();
  if (!app) return false;
  app->post(std::move(task));
  return true;
}

void Application::setDelegate(std::shared_ptr<IApplicationDelegate> delegate) { m_delegate = std::move(delegate); }

void Application::post(Task task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_all();
}

void Application::postAfter(std::chrono::milliseconds delay, Task task) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  m_wake.notify_all();
}

bool Application::isMainThread() const {
  std::lock_guard lock(m_mutex);
  return m_mainThread == std::this_thread::get_id();
}

int Application::run() {
  {
    std::lock_guard lock(m_mutex);
    m_mainThread = std::this_thread::get_id();
  }
  Application* previous = nullptr;
  {
    std::lock_guard lock(g_runningMutex);
    // The former application is kept and put back at the end, so runs may nest.
    previous = g_running.exchange(this);
  }
  ui()->showChange("application", "launch", {});
  if (m_delegate) m_delegate->applicationDidFinishLaunching();
  // Tasks posted by the delegate during launch stand ahead of the first scripted turn.
  post([this] { driveApplication(*this); });
  for (;;) {
    Task task;
    {
      std::unique_lock lock(m_mutex);
      for (;;) {
        // Tested before the queue, so a stop wins over tasks still waiting.
        if (m_stopped) break;
        const auto now = std::chrono::steady_clock::now();
        // Delayed tasks that are due join the queue behind the tasks already there.
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
          m_tasks.push_back(std::move(m_delayed.begin()->second));
          m_delayed.erase(m_delayed.begin());
        }
        if (!m_tasks.empty()) break;
        if (m_delayed.empty())
          m_wake.wait(lock);
        else
          m_wake.wait_until(lock, m_delayed.begin()->first);
      }
      if (m_stopped) {
        m_tasks.clear();
        m_delayed.clear();
        break;
      }
      // Taken out under the lock but run after its release, so a task may itself call post() or
      // postAfter().
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    if (task) task();
  }
  m_windows.clear();
  {
    std::lock_guard lock(g_runningMutex);
    g_running.store(previous);
  }
  return 0;
}

void Application::terminate() {
  if (m_terminating || m_replyPending) return;
  const TerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate() : TerminateReply::Now;
  if (reply == TerminateReply::Cancel) return;
  if (reply == TerminateReply::Later) {
    // The loop goes on running until the reply. A reply given before this flag is set, from inside
    // applicationShouldTerminate, is ignored.
    m_replyPending = true;
    return;
  }
  finishTermination();
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!m_replyPending) return;
  m_replyPending = false;
  if (shouldTerminate) finishTermination();
}

void Application::finishTermination() {
  // Set first, so that a terminate() call from applicationWillTerminate returns at once.
  m_terminating = true;
  if (m_delegate) m_delegate->applicationWillTerminate();
  ui()->showChange("application", "terminate", {});
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
}

bool Application::isTerminating() const { return m_terminating; }

bool Application::reopen() {
  const bool visible = !m_windows.empty();
  ui()->showChange("application", "reopen", visible ? "visible" : "none");
  return m_delegate ? m_delegate->applicationShouldHandleReopen(visible) : true;
}

std::vector<std::shared_ptr<Window>> Application::windows() const { return m_windows; }

void Application::windowDidShow(const std::shared_ptr<Window>& window) {
  if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end()) m_windows.push_back(window);
}

void Application::windowDidClose(const Window& window) {
  const auto found =
      std::find_if(m_windows.begin(), m_windows.end(), [&](const auto& w) { return w.get() == &window; });
  if (found == m_windows.end()) return;
  // The list shares ownership and may hold the last reference, so the window is not touched after
  // this.
  m_windows.erase(found);
  if (m_windows.empty() && m_delegate && m_delegate->applicationShouldTerminateAfterLastWindowClosed()) {
    // Posted, so the closing under way completes before the delegate is asked about terminating.
    post([this] { terminate(); });
  }
}

int applicationMain(int argc, char** argv, const std::function<std::shared_ptr<IApplicationDelegate>()>& makeDelegate) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
  Application application(std::move(arguments));
  // The delegate is made before run() registers the application, so shared() does not yet give
  // this one to the factory.
  if (makeDelegate) application.setDelegate(makeDelegate());
  return application.run();
}

const char* policyName(ActivationPolicy policy) {
  switch (policy) {
    case ActivationPolicy::Regular: return "regular";
    case ActivationPolicy::Accessory: return "accessory";
    case ActivationPolicy::Prohibited: return "prohibited";
  }
  return "regular";
}

void Application::setActivationPolicy(ActivationPolicy policy) {
  m_policy = policy;
  ui()->showChange("application", "policy", policyName(policy));
}

void Application::activate(bool ignoringOtherApps) {
  ui()->showChange("application", "activate", ignoringOtherApps ? "ignoring-other-apps" : "");
}

}  // namespace vop::platform
