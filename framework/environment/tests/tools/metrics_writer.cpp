// Writes settings into the process-wide store of "nle_plugin" 3.0:
//   metrics_writer <key> <count> <batch>
// sets <key>.k0 ... <key>.k<count-1> to 3 * i + 1, <batch> settings per access (each access loads
// the file, changes it and writes it back), and <key>.last to the index of the last one written.
// Exit status: 0 done, 2 bad arguments, 3 no store, 4 a write or an access failed.
#include <cstdlib>
#include <string>

#include "kv/KvString.h"
#include "zenoth/module/PluginMetricsStore.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::wstring key = utf8ToWstring(argv[1]);
  const int count = std::atoi(argv[2]);
  const int batch = std::atoi(argv[3]);
  if (key.empty() || count <= 0 || batch <= 0) return 2;
  if (zenoth::module::initPluginMetrics(L"nle_plugin", 3, 0, nullptr, false, false) != KV_OK) return 3;
  const auto store = zenoth::module::pluginMetrics().lock();
  for (int first = 0; first < count; first += batch) {
    // The path functions join this outer access.
    if (store->open() != KV_OK) return 4;
    for (int i = first; i < first + batch && i < count; ++i) {
      if (zenoth::module::setPluginMetric<int>((key + L".k" + std::to_wstring(i)).c_str(), 3 * i + 1) != KV_OK)
        return 4;
      if (zenoth::module::setPluginMetric<int>((key + L".last").c_str(), i) != KV_OK) return 4;
    }
    if (store->close() != KV_OK) return 4;
  }
  return 0;
}
