// Byte sources (memory, file, mapped file) and the seekable stream buffer over them.
#include "arvo/metadata/ByteSource.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "arvo/metadata/Limits.h"

namespace arvo::metadata {

// Gives random-access reads over bytes in memory, in an open file or in a mapping, and a seekable
// std::istream on top of them. A read at or past the end returns 0 and one that crosses the end
// comes out short, so callers compare the count with what they asked for. Files pass through one
// opening function that admits regular files only and takes the size at that moment. Mapped reads
// use a copy that a process-wide SIGBUS handler can cut short. The stream buffer either exposes
// the source's own bytes as its get area or refills a private buffer through readAt.
ByteSource::~ByteSource() = default;

// ---- memory ----

MemoryByteSource::MemoryByteSource(std::vector<std::uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

// The bytes are borrowed, not copied, so they must outlive this source. A null pointer makes an
// empty source whatever size says, which keeps readAt away from it.
MemoryByteSource::MemoryByteSource(const std::uint8_t* bytes, std::size_t size)
    : data_(bytes), size_(bytes ? size : 0) {}

std::size_t MemoryByteSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
  if (offset >= size_) return 0;
  // The check above keeps size_ - offset from wrapping: with size_ 100 and offset 95, a request
  // for 10 bytes copies 5.
  const std::size_t count = std::min<std::uint64_t>(n, size_ - offset);
  std::memcpy(dst, data_ + offset, count);
  return count;
}

// ---- files ----

namespace {

// Returns a descriptor that the caller must close, or -1 with ec set; size is written only on
// success.
int openRegularFile(const std::string& path, std::uint64_t& size, std::error_code& ec) {
  // Without blocking: a FIFO under the name must not stall the caller until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // errno is stored before anything else runs; the fstat failure below likewise stores it before
    // close(), which may overwrite it.
    ec.assign(errno, std::generic_category());
    return -1;
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the type and size belong to the file that was
  // opened even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    ec.assign(errno, std::generic_category());
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  ec.clear();
  return fd;
}

}  // namespace

// Gives words to the codes that openRegularFile and load set themselves; the rest keep the
// system's message.
std::string openErrorText(const std::error_code& ec) {
  if (ec == std::errc::is_a_directory) return "is a folder";
  if (ec == std::errc::invalid_argument) return "not a regular file";
  if (ec == std::errc::file_too_large) return "too large to read into memory";
  return ec.message();
}

std::shared_ptr<MemoryByteSource> MemoryByteSource::load(const std::string& path, std::error_code& ec) {
  const auto file = FileByteSource::open(path, ec);
  if (!file) return nullptr;
  // Checked before the vector is allocated, so that an oversized file costs no memory.
  if (file->size() > limits::kMaxMemoryClipBytes) {
    ec = std::make_error_code(std::errc::file_too_large);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  // readAt reports no reason for a short read, so a file that shrank and a failed read both become
  // io_error. An empty file passes, as 0 equals 0.
  if (file->readAt(0, bytes.data(), bytes.size()) != bytes.size()) {
    ec = std::make_error_code(std::errc::io_error);
    return nullptr;
  }
  return std::make_shared<MemoryByteSource>(std::move(bytes));
}

std::shared_ptr<FileByteSource> FileByteSource::open(const std::string& path, std::error_code& ec) {
  std::uint64_t size = 0;
  const int fd = openRegularFile(path, size, ec);
  if (fd < 0) return nullptr;
  return std::shared_ptr<FileByteSource>(new FileByteSource(fd, size));
}

FileByteSource::~FileByteSource() { ::close(fd_); }

std::size_t FileByteSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
  if (offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  auto* out = static_cast<char*>(dst);
  std::size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads of one
    // source do not disturb each other. It may return fewer bytes than asked, hence the loop.
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // error or the file shrank: a short read
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

// A read from a mapping faults with SIGBUS where the file was cut after it was mapped. Such a
// fault inside a guarded copy ends that copy (the read comes out short, as a file read of a cut
// file does); any other SIGBUS goes to the handler that was there before.
struct MappedCopyGuard {
  // Where the handler jumps back to; valid only while the guardedCopy call that filled it is still
  // running.
  sigjmp_buf resume;
  // begin and end bound the source bytes of the copy, end excluded; a fault address outside them
  // is not this copy's.
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  const std::uint8_t* fault = nullptr;
};

// Set before each guarded copy, so the thread's storage exists before a fault can read it;
// volatile, with signal fences around the copy, so that the compiler keeps the stores that only
// the handler reads.
thread_local MappedCopyGuard* volatile t_activeGuard = nullptr;
// Filled by sigaction when the handler is installed, and read by the handler to pass on faults
// that no guard claims.
struct sigaction g_previousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
  MappedCopyGuard* guard = t_activeGuard;
  const auto* at = static_cast<const std::uint8_t*>(info != nullptr ? info->si_addr : nullptr);
  // The guard is per thread and SIGBUS from a bad access is delivered to the faulting thread, so
  // one thread's fault cannot end another's copy.
  if (guard != nullptr && at >= guard->begin && at < guard->end) {
    guard->fault = at;
    siglongjmp(guard->resume, 1);
  }
  // SA_SIGINFO tells which of the two handler forms was stored; calling the other would pass the
  // wrong arguments.
  if ((g_previousBusAction.sa_flags & SA_SIGINFO) != 0 && g_previousBusAction.sa_sigaction != nullptr) {
    g_previousBusAction.sa_sigaction(signal, info, context);
  } else if (g_previousBusAction.sa_handler != SIG_IGN && g_previousBusAction.sa_handler != SIG_DFL &&
             g_previousBusAction.sa_handler != nullptr) {
    g_previousBusAction.sa_handler(signal);
  } else {
    // The default action: the faulting access runs again and ends the process with SIGBUS.
    ::signal(SIGBUS, SIG_DFL);
  }
}

// Runs once per process: a second installation would record onBusError as its own predecessor, and
// an unclaimed fault would then call itself without end.
void installBusHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    // SA_SIGINFO supplies the fault address that the range check needs; SA_NODEFER leaves SIGBUS
    // unblocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previousBusAction);
  });
}

// Copies count bytes from a mapping; the bytes copied before the first page that faulted.
std::size_t guardedCopy(void* dst, const std::uint8_t* src, std::size_t count) {
  MappedCopyGuard guard;
  guard.begin = src;
  guard.end = src + count;
  // volatile: kept across the jump back.
  volatile std::size_t limit = count;
  // Returns 0 at first and 1 after each fault, so the code below serves both the first attempt and
  // the shorter retries. The argument 1 saves the signal mask, which the jump then restores.
  if (sigsetjmp(guard.resume, 1) != 0) {
    // Only the bytes before the faulting page are in the file; copy those again.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the fault address down to its page, which works because the page size is a power of
    // two.
    const auto faultPage = reinterpret_cast<std::uintptr_t>(guard.fault) & ~(page - 1);
    const auto start = reinterpret_cast<std::uintptr_t>(guard.begin);
    // With 4096-byte pages, a source at 0x1100 and a fault at 0x3000, the retry copies 0x1F00
    // (7936) bytes. The limit - 1 makes each retry shorter than the last, so repeated faults
    // cannot loop for ever; a fault in the first page gives 0.
    limit = faultPage > start ? std::min<std::size_t>(faultPage - start, limit - 1) : 0;
  }
  const std::size_t now = limit;
  if (now == 0) {
    t_activeGuard = nullptr;
    return 0;
  }
  // Published only after sigsetjmp has filled resume, and cleared before returning, since the
  // guard lies in this stack frame.
  t_activeGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, guard.begin, now);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_activeGuard = nullptr;
  return now;
}

}  // namespace

std::shared_ptr<MappedFileByteSource> MappedFileByteSource::open(const std::string& path, std::error_code& ec) {
  std::uint64_t size = 0;
  const int fd = openRegularFile(path, size, ec);
  if (fd < 0) return nullptr;
  const std::uint8_t* data = nullptr;
  // mmap refuses a length of 0, so an empty file keeps a null map: readAt returns before using it
  // and the destructor has nothing to unmap.
  if (size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ec.assign(errno, std::generic_category());
      ::close(fd);
      return nullptr;
    }
    data = static_cast<const std::uint8_t*>(mapped);
    // Must precede the first guardedCopy from this mapping. The mapping stays valid after the
    // descriptor is closed below.
    installBusHandler();
  }
  ::close(fd);
  return std::shared_ptr<MappedFileByteSource>(new MappedFileByteSource(data, size));
}

MappedFileByteSource::~MappedFileByteSource() {
  if (map_) ::munmap(const_cast<std::uint8_t*>(map_), static_cast<std::size_t>(size_));
}

std::size_t MappedFileByteSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
  if (offset >= size_) return 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  return guardedCopy(dst, map_ + offset, count);
}

// ---- counting ----

CountingByteSource::CountingByteSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}

std::uint64_t CountingByteSource::size() const { return inner_ ? inner_->size() : 0; }

// Counts calls, including those that return 0, and the bytes delivered rather than requested.
// Without an inner source nothing is counted.
std::size_t CountingByteSource::readAt(std::uint64_t offset, void* dst, std::size_t n) {
  if (!inner_) return 0;
  const std::size_t got = inner_->readAt(offset, dst, n);
  // Relaxed order keeps each total exact but does not tie the two together: another thread may see
  // the new call count with the old byte count.
  reads_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(got, std::memory_order_relaxed);
  return got;
}

// ---- stream buffer ----

ByteSourceStreambuf::ByteSourceStreambuf(std::shared_ptr<ByteSource> source)
    : source_(std::move(source)), inPlace_(source_ && source_->data() != nullptr) {
  if (inPlace_) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(source_->data()));
    setg(begin, begin, begin + source_->size());
  } else {
    buffer_.resize(limits::kByteSourceBufferBytes);
    // An empty get area makes the first read call underflow, so construction reads nothing from
    // the source.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
}

// Offset in the source of the next byte to be read. In place the area starts at offset 0;
// otherwise, with bufferStart_ 4096 and 10 bytes consumed, it is 4106.
std::uint64_t ByteSourceStreambuf::position() const {
  const auto inArea = static_cast<std::uint64_t>(gptr() - eback());
  return inPlace_ ? inArea : bufferStart_ + inArea;
}

ByteSourceStreambuf::int_type ByteSourceStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (inPlace_ || !source_) return traits_type::eof();
  // Taken before setg, because position() depends on the old area and the old bufferStart_. When
  // nothing is read, the area becomes empty at this same offset, so a later seek or tell is still
  // right.
  const std::uint64_t at = position();
  const std::size_t got = source_->readAt(at, buffer_.data(), buffer_.size());
  bufferStart_ = at;
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return got ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

std::streamsize ByteSourceStreambuf::xsgetn(char_type* s, std::streamsize n) {
  if (inPlace_ || !source_ || n <= 0) return std::streambuf::xsgetn(s, n);
  // Whatever is already buffered goes first; gbump then moves position() to the first byte still
  // wanted.
  std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
  std::memcpy(s, gptr(), static_cast<std::size_t>(done));
  gbump(static_cast<int>(done));
  if (done == n) return done;
  if (n - done < static_cast<std::streamsize>(buffer_.size())) {
    return done + std::streambuf::xsgetn(s + done, n - done);
  }
  // Large reads go straight from the source into the caller's memory.
  const std::uint64_t at = position();
  const std::size_t got = source_->readAt(at, s + done, static_cast<std::size_t>(n - done));
  // The bytes bypassed the buffer, so it is left empty with its start just after them; otherwise
  // position() would report the offset before the read.
  bufferStart_ = at + got;
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  return done + static_cast<std::streamsize>(got);
}

std::streamsize ByteSourceStreambuf::showmanyc() {
  if (!source_) return -1;
  const std::uint64_t size = source_->size();
  const std::uint64_t at = position();
  // At the end the answer is -1, which tells the stream that no more characters will come, whereas
  // 0 would mean unknown.
  if (at >= size) return -1;
  return static_cast<std::streamsize>(std::min<std::uint64_t>(size - at, std::numeric_limits<std::streamsize>::max()));
}

ByteSourceStreambuf::pos_type ByteSourceStreambuf::seekTo(off_type target) {
  const std::uint64_t size = source_ ? source_->size() : 0;
  // The end itself is a valid target; anything beyond it fails and leaves the position as it was.
  if (target < 0 || static_cast<std::uint64_t>(target) > size) return pos_type(off_type(-1));
  const auto t = static_cast<std::uint64_t>(target);
  if (inPlace_) {
    setg(eback(), eback() + target, egptr());
  } else if (t >= bufferStart_ && t - bufferStart_ <= static_cast<std::uint64_t>(egptr() - eback())) {
    // The target lies in the loaded bytes, so only the pointer moves. With bufferStart_ 4096 and
    // 1000 bytes loaded, 5096 still qualifies, and the next read refills from there.
    setg(eback(), eback() + (t - bufferStart_), egptr());
  } else {
    // Only the offset is recorded; the next read loads the bytes.
    bufferStart_ = t;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
  return pos_type(target);
}

ByteSourceStreambuf::pos_type ByteSourceStreambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                           std::ios_base::openmode) {
  off_type base = 0;
  if (dir == std::ios_base::cur)
    base = static_cast<off_type>(position());
  else if (dir == std::ios_base::end)
    base = static_cast<off_type>(source_ ? source_->size() : 0);
  off_type target = 0;
  // An offset that overflows fails the seek instead of wrapping to a position that looks valid.
  if (__builtin_add_overflow(base, off, &target)) return pos_type(off_type(-1));
  return seekTo(target);
}

ByteSourceStreambuf::pos_type ByteSourceStreambuf::seekpos(pos_type pos, std::ios_base::openmode) {
  return seekTo(off_type(pos));
}

ByteSourceIStream::ByteSourceIStream(std::shared_ptr<ByteSource> source)
    : detail::ByteSourceStreambufHolder(std::move(source)), std::istream(&buf_) {}

}  // namespace arvo::metadata
