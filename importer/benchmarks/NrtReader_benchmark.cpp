// Loading a NonRealTimeMeta document and asking for status, essence marks and frame rate (and for
// status and frame rate alone), for 10, 1,000 and 10,000 KlvPacket rows, beside a bare rapidxml
// parse of the same text.
#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NrtBenchmarkText.h"
#include "arvo/importer/xml/NonRealtimeXMLReader.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"

namespace {

std::string document(int rows) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"urn:x\">\n"
      "  <TargetMaterial umidRef=\"00\" status=\"OK\"/>\n  <Duration value=\"30000\"/>\n"
      "  <LtcChangeTable tcFps=\"25\" halfStep=\"false\">\n"
      "    <LtcChange frameCount=\"0\" value=\"00000000\" status=\"increment\"/>\n"
      "  </LtcChangeTable>\n  <KlvPacketTable>\n";
  t += benchmarkKlvPackets(rows, "    ");
  return t +
         "  </KlvPacketTable>\n  <VideoFormat><VideoFrame formatFps=\"25p\"/></VideoFormat>\n"
         "</NonRealTimeMeta>\n";
}

const std::string& text(int rows) {
  static std::map<int, std::string> texts;
  auto it = texts.find(rows);
  if (it == texts.end()) it = texts.emplace(rows, document(rows)).first;
  return it->second;
}

// The texts are made before any benchmark runs, so that a run of one iteration (under callgrind)
// counts only the work measured.
[[maybe_unused]] const bool kTextsMade = (text(10), text(1000), text(10000), true);

void BM_LoadStatusMarksRate(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::istringstream in(t);
    XMLErrorHandler handler;
    NonRealtimeXMLReader reader;
    reader.openStream(in, &handler);
    benchmark::DoNotOptimize(reader.status());
    benchmark::DoNotOptimize(reader.essenceMarks().size());
    benchmark::DoNotOptimize(reader.frameRate());
  }
}
BENCHMARK(BM_LoadStatusMarksRate)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same without the marks: the KLV packet table is not built.
void BM_LoadStatusRate(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::istringstream in(t);
    XMLErrorHandler handler;
    NonRealtimeXMLReader reader;
    reader.openStream(in, &handler);
    benchmark::DoNotOptimize(reader.status());
    benchmark::DoNotOptimize(reader.frameRate());
  }
}
BENCHMARK(BM_LoadStatusRate)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BareRapidxmlParse(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<char> buffer(t.begin(), t.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> doc;
    doc.parse<0>(buffer.data());
    benchmark::DoNotOptimize(doc.first_node());
  }
}
BENCHMARK(BM_BareRapidxmlParse)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
