// Choosing and making a clip reader.
#include <filesystem>
#include <system_error>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "kv/KvString.h"
#include "reader/Mp4Reader.h"
#include "reader/MxfReader.h"

namespace arvo::metadata {

std::optional<Format> getFormat(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (ext == ".MXF") return Format::MXF;
  if (ext == ".MP4") return Format::MP4;
  return std::nullopt;
}

std::shared_ptr<IReader> createReader(std::shared_ptr<ByteSource> source, std::uint64_t size, Format format) {
  switch (format) {
    case Format::MP4: return std::make_shared<mp4>(std::move(source), size);
    case Format::MXF: return std::make_shared<mxf>(std::move(source), size);
  }
  return nullptr;
}

std::shared_ptr<IReader> createReader(const std::string& path) {
  // Strict decoding gives nothing for text that is not UTF-8.
  const std::wstring wide = utf8ToWstring(path);
  if (wide.empty() && !path.empty()) return nullptr;
  return createReaderInternal(wide);
}

std::shared_ptr<IReader> createReader(const std::wstring& path) { return createReaderInternal(path); }

std::shared_ptr<IReader> createReaderInternal(const std::wstring& path) {
  // Wide text is UTF-32; the file system takes UTF-8 whatever the locale. A character that is not
  // a Unicode scalar value gives nothing.
  const std::string narrow = KvWideToUtf8(path);
  if (narrow.empty()) return nullptr;
  const std::filesystem::path fsPath(narrow);
  const auto format = getFormat(narrow);
  if (!format) return nullptr;
  std::error_code ec;
  auto source = FileByteSource::open(fsPath.string(), ec);
  if (!source) throw std::filesystem::filesystem_error("cannot open clip", fsPath, ec);
  const std::uint64_t size = source->size();
  return createReader(std::move(source), size, *format);
}

}  // namespace arvo::metadata
