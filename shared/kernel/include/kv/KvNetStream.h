// Standard streams over files of a remote file system (arvo::network::IFileSystem):
//  - KvNetStream reads a file of known size, with seeking;
//  - KvNetGrowingStream reads a file that is still being written, front to back;
//  - KvNetOStream writes a file.
// Reads and writes go to the remote file system in blocks of up to 16 MiB. No operation throws:
// remote failures become end of file (reading), an invalid position (seeking) or a failed state
// (writing).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "kv/KvNetworkFileSystem.h"
#include "kv/KvString.h"

namespace arvo::network {

// The largest block read or written in one remote call.
inline constexpr std::int64_t kNetStreamBlockSize = 16 * 1024 * 1024;
// A forward seek further than this beyond the read position reopens the file at the target's
// block instead of reading through.
inline constexpr std::int64_t kNetStreamReopenDistance = 80 * 1024 * 1024;

class KvNetStreamBuf : public std::streambuf {
 public:
  KvNetStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetStreamBuf() override;
  KvNetStreamBuf(const KvNetStreamBuf&) = delete;
  KvNetStreamBuf& operator=(const KvNetStreamBuf&) = delete;

  // The file may be read (its size was known and it opened; a 0-byte file counts as open).
  bool opened() const { return m_opened; }
  // A remote read failed (the data seen so far ends early).
  bool readFailed() const { return m_readFailed; }
  std::int64_t fileSize() const { return m_size; }

 protected:
  // Positions are answered from the beginning of the file whatever the direction; the size is a
  // valid position (the next read is at end of file). A forward seek reads forward block by
  // block, a backward seek reopens the file at the target's block.
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  int sync() override;
  int_type underflow() override;
  int_type overflow(int_type c) override;

 private:
  pos_type seekTo(std::int64_t target);
  // Reads the next block into the buffer; false at the end or on a failure.
  bool readBlock();
  bool reopenAt(std::int64_t target);
  void closeHandle(bool beforeEnd);
  void emptyGetArea();
  std::int64_t logicalPosition() const;
  std::int64_t bufferLength() const { return static_cast<std::int64_t>(m_buffer.size()); }

  std::shared_ptr<IFileSystem> m_fileSystem;
  std::vector<char> m_buffer;
  std::int64_t m_targetPosition = 0;  // the position computed by the last seek
  std::int64_t m_readPosition = 0;    // file offset just after the last byte read
  std::int64_t m_bufferPosition = 0;  // file offset of the buffer's first byte
  _KvString<wchar_t> m_path;
  std::int64_t m_size = 0;
  FileHandle m_handle = 0;
  bool m_opened = false;
  bool m_openFlag = false;
  bool m_offsetReopenAllowed = true;  // the last openFileAt reached exactly the wanted offset
  bool m_handleOpen = false;
  bool m_readFailed = false;
};

class KvNetGrowingStreamBuf : public std::streambuf {
 public:
  KvNetGrowingStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetGrowingStreamBuf() override;
  KvNetGrowingStreamBuf(const KvNetGrowingStreamBuf&) = delete;
  KvNetGrowingStreamBuf& operator=(const KvNetGrowingStreamBuf&) = delete;

  bool opened() const { return m_opened; }
  bool endReached() const { return m_endReached; }

 protected:
  int sync() override;
  // Waits (in the remote file system) for the file to grow; ends after the block that the file
  // system marks as the last one.
  int_type underflow() override;

 private:
  std::shared_ptr<IFileSystem> m_fileSystem;
  std::vector<char> m_buffer;
  std::int64_t m_readPosition = 0;
  std::int64_t m_bufferPosition = 0;
  _KvString<wchar_t> m_path;
  FileHandle m_handle = 0;
  bool m_opened = false;
  bool m_openFlag = false;
  bool m_endReached = false;
};

class KvNetOStreamBuf : public std::streambuf {
 public:
  KvNetOStreamBuf(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetOStreamBuf() override;
  KvNetOStreamBuf(const KvNetOStreamBuf&) = delete;
  KvNetOStreamBuf& operator=(const KvNetOStreamBuf&) = delete;

  bool opened() const { return m_opened; }
  bool writeFailed() const { return m_writeFailed; }

 protected:
  // Hands the collected bytes to the file system; -1 when not open or a write fails.
  int sync() override;
  int_type overflow(int_type c) override;

 private:
  void resetPutArea();

  std::shared_ptr<IFileSystem> m_fileSystem;
  _KvString<wchar_t> m_path;
  FileHandle m_handle = 0;
  std::unique_ptr<char[]> m_buffer;  // kNetStreamBlockSize bytes; the last one is for overflow's character
  bool m_openFlag = false;
  bool m_opened = false;
  bool m_writeFailed = false;
};

// Starts in the good state even when the file could not be opened; the first read then reports
// end of file (test buffer()->opened()).
class KvNetStream : public std::istream {
 public:
  KvNetStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetStream() override;
  KvNetStreamBuf* buffer() const { return m_buffer.get(); }

 private:
  std::unique_ptr<KvNetStreamBuf> m_buffer;
};

class KvNetGrowingStream : public std::istream {
 public:
  KvNetGrowingStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetGrowingStream() override;
  KvNetGrowingStreamBuf* buffer() const { return m_buffer.get(); }

 private:
  std::unique_ptr<KvNetGrowingStreamBuf> m_buffer;
};

// Fails at once when the file could not be created. The bytes still collected are written when
// the stream ends; flush() writes them earlier and reports a failure in the stream's state.
class KvNetOStream : public std::ostream {
 public:
  KvNetOStream(std::shared_ptr<IFileSystem> fileSystem, const _KvString<wchar_t>& path, bool openFlag);
  ~KvNetOStream() override;
  KvNetOStreamBuf* buffer() const { return m_buffer.get(); }

 private:
  std::unique_ptr<KvNetOStreamBuf> m_buffer;
};

}  // namespace arvo::network
