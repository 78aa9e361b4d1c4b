// The analytics queue file: one event record per line (toJson text, LF), appended as events are
// accepted and read back as events or set aside whole by the sender. Every access goes through the
// recorder's lock, so a line is never read while it is being written; each line is written by a
// single append, so lines stay whole also between processes. The file stays open for appending
// between events while it is still the queue (not deleted or replaced).
#pragma once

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
  // deleted. A line that is not JSON throws nlohmann::json::parse_error and leaves the file. Of a
  // file above kMaxQueueFileBytes only the newest whole lines within that size are read.
  int loadEvents(AnalyticsTQPEventQueue& events, int limit);

  // The sender's side. A batch is a queue file set aside for posting: renamed to
  // "<queue>.sending-<16 hex digits>" beside the queue and locked while a pass works on it, so its
  // events stay on disk until the service has taken them. A kill leaves it unlocked, and the next
  // pass posts it again (at least once).
  struct Batch {
    int fd = -1;
    std::string path;
    // The offset after the last byte read.
    std::uint64_t end = 0;
  };
  // The batches that no live pass holds (those of killed passes, oldest name first), then the
  // queue itself, renamed aside; the new events go to a new queue file.
  std::vector<Batch> takeBatches();
  // The batch's text (of a larger file, the newest whole lines within kMaxQueueFileBytes).
  bool readBatch(Batch& batch, std::string& content) const;
  // Appends each text of back (the lines not delivered) and one LF to the queue, with any lines
  // written into the batch after it was read, then removes the batch; when that fails the batch
  // stays for the next pass. Closes the batch.
  bool finishBatch(Batch& batch, const std::vector<std::string>& back);
  // Closes the batch and leaves it set aside for the next pass.
  static void releaseBatch(Batch& batch);
  // Appends each text followed by one LF.
  bool appendTexts(const std::vector<std::string>& texts);

  const std::wstring& path() const { return m_path; }

 private:
  bool appendLocked(const std::string& bytes) const;
  // The open queue file (opened when missing), or -1.
  int queueDescriptorLocked() const;
  void closeLocked() const;

  mutable std::mutex m_mutex;
  std::wstring m_path;
  // The queue file as last opened for appending, kept open between appends; -1 when closed.
  mutable int m_fd = -1;
  // Its mode, owner and group when it was opened.
  mutable unsigned m_fdMode = 0, m_fdOwner = 0, m_fdGroup = 0;
};

}  // namespace zenoth::module
