/*
 * Stream buffers that carry files of an IFileSystem through standard C++ streams, one block at a
 * time: a seekable reader for files of known size, a forward reader for files that still grow, and
 * a writer. In the seekable reader the get area holds the file's bytes from m_bufferPosition up to
 * m_readPosition, and the next block is read at m_readPosition. Reads go through underflow to
 * readBlock, while seeks go through seekoff to seekTo, which moves inside the block, reads ahead
 * or reopens the file. The stream classes at the end own their buffer, so destroying a stream
 * closes its file.
 */
#include "kv/KvCommon.h"
#include "kv/KvNetStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace arvo::network {
namespace {

using traits = std::char_traits<char>;

const std::streambuf::pos_type kInvalidPosition{std::streambuf::off_type(-1)};

// a + b, held within 0 .. limit without overflowing.
std::int64_t clampedSum(std::int64_t a, std::int64_t b, std::int64_t limit) {
  // Both tests come before the addition because signed overflow is undefined. With a limit of 100,
  // 90 + 20 gives 100 and 10 - 30 gives 0.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return limit;
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return 0;
  return std::clamp<std::int64_t>(a + b, 0, limit);
}

}  // namespace

// ---- KvNetStreamBuf ----

KvNetStreamBuf::KvNetStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag)
    : m_fileSystem(std::move(fileSystem)), m_path(path), m_openFlag(openFlag) {
  if (m_fileSystem) {
    FileInfo info;
    if (KvSucceeded(m_fileSystem->getFileInfo(m_path, info, true)) && info.size >= 0) {
      m_size = info.size;
      if (m_size == 0) {
        m_opened = true;  // every read ends at once; the file is never opened
      } else {
        m_buffer.resize(static_cast<std::size_t>(std::min(m_size, kNetStreamBlockSize)));
        if (KvSucceeded(m_fileSystem->openFile(m_path, m_handle, m_openFlag))) {
          m_opened = true;
          m_handleOpen = true;
        }
      }
    }
  }
  if (m_buffer.empty()) m_buffer.assign(1, '\0');
  // All three pointers at the end make an empty get area, so the first read calls underflow.
  char* end = m_buffer.data() + m_buffer.size();
  setg(end, end, end);
}

KvNetStreamBuf::~KvNetStreamBuf() { closeHandle(m_readPosition < m_size); }

void KvNetStreamBuf::closeHandle(bool beforeEnd) {
  if (m_fileSystem && m_handleOpen) {
    // Cleared before the call, so a handle is closed at most once even though readBlock, seeks and
    // the destructor all come here.
    m_handleOpen = false;
    m_fileSystem->closeFile(m_handle, beforeEnd);
  }
}

void KvNetStreamBuf::emptyGetArea() {
  m_bufferPosition = m_readPosition;
  setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
}

// m_readPosition is where the get area ends, so the unread bytes are subtracted: at 300 with 40
// unread, the caller stands at 260.
std::int64_t KvNetStreamBuf::logicalPosition() const { return m_readPosition - (egptr() - gptr()); }

bool KvNetStreamBuf::readBlock() {
  if (!m_handleOpen) {
    m_readFailed = true;
    emptyGetArea();
    return false;
  }
  std::uint64_t n = 0;
  const KvResult result = m_fileSystem->readFile(m_handle, m_buffer.data(), m_buffer.size(), n, false);
  if (KvFailed(result) || n == 0) {
    m_readFailed = true;  // the file ends before its size
    emptyGetArea();
    return false;
  }
  n = std::min<std::uint64_t>(n, m_buffer.size());
  m_bufferPosition = m_readPosition;
  m_readPosition += static_cast<std::int64_t>(n);
  // The handle is given up as soon as the last byte is buffered, not at destruction. A later seek
  // back before this block has to open the file again.
  if (m_size != 0 && m_readPosition >= m_size) closeHandle(false);
  setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
  return true;
}

// Starts a new handle at the block boundary at or below target; seekTo then reads forward to the
// exact byte. With a buffer length of 100, target 250 asks for offset 200, and target 70 opens the
// file from its start.
bool KvNetStreamBuf::reopenAt(std::int64_t target) {
  closeHandle(m_readPosition < m_size);
  m_readPosition = 0;
  emptyGetArea();
  const std::int64_t block = bufferLength();
  if (target / block >= 1) {
    const std::int64_t wanted = block * (target / block);
    std::int64_t reached = 0;
    if (KvFailed(m_fileSystem->openFileAt(wanted, reached, m_path, m_handle, m_openFlag))) return false;
    m_handleOpen = true;
    m_readPosition = std::clamp<std::int64_t>(reached, 0, m_size);
    // If the file system starts elsewhere than asked, later forward seeks read through the gap
    // instead of reopening.
    m_offsetReopenAllowed = reached == wanted;
    emptyGetArea();
  } else {
    if (KvFailed(m_fileSystem->openFile(m_path, m_handle, m_openFlag))) return false;
    m_handleOpen = true;
  }
  return true;
}

std::streambuf::int_type KvNetStreamBuf::underflow() {
  if (!m_opened) return traits::eof();
  if (gptr() < egptr()) return traits::to_int_type(*gptr());
  if (m_readPosition >= m_size) return traits::eof();
  if (!readBlock()) return traits::eof();
  return traits::to_int_type(*gptr());
}

// Tries the cheapest way first: the end of the file, the current block, then reopening or reading
// ahead. A target between m_bufferPosition and m_readPosition costs no read.
std::streambuf::pos_type KvNetStreamBuf::seekTo(std::int64_t target) {
  const auto placeAt = [this](std::int64_t position) {
    char* base = m_buffer.data();
    // With a block covering 200 to 300, position 250 puts the next byte at base + 50 and the end
    // at base + 100.
    setg(base, base + (position - m_bufferPosition), base + (m_readPosition - m_bufferPosition));
    m_targetPosition = position;
    return pos_type(off_type(position));
  };
  if (target >= m_size) {
    // The end of the file: nothing needs reading, the next read reports end of file.
    if (m_readPosition != m_size) {
      // Skipping to the end leaves the handle behind its data, so it is closed as ended early. If
      // the last block is already buffered it stays, and a short seek back can still use it.
      closeHandle(true);
      m_readPosition = m_size;
      emptyGetArea();
    }
    return placeAt(m_size);
  }
  if (target >= m_bufferPosition && target < m_readPosition) return placeAt(target);
  // Blocks are only read forward, so going back behind the buffer needs a new handle. Going
  // forward, a reopen is used only beyond kNetStreamReopenDistance; shorter gaps are read and
  // dropped in the loop below.
  if (target < m_bufferPosition) {
    if (!reopenAt(target)) return kInvalidPosition;
  } else if (m_offsetReopenAllowed && target - m_readPosition > kNetStreamReopenDistance) {
    if (!reopenAt(target)) return kInvalidPosition;
  }
  while (m_readPosition < m_size) {
    if (!readBlock()) return kInvalidPosition;
    if (target >= m_bufferPosition && target < m_readPosition) return placeAt(target);
  }
  return kInvalidPosition;
}

std::streambuf::pos_type KvNetStreamBuf::seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) {
  if (!m_opened) return kInvalidPosition;
  std::int64_t target = 0;
  if (way == std::ios_base::cur) {
    if (offset == 0) {  // a tell: nothing moves
      // Nothing has been read yet, so the answer is the last position a seek or tell recorded.
      if (m_readPosition == 0) return pos_type(off_type(m_targetPosition));
      m_targetPosition = logicalPosition();
      return pos_type(off_type(m_targetPosition));
    }
    // Relative seeks are held inside the file, while the two other directions refuse a target on
    // the wrong side of their origin. For a size of 100, -30 from the end gives 70, and 150 from
    // the beginning gives 100.
    target = clampedSum(logicalPosition(), offset, m_size);
  } else if (way == std::ios_base::end) {
    if (offset > 0) return kInvalidPosition;
    target = clampedSum(m_size, offset, m_size);
  } else {
    if (offset < 0) return kInvalidPosition;
    target = std::min<std::int64_t>(offset, m_size);
  }
  return seekTo(target);
}

std::streambuf::pos_type KvNetStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

int KvNetStreamBuf::sync() { return 0; }

std::streambuf::int_type KvNetStreamBuf::overflow(int_type c) { return m_opened ? c : traits::eof(); }

// ---- KvNetGrowingStreamBuf ----

KvNetGrowingStreamBuf::KvNetGrowingStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path,
                                             bool openFlag)
    : m_fileSystem(std::move(fileSystem)), m_path(path), m_openFlag(openFlag) {
  if (m_fileSystem) {
    FileInfo info;
    if (KvSucceeded(m_fileSystem->getFileInfo(m_path, info, true))) {
      m_buffer.resize(static_cast<std::size_t>(kNetStreamBlockSize));
      m_opened = KvSucceeded(m_fileSystem->openFile(m_path, m_handle, m_openFlag));
    }
  }
  if (m_buffer.empty()) m_buffer.assign(1, '\0');
  char* end = m_buffer.data() + m_buffer.size();
  setg(end, end, end);
}

KvNetGrowingStreamBuf::~KvNetGrowingStreamBuf() {
  if (m_fileSystem && m_opened) m_fileSystem->closeFile(m_handle, !m_endReached);
}

int KvNetGrowingStreamBuf::sync() { return 0; }

std::streambuf::int_type KvNetGrowingStreamBuf::underflow() {
  if (!m_opened) return traits::eof();
  if (gptr() < egptr()) return traits::to_int_type(*gptr());
  if (m_endReached) return traits::eof();
  std::uint64_t n = 0;
  const KvResult result = m_fileSystem->readFile(m_handle, m_buffer.data(), m_buffer.size(), n, true);
  if (KvFailed(result)) return traits::eof();
  // Noted before the test for zero bytes, since the final result may still carry data: those bytes
  // are delivered and the next call ends without another read.
  if (result == KV_S_GROWING_FILE_END) m_endReached = true;
  // Without the end mark this is only a pause: once the caller clears the stream's state, a later
  // read asks the file system again.
  if (n == 0) return traits::eof();
  n = std::min<std::uint64_t>(n, m_buffer.size());
  m_bufferPosition = m_readPosition;
  m_readPosition += static_cast<std::int64_t>(n);
  setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
  return traits::to_int_type(*gptr());
}

// ---- KvNetOStreamBuf ----

KvNetOStreamBuf::KvNetOStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag)
    : m_fileSystem(std::move(fileSystem)), m_path(path), m_openFlag(openFlag) {
  if (m_fileSystem && KvSucceeded(m_fileSystem->createFile(m_path, m_handle, m_openFlag))) {
    m_opened = true;
    m_buffer.reset(new char[static_cast<std::size_t>(kNetStreamBlockSize)]);
    resetPutArea();
  }
}

KvNetOStreamBuf::~KvNetOStreamBuf() {
  if (!m_fileSystem || !m_opened) return;
  // After a failed write the rest is not tried again here; the file is closed with what it has.
  if (!m_writeFailed && pptr() > pbase()) sync();
  m_fileSystem->closeFile(m_handle, false);
}

// One byte of the block stays outside the put area, so overflow can store its character there and
// send a full block. With a block of 4, three characters fit and the fourth triggers the write.
void KvNetOStreamBuf::resetPutArea() { setp(m_buffer.get(), m_buffer.get() + kNetStreamBlockSize - 1); }

int KvNetOStreamBuf::sync() {
  if (!m_opened) return -1;
  char* next = pbase();
  char* const end = pptr();
  while (next < end) {
    const auto remaining = static_cast<std::uint64_t>(end - next);
    std::uint64_t written = 0;
    const KvResult result = m_fileSystem->writeFile(m_handle, next, remaining, written);
    if (KvFailed(result) || written == 0) {
      // Keep what was not taken at the front, so that it is not written twice.
      m_writeFailed = true;
      const auto left = end - next;
      std::memmove(m_buffer.get(), next, static_cast<std::size_t>(left));
      resetPutArea();
      pbump(static_cast<int>(left));
      return -1;
    }
    // A write may take only part of the data, so the loop goes on from the first byte not taken.
    next += std::min(written, remaining);
  }
  resetPutArea();
  return 0;
}

std::streambuf::int_type KvNetOStreamBuf::overflow(int_type c) {
  if (traits::eq_int_type(c, traits::eof())) return sync() == 0 ? traits::not_eof(c) : traits::eof();
  if (!m_opened) return traits::eof();
  // The kept block also fills the spare byte, so c has no room until sync has emptied the buffer.
  if (pptr() > epptr()) {  // a full block is still waiting after a failed write
    if (sync() != 0) return traits::eof();
    *pptr() = traits::to_char_type(c);
    pbump(1);
    return c;
  }
  *pptr() = traits::to_char_type(c);
  pbump(1);
  return sync() == 0 ? c : traits::eof();
}

// ---- streams ----

KvNetStream::KvNetStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag)
    : std::istream(nullptr), m_buffer(std::make_unique<KvNetStreamBuf>(std::move(fileSystem), path, openFlag)) {
  // The base is built before m_buffer exists, so it starts with a null buffer and a bad state;
  // rdbuf installs the real one and clears that state.
  rdbuf(m_buffer.get());
}
KvNetStream::~KvNetStream() = default;

KvNetGrowingStream::KvNetGrowingStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path,
                                       bool openFlag)
    : std::istream(nullptr), m_buffer(std::make_unique<KvNetGrowingStreamBuf>(std::move(fileSystem), path, openFlag)) {
  rdbuf(m_buffer.get());
}
KvNetGrowingStream::~KvNetGrowingStream() = default;

KvNetOStream::KvNetOStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag)
    : std::ostream(nullptr), m_buffer(std::make_unique<KvNetOStreamBuf>(std::move(fileSystem), path, openFlag)) {
  rdbuf(m_buffer.get());
  // Must follow rdbuf, which would clear the bit again.
  if (!m_buffer->opened()) setstate(std::ios_base::failbit);
}
KvNetOStream::~KvNetOStream() = default;

}  // namespace arvo::network
