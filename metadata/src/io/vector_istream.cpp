// The in-memory input stream over a byte vector.
#include "arvo/metadata/util/vector_istream.h"

namespace util {

// Presents bytes owned by someone else as a seekable get area, without copying them. reset sets
// the area, and both seek functions reduce their argument to an offset from its start that seekTo
// checks. The bytes must stay where they are while the buffer is in use.
vector_streambuf::vector_streambuf(const char* data, std::size_t size) { reset(data, size); }

void vector_streambuf::reset(const char* data, std::size_t size) {
  if (size == 0) {
    // An empty area has null pointers, so every seek on it fails, even one to offset 0.
    setg(nullptr, nullptr, nullptr);
    return;
  }
  char* begin = const_cast<char*>(data);  // the get area is only read
  setg(begin, begin, begin + size);
}

vector_streambuf::pos_type vector_streambuf::seekTo(off_type target) {
  // The offset just past the last byte is allowed; a refused seek leaves the read pointer alone.
  if (eback() == nullptr || target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

vector_streambuf::pos_type vector_streambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode) {
  if (eback() == nullptr) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur)
    base = gptr() - eback();
  else if (dir == std::ios_base::end)
    base = egptr() - eback();
  off_type target = 0;
  if (__builtin_add_overflow(base, off, &target)) return pos_type(off_type(-1));
  return seekTo(target);
}

vector_streambuf::pos_type vector_streambuf::seekpos(pos_type pos, std::ios_base::openmode) {
  return seekTo(off_type(pos));
}

vector_istream::vector_istream(const std::vector<char>& bytes)
    : vector_istream_base(bytes.data(), bytes.size()), std::istream(&buf_) {}

vector_istream::vector_istream(const std::vector<std::uint8_t>& bytes)
    : vector_istream_base(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::istream(&buf_) {}

}  // namespace util
