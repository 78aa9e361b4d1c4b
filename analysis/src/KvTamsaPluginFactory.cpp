/*
 * Hands out shared plugin objects, so that requests for the same clip and instance id, or for the
 * same state of an analysis data file, get one object. getPlugin looks first by path and id, then
 * by the data file's path, time and size, and creates an object only when both miss. Both maps
 * hold weak pointers, so the callers own the objects. The maps are function statics guarded by one
 * mutex, which getPlugin, clear and the two counters take.
 */
#include "tamsa_ofx/KvTamsaPluginFactory.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

namespace tamsa_ofx {
namespace {

// Mixes v into h with unsigned wraparound; the order of calls matters. combine(0, 1) gives
// 0x9e3779b97f4a7c16.
std::uint64_t combine(std::uint64_t h, std::uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

struct IdKey {
  std::string path;
  std::uint32_t id;
  bool operator==(const IdKey&) const = default;
};
struct IdKeyHash {
  std::size_t operator()(const IdKey& k) const { return combine(std::hash<std::string>{}(k.path), k.id); }
};

struct DataFileKey {
  std::string path;
  std::int64_t time;
  std::uint64_t size;
  bool operator==(const DataFileKey&) const = default;
};
struct DataFileKeyHash {
  std::size_t operator()(const DataFileKey& k) const {
    return combine(combine(std::hash<std::string>{}(k.path), static_cast<std::uint64_t>(k.time)), k.size);
  }
};

template <class Key, class Hash>
using WeakMap = std::unordered_map<Key, std::weak_ptr<KvTamsaPlugin>, Hash>;

WeakMap<IdKey, IdKeyHash>& byId() {
  static WeakMap<IdKey, IdKeyHash> map = [] {
    WeakMap<IdKey, IdKeyHash> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

WeakMap<DataFileKey, DataFileKeyHash>& byDataFile() {
  static WeakMap<DataFileKey, DataFileKeyHash> map = [] {
    WeakMap<DataFileKey, DataFileKeyHash> m;
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

// The live object of a map entry; a dead entry, or one whose object holds another clip than the one
// at its path now, is erased.
template <class Map, class Key>
std::shared_ptr<KvTamsaPlugin> liveEntry(Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return nullptr;
  if (auto live = it->second.lock(); live && !live->holdsAnotherClip()) return live;
  map.erase(it);
  return nullptr;
}

}  // namespace

std::mutex& KvTamsaPluginFactory::mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::weak_ptr<KvTamsaPlugin>>& KvTamsaPluginFactory::instances() {
  static std::map<std::string, std::weak_ptr<KvTamsaPlugin>> map;
  return map;
}

std::shared_ptr<KvTamsaPlugin> KvTamsaPluginFactory::getPlugin(const std::string& clipPath,
                                                               const KvTamsaPluginInitializeInfo& info,
                                                               std::uint32_t instanceId) {
  // Held through CreateKvTamsaPlugin too: two threads asking for one clip can't both create it,
  // and creation must not call back into this factory, because std::mutex isn't recursive.
  std::lock_guard<std::mutex> lock(mutex());
  const IdKey idKey{clipPath, instanceId};
  if (auto live = liveEntry(byId(), idKey)) return live;

  std::string dataFilePath;
  // Building the manager can copy an older version's data file into place, so the time and size
  // are read after it.
  if (auto manager = CreateTamsaDataFileManager(clipPath, info.productInfo)) dataFilePath = manager->dataFilePath();
  std::int64_t time = 0;
  std::uint64_t size = 0;
  if (!dataFilePath.empty()) {
    std::error_code timeError;
    std::error_code sizeError;
    const auto written = std::filesystem::last_write_time(dataFilePath, timeError);
    const auto bytes = std::filesystem::file_size(dataFilePath, sizeError);
    // Both must be readable; otherwise both stay 0 and the key rests on the path alone.
    if (!timeError && !sizeError) {
      time = written.time_since_epoch().count();
      size = bytes;
    }
  }
  const DataFileKey fileKey{dataFilePath, time, size};
  std::shared_ptr<KvTamsaPlugin> result = liveEntry(byDataFile(), fileKey);
  if (!result) {
    result = CreateKvTamsaPlugin(clipPath, info);
    byDataFile()[fileKey] = result;
  }
  // Also reached when the object came from the data file map, so the next request with this id
  // finds it at once.
  byId()[idKey] = result;
  return result;
}

void KvTamsaPluginFactory::clear() {
  std::lock_guard<std::mutex> lock(mutex());
  instances().clear();
  byId().clear();
  byDataFile().clear();
}

// Counts dead entries too, since liveEntry erases one only when its key is asked for again.
std::size_t KvTamsaPluginFactory::entriesById() {
  std::lock_guard<std::mutex> lock(mutex());
  return byId().size();
}

std::size_t KvTamsaPluginFactory::entriesByDataFile() {
  std::lock_guard<std::mutex> lock(mutex());
  return byDataFile().size();
}

}  // namespace tamsa_ofx
