// Per-frame exposure index and ISO with a cache under a reader-writer lock.
#include "arvo/colour/PavroReader.h"

#include <exception>
#include <mutex>
#include <utility>

#include "kv/KvCommon.h"
#include "arvo/metadata/FrameDamage.h"

namespace arvo::metadata {

PavroReader::PavroReader() { cache_.max_load_factor(1.0f); }

// A clip that cannot be opened goes on as a null reader, so the previous clip's reader is dropped
// too and the result is false.
bool PavroReader::initialize(const std::string& clipPath) {
  std::shared_ptr<IReader> reader;
  try {
    reader = createReader(clipPath);
  } catch (const std::exception&) {
    // The file cannot be opened: no reader.
  }
  return initialize(std::move(reader));
}

// The cache is keyed by frame number alone, so a new clip must start with an empty one. After a
// null reader the old entries stay but are not reached, since the getters test reader_ first.
// lock_ guards cache_, not reader_.
bool PavroReader::initialize(std::shared_ptr<IReader> reader) {
  reader_ = std::move(reader);
  if (reader_) {
    std::unique_lock lock(lock_);
    cache_.clear();
  }
  return static_cast<bool>(reader_);
}

IReader::Pavro PavroReader::getPavro(std::uint64_t frame) {
  if (!reader_) {
    return {};
  }
  {
    std::shared_lock lock(lock_);
    const auto found = cache_.find(frame);
    if (found != cache_.end()) {
      return found->second;
    }
  }
  const IReader::Pavro values = reader_->getPavro(frame);  // outside the lock
  std::unique_lock lock(lock_);
  // Two threads that miss the same frame both read it, and the later one overwrites the entry.
  cache_[frame] = values;
  return values;
}

// Returns false for a damaged frame and caches nothing, so the next call reads it again. Without a
// reader it succeeds with empty values.
bool PavroReader::readPavro(std::uint64_t frame, IReader::Pavro& values, std::string& damage) {
  if (!reader_) {
    values = {};
    return true;
  }
  {
    std::shared_lock lock(lock_);
    const auto found = cache_.find(frame);
    if (found != cache_.end()) {
      values = found->second;
      return true;
    }
  }
  if (!readFramePavro(*reader_, frame, values, damage)) return false;  // outside the lock
  std::unique_lock lock(lock_);
  cache_[frame] = values;
  return true;
}

std::uint64_t PavroReader::getFrameCount() { return reader_ ? reader_->getFrameCount() : 0; }

std::vector<std::uint8_t> PavroReader::getLUT() {
  if (!reader_) {
    return {};
  }
  return reader_->getBinaryNRT(BinaryNRTItem::ELUT);
}

std::shared_ptr<PavroReader> createPavroReaderPtr() { return std::make_shared<PavroReader>(); }

}  // namespace arvo::metadata
