// Collects a clip's metadata for the stabilisation engine through the clip readers: the
// non-real-time XML, the lens profile item and every frame's real-time record, kept here and
// exposed as the engine's records. The read reports its progress (0 to 100) and stops early on
// request; both may be asked from another thread while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kv/KvResult.h"
#include "velm/VelmTypes.h"

namespace arvo::metadata {
class IReader;
}

namespace tamsa_ofx {

class DataManager {
 public:
  // The engine's records over the collected bytes: valid until the next read or the manager goes.
  struct Metadata {
    velm::Data nrtXml{0, 0, nullptr};
    velm::Data nrtBinary{0, 0, nullptr};
    velm::RtMeta rtMeta{0, 0, nullptr};
    std::int32_t rotation = 0;     // the reader's rotation (-1 when the clip does not say)
    std::uint64_t frameCount = 0;  // the clip's frame count, also when fewer frames were read
  };

  DataManager() = default;
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  // Reads the clip at the UTF-8 path: a full read takes every frame, a quick read frame 0 only.
  // 0 when the clip was read (also after a stop on request: the frames read so far are kept);
  // 0x80000008 when no reader can be made for the clip, or a frame, the XML or the item cannot be
  // read. A failed read keeps what the previous read collected; getError() says why it failed.
  KvResult read(const std::string& clipPath, bool quick);
  // The same over a reader the caller made.
  KvResult read(const std::shared_ptr<arvo::metadata::IReader>& reader, bool quick);

  float getProgress() const;
  // Asks a running or the next read to stop before its next frame. Always 0.
  KvResult cancel();
  // Sets or clears the stop request; a read never clears it itself.
  void setIsCanceled(bool canceled);
  Metadata getMetadata() const { return m_metadata; }
  // Why the last read failed; empty after a successful one.
  const std::string& getError() const { return m_error; }

  // Called on the reading thread with every progress value a read sets (after it is set).
  void setProgressListener(std::function<void(float)> listener) { m_progressListener = std::move(listener); }

  // 0 (MXF) when the path's extension is ".MXF" in any letter case, else 1.
  static velm::Format getFormat(const std::string& clipPath);

 private:
  KvResult fail(std::string message);
  // Sets the progress and tells the listener; answers the stop request.
  bool setProgress(float progress);

  mutable std::mutex m_mutex;  // guards m_progress and m_canceled
  Metadata m_metadata;
  std::string m_nrtXml;
  std::vector<std::uint8_t> m_nrtBinary;
  // Each frame's bytes as the reader handed them over (moved, never copied).
  std::vector<std::vector<std::uint8_t>> m_frames;
  std::vector<velm::Data> m_frameRecords;
  float m_progress = 0.0f;
  bool m_canceled = false;
  std::string m_error;
  std::function<void(float)> m_progressListener;
};

}  // namespace tamsa_ofx
