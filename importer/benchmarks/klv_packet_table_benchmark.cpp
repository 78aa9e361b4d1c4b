// Building the KLV packet table of a document with 10,000 KlvPackets, parse included, beside a
// bare rapidxml parse of the same text.
#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

namespace {

const std::string& documentText() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"urn:x\">\n"
                    "\t<KlvPacketTable>\n";
    for (int i = 0; i < 10000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Shot %05d", i);
      // 0A is the length, 10: "Shot " and five digits. Row 1 gives 0A53686F74203030303031. Another
      // name format, or 100,000 rows and more, needs another length byte.
      std::string lv = "0A";
      for (const char* c = name; *c; ++c) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(*c));
        lv += hex;
      }
      // Frames run 0, 3, 6 up to 29997, so no two rows share one.
      t += "\t\t<KlvPacket key=\"060E2B34010101050301020A02000000\" frameCount=\"" +
           std::to_string(i * 3) + "\" lengthValue=\"" + lv + "\" status=\"spot\"/>\n";
    }
    return t + "\t</KlvPacketTable>\n</NonRealTimeMeta>\n";
  }();
  return text;
}

void BM_KlvPacketTableFromText(benchmark::State& state) {
  for (auto _ : state) {
    // The stream's copy of the text is timed, as is the buffer copy in the bare parse.
    std::istringstream in(documentText());
    const auto doc = RapidXmlReader().node(in, 1);
    const KLVPacketTable table(doc, false);
    benchmark::DoNotOptimize(table.shotMarks().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}
BENCHMARK(BM_KlvPacketTableFromText)->Unit(benchmark::kMillisecond);

void BM_BareRapidxmlParse(benchmark::State& state) {
  for (auto _ : state) {
    // rapidxml parses in place: it writes into the buffer, needs the closing zero and leaves nodes
    // pointing into it. Each iteration therefore takes a fresh copy, declared before doc so that
    // it outlives it.
    std::vector<char> buffer(documentText().begin(), documentText().end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> doc;
    doc.parse<0>(buffer.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}
BENCHMARK(BM_BareRapidxmlParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
