// The message bitmaps' resource table: names to the embedded deflated files, each expanded into
// its BMP file on first lookup and kept until the process ends or the plug-in is unloaded.
#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImageImpl.h"
#include "arvo/vulkan/MessageBitmaps.h"

namespace arvo::vulkan {

namespace {

struct Row {
  EmbeddedMessageBitmap embedded;
  std::unique_ptr<std::uint8_t[]> file;  // the expanded file, once looked up
  bool failed = false;                   // the deflated bytes did not expand to the file
};

struct Table {
  std::mutex mutex;
  std::map<std::string, Row> rows;
};

// Made on the first registration or lookup, so it goes after the users made later (the message
// compositor); freed when the process ends or the plug-in holding it is unloaded.
Table& table() {
  static Table instance;
  return instance;
}

// Lower-cased, then only the file-name part.
std::string tableKey(const std::string& name) {
  return std::filesystem::path(get_analyze_path(name)).filename().string();
}

bool expand(Row& row) {
  if (row.file) return true;
  if (row.failed) return false;
  const std::uint64_t size = row.embedded.fileBytes;
  auto file = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  uLongf expanded = static_cast<uLongf>(size);
  const int result =
      uncompress(file.get(), &expanded, row.embedded.deflated, static_cast<uLong>(row.embedded.deflatedBytes));
  if (result != Z_OK || expanded != size) {
    row.failed = true;
    return false;
  }
  row.file = std::move(file);
  return true;
}

}  // namespace

void registerMessageBitmaps(const EmbeddedMessageBitmap* rows, std::size_t count) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (std::size_t i = 0; i < count; ++i) {
    t.rows.try_emplace(rows[i].name, Row{rows[i], nullptr, false});
  }
}

std::size_t analyze_resource_count() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.rows.size();
}

std::string get_analyze_path(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

std::pair<std::uint64_t, const std::uint8_t*> get_analyze_bin_resource(const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const auto found = t.rows.find(tableKey(name));
  if (found == t.rows.end() || !expand(found->second)) {
    return {0, nullptr};
  }
  return {found->second.embedded.fileBytes, found->second.file.get()};
}

bool analyze_resource_exists(const std::string& name) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.rows.count(tableKey(name)) != 0;
}

std::unique_ptr<std::stringstream> get_analyze_resource(const std::string& name) {
  const auto [size, bytes] = get_analyze_bin_resource(name);
  if (bytes == nullptr) {
    return nullptr;
  }
  auto stream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  stream->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return stream;
}

}  // namespace arvo::vulkan
