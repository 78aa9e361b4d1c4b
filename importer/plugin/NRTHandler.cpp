#include "me_plugin/NRTHandler.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "arvo/importer/xml/NonRealtimeXMLReader.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"

namespace me_plugin {

NRTHandler::NRTHandler(const std::wstring& path) {
  readNRT(path);
  extractLogMetadata();
}

NRTHandler::NRTHandler(const std::string& nativePath) {
  namespace md = arvo::metadata;
  const auto format = md::getFormat(nativePath);
  if (format) {
    std::error_code ec;
    auto source = md::FileByteSource::open(nativePath, ec);
    if (!source) throw std::filesystem::filesystem_error("cannot open clip", nativePath, ec);
    const std::uint64_t size = source->size();
    const auto reader = md::createReader(std::move(source), size, *format);
    auto* const file = dynamic_cast<md::Mediafile*>(reader.get());
    if (file != nullptr && !file->readable()) throw std::runtime_error("file error");
    nrt_ = reader ? reader->getNRT() : std::string();
  }
  extractLogMetadata();
}

bool NRTHandler::readNRT(const std::wstring& path) {
  const auto reader = arvo::metadata::createReader(path);
  // A clip whose structure cannot be followed (cut short, or no clip at all) is a read failure,
  // even where metadata text before the cut still reads.
  auto* const file = dynamic_cast<arvo::metadata::Mediafile*>(reader.get());
  if (file != nullptr && !file->readable()) throw std::runtime_error("file error");
  nrt_ = reader ? reader->getNRT() : std::string();
  return true;
}

void NRTHandler::extractLogMetadata() {
  NonRealtimeXMLReader reader;
  XMLErrorHandler handler;
  if (nrt_.empty()) return;
  std::istringstream in(nrt_);
  // A document that does not parse leaves no document: status 3, no marks. One whose tables the
  // reader refuses (a bad LTC rate or KLV row) makes essenceMarks throw: the pass fails with 5.
  reader.openStream(in, &handler);
  frameRate_ = reader.frameRate();
  status_ = static_cast<std::uint32_t>(reader.status());
  makeShotmarksList(reader.essenceMarks());
}

void NRTHandler::makeShotmarksList(const EssenceMarkMap& marks) {
  for (const auto& [frame, mark] : marks) shotMarks_.emplace(mark.frame, mark.name);
}

}  // namespace me_plugin
