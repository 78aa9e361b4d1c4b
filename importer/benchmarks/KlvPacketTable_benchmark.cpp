// Building the KLV packet table of a document with 10,000 KlvPackets, parse included, beside a
// bare rapidxml parse of the same text.
#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "NrtBenchmarkText.h"
#include "arvo/importer/KLVPacketTable.h"
#include "arvo/importer/xml/RapidXmlDocument.h"

namespace {

const std::string& documentText() {
  static const std::string text = [] {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"urn:x\">\n"
        "\t<KlvPacketTable>\n";
    t += benchmarkKlvPackets(10000, "\t\t");
    return t + "\t</KlvPacketTable>\n</NonRealTimeMeta>\n";
  }();
  return text;
}

// Made before any benchmark runs (a run of one iteration counts only the work measured).
[[maybe_unused]] const bool kTextMade = !documentText().empty();

void BM_KlvPacketTableFromText(benchmark::State& state) {
  for (auto _ : state) {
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
