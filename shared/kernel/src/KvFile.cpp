/*
 * Reads and writes files in two ways: as a buffered C stream, and as a shared memory mapping of a
 * window of the file. In both classes setOpenAttrib records what is wanted without opening
 * anything, and may change the caller's attributes; Open() then acts on that record. Opening a
 * stream again replaces the one held, while a mapping must be closed first. Stream text goes
 * through _read and _write, which convert between four-byte wide characters and UTF-16 in host
 * byte order and count in bytes, not characters.
 */
#include "kv/KvCommon.h"
#include "kv/KvFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

#include "KvPathGuards.h"
#include "kv/KvFileSystem.h"

namespace {

// Bytes read per step by the wide-string read, so that a large count costs no large buffer
// before the file has delivered the bytes.
constexpr std::size_t kTextReadChunk = 1 << 20;
constexpr wchar_t kLoneSurrogateStandIn = L'_';
constexpr std::uint16_t kReplacementUnit = 0xFFFD;

bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// ---- free functions ----

FILE* _fopenSystem(const wchar_t* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  std::string native;
  kvassign(native, path);
  if (native.empty()) return nullptr;
  // The added "e" makes glibc open the file close-on-exec, so child programs do not inherit the
  // descriptor.
  const std::string closeOnExec = std::string(mode) + "e";
  return std::fopen(native.c_str(), closeOnExec.c_str());
}

// Returns the bytes taken from the stream, which can exceed what ends up in out: surrogate pairs
// merge into one character, a trailing partial unit is dropped, and the text is cut at the first
// NUL. A file of 5 bytes read as UTF-16 gives 2 units but returns 5.
std::int64_t _read(_KvString<wchar_t>& out, std::int64_t characters, bool utf16, FILE* stream) {
  if (stream == nullptr) return -1;
  out.clear();
  if (characters <= 0) return 0;
  const std::uint64_t unit = utf16 ? 2 : 4;
  // The byte count saturates instead of wrapping, so a huge character count simply means reading
  // to the end of the stream.
  const std::uint64_t wanted = static_cast<std::uint64_t>(characters) > std::numeric_limits<std::uint64_t>::max() / unit
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : static_cast<std::uint64_t>(characters) * unit;
  std::string bytes;
  while (bytes.size() < wanted) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kTextReadChunk, wanted - bytes.size()));
    const std::size_t before = bytes.size();
    bytes.resize(before + step);
    const std::size_t got = std::fread(bytes.data() + before, 1, step, stream);
    bytes.resize(before + got);
    // A short read means end of file or an error; what arrived so far is still converted.
    if (got < step) break;
  }
  const std::size_t units = bytes.size() / unit;
  std::wstring text;
  text.reserve(units);
  if (utf16) {
    std::vector<std::uint16_t> u(units);
    if (units != 0) std::memcpy(u.data(), bytes.data(), units * 2);
    for (std::size_t i = 0; i < units; ++i) {
      const std::uint32_t c = u[i];
      if (isHighSurrogate(c)) {
        if (i + 1 < units && isLowSurrogate(u[i + 1])) {
          // D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600.
          text.push_back(static_cast<wchar_t>((c - 0xD800) * 0x400 + (u[i + 1] - 0xDC00) + 0x10000));
          ++i;
        } else {
          text.push_back(kLoneSurrogateStandIn);  // the unit after it is read on its own
        }
      } else {
        text.push_back(static_cast<wchar_t>(c));
      }
    }
  } else {
    text.resize(units);
    if (units != 0) std::memcpy(text.data(), bytes.data(), units * 4);
  }
  // Text written with a terminator comes back without it. The stream has already moved past
  // whatever followed the NUL.
  const std::size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  out = text;
  return static_cast<std::int64_t>(bytes.size());
}

// Returns the bytes written; a short count is the only sign of a failed write, as fwrite counts
// whole units. The terminator, when asked for, is included in the count.
std::int64_t _write(const _KvString<wchar_t>& text, bool terminate, bool utf16, FILE* stream) {
  if (stream == nullptr) return -1;
  if (utf16) {
    std::vector<std::uint16_t> units;
    units.reserve(text.size() + 1);
    for (const wchar_t character : text) {
      const auto c = static_cast<std::uint32_t>(character);
      if (c < 0x10000) {
        units.push_back(static_cast<std::uint16_t>(c));
      } else if (c <= 0x10FFFF) {
        // Reverses the pairing in _read: for 0x1F600, 0xF600 >> 10 is 0x3D, giving D83D, and the
        // low ten bits 0x200 give DE00. The low half can skip subtracting 0x10000, since that does
        // not change those ten bits.
        units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        // Values above 0x10FFFF have no UTF-16 form, so one replacement unit stands in for each.
        units.push_back(kReplacementUnit);
      }
    }
    if (terminate) units.push_back(0);
    if (units.empty()) return 0;
    return static_cast<std::int64_t>(std::fwrite(units.data(), 2, units.size(), stream) * 2);
  }
  std::int64_t written = 0;
  if (!text.empty()) written = static_cast<std::int64_t>(std::fwrite(text.data(), 4, text.size(), stream) * 4);
  if (terminate) {
    const std::uint32_t zero = 0;
    written += static_cast<std::int64_t>(std::fwrite(&zero, 4, 1, stream) * 4);
  }
  return written;
}

// ---- KvFile ----

KvFile::KvFile(_kvAttrib& attributes) { setOpenAttrib(attributes); }

// Takes ownership: the stream is closed by Close(), the destructor, a new Open() or an assignment.
KvFile::KvFile(FILE* handle) : m_handle(handle) {}

KvFile::~KvFile() { Close(); }

// Copies the settings but not the stream, so the copy cannot close what its source holds. The copy
// has to be opened by itself.
KvFile::KvFile(const KvFile& other) { copyAttributes(other); }

KvFile& KvFile::operator=(const KvFile& other) {
  // Without this check, self-assignment would close the object's own stream.
  if (this == &other) return *this;
  if (m_handle != nullptr) {
    std::fclose(m_handle);
    m_handle = nullptr;
  }
  copyAttributes(other);
  return *this;
}

void KvFile::copyAttributes(const KvFile& other) {
  m_path = other.m_path;
  m_mode = other.m_mode;
  m_createFolder = other.m_createFolder;
  m_offset = other.m_offset;
  m_size = other.m_size;
}

// Writes its decisions back into the caller's attributes: a positive size turns on create, and
// create in turn switches readOnly off, so create wins when both are set.
void KvFile::setOpenAttrib(_kvAttrib& a) {
  m_path = a.path;
  // Taken before the size rule below can set a.create, so a size alone does not make Open() create
  // the folder.
  m_createFolder = a.create;
  m_offset = a.offset;
  m_size = a.size;
  if (a.size > 0) {
    a.create = true;
    a.readOnly = false;
  } else if (a.create) {
    a.readOnly = false;
  }
  buildCRTOpenStr(a);
}

// The file's presence is tested now, not in Open(), so the mode can be out of date if the file
// appears or vanishes in between. "w+" empties an existing file at every Open(); "r+" keeps its
// content; "a+" creates a missing file and puts all writes at its end, whatever the position.
void KvFile::buildCRTOpenStr(_kvAttrib& a) {
  if (a.readOnly)
    m_mode = "r";
  else if (a.create)
    m_mode = "w+";
  else
    m_mode = KvFileSystem::isFilePresent(m_path, true) ? "r+" : "a+";
  m_mode += a.text ? "t" : "b";
}

// If the folder cannot be created, the method returns before touching a stream already held, which
// then stays open. If the open itself fails, the old stream is already gone.
KvResult KvFile::Open() {
  if (m_createFolder) {
    const KvResult folder = createFolder();
    if (KvFailed(folder)) return folder;
  }
  if (m_handle != nullptr) {  // a handle still held would be lost
    std::fclose(m_handle);
    m_handle = nullptr;
  }
  m_handle = _fopenSystem(m_path.c_str(), m_mode.c_str());
  if (m_handle == nullptr) return KV_E_CANT_OPEN;
  if (m_offset > 0) ::fseeko(m_handle, static_cast<off_t>(m_offset), SEEK_SET);
  return KV_OK;
}

KvResult KvFile::Open(_kvAttrib& attributes) {
  setOpenAttrib(attributes);
  return Open();
}

// Also forgets the path, but only if a stream was held. To use the object again, call Open() with
// attributes; a plain Open() would then find an empty path and fail.
KvResult KvFile::Close() {
  if (m_handle != nullptr) {
    std::fflush(m_handle);
    std::fclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
  }
  return KV_OK;
}

KvResult KvFile::createFolder() {
  _KvString<wchar_t> folder, name;
  KvFileSystem::splitFileURL(m_path, folder, name);
  if (folder.empty() || KvFileSystem::isFolder(folder)) return KV_OK;  // no folder part: the current one
  return KvFailed(KvFileSystem::createFolder(folder)) ? KV_E_CANT_CREATE : KV_OK;
}

// On success this object owns the stream and will close it. A stream already held is kept and the
// new one refused, leaving it with the caller.
KvResult KvFile::attach(FILE* handle) {
  if (m_handle != nullptr) return KV_E_FAIL;
  m_handle = handle;
  return KV_OK;
}

// Returns 0 or -1, not the new position; use curFilePos() for that. In the "+" modes the C library
// requires a seek or a flush between a write and a following read.
std::int32_t KvFile::seek(std::int32_t origin, std::int64_t offset) {
  if (m_handle == nullptr) return -1;
  int whence = 0;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
  }
  return ::fseeko(m_handle, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

std::int64_t KvFile::curFilePos() {
  if (m_handle == nullptr) return -1;
  return static_cast<std::int64_t>(::ftello(m_handle));
}

// A result below the request means end of file or an error, which are not told apart here.
std::int64_t KvFile::read(void* buffer, std::int64_t bytes) {
  if (m_handle == nullptr) return -1;
  if (buffer == nullptr || bytes <= 0) return 0;
  return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(bytes), m_handle));
}

// Without a stream, out keeps its old content; otherwise _read clears it first.
std::int64_t KvFile::read(_KvString<wchar_t>& out, std::int64_t characters, bool utf16) {
  if (m_handle == nullptr) return -1;
  return _read(out, characters, utf16, m_handle);
}

std::int64_t KvFile::write(const void* buffer, std::int64_t bytes) {
  if (m_handle == nullptr) return -1;
  if (buffer == nullptr || bytes <= 0) return 0;
  return static_cast<std::int64_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), m_handle));
}

std::int64_t KvFile::write(const _KvString<wchar_t>& text, bool terminate, bool utf16) {
  if (m_handle == nullptr) return -1;
  return _write(text, terminate, utf16, m_handle);
}

// Writes the raw four-byte characters without a terminator and returns bytes, so "ab" returns 8.
std::int64_t KvFile::writeString(const wchar_t* text) {
  if (m_handle == nullptr) return -1;
  if (text == nullptr) return 0;
  const std::size_t n = std::wcslen(text);
  return n == 0 ? 0 : static_cast<std::int64_t>(std::fwrite(text, 4, n, m_handle) * 4);
}

// Returns the byte count of the converted text, which may differ from the number of characters.
std::int64_t KvFile::writeStringA(const wchar_t* text) {
  if (m_handle == nullptr) return -1;
  std::string utf8;
  kvassign(utf8, text);
  return utf8.empty() ? 0 : static_cast<std::int64_t>(std::fwrite(utf8.data(), 1, utf8.size(), m_handle));
}

std::int64_t KvFile::writeStringA(const char* text) {
  if (m_handle == nullptr) return -1;
  if (text == nullptr) return 0;
  const std::size_t n = std::strlen(text);
  return n == 0 ? 0 : static_cast<std::int64_t>(std::fwrite(text, 1, n, m_handle));
}

// Hands the buffered data to the system; it does not wait for it to reach the disk.
std::int32_t KvFile::flush() {
  if (m_handle == nullptr) return -1;
  return std::fflush(m_handle) == 0 ? 0 : -1;
}

// ---- KvMappedFile ----

struct KvMappedFile::Parameters {
  std::string path;
  bool writable = false;
  std::int64_t alignedOffset = 0;
  std::int64_t distance = 0;
  std::uint64_t length = 0;  // from the aligned start; 0 to the end of the file
  std::int64_t newSize = 0;
  bool valid = true;
};

std::int64_t KvMappedFile::pageSize() {
  // Asked for once; the function-local static makes the first call thread-safe.
  static const std::int64_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::int64_t>(page) : std::int64_t{4096};
  }();
  return size;
}

KvMappedFile::KvMappedFile() = default;

KvMappedFile::KvMappedFile(_kvAttrib& attributes) { setOpenAttrib(attributes); }

KvMappedFile::~KvMappedFile() { Close(); }

// With 4096-byte pages, offset 10000 splits into alignedOffset 8192 and distance 1808, and length
// 100 grows to 1908 so that the mapping still covers the requested end. Negative offsets give a
// negative part here and are refused later, in Open().
std::int64_t KvMappedFile::setOpenAttrib(_kvAttrib& a) {
  if (!m_parameters) m_parameters = std::make_unique<Parameters>();
  Parameters& p = *m_parameters;
  // Starts from defaults so that no path, length or invalid mark survives from an earlier request.
  p = Parameters{};
  if (a.path != nullptr) kvassign(p.path, a.path);
  if (a.create) {
    a.readOnly = false;
    p.writable = true;
  } else {
    p.writable = !a.readOnly;
  }
  p.distance = a.offset % pageSize();
  p.alignedOffset = a.offset - p.distance;
  if (a.length != 0) {
    // Keeps a negative distance from turning into a huge unsigned number and the sum from wrapping
    // into a short length.
    if (p.distance < 0 ||
        a.length > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(p.distance)) {
      p.valid = false;
    } else {
      p.length = a.length + static_cast<std::uint64_t>(p.distance);
    }
  }
  p.newSize = a.size;
  if (m_base == nullptr) {  // a held mapping keeps its own window until it is closed
    m_alignedOffset = p.alignedOffset;
    m_distance = p.distance;
  }
  return a.size;
}

// Fails with KV_E_UNEXPECTED while a mapping is held, even if new attributes were just recorded;
// after Close(), a plain Open() uses them.
KvResult KvMappedFile::Open() {
  if (m_base != nullptr || !m_parameters) return KV_E_UNEXPECTED;
  const Parameters& p = *m_parameters;
  if (!p.valid || p.path.empty() || KvPathGuards::holdsNul(p.path) || p.alignedOffset < 0 || p.distance < 0 ||
      p.newSize < 0 || (p.newSize > 0 && !p.writable)) {
    return KV_E_FAIL;
  }
  int flags = (p.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  // Only a positive new size creates the file, and it also discards the content of an existing
  // one. ftruncate then extends it with zero bytes.
  if (p.newSize > 0) flags |= O_CREAT | O_TRUNC;
  const int fd = ::open(p.path.c_str(), flags, 0644);
  if (fd < 0) return KV_E_FAIL;
  struct stat info {};
  // The order matters: fstat has to see the size that ftruncate set. Anything but a regular file
  // is refused.
  bool fits = (p.newSize == 0 || ::ftruncate(fd, static_cast<off_t>(p.newSize)) == 0) && ::fstat(fd, &info) == 0 &&
              S_ISREG(info.st_mode);
  // The window must lie inside the file: pages beyond its end cannot be touched safely.
  const auto fileSize = static_cast<std::uint64_t>(fits ? info.st_size : 0);
  const auto start = static_cast<std::uint64_t>(p.alignedOffset);
  std::uint64_t length = 0;
  if (fits && start + static_cast<std::uint64_t>(p.distance) <= fileSize) {
    // Length 0 maps to the end of the file. For a 10000-byte file and offset 5000, start is 4096,
    // so 5904 bytes are mapped and size() reports 5000.
    length = p.length != 0 ? p.length : fileSize - start;
    // mmap rejects a zero length, so an empty file cannot be mapped.
    fits = length != 0 && length <= fileSize - start;
  } else {
    fits = false;
  }
  // Starting from MAP_FAILED lets every outcome pass through the one close below. The descriptor
  // is not needed afterwards, as the mapping stays valid without it.
  void* base = MAP_FAILED;
  if (fits) {
    // MAP_SHARED carries writes through to the file, and asking for PROT_WRITE relies on the
    // descriptor being opened O_RDWR.
    base = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | (p.writable ? PROT_WRITE : 0), MAP_SHARED, fd,
                  static_cast<off_t>(start));
  }
  ::close(fd);
  if (base == MAP_FAILED) return KV_E_FAIL;
  m_base = static_cast<char*>(base);
  m_mappedLength = length;
  m_writable = p.writable;
  // Needed when the attributes were recorded while an older mapping was held, since setOpenAttrib
  // left these two alone then.
  m_alignedOffset = p.alignedOffset;
  m_distance = p.distance;
  return KV_OK;
}

KvResult KvMappedFile::Open(_kvAttrib& attributes) {
  setOpenAttrib(attributes);
  return Open();
}

// Makes pointers from data() and const_data() invalid. The recorded parameters stay, so Open() can
// map again; with a positive new size that empties the file anew.
KvResult KvMappedFile::Close() {
  if (m_base == nullptr) return KV_S_FALSE;
  ::munmap(m_base, static_cast<std::size_t>(m_mappedLength));
  m_base = nullptr;
  m_mappedLength = 0;
  return KV_OK;
}

// Counts from the requested offset, leaving out the bytes mapped only for page alignment.
std::uint64_t KvMappedFile::size() const {
  return m_base != nullptr ? m_mappedLength - static_cast<std::uint64_t>(m_distance) : 0;
}

// Null for a read-only mapping as well as for none, because a write to such pages would crash; use
// const_data() to read.
char* KvMappedFile::data() const { return m_base != nullptr && m_writable ? m_base + m_distance : nullptr; }

const char* KvMappedFile::const_data() const { return m_base != nullptr ? m_base + m_distance : nullptr; }
