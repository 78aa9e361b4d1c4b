// One byte-source abstraction for the clip readers: a file, a mapped file or memory. Readers,
// plug-ins, tests and fuzz targets run the same code over any of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace arvo::metadata {

class ByteSource {
 public:
  virtual ~ByteSource();
  // Bytes in the source, fixed when it was opened.
  virtual std::uint64_t size() const = 0;
  // Copies up to n bytes from offset into dst; answers the count copied, short at the end of the
  // source or on a read error, 0 for an offset at or past the end.
  virtual std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) = 0;
  // The whole source as contiguous memory when it is held in memory; null otherwise.
  virtual const std::uint8_t* data() const { return nullptr; }
};

// Bytes in memory: owned (moved in) or borrowed (the caller keeps them alive).
class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::uint8_t> bytes);
  MemoryByteSource(const std::uint8_t* bytes, std::size_t size);
  // The whole file read into memory; null and ec set when it cannot be opened or read, is not a
  // regular file, or holds more than limits::kMaxMemoryClipBytes (std::errc::file_too_large).
  static std::shared_ptr<MemoryByteSource> load(const std::string& path, std::error_code& ec);

  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) override;
  const std::uint8_t* data() const override { return data_; }

 private:
  std::vector<std::uint8_t> owned_;
  const std::uint8_t* data_;
  std::size_t size_;
};

// What an error of the openers says, for messages: "is a folder", "not a regular file", "too large
// to read into memory", or the system's text.
std::string openErrorText(const std::error_code& ec);

// A file read with positioned reads; no seek state is shared with anyone.
class FileByteSource : public ByteSource {
 public:
  // Null and ec set when the file cannot be opened or is not a regular file (a folder:
  // std::errc::is_a_directory; a FIFO, device or socket: std::errc::invalid_argument). Opening
  // never blocks, whatever the name stands for.
  static std::shared_ptr<FileByteSource> open(const std::string& path, std::error_code& ec);
  ~FileByteSource() override;

  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) override;

 private:
  FileByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// A file mapped read-only into memory. Its memory is read only through readAt, which survives a
// file cut while it is mapped (the read comes out short, as a file read does, where a plain read
// of the mapping would end the process with SIGBUS).
class MappedFileByteSource : public ByteSource {
 public:
  static std::shared_ptr<MappedFileByteSource> open(const std::string& path, std::error_code& ec);
  ~MappedFileByteSource() override;

  std::uint64_t size() const override { return size_; }
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) override;

 private:
  MappedFileByteSource(const std::uint8_t* map, std::uint64_t size) : map_(map), size_(size) {}
  const std::uint8_t* map_;
  std::uint64_t size_;
};

// Passes reads on to another source and counts them (reads and bytes), for measurements and
// tests. Never exposes the other source's memory, so every read is counted.
class CountingByteSource : public ByteSource {
 public:
  explicit CountingByteSource(std::shared_ptr<ByteSource> inner);

  std::uint64_t size() const override;
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) override;

  std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
  std::uint64_t bytesRead() const { return bytes_.load(std::memory_order_relaxed); }
  void reset() {
    reads_ = 0;
    bytes_ = 0;
  }

 private:
  std::shared_ptr<ByteSource> inner_;
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

// A seekable stream buffer over a byte source: memory sources are read in place, others through
// one buffer of limits::kByteSourceBufferBytes. Seeks outside [0, size] answer -1.
class ByteSourceStreambuf : public std::streambuf {
 public:
  explicit ByteSourceStreambuf(std::shared_ptr<ByteSource> source);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::uint64_t position() const;
  pos_type seekTo(off_type target);

  std::shared_ptr<ByteSource> source_;
  std::vector<char> buffer_;
  std::uint64_t bufferStart_ = 0;  // source offset of eback() when reading through buffer_
  bool inPlace_;
};

namespace detail {
struct ByteSourceStreambufHolder {
  explicit ByteSourceStreambufHolder(std::shared_ptr<ByteSource> source) : buf_(std::move(source)) {}
  ByteSourceStreambuf buf_;
};
}  // namespace detail

// An input stream over a byte source.
class ByteSourceIStream : private detail::ByteSourceStreambufHolder, public std::istream {
 public:
  explicit ByteSourceIStream(std::shared_ptr<ByteSource> source);
};

}  // namespace arvo::metadata
