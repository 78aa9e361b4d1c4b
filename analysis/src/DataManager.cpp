/*
 * Reads a clip's metadata through a reader and holds it as plain pointer-and-size records for the
 * engine. read() gathers everything in locals and publishes it at the end, so a read that fails
 * leaves the earlier metadata in place and sets the error text. A quick read takes just frame 0, a
 * full read goes through the frames until the last one or a cancel. Progress and the cancel flag
 * share one mutex, so another thread can watch and stop a running read.
 */
#include "tamsa_ofx/DataManager.h"

#include <exception>
#include <ostream>
#include <utility>

#include "arvo/metadata/FrameDamage.h"
#include "arvo/metadata/IReader.h"
#include "tamsa_ofx/util/Logger.h"
#include "velm_manager/VelmManager.h"

namespace tamsa_ofx {
namespace {

using arvo::metadata::BinaryNRTItem;
using arvo::metadata::IReader;
using util::LOG_ERROR;
using util::LogLine;

// A frame whose metadata cannot be read, with the reason.
struct FrameError {
  std::uint64_t frame;
  std::string reason;
};

template <typename Bytes>
velm::Data record(Bytes& bytes) {
  // The record borrows the bytes: it holds no copy and goes stale when the container is changed or
  // destroyed.
  return {static_cast<std::uint32_t>(bytes.size()), 0, bytes.data()};
}

// One frame's real-time bytes. A damaged frame (the metadata library's rule: the reader threw, or
// the frame cannot be located) is an error, never an empty record: an empty record means a frame
// recorded without metadata.
std::vector<std::uint8_t> readFrame(IReader& reader, std::uint64_t frame) {
  std::vector<std::uint8_t> bytes;
  std::string damage;
  if (!arvo::metadata::readFrameRT(reader, frame, bytes, damage)) throw FrameError{frame, damage};
  if (bytes.size() > velm_manager::kMaxEngineBlockBytes) throw FrameError{frame, "too large for the engine"};
  return bytes;
}

}  // namespace

KvResult DataManager::fail(std::string message) {
  m_error = std::move(message);
  LogLine(LOG_ERROR) << "DataManager"
                     << " : " << m_error;
  return KV_E_FAIL;
}

bool DataManager::setProgress(float progress) {
  bool canceled = false;
  {
    // The lock is dropped before the listener runs, so a listener may call getProgress() or
    // cancel() without locking the same mutex twice; the flag is read again afterwards to catch
    // such a cancel.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = progress;
    canceled = m_canceled;
  }
  if (m_progressListener) {
    m_progressListener(progress);
    std::lock_guard<std::mutex> lock(m_mutex);
    canceled = m_canceled;
  }
  return canceled;
}

float DataManager::getProgress() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_progress;
}

KvResult DataManager::cancel() {
  setIsCanceled(true);
  return KV_OK;
}

void DataManager::setIsCanceled(bool canceled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_canceled = canceled;
}

KvResult DataManager::read(const std::string& clipPath, bool quick) {
  std::shared_ptr<IReader> reader;
  try {
    reader = arvo::metadata::createReader(clipPath);
  } catch (const std::exception& e) {
    return fail("cannot open the clip " + clipPath + ": " + e.what());
  }
  if (!reader) return fail("no clip reader for " + clipPath);
  return read(reader, quick);
}

KvResult DataManager::read(const std::shared_ptr<IReader>& reader, bool quick) {
  if (!reader) return fail("no clip reader");
  std::string xml;
  std::vector<std::uint8_t> binary;
  std::vector<std::vector<std::uint8_t>> frames;
  std::uint64_t frameCount = 0;
  std::int32_t rotation = 0;
  try {
    xml = reader->getNRT();
    binary = reader->getBinaryNRT(BinaryNRTItem::LPIF);
    if (xml.size() > velm_manager::kMaxEngineBlockBytes || binary.size() > velm_manager::kMaxEngineBlockBytes) {
      return fail("the clip's non-real-time metadata is too large for the engine");
    }
    frameCount = reader->getFrameCount();
    if (quick) {
      setProgress(0.0f);
      // A clip without frames has no frame 0 to check.
      frames.push_back(frameCount == 0 ? reader->getRT(0) : readFrame(*reader, 0));
    } else {
      if (frameCount > UINT32_MAX) return fail("the clip has too many frames for the engine");
      // One lock per frame: the progress of the frame just read, and the stop request.
      bool canceled = setProgress(0.0f);
      frames.reserve(static_cast<std::size_t>(frameCount));
      const auto n = static_cast<float>(frameCount);
      // A cancel ends the loop but not the read: the frames so far are published and the result is
      // KV_OK, so the caller has to ask about the cancel itself. If 40 of 100 frames were read,
      // the record count is 40 while frameCount stays 100.
      for (std::uint64_t i = 0; i < frameCount && !canceled; ++i) {
        frames.push_back(readFrame(*reader, i));
        // With 4 frames these reports are 0, 25, 50 and 75; the 100 comes after the loop.
        canceled = setProgress(static_cast<float>(i) / n * 100.0f);
      }
      setProgress(100.0f);
    }
    rotation = reader->getRotate();
  } catch (const FrameError& e) {
    return fail("frame " + std::to_string(e.frame) + " of " + std::to_string(frameCount) +
                " cannot be read: " + e.reason);
  } catch (const std::exception& e) {
    return fail(std::string("the clip's metadata cannot be read: ") + e.what());
  } catch (...) {
    return fail("the clip's metadata cannot be read");
  }

  // Publish: the records point into the storage kept here.
  m_nrtXml = std::move(xml);
  m_nrtBinary = std::move(binary);
  m_frames = std::move(frames);
  m_frameRecords.clear();
  m_frameRecords.reserve(m_frames.size());
  // Records are made only after the moves, since moving a short string can put its bytes at
  // another address. Records handed out after an earlier read pointed into the storage replaced
  // here.
  for (auto& frame : m_frames) m_frameRecords.push_back(record(frame));
  m_metadata.nrtXml = record(m_nrtXml);
  m_metadata.nrtBinary = record(m_nrtBinary);
  m_metadata.rtMeta = {static_cast<std::uint32_t>(m_frameRecords.size()), 0, m_frameRecords.data()};
  m_metadata.rotation = rotation;
  m_metadata.frameCount = frameCount;
  m_error.clear();
  return KV_OK;
}

velm::Format DataManager::getFormat(const std::string& clipPath) {
  return arvo::metadata::getFormat(clipPath) == arvo::metadata::Format::MXF ? velm::kFormatMxf : velm::kFormatOther;
}

}  // namespace tamsa_ofx
