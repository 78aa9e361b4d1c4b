// Loading the settings file as the store does (KvMetrics::Load) with the heap's peak measured:
// a file of the store's shape just under the size limit, one with as many markup items as the
// limit allows, and the store's usual file; beside them the former road (the whole text widened,
// copied into a stream and read by Boost's read_xml) on the same files. Counters: the file's
// bytes, the peak of the heap during one load above what was in use before, and that peak per
// byte of the file.
#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HeapPeak.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "me_plugin/ResourceLimits.h"
#include "zenoth/module/KvMetrics.h"

namespace {

namespace fs = std::filesystem;

// The store's shape: one key of n string metrics, each value text of valueBytes.
std::string settingsOf(std::size_t metrics, std::size_t valueBytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\">\n"
      "  <k key=\"1\">\n";
  for (std::size_t i = 0; i < metrics; ++i)
    text += "    <m" + std::to_string(i) + " type=\"11\" default=\"\"><value>" + std::string(valueBytes, 'v') +
            "</value></m" + std::to_string(i) + ">\n";
  return text + "  </k>\n</nle_plugin>\n";
}

// The store's usual file: a few settings of each kind.
std::string usualSettings() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\">\n"
         "  <configuration key=\"1\">\n    <hideNote type=\"5\" value=\"true\" default=\"true\"/>\n"
         "  </configuration>\n  <FirstRun key=\"1\">\n"
         "    <Epoch type=\"6\" value=\"1600000000\" default=\"1600000000\"/>\n  </FirstRun>\n"
         "  <notification key=\"1\">\n    <version type=\"11\" default=\"3.0.0\">\n      <value>3.0.2</value>\n"
         "    </version>\n  </notification>\n</nle_plugin>\n";
}

struct Files {
  fs::path folder = fs::temp_directory_path() / ("settings_benchmark_" + std::to_string(::getpid()));
  Files() {
    fs::create_directories(folder);
    // Just under the size limit: 60 metrics of 16 KiB values.
    write("near_size_limit.xml", settingsOf(60, zenoth::module::kMaxMetricsFileBytes / 64));
    // Just under the items limit: 6 items a metric.
    write("near_items_limit.xml", settingsOf(zenoth::module::kMaxMetricsItems / 6 - 2, 8));
    write("usual.xml", usualSettings());
  }
  ~Files() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  void write(const char* name, const std::string& text) const {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
};

const Files& files() {
  static const Files f;
  return f;
}

const char* const kNames[] = {"near_size_limit.xml", "near_items_limit.xml", "usual.xml"};

void report(benchmark::State& state, const fs::path& file, std::size_t peak) {
  const double bytes = static_cast<double>(fs::file_size(file));
  state.counters["file_bytes"] = bytes;
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_byte"] = static_cast<double>(peak) / bytes;
}

void BM_LoadSettings(benchmark::State& state) {
  const fs::path file = files().folder / kNames[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  const std::wstring folder = utf8ToWstring(files().folder.string());
  const std::wstring name = utf8ToWstring(file.filename().string());
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = vop_bench::startHeapPeak();
    KvMetric* handle = nullptr;
    if (KvMetrics::Load(&handle, L"nle_plugin", name.c_str(), folder.c_str()) != 0) state.SkipWithError("not loaded");
    peak = std::max(peak, vop_bench::heapPeak() - before);
    KvMetrics::Close(&handle);
  }
  report(state, file, peak);
}
BENCHMARK(BM_LoadSettings)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The former road: the text widened whole, copied into a stream, read by Boost's read_xml.
void BM_FormerRoad(benchmark::State& state) {
  const fs::path file = files().folder / kNames[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = vop_bench::startHeapPeak();
    {
      std::string bytes;
      KvFileSystem::readWholeFile(utf8ToWstring(file.string()), bytes, 64u << 20);
      const std::wstring text = utf8ToWstring(bytes);
      std::wistringstream stream(text);
      boost::property_tree::wptree tree;
      boost::property_tree::read_xml(stream, tree, boost::property_tree::xml_parser::trim_whitespace);
      benchmark::DoNotOptimize(tree);
    }
    peak = std::max(peak, vop_bench::heapPeak() - before);
  }
  report(state, file, peak);
}
BENCHMARK(BM_FormerRoad)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
