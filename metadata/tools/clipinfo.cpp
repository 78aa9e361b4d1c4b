// clipinfo: prints what the clip readers find in an MXF or MP4 clip.
//
//   clipinfo [--json] [--no-frames] [--source file|mapped|memory] [--threads N] CLIP
//
// The frame count, rotation, the XML's length and range, the binary items' ranges, then per frame
// the range of its real-time metadata with the exposure index, ISO and motion roll parsed from it.
// A frame whose metadata cannot be located (its range runs past the end of the clip) or read
// (an error in its data) is reported and makes the exit status 1. A clip that cannot be opened
// (a folder, a FIFO, a file too large for --source memory), a clip of which nothing can be read
// (an empty or foreign file, a destroyed header), or any other error that ends the run, gives
// status 2 with a message. Text in the JSON that is
// not valid UTF-8 (a clip's file name, say) is written with U+FFFD in place of the bad bytes.
//
// The frames are read in file order on the main thread and parsed in batches on N threads (1 to
// 256; default: the processors the machine has, at most 8), the main thread among them: it parses
// batches while it waits for the next to write. Batches are written in frame order, so the output
// is the same whatever N, and only 2N are in flight, so memory does not grow with the clip.
// With --threads 1, or a clip of no more than one batch, no thread is started.
// `--batch FRAMES` (for tests: several batches of a small clip) sets the frames of a batch.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

namespace {

using nlohmann::json;
using namespace arvo::metadata;

// The stabilisation engine's motion set and its roll item (degrees, big-endian float).
constexpr KLVKey kMotionSetIdentifier{'V', 'O', 'P', 'S', '-', 'M', 'O', 'T', 'I', 'O', 'N', '-', '0', '0', '0', '1'};
constexpr KLVKey kMotionRollItem{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1,
                                 0xC3, 0xD1, 0xE0, 0x01, 0x9C, 0xAD, 0x11, 0xE0};

std::optional<float> motionRoll(const Mediafile::Acquisitions& sets) {
  std::optional<float> roll;
  for (const auto& set : sets) {
    const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(set.get());
    if (!user || user->getUdamSetIdentifier() != kMotionSetIdentifier) continue;
    const auto& props = user->darkProperties();
    const auto it = props.find(kMotionRollItem);
    if (it == props.end()) continue;
    const auto* bytes = std::get_if<MetadataRoot::Bytes>(&it->second);
    if (!bytes || bytes->size() != 4) continue;
    const std::uint32_t bits = (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
                               (std::uint32_t{(*bytes)[2]} << 8) | (*bytes)[3];
    float value = 0;
    std::memcpy(&value, &bits, 4);
    roll = value;
  }
  return roll;
}

// One line of text made without printf (a line a frame adds up); as printf's "%-Nllu", "%-Ns" and
// "%f" would write it.
class TextLine {
 public:
  std::size_t size() const { return static_cast<std::size_t>(at_ - buf_); }
  TextLine& text(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(end_ - at_));
    std::memcpy(at_, s.data(), n);
    at_ += n;
    return *this;
  }
  template <class Integer>
  TextLine& number(Integer value) {
    at_ = std::to_chars(at_, end_, value).ptr;
    return *this;
  }
  TextLine& fixed(float value) {
    at_ = std::to_chars(at_, end_, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
    return *this;
  }
  // Spaces up to the column.
  TextLine& pad(std::size_t column) {
    while (size() < column && at_ != end_) *at_++ = ' ';
    return *this;
  }
  void appendTo(std::string& out) const { out.append(buf_, size()); }

 private:
  char buf_[512];
  char* at_ = buf_;
  char* end_ = buf_ + sizeof buf_;
};

json rangeJson(const Index& index) { return json{{"offset", index.offset}, {"size", index.size}}; }

std::string rangeText(const Index& index) {
  if (index.offset < 0) return "not located";
  return "offset " + std::to_string(index.offset) + ", " + std::to_string(index.size) + " bytes";
}

template <class T>
json optionalJson(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

int usage() {
  std::cerr << "usage: clipinfo [--json] [--no-frames] [--source file|mapped|memory] [--threads N] CLIP\n";
  return 2;
}

constexpr std::size_t kMaxThreads = 256;

// A count given on the command line: a whole number of at least 1.
std::optional<std::size_t> positive(const std::string& text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// What the main thread read of one frame.
struct FrameRead {
  Index rt;
  bool haveRt = false;
  std::vector<std::uint8_t> bytes;
  std::string error;  // of getRTIndex or getRT
};

// Frames [first, first + count) read in order into `frames`, then parsed and formatted into `out`.
// A batch is used again: its frames keep their room for the next frames' bytes.
struct Batch {
  std::uint64_t first = 0;
  std::vector<FrameRead> frames;
  std::size_t count = 0;
  std::string out;
  std::uint64_t failed = 0;  // frames whose metadata could not be read
  // A failure that ends the run, met after the frames of `out`.
  std::exception_ptr stop;
  bool done = false;  // under the workers' mutex
};

// Parses and formats the frames of a batch: touches only the batch and the reader's const parse.
void formatBatch(const Mediafile& reader, bool asJson, Batch& batch) {
  for (std::size_t i = 0; i < batch.count; ++i) {
    const std::uint64_t f = batch.first + i;
    FrameRead& in = batch.frames[i];
    try {
      Mediafile::Acquisitions sets;
      std::optional<std::uint32_t> exposureIndex;
      std::optional<std::uint32_t> iso;
      std::optional<float> roll;
      std::string error = std::move(in.error);
      if (error.empty()) {
        try {
          sets = reader.acquisitionsOf(in.bytes);
          const auto pavro = Mediafile::pavroOf(sets);  // the sets already parsed
          exposureIndex = pavro.first;
          iso = pavro.second;
          roll = motionRoll(sets);
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (!error.empty()) ++batch.failed;
      if (asJson) {
        json item{{"index", f}};
        if (in.haveRt) item["rt"] = rangeJson(in.rt);
        if (error.empty()) {
          item["sets"] = sets.size();
          item["exposure_index"] = optionalJson(exposureIndex);
          item["iso"] = optionalJson(iso);
          item["roll"] = optionalJson(roll);
        } else {
          item["error"] = error;
        }
        batch.out += f == 0 ? "\n  " : ",\n  ";
        batch.out += item.dump(-1, ' ', false, json::error_handler_t::replace);
        continue;
      }
      // Text: one line a frame.
      if (!error.empty()) {
        const std::size_t at = batch.out.size();
        batch.out += std::to_string(f);
        if (batch.out.size() - at < 11) batch.out.append(11 - (batch.out.size() - at), ' ');
        batch.out.append(" error: ").append(error.c_str()).append("\n");
        continue;
      }
      const Index& rt = in.rt;
      TextLine line;
      line.number(f).pad(11).text(" ");
      const std::size_t rangeAt = line.size();
      if (rt.offset < 0) {
        line.text("not located");
      } else {
        line.text("offset ").number(rt.offset).text(", ").number(rt.size).text(" bytes");
      }
      line.pad(rangeAt + 38).text(" ");
      const std::size_t eiAt = line.size();
      exposureIndex ? line.number(*exposureIndex) : line.text("-");
      line.pad(eiAt + 7).text(" ");
      const std::size_t isoAt = line.size();
      iso ? line.number(*iso) : line.text("-");
      line.pad(isoAt + 7).text(" ");
      roll ? line.fixed(*roll) : line.text("-");
      line.text("\n").appendTo(batch.out);
    } catch (...) {
      batch.stop = std::current_exception();  // the frames before it are written, then the run ends
      return;
    }
  }
}

// Threads that run `work` on the batches handed to them, in any order; the thread that hands them
// over joins in while it waits for one.
class Workers {
 public:
  Workers(std::size_t count, std::function<void(Batch&)> work) : work_(std::move(work)) {
    threads_.reserve(count);
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      // No more threads to be had: those started do the work, with the thread that hands it over.
    }
  }
  // Batches handed over and not begun are left; those begun are finished first.
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void submit(Batch& batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.done = false;
      queue_.push_back(&batch);
    }
    wake_.notify_one();
  }
  // Until `batch` is done; meanwhile the caller works on batches no thread has begun, oldest first.
  void helpUntilDone(const Batch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!batch.done) {
      if (queue_.empty()) {
        finished_.wait(lock);
        continue;
      }
      Batch* next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      work_(*next);
      lock.lock();
      next->done = true;
    }
  }

 private:
  void loop() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        batch = queue_.front();
        queue_.pop_front();
      }
      work_(*batch);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->done = true;
      }
      finished_.notify_one();  // the thread that hands the batches over is the one waiter
    }
  }

  std::function<void(Batch&)> work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Batch*> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

int run(int argc, char** argv) {
  bool asJson = false;
  bool frames = true;
  std::string sourceKind = "file";
  std::string path;
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::size_t batchFrames = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      asJson = true;
    } else if (arg == "--no-frames") {
      frames = false;
    } else if (arg == "--source" && i + 1 < argc) {
      sourceKind = argv[++i];
    } else if ((arg == "--threads" || arg == "--batch") && i + 1 < argc) {
      const auto value = positive(argv[++i]);
      if (!value || (arg == "--threads" && *value > kMaxThreads)) return usage();
      (arg == "--threads" ? threads : batchFrames) = *value;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  const auto format = getFormat(path);
  if (!format) {
    std::cerr << "clipinfo: not an MXF or MP4 clip by its name: " << path << "\n";
    return 2;
  }
  std::error_code ec;
  std::shared_ptr<ByteSource> source;
  if (sourceKind == "file") {
    source = FileByteSource::open(path, ec);
  } else if (sourceKind == "mapped") {
    source = MappedFileByteSource::open(path, ec);
  } else if (sourceKind == "memory") {
    source = MemoryByteSource::load(path, ec);
  } else {
    return usage();
  }
  if (!source) {
    std::cerr << "clipinfo: cannot open " << path << ": " << openErrorText(ec) << "\n";
    return 2;
  }
  const auto reader = std::dynamic_pointer_cast<Mediafile>(createReader(source, source->size(), *format));

  // Nothing of it can be read: what was found (nothing) is still shown, with the message.
  int status = 0;
  if (!reader->readable()) {
    std::cerr << "clipinfo: " << path << ": not a readable " << (*format == Format::MXF ? "MXF" : "MP4")
              << " clip (its structure cannot be read)\n";
    status = 2;
  }
  json out;
  out["clip"] = path;
  out["format"] = *format == Format::MXF ? "mxf" : "mp4";
  out["file_size"] = reader->fileSize();
  const std::uint64_t count = reader->getFrameCount();
  out["frame_count"] = count;
  std::int32_t rotation = -1;
  try {
    rotation = reader->getRotate();
    out["rotation"] = rotation;
  } catch (const std::exception& e) {
    out["rotation"] = nullptr;
    out["rotation_error"] = e.what();
    status = std::max(status, 1);
  }
  const Index xml = reader->getNRTIndex();
  const std::string xmlText = reader->getNRT();
  out["xml_length"] = xmlText.size();
  out["xml"] = rangeJson(xml);
  out["lpif"] = rangeJson(reader->getBinaryNRTIndex(BinaryNRTItem::LPIF));
  out["elut"] = rangeJson(reader->getBinaryNRTIndex(BinaryNRTItem::ELUT));

  if (!asJson) {
    std::printf("clip        %s (%s, %llu bytes)\n", path.c_str(), out["format"].get<std::string>().c_str(),
                static_cast<unsigned long long>(reader->fileSize()));
    std::printf("frames      %llu\n", static_cast<unsigned long long>(count));
    if (out.contains("rotation_error")) {
      std::printf("rotation    error: %s\n", out["rotation_error"].get<std::string>().c_str());
    } else {
      std::printf("rotation    %d%s\n", rotation, rotation < 0 ? " (not stated)" : "");
    }
    std::printf("xml         %zu bytes (%s)\n", xmlText.size(), rangeText(xml).c_str());
    std::printf("lpif        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::LPIF)).c_str());
    std::printf("elut        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::ELUT)).c_str());
    if (frames && count) std::printf("frame       real-time metadata                     EI      ISO     roll\n");
  } else {
    // The frames follow as they are made: the whole document is never held.
    std::string head = out.dump(1, ' ', false, json::error_handler_t::replace);
    head.resize(head.size() - 2);  // "\n}"
    std::fputs(head.c_str(), stdout);
    if (frames) std::fputs(",\n \"frames\": [", stdout);
  }

  // The frames: read here in file order, parsed and formatted in batches (here and on the workers
  // when there are several batches), written in frame order.
  std::uint64_t unlocated = 0;
  std::uint64_t failed = 0;
  const std::uint64_t batches = frames ? count / batchFrames + (count % batchFrames != 0) : 0;
  // The main thread is one of the threads: it parses batches while it waits for the first.
  const std::size_t workerCount =
      threads > 1 && batches > 1 ? static_cast<std::size_t>(std::min<std::uint64_t>(threads, batches)) - 1 : 0;
  std::deque<std::unique_ptr<Batch>> inFlight;  // handed to the workers, in frame order
  std::vector<std::unique_ptr<Batch>> spare;
  std::optional<Workers> workers;  // joined before the batches go
  if (workerCount) workers.emplace(workerCount, [&reader, asJson](Batch& b) { formatBatch(*reader, asJson, b); });
  auto write = [&](Batch& b) {
    std::fwrite(b.out.data(), 1, b.out.size(), stdout);
    failed += b.failed;
    if (b.stop) std::rethrow_exception(b.stop);
  };
  auto writeFirst = [&] {
    std::unique_ptr<Batch> b = std::move(inFlight.front());
    inFlight.pop_front();
    workers->helpUntilDone(*b);
    write(*b);
    spare.push_back(std::move(b));
  };
  bool stopped = false;
  for (std::uint64_t f = 0; frames && f < count && !stopped;) {
    std::unique_ptr<Batch> batch;
    if (spare.empty()) {
      batch = std::make_unique<Batch>();
    } else {
      batch = std::move(spare.back());
      spare.pop_back();
    }
    batch->first = f;
    batch->count = 0;
    batch->out.clear();
    batch->failed = 0;
    batch->stop = nullptr;
    for (; f < count && batch->count < batchFrames; ++f) {
      if (batch->frames.size() == batch->count) batch->frames.emplace_back();
      FrameRead& in = batch->frames[batch->count++];
      in.rt = Index{};
      in.haveRt = false;
      in.error.clear();
      try {
        try {
          // Into the bytes' room of an earlier batch: reading allocates nothing once it runs.
          in.rt = reader->readRT(f, in.bytes);
          in.haveRt = true;
          if (!in.rt.located()) ++unlocated;
        } catch (const std::exception& e) {
          in.error = e.what();
        }
      } catch (...) {
        --batch->count;
        batch->stop = std::current_exception();  // after the frames before it
        stopped = true;
        break;
      }
    }
    // The frames are read once, in order: what the reader keeps of those read goes, so that memory
    // does not grow with the clip.
    reader->releaseFramesBefore(f);
    if (!workers) {
      formatBatch(*reader, asJson, *batch);
      write(*batch);
      spare.push_back(std::move(batch));
      continue;
    }
    workers->submit(*batch);
    inFlight.push_back(std::move(batch));
    while (inFlight.size() >= 2 * (workerCount + 1)) writeFirst();
  }
  while (!inFlight.empty()) writeFirst();
  if (unlocated || failed) status = std::max(status, 1);
  if (unlocated) {
    std::fprintf(stderr, "clipinfo: %llu of %llu frames: real-time metadata not located\n",
                 static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(count));
  }
  if (failed) {
    std::fprintf(stderr, "clipinfo: %llu of %llu frames: real-time metadata unreadable\n",
                 static_cast<unsigned long long>(failed), static_cast<unsigned long long>(count));
  }
  if (asJson) {
    if (frames) std::fputs(count ? "\n ]" : "]", stdout);
    std::printf(",\n \"frames_not_located\": %llu,\n \"frames_unreadable\": %llu\n}\n",
                static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(failed));
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "clipinfo: error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "clipinfo: error: unknown failure\n";
  }
  return 2;
}
