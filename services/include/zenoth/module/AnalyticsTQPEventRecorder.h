// The analytics queue file: one event record per line (toJson text, LF), appended as events are
// accepted and read back as events or set aside whole by the sender. Every access goes through the
// recorder's lock, so a line is never read while it is being written; each line is written by a
// single append, so lines stay whole also between processes. The file stays open for appending
// between events; whether it is still the queue is looked at once per open and then at most once
// per kQueueCheckInterval, not at every event. A queue file that is read-only or another user's is
// neither sent, deleted nor written (the ownership rule), and is named once in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zenoth/module/AnalyticsTQPEvents.h"

namespace zenoth::module {

using AnalyticsTQPEventQueue = std::deque<AnalyticsTQPEventPtr>;

class AnalyticsTQPEventRecorder {
 public:
  // How often a recorder looks again whether its open queue file is still the queue.
  static constexpr std::chrono::milliseconds kQueueCheckInterval{50};

  explicit AnalyticsTQPEventRecorder(std::wstring path);
  ~AnalyticsTQPEventRecorder();
  AnalyticsTQPEventRecorder(const AnalyticsTQPEventRecorder&) = delete;
  AnalyticsTQPEventRecorder& operator=(const AnalyticsTQPEventRecorder&) = delete;

  // Appends the event's line; false (nothing written) when the file cannot be opened or the
  // record has no text.
  bool dumpEvent(const AnalyticsTQPEventPtr& event) const;
  // Appends every event of the queue, emptying it; false (queue untouched) when the file cannot
  // be opened.
  bool dumpEvents(AnalyticsTQPEventQueue& events);
  // Reads the file back as events (the newest `limit` of them, in file order) onto the back of
  // events and deletes the file; the count handed over, or -1 when the file cannot be opened or
  // deleted, or the ownership rule keeps it. A line that is not JSON throws
  // nlohmann::json::parse_error and leaves the file. Of a file above kMaxQueueFileBytes only the
  // newest whole lines within that size are read.
  int loadEvents(AnalyticsTQPEventQueue& events, int limit);

  // The sender's side. A set-aside file is a queue file renamed to "<queue>.sending-<16 hex
  // digits>" beside the queue and locked while a pass posts its lines, so its events stay on disk
  // until the service has taken them. A kill leaves it unlocked, and the next pass posts it again
  // (at least once).
  struct SetAside {
    int fd = -1;
    std::string path;
    // The offset after the last byte read.
    std::uint64_t end = 0;
    // When the pass took it.
    std::chrono::steady_clock::time_point takenAt;
  };
  // The files that no live pass holds (those of killed passes, the oldest first), then the queue
  // itself, renamed aside; the new events go to a new queue file. A file that the ownership rule
  // keeps (read-only, another user's) is not taken: it stays as it is, named once in the log.
  std::vector<SetAside> takeSetAside();
  // The file's text (of a larger file, the newest whole lines within kMaxQueueFileBytes).
  bool readSetAside(SetAside& file, std::string& content) const;
  // Appends each text of back (the lines not delivered) and one LF to the queue, with any lines
  // written into the file after it was read, then removes the file; when that fails the file
  // stays for the next pass. Closes the file. Waits until two kQueueCheckInterval have passed
  // since the file was taken.
  bool finishSetAside(SetAside& file, const std::vector<std::string>& back);
  // Closes the file and leaves it set aside for the next pass.
  static void releaseSetAside(SetAside& file);

  const std::wstring& path() const { return m_path; }

 private:
  bool appendLocked(const std::string& bytes) const;
  // The open queue file (opened when missing), or -1.
  int queueDescriptorLocked() const;
  void closeLocked() const;
  // The queue's path in UTF-8, converted once.
  const std::string& nativePathLocked() const;
  // Whether the ownership rule keeps the regular file open at fd (or, with fd -1, at path) from
  // being sent, deleted or written; logs it once.
  bool refusedLocked(int fd, const std::string& path) const;
  // Opens and locks a regular file (the queue also through a link) that no live sender holds and
  // the rule does not keep; -1 otherwise.
  int openAndLockLocked(const std::string& path, bool followLink) const;

  mutable std::mutex m_mutex;
  std::wstring m_path;
  mutable std::string m_nativePath;
  // The queue file as last opened for appending, kept open between appends; -1 when closed.
  mutable int m_fd = -1;
  // Its mode, owner and group when it was opened, and when it was last found to be the queue.
  mutable unsigned m_fdMode = 0, m_fdOwner = 0, m_fdGroup = 0;
  mutable std::chrono::steady_clock::time_point m_checkedAt;
  // The file the rule kept that was logged last, and its state then.
  struct Refused {
    unsigned long long device = 0, inode = 0;
    unsigned mode = 0, owner = 0;
    bool operator==(const Refused&) const = default;
  };
  mutable Refused m_refused;
};

}  // namespace zenoth::module
