// Hands out the analysis object of a clip so that effect instances on the same clip and the same
// state of its data file share one object. Weak references only: an object lives as long as an
// instance record holds it. Every map is guarded by the factory's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tamsa_ofx/KvTamsaPlugin.h"

namespace tamsa_ofx {

class KvTamsaPluginFactory {
 public:
  // The object for (clip path, instance id): the id's live object, else the live object of the
  // clip's data file in its current state (path, last write time, size), else a new one. Never null.
  // An object that holds another clip than the one at the path now is never handed out (here and
  // in getByPath).
  static std::shared_ptr<KvTamsaPlugin> getPlugin(const std::string& clipPath, const KvTamsaPluginInitializeInfo& info,
                                                  std::uint32_t instanceId);

  // The host layer's own lookup by clip path (outside Media Encoder): the live object of the path,
  // else one made by make and entered under the path.
  template <class Make>
  static std::shared_ptr<KvTamsaPlugin> getByPath(const std::string& clipPath, Make&& make) {
    std::lock_guard<std::mutex> lock(mutex());
    std::weak_ptr<KvTamsaPlugin>& entry = instances()[clipPath];
    if (auto live = entry.lock(); live && !live->holdsAnotherClip()) return live;
    std::shared_ptr<KvTamsaPlugin> made = make();
    entry = made;
    return made;
  }

  // Empties every map (the plug-in unloads; tests).
  static void clear();
  // Entries in the maps (live or not), for tests.
  static std::size_t entriesById();
  static std::size_t entriesByDataFile();

 private:
  static std::mutex& mutex();
  static std::map<std::string, std::weak_ptr<KvTamsaPlugin>>& instances();
};

}  // namespace tamsa_ofx
