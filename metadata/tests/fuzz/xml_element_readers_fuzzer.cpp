// Fuzz target of the clip XML element readers: any text either parses or throws the parser's
// error; getters never throw. Whenever the nesting walk lets a text through, the parser's own
// document must be exactly as deep as the walk said (the walk must never see less than the
// parser does).
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XmlDepth.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/xml/ClipXmlElementParsers.h"
#include "arvo/metadata/xml/XmlNesting.h"

namespace {

using xmltest::domDepth;

template <class Reader, class Read>
void run(const std::string& text, Read read) {
  Reader reader;
  try {
    reader.parse(text);
  } catch (const rapidxml::parse_error&) {}
  read(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  volatile std::size_t sink = 0;

  run<VideoLayoutParser>(text, [&](auto& r) { sink = sink + r.getWidth() + r.getHeight(); });
  run<VideoFrameParser>(text, [&](auto& r) { sink = sink + r.getFormat().size() + r.getFormatFps() + r.isQRVN(); });
  run<CameraElementParser>(text, [&](auto& r) { sink = sink + r.getManufacturer().size() + r.getModelName().size(); });
  run<LensElementParser>(text, [&](auto& r) { sink = sink + r.getModelName().size(); });
  run<TargetMaterialParser>(text, [&](auto& r) { sink = sink + r.getStatus().size(); });
  run<DurationParser>(text, [&](auto& r) { sink = sink + r.getDuration(); });
  run<EssenceMarkParser>(text, [&](auto& r) { sink = sink + r.hasMarker(); });

  using arvo::metadata::limits::kMaxXmlElementNesting;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const std::size_t measured = arvo::metadata::xmlElementDepth(buffer.data(), kMaxXmlElementNesting);
  if (measured > kMaxXmlElementNesting) return 0;
  rapidxml::xml_document<char> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return 0;
  }
  const std::size_t parsed = domDepth(&document);
  if (parsed != measured) {
    std::fprintf(stderr, "nesting walk measured %zu, the parser built %zu\n", measured, parsed);
    std::abort();
  }
  return 0;
}
