// What a user waits for when the editor loads an effect: the command-line host started bare
// (it exits before any plug-in is loaded) beside the host loading each effect's bundle and running
// its registration, each a program started afresh. Compare the medians of an interleaved run:
//   framework_load_register_benchmark --benchmark_repetitions=50
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line)
// The counters give the started program's processor time (user and system) per run. Further
// bundles (a release bundle, another build's) are measured beside them with --bundle=PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the program with its output discarded; false when it could not start or did not exit 0.
bool run(const std::vector<std::string>& arguments, double& cpuSeconds) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void measure(benchmark::State& state, const std::vector<std::string>& arguments) {
  double cpu = 0, total = 0;
  for (auto _ : state) {
    if (!run(arguments, cpu)) {
      state.SkipWithError("the host failed");
      return;
    }
    total += cpu;
  }
  state.counters["cpu_ms"] = benchmark::Counter(total * 1e3 / static_cast<double>(state.iterations()));
}

void BareHostStart(benchmark::State& state) { measure(state, {VOP_HOST_CLI, "--help"}); }

void LoadAndRegister(benchmark::State& state, const char* bundle) {
  measure(state, {VOP_HOST_CLI, "--bundle", bundle, "register"});
}

// The plug-in's settings, log and analysis folders go to a temporary HOME.
struct TemporaryHome {
  std::string folder = "/tmp/vop-load-register-XXXXXX";
  TemporaryHome() {
    if (mkdtemp(folder.data()) != nullptr) setenv("HOME", folder.c_str(), 1);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

BENCHMARK(BareHostStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
BENCHMARK_CAPTURE(LoadAndRegister, stabilisation, VOP_VELM_BUNDLE)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2);
BENCHMARK_CAPTURE(LoadAndRegister, colour, VOP_QUON_BUNDLE)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);

int main(int argc, char** argv) {
  TemporaryHome home;
  static std::vector<std::string> more;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--bundle=", 0) == 0)
      more.push_back(a.substr(9));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  for (const std::string& bundle : more) {
    benchmark::RegisterBenchmark(("LoadAndRegister/" + bundle).c_str(),
                                 [&bundle](benchmark::State& state) { LoadAndRegister(state, bundle.c_str()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.2);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
