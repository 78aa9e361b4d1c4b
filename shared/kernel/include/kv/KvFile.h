// Single files: KvFile owns one C library stream, opened in the mode that an open-attribute record
// asks for, and reads and writes bytes and wide text (UTF-32 or UTF-16); KvMappedFile maps a file,
// or a window of it, into memory. Neither locks: one object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kv/KvResult.h"
#include "kv/KvString.h"

// Filled by the caller; the open functions adjust its flags.
struct _kvAttrib {
  const wchar_t* path = nullptr;
  bool readOnly = false;
  bool create = false;       // create or truncate; KvFile also creates the file's folder first
  bool text = false;         // KvFile: text mode ("t") instead of binary ("b")
  std::uint64_t length = 0;  // KvMappedFile: bytes to map, 0 for everything from the offset on
  std::int64_t offset = 0;   // KvFile: position after opening; KvMappedFile: where the mapping starts
  std::int64_t size = 0;     // KvFile: above 0 forces creation; KvMappedFile: size of a new file, 0 for none
};

// Counts are signed 64-bit byte counts, -1 when the file is not open.
class KvFile {
 public:
  KvFile() = default;
  explicit KvFile(_kvAttrib& attributes);
  // Holds the handle (and closes it), without a path.
  explicit KvFile(FILE* handle);
  ~KvFile();
  // Copies path, mode, folder flag, offset and size; the copy holds no handle (one the target
  // held is closed).
  KvFile(const KvFile& other);
  KvFile& operator=(const KvFile& other);

  // Takes path, folder flag (create), offset and size; a positive size sets create and clears
  // readOnly, create clears readOnly; then builds the mode:
  //   readOnly: "r"; create: "w+"; else "r+" for an existing file, "a+" for a missing one;
  //   then "t" (text) or "b".
  void setOpenAttrib(_kvAttrib& attributes);
  // Builds the mode from the record's flags as they stand, for the object's own path.
  void buildCRTOpenStr(_kvAttrib& attributes);
  // Creates the folder first when asked (its failure is returned), opens the path and moves to
  // a positive start offset. 0, or 0x8004E015 when the file does not open. A handle already
  // held is not closed.
  KvResult Open();
  KvResult Open(_kvAttrib& attributes);
  // Flushes and closes a held handle and clears the path. Always 0.
  KvResult Close();
  // Creates the folder of the path with its parents: 0, or 0x8004E014.
  KvResult createFolder();
  // 0, or 0x80000008 when a handle is already held.
  KvResult attach(FILE* handle);
  FILE* getHandle() const { return m_handle; }
  bool isOpen() const { return m_handle != nullptr; }
  const std::string& openMode() const { return m_mode; }
  const _KvString<wchar_t>& path() const { return m_path; }

  // origin 0: start, 1: current position, 2: end. 0, or -1 on failure or when closed.
  std::int32_t seek(std::int32_t origin, std::int64_t offset);
  std::int64_t curFilePos();

  std::int64_t read(void* buffer, std::int64_t bytes);
  // Reads up to `characters` characters of UTF-16 (utf16) or UTF-32 text into out, which ends at
  // the first NUL read. Returns the bytes read. In UTF-16 a surrogate pair becomes one character
  // and a high surrogate without its low partner becomes '_' (the unit after it is kept).
  std::int64_t read(_KvString<wchar_t>& out, std::int64_t characters, bool utf16);
  std::int64_t write(const void* buffer, std::int64_t bytes);
  // Writes the text as UTF-16 (machine order, little endian; characters above U+FFFF as
  // surrogate pairs, a value above U+10FFFF or below 0 as U+FFFD) or as UTF-32, with a zero
  // terminator when asked.
  // Returns the bytes written, terminator included.
  std::int64_t write(const _KvString<wchar_t>& text, bool terminate, bool utf16);
  // Wide characters, 4 bytes each, no terminator.
  std::int64_t writeString(const wchar_t* text);
  // The UTF-8 form of a wide text, or the bytes of a narrow one; no terminator.
  std::int64_t writeStringA(const wchar_t* text);
  std::int64_t writeStringA(const char* text);
  // 0, or -1 on failure or when closed.
  std::int32_t flush();

 private:
  void copyAttributes(const KvFile& other);

  FILE* m_handle = nullptr;
  _KvString<wchar_t> m_path;
  std::string m_mode;
  bool m_createFolder = false;
  std::int64_t m_offset = 0;
  std::int64_t m_size = 0;
};

// Opens a stream on a wide path (through its UTF-8 form); null on failure. The stream is closed
// on exec.
FILE* _fopenSystem(const wchar_t* path, const char* mode);
// The text conversions behind KvFile's wide-string read and write.
std::int64_t _read(_KvString<wchar_t>& out, std::int64_t characters, bool utf16, FILE* stream);
std::int64_t _write(const _KvString<wchar_t>& text, bool terminate, bool utf16, FILE* stream);

// A file, or a window of it, mapped into memory. The window starts at the page that holds the
// requested offset; size(), data() and const_data() show the file from the requested offset on.
class KvMappedFile {
 public:
  KvMappedFile();
  explicit KvMappedFile(_kvAttrib& attributes);
  ~KvMappedFile();
  KvMappedFile(const KvMappedFile&) = delete;
  KvMappedFile& operator=(const KvMappedFile&) = delete;

  // Sets the mapping parameters: create clears readOnly and maps read-write; readOnly maps
  // read-only; a non-zero length maps that many bytes from the offset; size creates the file at
  // that size (replacing an existing one). Returns the record's size.
  std::int64_t setOpenAttrib(_kvAttrib& attributes);
  // 0; 0x8000FFFF when already open or no parameters were given; 0x80000008 when the file does
  // not map (missing file, an offset or window beyond its end, an empty window, a new size with
  // read-only access).
  KvResult Open();
  KvResult Open(_kvAttrib& attributes);
  // 0, or 1 when nothing was open. The parameters stay for the next Open().
  KvResult Close();
  bool isOpen() const { return m_base != nullptr; }
  // Mapped bytes from the requested offset on; 0 when not open.
  std::uint64_t size() const;
  // Null when not open or mapped read-only.
  char* data() const;
  // Null when not open.
  const char* const_data() const;
  // Where the mapping starts in the file (a multiple of the page size) and how far the requested
  // offset lies from there.
  std::int64_t mappedOffset() const { return m_alignedOffset; }
  std::int64_t pageDistance() const { return m_distance; }

  static std::int64_t pageSize();

 private:
  struct Parameters;

  std::unique_ptr<Parameters> m_parameters;
  char* m_base = nullptr;
  std::uint64_t m_mappedLength = 0;
  bool m_writable = false;
  std::int64_t m_alignedOffset = 0;
  std::int64_t m_distance = 0;
};
