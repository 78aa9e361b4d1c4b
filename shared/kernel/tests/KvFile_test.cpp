/*
 * Checks a stream-style file class and a memory-mapped one against real files in a scratch folder.
 * Each test fills a _kvAttrib record, hands it to the object, opens it, and compares return
 * values, positions and bytes with exact expectations. The record goes in by reference and comes
 * back with its readOnly and create flags settled, so records are built fresh for each case. What
 * was written is read back through plain standard streams, after the object under test has been
 * closed or destroyed, so that buffered or mapped data has reached the file.
 */
#include "kv/KvFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Callers keep the result in a named string, so that the c_str() pointer put into _kvAttrib::path
// stays valid while the file object is in use.
std::wstring wide(const fs::path& p) { return utf8ToWstring(p.string()); }

// Binary mode keeps the bytes untranslated. A file that cannot be opened yields an empty string
// rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the test opens it. Existing content is replaced.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Copies the units in host byte order, two bytes each, so 'A' becomes 41 00 on a little-endian
// machine.
std::string units16(std::initializer_list<std::uint16_t> units) {
  std::string bytes(units.size() * 2, '\0');
  std::memcpy(bytes.data(), units.begin(), bytes.size());
  return bytes;
}

}  // namespace

TEST(KvFile, ModeTable) {
  kvtest::ScratchFolder scratch;
  const fs::path existing = scratch.path() / "existing.bin";
  put(existing, "x");
  const std::wstring existingPath = wide(existing), missingPath = wide(scratch.path() / "missing.bin");
  // The rows follow the precedence of the flags: create or a positive size gives w+, then readOnly
  // gives r, and with neither the existence of the file picks r+ or a+. The text flag only chooses
  // the closing t or b. A read-only request for a missing file still gets "rt"; existence plays no
  // part there.
  const struct {
    bool readOnly, create, text;
    std::int64_t size;
    bool exists;
    const char* mode;
    bool readOnlyAfter, createAfter;
  } table[] = {
      {true, false, false, 0, true, "rb", true, false},
      {true, false, true, 0, false, "rt", true, false},
      {false, true, false, 0, true, "w+b", false, true},
      {true, true, true, 0, false, "w+t", false, true},   // create wins over readOnly
      {true, false, false, 1, true, "w+b", false, true},  // a positive size forces creation
      {false, false, false, 0, true, "r+b", false, false},
      {false, false, true, 0, true, "r+t", false, false},
      {false, false, false, 0, false, "a+b", false, false},
      {false, false, true, -5, false, "a+t", false, false},
  };
  for (const auto& row : table) {
    _kvAttrib a;
    a.path = row.exists ? existingPath.c_str() : missingPath.c_str();
    a.readOnly = row.readOnly;
    a.create = row.create;
    a.text = row.text;
    a.size = row.size;
    // Constructing settles the mode without opening anything. If it created files, missing.bin
    // would exist after the "w+t" row and the later a+ rows would get r+.
    KvFile file(a);
    EXPECT_EQ(file.openMode(), row.mode) << row.readOnly << row.create << row.text << row.size << row.exists;
    EXPECT_EQ(a.readOnly, row.readOnlyAfter) << row.mode;
    EXPECT_EQ(a.create, row.createAfter) << row.mode;
  }

  // buildCRTOpenStr uses the flags as they stand, without the size rule.
  _kvAttrib a;
  a.path = missingPath.c_str();
  KvFile file(a);
  a.readOnly = true;
  a.size = 10;
  // Given to the constructor, the same readOnly with size 10 would become "w+b".
  file.buildCRTOpenStr(a);
  EXPECT_EQ(file.openMode(), "rb");
}

TEST(KvFile, OpensWritesAndReads) {
  kvtest::ScratchFolder scratch;
  const fs::path nested = scratch.path() / "a" / "b" / "log.bin";
  const std::wstring nestedPath = wide(nested);

  // Size and readOnly: created without the folder, since the folder flag was taken first.
  _kvAttrib sized;
  sized.path = nestedPath.c_str();
  sized.readOnly = true;
  sized.size = 1;
  KvFile noFolder(sized);
  EXPECT_EQ(noFolder.Open(), KV_E_CANT_OPEN);
  EXPECT_FALSE(fs::exists(nested.parent_path()));

  _kvAttrib a;
  a.path = nestedPath.c_str();
  // With create set by the caller, Open also makes the missing folders a and b.
  a.create = true;
  KvFile file;
  ASSERT_EQ(file.Open(a), KV_OK);
  EXPECT_TRUE(fs::is_directory(nested.parent_path()));
  EXPECT_EQ(file.write("abc", 3), 3);
  // The counts are bytes: d takes one and é two in UTF-8. The wide overload of writeStringA
  // converts to UTF-8 as well, while writeString stores the raw wchar_t, four bytes here. Together
  // 3 + 3 + 2 + 4 gives position 12.
  EXPECT_EQ(file.writeStringA("dé"), 3);
  EXPECT_EQ(file.writeStringA(L"é"), 2);
  EXPECT_EQ(file.writeString(L"Z"), 4);
  EXPECT_EQ(file.curFilePos(), 12);
  // The origin comes first and the offset second, the reverse of fseek. Origin 2 counts from the
  // end, so -4 lands on 12 - 4 = 8, and the unknown origin 7 is refused with -1.
  EXPECT_EQ(file.seek(0, 1), 0);
  EXPECT_EQ(file.seek(2, -4), 0);
  EXPECT_EQ(file.curFilePos(), 8);
  EXPECT_EQ(file.seek(7, 0), -1);
  EXPECT_EQ(file.flush(), 0);
  EXPECT_EQ(file.Close(), KV_OK);
  EXPECT_EQ(slurp(nested), std::string("abcd\xC3\xA9\xC3\xA9Z\0\0\0", 12));
  // Closing forgets the path: another Open needs new attributes.
  EXPECT_TRUE(file.path().empty());
  EXPECT_EQ(file.Open(), KV_E_CANT_OPEN);
  EXPECT_EQ(file.read(nullptr, 1), -1);
  EXPECT_EQ(file.curFilePos(), -1);
  EXPECT_EQ(file.seek(0, 0), -1);
  EXPECT_EQ(file.flush(), -1);

  // Neither flag on a missing file: every write appends, wherever the position was moved.
  const std::wstring appendPath = wide(scratch.path() / "append.bin");
  {
    // The inner block destroys f before the content is compared, since nothing closes it
    // explicitly.
    _kvAttrib plain;
    plain.path = appendPath.c_str();
    KvFile f(plain);
    EXPECT_EQ(f.openMode(), "a+b");
    ASSERT_EQ(f.Open(), KV_OK);
    f.write("one", 3);
    EXPECT_EQ(f.seek(0, 0), 0);
    f.write("two", 3);
  }
  EXPECT_EQ(slurp(scratch.path() / "append.bin"), "onetwo");

  // A start offset positions the file.
  _kvAttrib at;
  at.path = nestedPath.c_str();
  at.readOnly = true;
  // The file begins "abcd", so offset 3 makes 'd' the first byte read.
  at.offset = 3;
  KvFile reader(at);
  ASSERT_EQ(reader.Open(), KV_OK);
  char c = 0;
  EXPECT_EQ(reader.read(&c, 1), 1);
  EXPECT_EQ(c, 'd');

  // Copies take the attributes, not the handle.
  KvFile copy;
  copy = reader;
  EXPECT_FALSE(copy.isOpen());
  EXPECT_EQ(copy.openMode(), "rb");
  ASSERT_EQ(copy.Open(), KV_OK);
  // The copied start offset applies again at Open: the copy stands at 3 although reader has
  // already moved on to 4.
  EXPECT_EQ(copy.curFilePos(), 3);

  FILE* handle = std::tmpfile();
  KvFile attached;
  EXPECT_EQ(attached.attach(handle), KV_OK);
  // An object that already holds an open file refuses another attach.
  EXPECT_EQ(attached.attach(handle), KV_E_FAIL);
  EXPECT_TRUE(attached.isOpen());
}

TEST(KvFile, WideTextAsUtf16AndUtf32) {
  kvtest::ScratchFolder scratch;
  const fs::path path = scratch.path() / "text.bin";
  const std::wstring name = wide(path);
  // Rewrites the same file for each case and returns a reader that is not yet open, leaving Open
  // and its check to the caller.
  const auto writeRead = [&](const std::string& bytes) {
    put(path, bytes);
    _kvAttrib a;
    a.path = name.c_str();
    a.readOnly = true;
    return KvFile(a);
  };

  // The characters column counts the UTF-16 units asked for and the read column the bytes
  // consumed. "pair" asks for 3 units, consumes 6 bytes and yields two wide characters. A high
  // surrogate without its low half becomes '_', even when the low half lies just past the
  // requested units. "short file" asks for 10 bytes, gets 3, and drops the odd one from the text
  // while still counting it.
  const struct {
    const char* what;
    std::string bytes;
    std::int64_t characters;
    std::wstring text;
    std::int64_t read;
  } table[] = {
      {"plain", units16({'A', 'B'}), 2, L"AB", 4},
      {"pair", units16({'A', 0xD83D, 0xDE00}), 3, L"A\U0001F600", 6},
      {"high then a letter: the letter stays", units16({'A', 0xD800, 'B'}), 3, L"A_B", 6},
      {"high then high then low", units16({0xD800, 0xD83D, 0xDE00}), 3, L"_\U0001F600", 6},
      {"high at the end of the read", units16({'A', 0xD800, 0xDC00}), 2, L"A_", 4},
      {"lone low kept", units16({0xDC00, 'x'}), 2, L"\xDC00x", 4},
      {"ends at the first NUL", units16({'a', 0, 'b'}), 3, L"a", 6},
      {"short file", units16({'a'}) + "\x01", 5, L"a", 3},
  };
  for (const auto& row : table) {
    KvFile file = writeRead(row.bytes);
    ASSERT_EQ(file.Open(), KV_OK);
    _KvString<wchar_t> text = L"old";
    EXPECT_EQ(file.read(text, row.characters, true), row.read) << row.what;
    EXPECT_EQ(text, row.text) << row.what;
  }

  // UTF-32: complete characters only, up to the first NUL.
  std::string utf32(12, '\0');
  const char32_t chars[3] = {U'x', U'\U0001F600', U'y'};
  std::memcpy(utf32.data(), chars, 12);
  KvFile file = writeRead(utf32 + "\x01\x02");
  ASSERT_EQ(file.Open(), KV_OK);
  _KvString<wchar_t> text;
  // Ten characters would be 40 bytes, but the file has 14. All are counted as read, and the last
  // two, half a character, leave no trace in the text.
  EXPECT_EQ(file.read(text, 10, false), 14);
  EXPECT_EQ(text, L"x\U0001F600y");

  // Writing.
  _kvAttrib out;
  out.path = name.c_str();
  out.create = true;
  KvFile writer(out);
  ASSERT_EQ(writer.Open(), KV_OK);
  // The first flag adds a terminating NUL and the second picks UTF-16 over UTF-32. An empty text
  // with terminator is thus 2 bytes, 'A' plus a surrogate pair 6, and "z" with its NUL in UTF-32
  // 8.
  EXPECT_EQ(writer.write(_KvString<wchar_t>(), true, true), 2);
  EXPECT_EQ(writer.write(_KvString<wchar_t>(L"A\U0001F600"), false, true), 6);
  EXPECT_EQ(writer.write(_KvString<wchar_t>(L"z"), true, false), 8);
  // The value lies one past the last Unicode code point, so the replacement character U+FFFD is
  // written in its place.
  const wchar_t outOfRange[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(writer.write(_KvString<wchar_t>(outOfRange), false, true), 2);
  writer.Close();
  EXPECT_EQ(slurp(path), units16({0, 'A', 0xD83D, 0xDE00}) + std::string("z\0\0\0\0\0\0\0", 8) + units16({0xFFFD}));
}

TEST(KvMappedFile, MapsAWindowFromItsPage) {
  kvtest::ScratchFolder scratch;
  const fs::path path = scratch.path() / "clip.bin";
  std::string content(20000, '\0');
  // Neighbouring bytes differ, so a misplaced window shows: byte 5000 is 35000 % 256 = 184, while
  // byte 4096 is 0.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 256);
  put(path, content);
  const std::wstring name = wide(path);
  const std::int64_t page = KvMappedFile::pageSize();

  _kvAttrib a;
  a.path = name.c_str();
  a.readOnly = true;
  a.offset = 5000;
  KvMappedFile mapped;
  EXPECT_EQ(mapped.Open(), KV_E_UNEXPECTED);  // no parameters yet
  EXPECT_EQ(mapped.setOpenAttrib(a), 0);
  ASSERT_EQ(mapped.Open(), KV_OK);
  EXPECT_EQ(mapped.mappedOffset(), 5000 - 5000 % page);
  // The fixed numbers hold only for 4 KiB pages: 5000 rounds down to 4096, leaving 904. The
  // formula above covers other page sizes.
  if (page == 4096) {
    EXPECT_EQ(mapped.mappedOffset(), 4096);
    EXPECT_EQ(mapped.pageDistance(), 904);
  }
  // A length of zero maps from the offset to the end of the file, here 15000 bytes. Size and data
  // pointers count from the requested offset, not from the page start.
  EXPECT_EQ(mapped.size(), content.size() - 5000);
  ASSERT_NE(mapped.const_data(), nullptr);
  EXPECT_EQ(std::string(mapped.const_data(), 100), content.substr(5000, 100));
  EXPECT_EQ(std::string(mapped.const_data() + mapped.size() - 10, 10), content.substr(content.size() - 10));
  EXPECT_EQ(mapped.data(), nullptr);  // read-only
  EXPECT_EQ(mapped.Open(), KV_E_UNEXPECTED);
  EXPECT_EQ(mapped.Close(), KV_OK);
  EXPECT_EQ(mapped.Close(), KV_S_FALSE);
  EXPECT_EQ(mapped.size(), 0u);
  EXPECT_EQ(mapped.const_data(), nullptr);
  // Unlike KvFile, Close keeps the attributes, so Open works again without setting them.
  ASSERT_EQ(mapped.Open(), KV_OK);  // the same file again
  EXPECT_EQ(mapped.const_data()[0], content[5000]);
  mapped.Close();

  // A window of a given length, writable.
  _kvAttrib w;
  w.path = name.c_str();
  w.offset = 9000;
  w.length = 16;
  KvMappedFile window(w);
  ASSERT_EQ(window.Open(), KV_OK);
  EXPECT_EQ(window.size(), 16u);
  ASSERT_NE(window.data(), nullptr);
  std::memcpy(window.data(), "0123456789abcdef", 16);
  window.Close();
  EXPECT_EQ(slurp(path).substr(9000, 16), "0123456789abcdef");

  // Windows outside the file, missing files and impossible requests fail and stay closed.
  const struct {
    const char* what;
    std::int64_t offset;
    std::uint64_t length;
    bool readOnly, create;
    std::int64_t size;
    const wchar_t* file;
  } failures[] = {
      {"offset beyond the end", 30000, 0, true, false, 0, name.c_str()},
      {"window beyond the end", 19000, 2000, true, false, 0, name.c_str()},
      {"negative offset", -5000, 0, true, false, 0, name.c_str()},
      {"missing file", 0, 0, true, false, 0, L"/nonexistent/file.bin"},
      {"new size read-only", 0, 0, true, false, 100, name.c_str()},
  };
  for (const auto& f : failures) {
    _kvAttrib bad;
    bad.path = f.file;
    bad.offset = f.offset;
    bad.length = f.length;
    bad.readOnly = f.readOnly;
    bad.create = f.create;
    bad.size = f.size;
    KvMappedFile m(bad);
    EXPECT_EQ(m.Open(), KV_E_FAIL) << f.what;
    EXPECT_FALSE(m.isOpen());
  }
  // The row that asks for size 100 must fail before it resizes the file.
  EXPECT_EQ(slurp(path).size(), content.size());

  // A new file of a given size.
  const std::wstring fresh = wide(scratch.path() / "new.bin");
  _kvAttrib n;
  n.path = fresh.c_str();
  n.create = true;
  n.readOnly = true;
  n.size = 8192;
  KvMappedFile created;
  // The return value is the requested size, which was 0 for the plain read-only mapping above.
  // Creation wins over readOnly here too, and the caller's record shows it.
  EXPECT_EQ(created.setOpenAttrib(n), 8192);
  EXPECT_FALSE(n.readOnly);
  ASSERT_EQ(created.Open(), KV_OK);
  EXPECT_EQ(created.size(), 8192u);
  // Offset 8191 is the last mapped byte, so this write depends on the new file having its full
  // size before it is mapped.
  created.data()[8191] = 'E';
  created.Close();
  EXPECT_EQ(fs::file_size(scratch.path() / "new.bin"), 8192u);
  EXPECT_EQ(slurp(scratch.path() / "new.bin").back(), 'E');
}
