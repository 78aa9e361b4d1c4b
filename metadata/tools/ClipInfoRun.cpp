// clipinfo's work: prints what the clip readers find in an MXF or MP4 clip.
//
//   clipinfo [--json] [--no-frames] [--source file|mapped|memory] [--threads N] CLIP
//   clipinfo --help | --version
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
// The frames are read, parsed and formatted in batches on N threads (1 to 256; default: the
// processors the machine has, at most 8), the main thread among them. Each thread reads with a
// reader of its own over the clip, so the threads share no reads, and its reader lets go of the
// frames it has read. Batches are written in frame order, by the thread that finishes the oldest
// one not yet written, so the output is the same whatever N, and only 2N are in flight, so memory
// does not grow with the clip.
// With --threads 1, or a clip of no more than one batch, no thread is started.
// `--batch FRAMES` (for tests: several batches of a small clip) sets the frames of a batch.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ClipInfoJson.h"
#include "ClipInfoRun.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

namespace {

using nlohmann::json;
using namespace arvo::metadata;

// The stabilisation engine's motion set and its roll item (degrees, big-endian float).
constexpr KLVKey kMotionSetIdentifier{'V', 'O', 'P', 'S', '-', 'M', 'O', 'T', 'I', 'O', 'N', '-', '0', '0', '0', '1'};
constexpr std::uint16_t kMotionRollTag = 0xE001;
constexpr KLVKey kMotionRollItem = acquisitionkeys::darkKey(kMotionRollTag);
static_assert(kMotionRollItem ==
              KLVKey{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1, 0xC3, 0xD1, 0xE0, 0x01, 0x9C, 0xAD, 0x11, 0xE0});

// A roll item's 4 bytes as the float they hold.
float rollOf(const std::uint8_t* bytes) {
  const std::uint32_t bits =
      (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  float value = 0;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The roll item asked of a frame's brief.
Mediafile::UserItemQuery motionRollQuery() {
  Mediafile::UserItemQuery query;
  query.setIdentifier = kMotionSetIdentifier;
  query.tag = kMotionRollTag;
  query.size = 4;
  return query;
}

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
    roll = rollOf(bytes->data());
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
  // Six decimals, rounded to nearest with ties to even. A float times 10^6 is exact in a double
  // (a 24-bit and a 14-bit significand), so rounding that product gives the digits.
  TextLine& fixed(float value) {
    const double scaled = std::fabs(static_cast<double>(value)) * 1e6;
    if (!(scaled < 1e15) || end_ - at_ < 40) {  // large, infinite or not a number
      at_ = std::to_chars(at_, end_, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
      return *this;
    }
    const auto units = static_cast<std::uint64_t>(std::nearbyint(scaled));
    if (std::signbit(value)) *at_++ = '-';
    number(units / 1000000);
    *at_++ = '.';
    std::uint64_t fraction = units % 1000000;
    for (int i = 5; i >= 0; --i, fraction /= 10) at_[i] = static_cast<char>('0' + fraction % 10);
    at_ += 6;
    return *this;
  }
  // Spaces up to the column.
  TextLine& pad(std::size_t column) {
    if (size() >= column) return *this;
    const std::size_t n = std::min<std::size_t>(column - size(), static_cast<std::size_t>(end_ - at_));
    std::memset(at_, ' ', n);
    at_ += n;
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

constexpr const char* kHelp =
    "usage: clipinfo [--json] [--no-frames] [--source file|mapped|memory] [--threads N] CLIP\n"
    "Prints what the clip readers find in an MXF or MP4 clip (CLIP ending in .mxf or .mp4, any case):\n"
    "the frame count, rotation, the XML's length and range, the binary items' ranges, then per frame\n"
    "the range of its real-time metadata with the exposure index, ISO and motion roll parsed from it.\n"
    "  --json                  one JSON document instead of text\n"
    "  --no-frames             leave out the per-frame lines\n"
    "  --source file|mapped|memory\n"
    "                          read the clip with reads (default), through a memory map, or into memory\n"
    "  --threads N             read the frames on N threads (1 to 256; default: the processors, at most 8)\n"
    "  --batch FRAMES          frames per batch of work (1 to 1000000; default 64)\n"
    "  --help, --version\n"
    "Exit status: 0 when everything was read; 1 when a frame's metadata could not be located or read\n"
    "(the rest is still printed); 2 for a clip that cannot be opened or of which nothing can be read,\n"
    "and for a mistake in the arguments (one line on standard error names it).\n";

int usage(std::FILE* err, const std::string& problem) {
  std::fprintf(err, "clipinfo: %s (see clipinfo --help)\n", problem.c_str());
  return 2;
}

constexpr std::size_t kMaxThreads = 256;
constexpr std::size_t kMaxBatchFrames = 1000000;

// A count given on the command line: a whole number of at least 1.
std::optional<std::size_t> positive(const std::string& text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// What a thread read of one frame.
struct FrameRead {
  Index rt;
  bool haveRt = false;
  std::vector<std::uint8_t> bytes;
  std::string error;  // of readRT
};

// Frames [first, first + count), read and then parsed and formatted into `out`: a slot of the ring
// of batches in flight, used again once written. Slots side by side are filled by different
// threads: each has cache lines of its own.
struct alignas(64) Batch {
  enum class State { Free, Claimed, Done };
  State state = State::Free;  // under the pipeline's mutex
  std::uint64_t first = 0;
  std::size_t count = 0;
  std::string out;
  std::uint64_t unlocated = 0;  // frames whose metadata could not be located
  std::uint64_t failed = 0;     // frames whose metadata could not be read
  // A failure that ends the run, met after the frames of `out`.
  std::exception_ptr stop;
};

// Reads frames [batch.first, batch.first + batchFrames) (none past `count`) into `frames`, whose
// room is kept for the next batch; true when a failure ends the run. The reader then lets go of
// the frames read: each is read once, so memory does not grow with the clip.
bool readBatch(Mediafile& reader, std::uint64_t count, std::size_t batchFrames, std::vector<FrameRead>& frames,
               Batch& batch) {
  batch.count = 0;
  batch.out.clear();
  batch.unlocated = 0;
  batch.failed = 0;
  batch.stop = nullptr;
  for (std::uint64_t f = batch.first; f < count && batch.count < batchFrames; ++f) {
    if (frames.size() == batch.count) frames.emplace_back();
    FrameRead& in = frames[batch.count++];
    in.rt = Index{};
    in.haveRt = false;
    in.error.clear();
    try {
      try {
        in.rt = reader.readRT(f, in.bytes);
        in.haveRt = true;
        if (!in.rt.located()) ++batch.unlocated;
      } catch (const std::exception& e) {
        in.error = e.what();
      }
    } catch (...) {
      --batch.count;
      batch.stop = std::current_exception();  // after the frames before it
      return true;
    }
  }
  reader.releaseFramesBefore(batch.first + batch.count);
  return false;
}

// Parses and formats the frames of a batch: touches only the batch, the frames and the reader's
// const parse.
void formatBatch(const Mediafile& reader, bool asJson, std::vector<FrameRead>& frames, Batch& batch) {
  static const Mediafile::UserItemQuery rollQuery = motionRollQuery();
  for (std::size_t i = 0; i < batch.count; ++i) {
    const std::uint64_t f = batch.first + i;
    FrameRead& in = frames[i];
    try {
      // What the frame tells, filled in place (not copied over from values of its own).
      clipinfo::FrameEntry entry;
      std::optional<std::uint32_t>& exposureIndex = entry.exposureIndex;
      std::optional<std::uint32_t>& iso = entry.iso;
      std::optional<float>& roll = entry.roll;
      std::string error = std::move(in.error);
      if (error.empty()) {
        try {
          // The usual packet in brief, without its set objects; any other parsed whole.
          Mediafile::Brief brief;
          if (reader.briefOf(in.bytes, rollQuery, brief)) {
            entry.sets = brief.sets;
            exposureIndex = brief.exposureIndex;
            iso = brief.iso;
            if (brief.userItem) roll = rollOf(brief.userItem->data());
          } else {
            const Mediafile::Acquisitions sets = reader.acquisitionsOf(in.bytes);
            entry.sets = sets.size();
            const auto pavro = Mediafile::pavroOf(sets);  // the sets already parsed
            exposureIndex = pavro.first;
            iso = pavro.second;
            roll = motionRoll(sets);
          }
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (!error.empty()) ++batch.failed;
      if (asJson) {
        entry.index = f;
        if (in.haveRt) entry.rt = in.rt;
        entry.error = error;
        batch.out += f == 0 ? "\n  " : ",\n  ";
        clipinfo::appendFrameJson(batch.out, entry);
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

// The frames in batches over a ring of slots. Each thread reads with a reader of its own over the
// clip: it claims the next batch, reads its frames, then parses and formats them, apart from the
// other threads. The thread that finishes the oldest batch not yet written writes it, and the
// done batches after it, in frame order, and frees their slots; the ring's size bounds what is in
// flight. The main thread is one of the threads.
class Pipeline {
 public:
  using OpenReader = std::function<std::shared_ptr<Mediafile>()>;
  Pipeline(std::FILE* out, bool asJson, std::uint64_t count, std::size_t batchFrames, std::size_t slots)
      : out_(out), asJson_(asJson), count_(count), batchFrames_(batchFrames), ring_(slots) {}
  // Threads that claim and work on batches until none is left, each with a reader `open` gives.
  void start(std::size_t workers, const OpenReader& open) {
    threads_.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this, open] {
          std::shared_ptr<Mediafile> reader;
          try {
            reader = open();
          } catch (const std::exception&) {
            // No reader to be had: the other threads do the work.
          }
          std::vector<FrameRead> frames;
          while (reader && work(*reader, frames)) {}
        });
      }
    } catch (const std::system_error&) {
      // No more threads to be had: those started do the work, with the main thread.
    }
  }
  // Batches claimed and not finished are finished first.
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    claimable_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Works with `reader` on batches until none is left, then waits until every batch begun is
  // written, or the batch that ended the run is; then gives the frames whose metadata could not
  // be located, or read. Rethrows what ended the run, once the frames before it are written.
  void run(Mediafile& reader, std::uint64_t& unlocated, std::uint64_t& failed) {
    std::vector<FrameRead> frames;
    while (work(reader, frames)) {}
    std::unique_lock<std::mutex> lock(mutex_);
    written_cv_.wait(lock, [this] { return stop_ != nullptr || (written_ == claimed_ && noMoreFrames()); });
    if (stop_) std::rethrow_exception(stop_);
    unlocated = unlocated_;
    failed = failed_;
  }

 private:
  bool noMoreFrames() const { return stopped_ || nextFrame_ >= count_; }

  // Claims the next batch (waiting for a free slot) and reads, parses and formats it with
  // `reader`, then writes what is due; false when none is left.
  bool work(Mediafile& reader, std::vector<FrameRead>& frames) {
    Batch* batch = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (closing_ || noMoreFrames()) return false;
        if (ring_[claimed_ % ring_.size()].state == Batch::State::Free) break;
        claimable_.wait(lock);
      }
      batch = &ring_[claimed_++ % ring_.size()];
      batch->state = Batch::State::Claimed;
      batch->first = nextFrame_;
      nextFrame_ = std::min<std::uint64_t>(count_, nextFrame_ + batchFrames_);
    }
    if (readBatch(reader, count_, batchFrames_, frames, *batch)) {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;  // no batch after this one is begun
    }
    formatBatch(reader, asJson_, frames, *batch);  // the frames read before any stop
    std::unique_lock<std::mutex> lock(mutex_);
    batch->state = Batch::State::Done;
    if (!writing_) writeDone(lock);
    return true;
  }

  // Writes the done batches from the oldest unwritten on, in order, freeing their slots; one
  // thread at a time, the lock let go while writing. Stops after a batch that ended the run.
  void writeDone(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    bool freed = false;
    while (stop_ == nullptr && written_ < claimed_) {
      Batch& batch = ring_[written_ % ring_.size()];
      if (batch.state != Batch::State::Done) break;
      lock.unlock();
      std::fwrite(batch.out.data(), 1, batch.out.size(), out_);
      lock.lock();
      unlocated_ += batch.unlocated;
      failed_ += batch.failed;
      if (batch.stop) {
        stop_ = batch.stop;
        stopped_ = true;
        break;
      }
      batch.state = Batch::State::Free;
      ++written_;
      freed = true;
    }
    writing_ = false;
    if (freed || stop_ != nullptr) claimable_.notify_all();  // a slot to claim, or none ever again
    if (stop_ != nullptr || (written_ == claimed_ && noMoreFrames())) written_cv_.notify_all();
  }

  std::FILE* const out_;
  const bool asJson_;
  const std::uint64_t count_;
  const std::size_t batchFrames_;
  std::vector<Batch> ring_;
  std::mutex mutex_;
  std::condition_variable claimable_;   // a slot was freed
  std::condition_variable written_cv_;  // the last batch was written, or the run ended
  std::uint64_t claimed_ = 0;           // batches claimed so far; the next takes slot claimed_ % size
  std::uint64_t written_ = 0;           // batches written so far
  std::uint64_t nextFrame_ = 0;         // the first frame of the next batch
  std::uint64_t unlocated_ = 0;
  std::uint64_t failed_ = 0;
  bool writing_ = false;     // a thread is writing batches
  bool stopped_ = false;     // a read failed in a way that ends the run
  std::exception_ptr stop_;  // what ended the run, once the frames before it are written
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

int run(int argc, char** argv, std::FILE* output, std::FILE* err) {
  bool asJson = false;
  bool frames = true;
  std::string sourceKind = "file";
  std::string path;
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::size_t batchFrames = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, output);
      return 0;
    }
    if (arg == "--version") {
      std::fprintf(output, "clipinfo %s\n", VOP_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      asJson = true;
    } else if (arg == "--no-frames") {
      frames = false;
    } else if ((arg == "--source" || arg == "--threads" || arg == "--batch") && i + 1 >= argc) {
      return usage(err, arg + " needs a value");
    } else if (arg == "--source") {
      sourceKind = argv[++i];
      if (sourceKind != "file" && sourceKind != "mapped" && sourceKind != "memory")
        return usage(err, "--source takes file, mapped or memory, not \"" + sourceKind + "\"");
    } else if (arg == "--threads" || arg == "--batch") {
      const std::size_t most = arg == "--threads" ? kMaxThreads : kMaxBatchFrames;
      const auto value = positive(argv[++i]);
      if (!value || *value > most) {
        return usage(err,
                     arg + " takes a whole number from 1 to " + std::to_string(most) + ", not \"" + argv[i] + "\"");
      }
      (arg == "--threads" ? threads : batchFrames) = *value;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(err, "unknown option \"" + arg + "\"");
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage(err, "one CLIP only (also given: \"" + arg + "\")");
    }
  }
  if (path.empty()) return usage(err, "no CLIP given");

  const auto format = getFormat(path);
  if (!format) {
    std::fprintf(err, "clipinfo: not an MXF or MP4 clip by its name: %s\n", path.c_str());
    return 2;
  }
  std::error_code ec;
  std::shared_ptr<ByteSource> source;
  if (sourceKind == "file") {
    source = FileByteSource::open(path, ec);
  } else if (sourceKind == "mapped") {
    source = MappedFileByteSource::open(path, ec);
  } else {
    source = MemoryByteSource::load(path, ec);
  }
  if (!source) {
    std::fprintf(err, "clipinfo: cannot open %s: %s\n", path.c_str(), openErrorText(ec).c_str());
    return 2;
  }
  const auto reader = std::dynamic_pointer_cast<Mediafile>(createReader(source, source->size(), *format));

  // Nothing of it can be read: what was found (nothing) is still shown, with the message.
  int status = 0;
  if (!reader->readable()) {
    std::fprintf(err, "clipinfo: %s: not a readable %s clip (its structure cannot be read)\n", path.c_str(),
                 *format == Format::MXF ? "MXF" : "MP4");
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
    std::fprintf(output, "clip        %s (%s, %llu bytes)\n", path.c_str(), out["format"].get<std::string>().c_str(),
                 static_cast<unsigned long long>(reader->fileSize()));
    std::fprintf(output, "frames      %llu\n", static_cast<unsigned long long>(count));
    if (out.contains("rotation_error")) {
      std::fprintf(output, "rotation    error: %s\n", out["rotation_error"].get<std::string>().c_str());
    } else {
      std::fprintf(output, "rotation    %d%s\n", rotation, rotation < 0 ? " (not stated)" : "");
    }
    std::fprintf(output, "xml         %zu bytes (%s)\n", xmlText.size(), rangeText(xml).c_str());
    std::fprintf(output, "lpif        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::LPIF)).c_str());
    std::fprintf(output, "elut        %s\n", rangeText(reader->getBinaryNRTIndex(BinaryNRTItem::ELUT)).c_str());
    if (frames && count)
      std::fprintf(output, "frame       real-time metadata                     EI      ISO     roll\n");
  } else {
    // The frames follow as they are made: the whole document is never held.
    std::string head = out.dump(1, ' ', false, json::error_handler_t::replace);
    head.resize(head.size() - 2);  // "\n}"
    std::fputs(head.c_str(), output);
    if (frames) std::fputs(",\n \"frames\": [", output);
  }

  // The frames: read, parsed and formatted in batches (on every thread when there are several
  // batches), written in frame order.
  std::uint64_t unlocated = 0;
  std::uint64_t failed = 0;
  if (frames && count) {
    const std::uint64_t batches = count / batchFrames + (count % batchFrames != 0);
    // The main thread is one of the threads.
    const std::size_t workerCount =
        threads > 1 && batches > 1 ? static_cast<std::size_t>(std::min<std::uint64_t>(threads, batches)) - 1 : 0;
    Pipeline pipeline(output, asJson, count, batchFrames, 2 * (workerCount + 1));
    const Format clipFormat = *format;
    pipeline.start(workerCount, [source, clipFormat, count] {
      auto own = std::dynamic_pointer_cast<Mediafile>(createReader(source, source->size(), clipFormat));
      // A reader whose header parse did not find what the main one found (a read that failed) is
      // not used: the frames are read by the other threads.
      return own && own->getFrameCount() == count ? own : nullptr;
    });
    pipeline.run(*reader, unlocated, failed);
  }
  if (unlocated || failed) status = std::max(status, 1);
  if (unlocated) {
    std::fprintf(err, "clipinfo: %llu of %llu frames: real-time metadata not located\n",
                 static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(count));
  }
  if (failed) {
    std::fprintf(err, "clipinfo: %llu of %llu frames: real-time metadata unreadable\n",
                 static_cast<unsigned long long>(failed), static_cast<unsigned long long>(count));
  }
  if (asJson) {
    if (frames) std::fputs(count ? "\n ]" : "]", output);
    std::fprintf(output, ",\n \"frames_not_located\": %llu,\n \"frames_unreadable\": %llu\n}\n",
                 static_cast<unsigned long long>(unlocated), static_cast<unsigned long long>(failed));
  }
  return status;
}

}  // namespace

namespace clipinfo {

int main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  try {
    return run(argc, argv, out, err);
  } catch (const std::exception& e) {
    std::fprintf(err, "clipinfo: error: %s\n", e.what());
  } catch (...) {
    std::fputs("clipinfo: error: unknown failure\n", err);
  }
  return 2;
}

}  // namespace clipinfo
