// An input stream over a byte vector held by reference, seekable within the vector.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

namespace util {

// Get area = the vector's bytes (none for an empty vector); no put area. Seeks outside
// [0, size], and every seek without a get area, answer -1 and move nothing.
class vector_streambuf : public std::streambuf {
 public:
  vector_streambuf(const char* data, std::size_t size);
  // The get area becomes `data` (none when size is 0), read from its first byte.
  void reset(const char* data, std::size_t size);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  pos_type seekTo(off_type target);
};

class vector_istream_base {
 protected:
  vector_istream_base(const char* data, std::size_t size) : buf_(data, size) {}
  vector_streambuf buf_;
};

// The vector is not copied: it must outlive the stream and keep its size meanwhile.
class vector_istream : private vector_istream_base, public std::istream {
 public:
  explicit vector_istream(const std::vector<char>& bytes);
  explicit vector_istream(const std::vector<std::uint8_t>& bytes);
  vector_istream(const std::vector<char>&&) = delete;
  vector_istream(const std::vector<std::uint8_t>&&) = delete;
};

}  // namespace util
