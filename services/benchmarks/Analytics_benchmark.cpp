// Analytics benchmarks. One sending pass over a 10 MB queue to the local HTTPS server beside curl
// posting the same batches to the same server (one curl run per batch, as the sender makes one
// transfer per batch); and building and queuing one event beside nlohmann-json's dump of the same
// record. Runs from inside its bundle (libcrypto in Contents/Libraries), with a temporary HOME.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LocalHttpsServer.h"
#include "TestSupport.h"
#include "zenoth/module/AnalyticsTQPEventRecorder.h"
#include "zenoth/module/AnalyticsTQPEvents.h"
#include "zenoth/module/TQPHandler.h"

namespace {

using namespace zenoth::module;

// The folder, server and queue shared by the benchmarks. Members are destroyed in reverse order,
// so the settings and the server go before the scratch folder they use; keep scratch first, as
// serverFolder is also initialised from it.
struct Fixture {
  kvtest::ScratchFolder scratch;
  std::filesystem::path serverFolder = scratch.path() / "server";
  std::unique_ptr<vopservicetest::LocalHttpsServer> server;
  std::unique_ptr<vopservicetest::ServiceSettingsScope> settings;
  std::string queueText;
  std::vector<std::string> batches;

  Fixture() {
    std::filesystem::create_directories(serverFolder);
    std::filesystem::create_directories(scratch.path() / "home/Library/Application Support/Arvo/nle_plugin");
    server = std::make_unique<vopservicetest::LocalHttpsServer>(serverFolder);
    settings = std::make_unique<vopservicetest::ServiceSettingsScope>(*server, scratch.path() / "settings.json");
  }
  // About 10 MB of event lines, cut into batches as the sender cuts them; made for the sending
  // benchmarks only.
  void makeQueue() {
    // Both sending benchmarks call this. Without the early return a second call would add no text,
    // as the size is already reached, but would append every batch again.
    if (!queueText.empty()) return;
    int n = 0;
    // The size is checked before each append, so the text ends less than one line above 10,485,760
    // bytes. The counter gives every event a different clip path.
    while (queueText.size() < 10u * 1024 * 1024)
      queueText +=
          AdjustClipTQPEvent("StabilizeStrength", 0.25f, "/clips/C" + std::to_string(n++) + ".mxf").toJson() + "\n";
    std::string batch;
    for (const std::string& line : kvtest::lines(queueText)) {
      // The check for an empty batch lets a line longer than the limit form a batch of its own
      // instead of pushing an empty one first.
      if (!batch.empty() && batch.size() + line.size() > TQPHandler::kBatchLimit) {
        batches.push_back(batch);
        batch.clear();
      }
      batch += line + "\n";
    }
    if (!batch.empty()) batches.push_back(batch);
  }
  std::filesystem::path queueFile() const {
    return scratch.path() / "home/Library/Application Support/Arvo/nle_plugin/dumped_events_TQP.dump";
  }
};

// Built at the first call, so the server starts when a benchmark first needs it and then serves
// all of them.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SendingPass(benchmark::State& state) {
  Fixture& f = fixture();
  f.makeQueue();
  if (!TQPHandler::loadCrypto()) {
    state.SkipWithError("libcrypto not found in the bundle");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.server->clearRequests();
    // The sending pass uses the queue file up, so it is written anew for each iteration, outside
    // the timed part. The temporary stream closes at the end of the statement, before the handler
    // starts.
    std::ofstream(f.queueFile(), std::ios::binary) << f.queueText;
    state.ResumeTiming();
    // The timed part covers getting the handler, the pass itself and the release. The release ends
    // the iteration's use of the handler, so the next getInstance comes after the new queue file
    // is in place.
    TQPHandler* handler = TQPHandler::getInstance(false);
    handler->waitForPass(std::chrono::minutes(10));
    TQPHandler::release();
    state.PauseTiming();
    // A queue file that is still there means the pass did not deliver it, and its time would say
    // nothing about sending.
    if (std::filesystem::exists(f.queueFile())) state.SkipWithError("the queue was not sent");
    state.ResumeTiming();
  }
  state.counters["batches"] = static_cast<double>(f.batches.size());
  // Counts the bytes of the event lines only, not headers or encryption, in the same way as the
  // curl benchmark, so the two rates can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.queueText.size()));
}

void BM_CurlSameBatches(benchmark::State& state) {
  Fixture& f = fixture();
  f.makeQueue();
  const std::string address = f.server->base() + "/log/v1/direct/02117656962969D3/logak?strict=0";
  std::vector<std::filesystem::path> files;
  // The batch files are written once before the loop, so curl's time includes reading them but not
  // writing them.
  for (std::size_t i = 0; i < f.batches.size(); ++i) {
    files.push_back(f.scratch.path() / ("batch" + std::to_string(i)));
    std::ofstream(files.back(), std::ios::binary) << f.batches[i];
  }
  for (auto _ : state) {
    state.PauseTiming();
    f.server->clearRequests();
    state.ResumeTiming();
    for (const auto& file : files) {
      // The option --data-binary keeps the line feeds between the events, which plain --data would
      // strip from a file. Each run starts a process and opens its own connection, and that cost
      // is part of the measured time.
      const kvtest::RunResult run = kvtest::runProgram({"curl",
                                                        "-s",
                                                        "-o",
                                                        "/dev/null",
                                                        "--cacert",
                                                        f.server->caFile().string(),
                                                        "-m",
                                                        "20",
                                                        "-A",
                                                        "curl/8.10.1",
                                                        "-H",
                                                        "Content-Type: application/qvt-actionlog-json",
                                                        "-H",
                                                        "X-QVT-APIKEY:key",
                                                        "-H",
                                                        "X-QVT-LogDatetime:1700000000000",
                                                        "-H",
                                                        "X-QVT-LogSignature:" + std::string(64, '0'),
                                                        "--data-binary",
                                                        "@" + file.string(),
                                                        address});
      if (run.exitCode != 0) state.SkipWithError("curl failed");
    }
  }
  state.counters["batches"] = static_cast<double>(f.batches.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.queueText.size()));
}

void BM_BuildAndQueueEvent(benchmark::State& state) {
  // Called for its effect as well: the fixture creates the folder of the queue file before the
  // recorder first appends.
  Fixture& f = fixture();
  AnalyticsTQPEventRecorder recorder(TQPHandler::getDumpFilePath());
  std::int64_t n = 0;
  for (auto _ : state) {
    auto event = std::make_shared<AdjustClipTQPEvent>("StabilizeStrength", 0.25f, "/clips/A001.mxf");
    benchmark::DoNotOptimize(recorder.dumpEvent(event));
    // Keeps the file from growing with the iteration count: it is removed after events 20000,
    // 40000 and so on, untimed. The recorder keeps its file open and looks again only once per
    // kQueueCheckInterval, so some later lines may still go to the removed file.
    if (++n % 20000 == 0) {
      state.PauseTiming();
      std::filesystem::remove(f.queueFile());
      state.ResumeTiming();
    }
  }
}

void BM_NlohmannDumpOfTheRecord(benchmark::State& state) {
  // The tree is made before the loop, so only the writing of the text is timed;
  // BM_BuildAndQueueEvent also builds the event and appends it.
  const nlohmann::json record = AdjustClipTQPEvent("StabilizeStrength", 0.25f, "/clips/A001.mxf").record();
  for (auto _ : state) benchmark::DoNotOptimize(record.dump());
}

// One iteration handles the whole queue, so three are fixed instead of letting the library choose.
// Real time is used because much of the work is done outside the benchmark's own thread, whose
// processor time would miss it.
BENCHMARK(BM_SendingPass)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlSameBatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BuildAndQueueEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDumpOfTheRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
