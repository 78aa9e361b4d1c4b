#include "vop/host/Host.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "HostDrawing.h"
#include "vop/host/Limits.h"
#include "vop/host/PluginBundle.h"

// Handles: a byte block that stays in place while locked.
struct FxHandleRec {
  std::vector<std::uint8_t> bytes;
  int locks = 0;
};

namespace vop::host {
namespace {

constexpr std::uint32_t kInstanceMagic = 0x56494E53;  // 'VINS'
constexpr std::int32_t kFirstFilterId = 0x5a10;
// Filter instance ids are unique in the process, as the editor's are: a plug-in attached in the
// process keeps a record per id for as long as it is loaded, across the host objects that drive it.
std::atomic<std::int32_t> g_nextFilterId{kFirstFilterId};

std::atomic<Host*> g_current{nullptr};

struct Instance {
  std::uint32_t magic = kInstanceMagic;
  std::int32_t id = 0;  // 0: the plug-in as a whole (global commands)
  ClipInfo clip;
  std::vector<FxParamDef> params;  // index 0 is the input layer
  FxHandle sequenceData = nullptr;
  // The copies of arbitrary data handed out by the render node's parameter query, by index.
  std::map<std::int32_t, std::vector<char>> nodeParamBytes;
};

FxEffectRef toRef(Instance* inst) { return reinterpret_cast<FxEffectRef>(inst); }
Instance* fromRef(FxEffectRef ref) {
  auto* inst = reinterpret_cast<Instance*>(ref);
  return inst != nullptr && inst->magic == kInstanceMagic ? inst : nullptr;
}

}  // namespace

struct Host::Impl {
  Host* host = nullptr;

  mutable std::mutex handlesMutex;
  std::set<FxHandleRec*> handles;
  bool handleFails = false;

  mutable std::mutex mutex;  // everything below
  std::set<std::string> unavailable;
  bool testFaults = false;
  std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> faults;
  std::vector<FxParamDef> declared;
  std::deque<std::string> texts;  // the host's copies of parameter texts (stable addresses)
  bool inParamsSetup = false;
  bool customUi = false;
  std::int32_t customUiEvents = 0;
  std::vector<std::uint32_t> pixelFormats;
  std::map<std::int32_t, void*> opaque;
  Instance global;
  std::map<std::int32_t, std::unique_ptr<Instance>> instances;
  std::size_t checkouts = 0;

  FxInteractCallbacks inter{};
  FxUtilCallbacks utils{};
  FxBasicSuite basic{};
  FxUtilitySuite utility{};
  FxParamUtilsSuite paramUtils{};
  FxHandleSuite handleSuite{};
  FxPixelFormatSuite pixelFormat{};
  FxOpaqueDataSuite opaqueSuite{};
  FxAppInfoSuite appInfo{};
  FxTestFaultSuite testFault{};
  FxVideoSegmentSuite videoSegments{};
  FxMemoryManagerSuite memoryManager{};

  // ---- handles ----
  FxHandle newHandle(std::uint64_t size) {
    std::lock_guard lock(handlesMutex);
    if (handleFails || size > limits::kMaxHandleBytes) return nullptr;
    auto* rec = new FxHandleRec;
    rec->bytes.reserve(size > 0 ? size : 1);  // a locked empty handle still has an address
    rec->bytes.resize(size);
    handles.insert(rec);
    return rec;
  }
  bool live(FxHandle h) const { return h != nullptr && handles.count(h) != 0; }
  void* lock(FxHandle h) {
    std::lock_guard lock(handlesMutex);
    if (!live(h)) return nullptr;
    ++h->locks;
    return h->bytes.data();
  }
  void unlock(FxHandle h) {
    std::lock_guard lock(handlesMutex);
    if (live(h) && h->locks > 0) --h->locks;
  }
  void dispose(FxHandle h) {
    std::lock_guard lock(handlesMutex);
    if (!live(h)) return;
    handles.erase(h);
    delete h;
  }
  std::uint64_t size(FxHandle h) const {
    std::lock_guard lock(handlesMutex);
    return live(h) ? h->bytes.size() : 0;
  }
  FxErr resize(std::uint64_t newSize, FxHandle* h) {
    std::lock_guard lock(handlesMutex);
    if (h == nullptr || !live(*h) || (*h)->locks > 0 || newSize > limits::kMaxHandleBytes) {
      return FX_ERR_BAD_CALLBACK_PARAM;
    }
    (*h)->bytes.resize(newSize);
    return FX_ERR_NONE;
  }
  void freeAllHandles() {
    std::lock_guard lock(handlesMutex);
    for (FxHandleRec* h : handles) delete h;
    handles.clear();
  }

  // ---- parameters ----
  const char* keepText(const char* text) {
    if (text == nullptr) return nullptr;
    texts.emplace_back(text);
    return texts.back().c_str();
  }

  // Takes the value and default of def into the stored parameter (the host owns handles).
  void adoptValue(FxParamDef& stored, const FxParamDef& def) {
    switch (stored.param_type) {
      case FX_PARAM_FLOAT_SLIDER: stored.u.fs = def.u.fs; break;
      case FX_PARAM_CHECKBOX:
        stored.u.cb.value = def.u.cb.value;
        stored.u.cb.dflt = def.u.cb.dflt;
        break;
      case FX_PARAM_POPUP:
        stored.u.pd.value = def.u.pd.value;
        stored.u.pd.dflt = def.u.pd.dflt;
        break;
      case FX_PARAM_ARBITRARY:
        if (def.u.arb.value != stored.u.arb.value) {
          dispose(stored.u.arb.value);
          stored.u.arb.value = def.u.arb.value;
        }
        if (def.u.arb.dflt != stored.u.arb.dflt) {
          dispose(stored.u.arb.dflt);
          stored.u.arb.dflt = def.u.arb.dflt;
        }
        break;
      default: break;
    }
  }

  FxParamDef* storedParam(Instance* inst, std::int32_t index) {
    std::vector<FxParamDef>& list = (inst->id == 0 && inParamsSetup) ? declared : inst->params;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return &list[static_cast<std::size_t>(index)];
  }

  bool suiteAvailable(const std::string& name) const { return unavailable.count(name) == 0; }
};

namespace {

Host::Impl* impl() {
  Host* host = g_current.load();
  return host != nullptr ? &host->impl() : nullptr;
}

// ---- handle callbacks (in_data->utils and the handle suite) ----
FxHandle cbNewHandle(std::uint64_t size) {
  auto* i = impl();
  return i ? i->newHandle(size) : nullptr;
}
void* cbLockHandle(FxHandle h) {
  auto* i = impl();
  return i ? i->lock(h) : nullptr;
}
void cbUnlockHandle(FxHandle h) {
  if (auto* i = impl()) i->unlock(h);
}
void cbDisposeHandle(FxHandle h) {
  if (auto* i = impl()) i->dispose(h);
}
std::uint64_t cbHandleSize(FxHandle h) {
  auto* i = impl();
  return i ? i->size(h) : 0;
}
FxErr cbResizeHandle(std::uint64_t size, FxHandle* h) {
  auto* i = impl();
  return i ? i->resize(size, h) : FX_ERR_BAD_CALLBACK_PARAM;
}
std::int32_t cbFormat(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0 || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

// ---- interaction callbacks ----
FxErr cbCheckout(FxEffectRef ref, std::int32_t index, std::int32_t, std::int32_t, std::uint32_t, FxParamDef* param) {
  auto* i = impl();
  Instance* inst = fromRef(ref);
  if (i == nullptr || inst == nullptr || param == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  FxParamDef* stored = i->storedParam(inst, index);
  if (stored == nullptr) return FX_ERR_INVALID_INDEX;
  *param = *stored;
  param->change_flags = 0;
  ++i->checkouts;
  return FX_ERR_NONE;
}

FxErr cbCheckin(FxEffectRef ref, FxParamDef* param) {
  auto* i = impl();
  if (i == nullptr || fromRef(ref) == nullptr || param == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  if (i->checkouts == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  --i->checkouts;
  return FX_ERR_NONE;
}

FxErr cbAddParam(FxEffectRef ref, std::int32_t index, const FxParamDef* def) {
  auto* i = impl();
  if (i == nullptr || fromRef(ref) == nullptr || def == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  if (!i->inParamsSetup) return FX_ERR_BAD_CALLBACK_PARAM;
  if (index != -1 && index != static_cast<std::int32_t>(i->declared.size())) return FX_ERR_INVALID_INDEX;
  FxParamDef copy = *def;
  copy.name[FX_MAX_PARAM_NAME_LEN - 1] = '\0';
  copy.change_flags = 0;
  switch (copy.param_type) {
    case FX_PARAM_CHECKBOX: copy.u.cb.text = i->keepText(def->u.cb.text); break;
    case FX_PARAM_POPUP: copy.u.pd.names = i->keepText(def->u.pd.names); break;
    case FX_PARAM_BUTTON: copy.u.button.text = i->keepText(def->u.button.text); break;
    case FX_PARAM_ARBITRARY: copy.u.arb.value = nullptr; break;  // each instance gets its own
    default: break;
  }
  i->declared.push_back(copy);
  return FX_ERR_NONE;
}

FxErr cbRegisterUI(FxEffectRef ref, const FxCustomUIInfo* info) {
  auto* i = impl();
  if (i == nullptr || fromRef(ref) == nullptr || info == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  i->customUi = true;
  i->customUiEvents = info->events;
  return FX_ERR_NONE;
}

// ---- utility suite ----
FxErr suGetFilterInstanceId(FxEffectRef ref, std::int32_t* id) {
  Instance* inst = fromRef(ref);
  if (id == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *id = 0;
  if (inst == nullptr || inst->id == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  *id = inst->id;
  return FX_ERR_NONE;
}
FxErr suGetTimelineId(FxEffectRef ref, std::int32_t* id) {
  auto* i = impl();
  Instance* inst = fromRef(ref);
  if (i == nullptr || id == nullptr || inst == nullptr || inst->id == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  *id = inst->clip.timelineId;
  return FX_ERR_NONE;
}
FxErr suClipTicks(FxEffectRef ref, std::int64_t* ticks) {
  auto* i = impl();
  Instance* inst = fromRef(ref);
  if (i == nullptr || ticks == nullptr || inst == nullptr || inst->id == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  *ticks = inst->clip.clipTicksPerFrame;
  return FX_ERR_NONE;
}
FxErr suTimelineTicks(FxEffectRef ref, std::int64_t* ticks) {
  auto* i = impl();
  Instance* inst = fromRef(ref);
  if (i == nullptr || ticks == nullptr || inst == nullptr || inst->id == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  *ticks = inst->clip.timelineTicksPerFrame;
  return FX_ERR_NONE;
}

// ---- param utils suite ----
FxErr suUpdateParamUI(FxEffectRef ref, std::int32_t index, const FxParamDef* def) {
  auto* i = impl();
  Instance* inst = fromRef(ref);
  if (i == nullptr || inst == nullptr || def == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  FxParamDef* stored = i->storedParam(inst, index);
  if (stored == nullptr || index == 0) return FX_ERR_INVALID_INDEX;
  if (def->param_type != stored->param_type) return FX_ERR_BAD_CALLBACK_PARAM;
  stored->ui_flags = def->ui_flags;
  std::memcpy(stored->name, def->name, FX_MAX_PARAM_NAME_LEN);
  stored->name[FX_MAX_PARAM_NAME_LEN - 1] = '\0';
  if (def->change_flags & FX_CHANGE_FLAG_CHANGED_VALUE) i->adoptValue(*stored, *def);
  return FX_ERR_NONE;
}

// ---- pixel format suite ----
FxErr suClearFormats(FxEffectRef) {
  auto* i = impl();
  if (i == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  i->pixelFormats.clear();
  return FX_ERR_NONE;
}
FxErr suAddFormat(FxEffectRef, std::uint32_t format) {
  auto* i = impl();
  if (i == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  i->pixelFormats.push_back(format);
  return FX_ERR_NONE;
}
FxErr suGetFormat(const FxLayer* layer, std::uint32_t* format) {
  if (layer == nullptr || format == nullptr || layer->host_format == 0) return FX_ERR_BAD_CALLBACK_PARAM;
  *format = layer->host_format;
  return FX_ERR_NONE;
}

// ---- opaque effect data suite ----
FxErr suOpaqueAcquire(std::int32_t id, void** data) {
  auto* i = impl();
  if (i == nullptr || data == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  auto it = i->opaque.find(id);
  *data = it == i->opaque.end() ? nullptr : it->second;
  return it == i->opaque.end() ? FX_ERR_BAD_CALLBACK_PARAM : FX_ERR_NONE;
}
FxErr suOpaqueRegister(std::int32_t id, void* data) {
  auto* i = impl();
  if (i == nullptr || data == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  return i->opaque.emplace(id, data).second ? FX_ERR_NONE : FX_ERR_BAD_CALLBACK_PARAM;
}
FxErr suOpaqueRelease(std::int32_t id, void*) {
  auto* i = impl();
  if (i == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  return i->opaque.erase(id) ? FX_ERR_NONE : FX_ERR_BAD_CALLBACK_PARAM;
}

// ---- app info suite ----
FxErr suAppInfo(std::int32_t selector, void* out) {
  Host* host = g_current.load();
  if (host == nullptr || out == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  const HostSettings& s = host->settings();
  switch (selector) {
    case FX_APP_INFO_FOURCC: std::memcpy(out, &s.appFourCC, sizeof s.appFourCC); return FX_ERR_NONE;
    case FX_APP_INFO_VERSION: std::memcpy(out, s.appVersion, sizeof s.appVersion); return FX_ERR_NONE;
    case FX_APP_INFO_LANGUAGE: {
      char text[8] = {};
      std::strncpy(text, s.language.c_str(), sizeof text - 1);
      std::memcpy(out, text, sizeof text);
      return FX_ERR_NONE;
    }
    default: return FX_ERR_BAD_CALLBACK_PARAM;
  }
}

// ---- test fault suite ----
std::int32_t suFaultFor(std::int32_t cmd, std::int32_t* value) {
  auto* i = impl();
  if (i == nullptr) return FX_TEST_FAULT_NONE;
  std::lock_guard lock(i->mutex);
  auto it = i->faults.find(cmd);
  if (it == i->faults.end()) return FX_TEST_FAULT_NONE;
  if (value != nullptr) *value = it->second.second;
  return it->second.first;
}

// ---- basic suite ----
FxErr suAcquire(const char* name, std::int32_t version, const void** suite) {
  if (suite == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *suite = nullptr;
  auto* i = impl();
  if (i == nullptr || name == nullptr) return FX_ERR_MISSING_SUITE;
  std::lock_guard lock(i->mutex);
  const std::string n = name;
  if (!i->suiteAvailable(n)) return FX_ERR_MISSING_SUITE;
  struct Entry {
    const char* name;
    std::int32_t version;
    const void* suite;
  };
  const Entry entries[] = {
      {FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION, &i->utility},
      {FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION, &i->paramUtils},
      {FX_HANDLE_SUITE, FX_HANDLE_SUITE_VERSION, &i->handleSuite},
      {FX_PIXEL_FORMAT_SUITE, FX_PIXEL_FORMAT_SUITE_VERSION, &i->pixelFormat},
      {FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION, &i->opaqueSuite},
      {FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION, &i->appInfo},
      {FX_TEST_FAULT_SUITE, FX_TEST_FAULT_SUITE_VERSION, i->testFaults ? &i->testFault : nullptr},
      {FX_VIDEO_SEGMENT_SUITE, FX_VIDEO_SEGMENT_SUITE_VERSION, &i->videoSegments},
      {FX_MEMORY_MANAGER_SUITE, FX_MEMORY_MANAGER_SUITE_VERSION, &i->memoryManager},
  };
  for (const Entry& e : entries) {
    if (n == e.name && version == e.version && e.suite != nullptr) {
      *suite = e.suite;
      return FX_ERR_NONE;
    }
  }
  *suite = drawing::suite(n, version);
  return *suite != nullptr ? FX_ERR_NONE : FX_ERR_MISSING_SUITE;
}
FxErr suRelease(const char*, std::int32_t) { return FX_ERR_NONE; }

// ---- video segment suite: each instance of a timeline is one segment whose render graph is its
// effect node, owned by a clip node whose one input is the media node of the instance's clip.
// Node ids: instance id x 4 + 1 (effect), + 2 (clip), + 3 (media).
enum NodeKind { kEffectNode = 1, kClipNode = 2, kMediaNode = 3 };

Instance* nodeInstance(Host::Impl& i, FxNodeId node) {
  auto it = i.instances.find(node / 4);
  return it != i.instances.end() && node % 4 != 0 ? it->second.get() : nullptr;
}
FxErr vsAcquireSegments(std::int32_t timeline, std::int32_t* segments) {
  if (segments == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *segments = timeline;
  return FX_ERR_NONE;
}
FxErr vsReleaseSegments(std::int32_t) { return FX_ERR_NONE; }
std::vector<std::int32_t> timelineInstances(Host::Impl& i, std::int32_t timeline) {
  std::vector<std::int32_t> ids;
  for (const auto& [id, inst] : i.instances) {
    if (inst->clip.timelineId == timeline) ids.push_back(id);
  }
  return ids;
}
FxErr vsSegmentCount(std::int32_t segments, std::int32_t* count) {
  auto* i = impl();
  if (i == nullptr || count == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  *count = static_cast<std::int32_t>(timelineInstances(*i, segments).size());
  return FX_ERR_NONE;
}
FxErr vsSegmentInfo(std::int32_t segments, std::int32_t index, std::int64_t* start, std::int64_t* end,
                    std::int64_t* offset, std::uint64_t* hash) {
  auto* i = impl();
  if (i == nullptr || hash == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  const auto ids = timelineInstances(*i, segments);
  if (index < 0 || index >= static_cast<std::int32_t>(ids.size())) return FX_ERR_INVALID_INDEX;
  if (start != nullptr) *start = 0;
  if (end != nullptr) *end = 0;
  if (offset != nullptr) *offset = 0;
  *hash = static_cast<std::uint64_t>(ids[static_cast<std::size_t>(index)]);
  return FX_ERR_NONE;
}
FxErr vsSegmentNode(std::int32_t, std::uint64_t hash, FxNodeId* node) {
  if (node == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *node = static_cast<FxNodeId>(hash * 4 + kEffectNode);
  return FX_ERR_NONE;
}
FxErr vsReleaseNode(FxNodeId) { return FX_ERR_NONE; }
FxErr vsNodeType(FxNodeId node, char type[256]) {
  const char* name = node % 4 == kEffectNode  ? FX_NODE_TYPE_EFFECT
                     : node % 4 == kMediaNode ? FX_NODE_TYPE_MEDIA
                                              : "RenderableNodeClipImpl";
  std::snprintf(type, 256, "%s", name);
  return FX_ERR_NONE;
}
FxErr vsNodeProperty(FxNodeId node, const char* key, char** value) {
  auto* i = impl();
  if (i == nullptr || key == nullptr || value == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  Instance* inst = nodeInstance(*i, node);
  if (inst == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::string text;
  const std::string k = key;
  if (node % 4 == kEffectNode && k == FX_NODE_PROPERTY_EFFECT_INSTANCE)
    text = std::to_string(inst->id);
  else if (node % 4 == kMediaNode && k == FX_NODE_PROPERTY_MEDIA_PATH)
    text = inst->clip.path;
  else if (node % 4 == kMediaNode && k == FX_NODE_PROPERTY_STREAM_DATA)
    text = inst->clip.streamData;
  else
    return FX_ERR_BAD_CALLBACK_PARAM;
  *value = static_cast<char*>(std::malloc(text.size() + 1));
  if (*value == nullptr) return FX_ERR_OUT_OF_MEMORY;
  std::memcpy(*value, text.c_str(), text.size() + 1);
  return FX_ERR_NONE;
}
FxErr vsOperatorCount(FxNodeId, std::int32_t* count) {
  if (count == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *count = 0;
  return FX_ERR_NONE;
}
FxErr vsOperator(FxNodeId, std::int32_t, FxNodeId*) { return FX_ERR_INVALID_INDEX; }
FxErr vsInputCount(FxNodeId node, std::int32_t* count) {
  if (count == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  *count = node % 4 == kClipNode ? 1 : 0;
  return FX_ERR_NONE;
}
FxErr vsInput(FxNodeId node, std::int32_t index, FxNodeId* input) {
  if (input == nullptr || node % 4 != kClipNode || index != 0) return FX_ERR_INVALID_INDEX;
  *input = node - kClipNode + kMediaNode;
  return FX_ERR_NONE;
}
FxErr vsOwner(FxNodeId node, FxNodeId* owner) {
  if (owner == nullptr || node % 4 != kEffectNode) return FX_ERR_INVALID_INDEX;
  *owner = node - kEffectNode + kClipNode;
  return FX_ERR_NONE;
}
// The effect node's parameter at a position of the node's list (host index - 1); the time is not
// looked at (the stand-in's parameters do not vary in time).
FxErr vsNodeParam(FxNodeId node, std::int32_t index, std::int64_t, FxNodeParam* param) {
  auto* i = impl();
  if (i == nullptr || param == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  std::lock_guard lock(i->mutex);
  Instance* inst = node % 4 == kEffectNode ? nodeInstance(*i, node) : nullptr;
  if (inst == nullptr || index < 0 || static_cast<std::size_t>(index) + 1 >= inst->params.size()) {
    return FX_ERR_INVALID_INDEX;
  }
  const FxParamDef& def = inst->params[static_cast<std::size_t>(index) + 1];
  *param = FxNodeParam{};
  switch (def.param_type) {
    case FX_PARAM_FLOAT_SLIDER:
      param->type = FX_NODE_PARAM_FLOAT64;
      param->value.float64_value = def.u.fs.value;
      break;
    case FX_PARAM_CHECKBOX:
      param->type = FX_NODE_PARAM_BOOL;
      param->value.bool_value = def.u.cb.value != 0 ? 1 : 0;
      break;
    case FX_PARAM_POPUP:
      param->type = FX_NODE_PARAM_INT32;
      param->value.int32_value = def.u.pd.value;
      break;
    case FX_PARAM_ARBITRARY: {
      std::vector<char>& copy = inst->nodeParamBytes[index];
      {
        std::lock_guard handlesLock(i->handlesMutex);
        if (!i->live(def.u.arb.value)) return FX_ERR_BAD_CALLBACK_PARAM;
        const auto& bytes = def.u.arb.value->bytes;
        copy.assign(bytes.begin(), bytes.end());
      }
      param->type = FX_NODE_PARAM_MEMORY_PTR;
      param->value.memory_ptr = copy.empty() ? nullptr : copy.data();
      break;
    }
    default: return FX_ERR_INVALID_INDEX;
  }
  return FX_ERR_NONE;
}
void mmFree(void* ptr) { std::free(ptr); }

}  // namespace

// ======================================================================================

Host::Host(HostSettings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
  Host* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one host can live in a process at a time");
  }
  Impl& i = *impl_;
  i.host = this;
  i.inter = {cbCheckout, cbCheckin, cbAddParam, cbRegisterUI};
  i.utils = {cbNewHandle, cbLockHandle, cbUnlockHandle, cbDisposeHandle, cbHandleSize, cbResizeHandle, cbFormat};
  i.basic = {suAcquire, suRelease};
  i.utility = {suGetFilterInstanceId, suGetTimelineId, suClipTicks, suTimelineTicks};
  i.paramUtils = {suUpdateParamUI};
  i.handleSuite = {cbNewHandle, cbDisposeHandle, cbLockHandle, cbUnlockHandle, cbHandleSize, cbResizeHandle};
  i.pixelFormat = {suClearFormats, suAddFormat, suGetFormat};
  i.opaqueSuite = {suOpaqueAcquire, suOpaqueRegister, suOpaqueRelease};
  i.appInfo = {suAppInfo};
  i.testFault = {suFaultFor};
  i.videoSegments = {vsAcquireSegments, vsReleaseSegments, vsSegmentCount, vsSegmentInfo,   vsSegmentNode,
                     vsReleaseNode,     vsNodeType,        vsNodeProperty, vsOperatorCount, vsOperator,
                     vsInputCount,      vsInput,           vsOwner,        vsNodeParam};
  i.memoryManager = {mmFree};
  FxParamDef layer{};
  layer.param_type = FX_PARAM_LAYER;
  i.declared.push_back(layer);
}

Host::~Host() {
  if (effectMain_ != nullptr) {
    for (std::int32_t id : instances()) deleteInstance(id);
    // The declared defaults of arbitrary data go back the same way.
    std::vector<FxParamDef> declared;
    {
      std::lock_guard lock(impl_->mutex);
      declared = impl_->declared;
    }
    for (FxParamDef& def : declared) {
      if (def.param_type != FX_PARAM_ARBITRARY || def.u.arb.dflt == nullptr) continue;
      FxArbitraryExtra request{};
      request.id = def.u.arb.id;
      request.refcon = def.u.arb.refcon;
      request.which_function = FX_ARB_DISPOSE;
      request.u.dispose_func.arb = def.u.arb.dflt;
      if (arbitrary(request).err != FX_ERR_NONE) impl_->dispose(def.u.arb.dflt);
    }
  }
  bundle_.reset();
  impl_->freeAllHandles();
  g_current.store(nullptr);
}

Host* Host::current() { return g_current.load(); }

bool Host::load(const std::filesystem::path& bundle, std::string& error) {
  bundle_ = PluginBundle::open(bundle, error);
  if (!bundle_) return false;
  dataEntry_ = bundle_->dataEntry();
  effectMain_ = bundle_->effectMain();
  return true;
}

void Host::attach(FxPluginDataEntryFn dataEntry, FxEffectMainFn effectMain) {
  dataEntry_ = dataEntry;
  effectMain_ = effectMain;
}

namespace {
FxErr registrationCallback(void* inPtr, const char* name, const char* matchName, const char* category,
                           const char* entryPoint, std::uint32_t kind, std::int32_t apiVersion,
                           std::int32_t apiSubVersion, std::int32_t reservedInfo) {
  auto* reg = static_cast<Registration*>(inPtr);
  if (reg == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  ++reg->calls;
  reg->name = name ? name : "";
  reg->matchName = matchName ? matchName : "";
  reg->category = category ? category : "";
  reg->entryPoint = entryPoint ? entryPoint : "";
  reg->kind = kind;
  reg->apiVersion = apiVersion;
  reg->apiSubVersion = apiSubVersion;
  reg->reservedInfo = reservedInfo;
  reg->nameAndMatchNameSamePointer = name != nullptr && name == matchName;
  return FX_ERR_NONE;
}
}  // namespace

FxErr Host::registerPlugin() {
  if (dataEntry_ == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  registration_ = Registration{};
  return dataEntry_(&registration_, registrationCallback, &impl_->basic, settings_.hostName.c_str(),
                    settings_.hostVersion.c_str());
}

void Host::setSuiteAvailable(const std::string& name, bool available) {
  std::lock_guard lock(impl_->mutex);
  if (available)
    impl_->unavailable.erase(name);
  else
    impl_->unavailable.insert(name);
}

void Host::setTestFault(std::int32_t cmd, std::int32_t kind, std::int32_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->testFaults = true;
  impl_->faults[cmd] = {kind, value};
}

void Host::clearTestFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->testFaults = false;
  impl_->faults.clear();
}

void Host::setHandleAllocationFails(bool fails) {
  std::lock_guard lock(impl_->handlesMutex);
  impl_->handleFails = fails;
}

// ---- commands ----

namespace {
struct CommandFrame {
  FxInData in{};
  FxOutData out{};
  std::vector<FxParamDef> params;
  std::vector<FxParamDef*> pointers;
};
}  // namespace

static CommandResult runCommand(Host& host, FxEffectMainFn effectMain, std::int32_t cmd, std::int32_t instanceId,
                                void* extra, const FxLayer* input, FxLayer* output, std::int32_t frame) {
  CommandResult result;
  Host::Impl& i = host.impl();
  if (effectMain == nullptr) {
    result.err = FX_ERR_BAD_CALLBACK_PARAM;
    result.message = "no plug-in loaded";
    return result;
  }
  const HostSettings& s = host.settings();
  // Times are frames in time-scale units; the command's time fields have 32 bits.
  const std::int64_t currentTime = std::int64_t{frame} * s.timeStep;
  if (currentTime < INT32_MIN || currentTime > INT32_MAX) {
    result.err = FX_ERR_BAD_CALLBACK_PARAM;
    result.message = "frame " + std::to_string(frame) + " lies outside the host's time range";
    return result;
  }
  CommandFrame f;
  Instance* inst = nullptr;
  {
    std::lock_guard lock(i.mutex);
    if (instanceId != 0) {
      auto it = i.instances.find(instanceId);
      if (it == i.instances.end()) {
        result.err = FX_ERR_BAD_CALLBACK_PARAM;
        result.message = "no such instance";
        return result;
      }
      inst = it->second.get();
      f.params = inst->params;
      f.in.sequence_data = inst->sequenceData;
      f.in.total_time = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(std::int64_t{inst->clip.durationFrames} * s.timeStep, INT32_MIN, INT32_MAX));
    } else {
      inst = &i.global;
    }
    if (cmd == FX_CMD_PARAMS_SETUP) {
      // A new declaration replaces the old one.
      for (FxParamDef& def : i.declared) {
        if (def.param_type == FX_PARAM_ARBITRARY) i.dispose(def.u.arb.dflt);
      }
      i.declared.resize(1);
      i.inParamsSetup = true;
    }
  }
  f.in.inter = &i.inter;
  f.in.utils = &i.utils;
  f.in.basic = &i.basic;
  f.in.effect_ref = toRef(inst);
  f.in.version_major = 13;
  f.in.version_minor = 17;
  f.in.appl_id = s.applId;
  f.in.time_scale = s.timeScale;
  f.in.time_step = s.timeStep;
  f.in.current_time = static_cast<std::int32_t>(currentTime);
  f.in.num_params = static_cast<std::int32_t>(f.params.size());
  f.out.num_params = f.in.num_params;
  f.in.width = s.sourceWidth;
  f.in.height = s.sourceHeight;
  f.out.sequence_data = f.in.sequence_data;
  if (!f.params.empty()) {
    f.params[0].param_type = FX_PARAM_LAYER;
    if (input != nullptr) {
      f.params[0].u.layer = *input;
      f.in.width = input->width;
      f.in.height = input->height;
    }
    for (FxParamDef& p : f.params) {
      p.change_flags = 0;
      f.pointers.push_back(&p);
    }
  }

  result.err = effectMain(cmd, &f.in, &f.out, f.pointers.empty() ? nullptr : f.pointers.data(), output, extra);

  f.out.return_msg[FX_RETURN_MSG_SIZE - 1] = '\0';
  result.message = f.out.return_msg;
  result.outFlags = f.out.out_flags;
  result.outFlags2 = f.out.out_flags2;
  result.myVersion = f.out.my_version;
  result.numParams = f.out.num_params;
  std::lock_guard lock(i.mutex);
  if (cmd == FX_CMD_PARAMS_SETUP) i.inParamsSetup = false;
  if (instanceId != 0 && i.instances.count(instanceId) != 0) {
    // Values the plug-in wrote into the array and flagged as changed are kept.
    for (std::size_t k = 1; k < f.params.size() && k < inst->params.size(); ++k) {
      if (f.params[k].change_flags & FX_CHANGE_FLAG_CHANGED_VALUE) i.adoptValue(inst->params[k], f.params[k]);
    }
    inst->sequenceData = f.out.sequence_data;
  }
  return result;
}

CommandResult Host::command(std::int32_t cmd, std::int32_t instance, void* extra) {
  return runCommand(*this, effectMain_, cmd, instance, extra, nullptr, nullptr, 0);
}

CommandResult Host::userChangedParam(std::int32_t id, std::int32_t index) {
  FxUserChangedParamExtra extra{index};
  return command(FX_CMD_USER_CHANGED_PARAM, id, &extra);
}

DrawRecord Host::drawEvent(std::int32_t id, std::int32_t index, const DrawArea& area) {
  const FxRect& f = area.frame;
  const float clipWidth = area.clipWidth >= 0 ? area.clipWidth : static_cast<float>(f.right - f.left);
  drawing::Session session(vop::platform::RectF{static_cast<float>(f.left), static_cast<float>(f.top), clipWidth,
                                                static_cast<float>(f.bottom - f.top + 1)});
  FxEventExtra extra{};
  extra.kind = FX_EVENT_DRAW;
  extra.effect_win.index = index;
  extra.effect_win.area = area.area;
  extra.effect_win.current_frame = f;
  extra.drawing_ref = session.context();
  DrawRecord record;
  record.result = command(FX_CMD_EVENT, id, &extra);
  record.ops = session.surface().ops();
  record.objectsMade = session.objectsMade();
  record.objectsLeft = session.objectsLeft();
  return record;
}

CommandResult Host::arbitrary(FxArbitraryExtra& request, std::int32_t instance) {
  return command(FX_CMD_ARBITRARY_CALLBACK, instance, &request);
}

CommandResult Host::render(std::int32_t id, const Image& in, Image& out, std::int32_t frame) {
  // Frame buffers are reused from one render to the next: the input is handed over as it is when
  // it already has the render format, the output is kept when its size and format fit, and the
  // bottom-up copies and conversions live in buffers of the rendering thread.
  const PixelFormat format = settings_.renderFormat;
  thread_local Image convertedIn;
  thread_local std::vector<std::uint8_t> inRows, outRows;
  const Image* source = &in;
  if (in.format != format || &in == &out) {
    convertedIn = in.converted(format);
    source = &convertedIn;
  }
  const Image& src = *source;
  const std::size_t bytes =
      static_cast<std::size_t>(src.rowBytes()) * static_cast<std::size_t>(std::max(src.height, 0));
  if (out.width != src.width || out.height != src.height || out.format != format || out.pixels.size() != bytes) {
    out.allocate(src.width, src.height, format);
  }
  const std::int32_t rb = src.rowBytes();
  FxLayer inLayer{}, outLayer{};
  inLayer.width = outLayer.width = src.width;
  inLayer.height = outLayer.height = src.height;
  inLayer.host_format = outLayer.host_format = fxPixelFormat(format);
  if (settings_.bottomUpFrames && src.height > 0) {
    // Rows run bottom-up in memory: the top row has the highest address.
    inRows.resize(src.pixels.size());
    outRows.resize(src.pixels.size());
    for (std::int32_t y = 0; y < src.height; ++y) {
      std::memcpy(inRows.data() + static_cast<std::size_t>(src.height - 1 - y) * rb, src.row(y), rb);
    }
    inLayer.data = inRows.data() + static_cast<std::size_t>(src.height - 1) * rb;
    outLayer.data = outRows.data() + static_cast<std::size_t>(src.height - 1) * rb;
    inLayer.rowbytes = outLayer.rowbytes = -rb;
  } else {
    inLayer.data = const_cast<std::uint8_t*>(src.pixels.data());  // the effect only reads its input
    outLayer.data = out.pixels.data();
    inLayer.rowbytes = outLayer.rowbytes = rb;
  }
  CommandResult r = runCommand(*this, effectMain_, FX_CMD_RENDER, id, nullptr, &inLayer, &outLayer, frame);
  if (settings_.bottomUpFrames && src.height > 0) {
    for (std::int32_t y = 0; y < src.height; ++y) {
      std::memcpy(out.row(y), outRows.data() + static_cast<std::size_t>(src.height - 1 - y) * rb, rb);
    }
  }
  return r;
}

// ---- instances ----

namespace {
FxHandle copyThroughPlugin(Host& host, const FxParamDef& def, FxHandle source, std::int32_t instance) {
  if (source == nullptr) return nullptr;
  FxHandle copy = nullptr;
  FxArbitraryExtra request{};
  request.id = def.u.arb.id;
  request.refcon = def.u.arb.refcon;
  request.which_function = FX_ARB_COPY;
  request.u.copy_func.src = source;
  request.u.copy_func.dstP = &copy;
  if (host.arbitrary(request, instance).err != FX_ERR_NONE) return nullptr;
  return copy;
}
}  // namespace

std::int32_t Host::newInstance(const ClipInfo& clip) {
  auto inst = std::make_unique<Instance>();
  std::vector<FxParamDef> declared;
  {
    std::lock_guard lock(impl_->mutex);
    inst->id = g_nextFilterId++;
    inst->clip = clip;
    declared = impl_->declared;
  }
  const std::int32_t id = inst->id;
  inst->params = declared;
  for (FxParamDef& def : inst->params) {
    if (def.param_type != FX_PARAM_ARBITRARY) continue;
    const FxHandle source = def.u.arb.dflt;
    def.u.arb.value = copyThroughPlugin(*this, def, source, 0);
    def.u.arb.dflt = copyThroughPlugin(*this, def, source, 0);
  }
  std::lock_guard lock(impl_->mutex);
  impl_->instances.emplace(id, std::move(inst));
  return id;
}

void Host::deleteInstance(std::int32_t id) {
  std::unique_ptr<Instance> inst;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->instances.find(id);
    if (it == impl_->instances.end()) return;
    inst = std::move(it->second);
    impl_->instances.erase(it);
  }
  for (FxParamDef& def : inst->params) {
    if (def.param_type != FX_PARAM_ARBITRARY) continue;
    for (FxHandle h : {def.u.arb.value, def.u.arb.dflt}) {
      if (h == nullptr) continue;
      FxArbitraryExtra request{};
      request.id = def.u.arb.id;
      request.refcon = def.u.arb.refcon;
      request.which_function = FX_ARB_DISPOSE;
      request.u.dispose_func.arb = h;
      // A value the plug-in does not manage is the host's to free.
      if (arbitrary(request).err != FX_ERR_NONE) impl_->dispose(h);
    }
  }
  impl_->dispose(inst->sequenceData);
}

const FxVideoSegmentSuite* Host::videoSegmentSuite() const { return &impl_->videoSegments; }
FxNodeId Host::effectNode(std::int32_t instance) { return instance * 4 + kEffectNode; }

std::vector<std::int32_t> Host::instances() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::int32_t> ids;
  for (const auto& [id, inst] : impl_->instances) ids.push_back(id);
  return ids;
}

bool Host::hasInstance(std::int32_t id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->instances.count(id) != 0;
}

ClipInfo Host::clip(std::int32_t id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  return it == impl_->instances.end() ? ClipInfo{} : it->second->clip;
}

void Host::setClip(std::int32_t id, const ClipInfo& clip) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  if (it != impl_->instances.end()) it->second->clip = clip;
}

// ---- parameters ----

std::vector<FxParamDef> Host::declaredParams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->declared;
}

bool Host::customUiRegistered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->customUi;
}

std::int32_t Host::paramCount(std::int32_t id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  return it == impl_->instances.end() ? 0 : static_cast<std::int32_t>(it->second->params.size());
}

FxParamDef Host::param(std::int32_t id, std::int32_t index) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  if (it == impl_->instances.end() || index < 0 || static_cast<std::size_t>(index) >= it->second->params.size()) {
    return FxParamDef{};
  }
  return it->second->params[static_cast<std::size_t>(index)];
}

bool Host::setParamValue(std::int32_t id, std::int32_t index, double value) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  if (it == impl_->instances.end() || index <= 0 || static_cast<std::size_t>(index) >= it->second->params.size()) {
    return false;
  }
  FxParamDef& p = it->second->params[static_cast<std::size_t>(index)];
  switch (p.param_type) {
    case FX_PARAM_FLOAT_SLIDER:
      p.u.fs.value = std::min<double>(std::max<double>(value, p.u.fs.valid_min), p.u.fs.valid_max);
      return true;
    case FX_PARAM_CHECKBOX: p.u.cb.value = value != 0.0; return true;
    case FX_PARAM_POPUP: {
      // Checked before the conversion: a value outside the items (or no number) converts to nothing.
      if (!(value >= 1 && value < static_cast<double>(p.u.pd.num_choices) + 1)) return false;
      const auto item = static_cast<std::int32_t>(value);
      p.u.pd.value = item;
      return true;
    }
    default: return false;
  }
}

std::vector<std::uint8_t> Host::handleBytes(FxHandle handle) const {
  std::lock_guard lock(impl_->handlesMutex);
  if (!impl_->live(handle)) return {};
  return handle->bytes;
}

bool Host::setHandleBytes(FxHandle handle, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(impl_->handlesMutex);
  if (!impl_->live(handle) || handle->locks > 0) return false;
  handle->bytes = bytes;
  return true;
}

FxHandle Host::newHandle(std::uint64_t size) { return impl_->newHandle(size); }

std::size_t Host::liveHandles() const {
  std::lock_guard lock(impl_->handlesMutex);
  return impl_->handles.size();
}

std::size_t Host::outstandingCheckouts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->checkouts;
}

// ---- sequence data and projects ----

FxHandle Host::sequenceData(std::int32_t id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  return it == impl_->instances.end() ? nullptr : it->second->sequenceData;
}

void Host::setSequenceData(std::int32_t id, const std::vector<std::uint8_t>& bytes) {
  FxHandle h = impl_->newHandle(bytes.size());
  if (h == nullptr) return;
  setHandleBytes(h, bytes);
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->instances.find(id);
  if (it == impl_->instances.end()) {
    impl_->dispose(h);
    return;
  }
  impl_->dispose(it->second->sequenceData);
  it->second->sequenceData = h;
}

namespace {
FxErr flattenValue(Host& host, const FxParamDef& def, FxHandle h, std::int32_t instance,
                   std::vector<std::uint8_t>& out) {
  std::uint32_t size = 0;
  FxArbitraryExtra request{};
  request.id = def.u.arb.id;
  request.refcon = def.u.arb.refcon;
  request.which_function = FX_ARB_FLAT_SIZE;
  request.u.flat_size_func.arb = h;
  request.u.flat_size_func.flat_sizeP = &size;
  if (FxErr err = host.arbitrary(request, instance).err) return err;
  if (size > limits::kMaxFlatBytes) return FX_ERR_BAD_CALLBACK_PARAM;
  out.assign(size, 0);
  request.which_function = FX_ARB_FLATTEN;
  request.u.flatten_func.arb = h;
  request.u.flatten_func.buf_size = size;
  request.u.flatten_func.flat_data = out.data();
  return host.arbitrary(request, instance).err;
}
}  // namespace

FxErr Host::save(std::int32_t id, SavedInstance& saved) {
  if (!hasInstance(id)) return FX_ERR_BAD_CALLBACK_PARAM;
  if (FxErr err = sequenceFlatten(id).err) return err;
  saved = SavedInstance{};
  std::vector<FxParamDef> params;
  {
    std::lock_guard lock(impl_->mutex);
    const Instance& inst = *impl_->instances.at(id);
    saved.filterId = id;
    saved.clip = inst.clip;
    params = inst.params;
    saved.hasSequenceData = inst.sequenceData != nullptr;
  }
  if (saved.hasSequenceData) saved.sequenceData = handleBytes(sequenceData(id));
  for (std::size_t k = 1; k < params.size(); ++k) {
    SavedParam sp;
    const FxParamDef& def = params[k];
    sp.def = def;
    switch (def.param_type) {
      case FX_PARAM_CHECKBOX: sp.def.u.cb.text = nullptr; break;
      case FX_PARAM_POPUP: sp.def.u.pd.names = nullptr; break;
      case FX_PARAM_BUTTON: sp.def.u.button.text = nullptr; break;
      case FX_PARAM_ARBITRARY:
        sp.def.u.arb.value = sp.def.u.arb.dflt = nullptr;
        if (def.u.arb.value != nullptr) {
          if (FxErr err = flattenValue(*this, def, def.u.arb.value, id, sp.value)) return err;
          sp.hasValue = true;
        }
        if (def.u.arb.dflt != nullptr) {
          if (FxErr err = flattenValue(*this, def, def.u.arb.dflt, id, sp.dflt)) return err;
          sp.hasDefault = true;
        }
        break;
      default: break;
    }
    saved.params.push_back(std::move(sp));
  }
  return FX_ERR_NONE;
}

FxErr Host::restore(const SavedInstance& saved, std::int32_t& id) {
  std::vector<FxParamDef> declared = declaredParams();
  if (saved.params.size() + 1 != declared.size()) return FX_ERR_BAD_CALLBACK_PARAM;
  for (std::size_t k = 0; k < saved.params.size(); ++k) {
    const FxParamDef& a = saved.params[k].def;
    const FxParamDef& b = declared[k + 1];
    if (a.param_type != b.param_type || a.id != b.id) return FX_ERR_BAD_CALLBACK_PARAM;
    if ((saved.params[k].value.size() > limits::kMaxFlatBytes) ||
        (saved.params[k].dflt.size() > limits::kMaxFlatBytes)) {
      return FX_ERR_BAD_CALLBACK_PARAM;
    }
  }
  auto inst = std::make_unique<Instance>();
  {
    std::lock_guard lock(impl_->mutex);
    inst->id = g_nextFilterId++;
  }
  inst->clip = saved.clip;
  inst->params = declared;
  for (std::size_t k = 0; k < saved.params.size(); ++k) {
    FxParamDef& p = inst->params[k + 1];
    const SavedParam& sp = saved.params[k];
    p.ui_flags = sp.def.ui_flags;
    std::memcpy(p.name, sp.def.name, FX_MAX_PARAM_NAME_LEN);
    p.name[FX_MAX_PARAM_NAME_LEN - 1] = '\0';
    switch (p.param_type) {
      case FX_PARAM_FLOAT_SLIDER: p.u.fs = sp.def.u.fs; break;
      case FX_PARAM_CHECKBOX:
        p.u.cb.value = sp.def.u.cb.value;
        p.u.cb.dflt = sp.def.u.cb.dflt;
        break;
      case FX_PARAM_POPUP:
        p.u.pd.value = sp.def.u.pd.value;
        p.u.pd.dflt = sp.def.u.pd.dflt;
        break;
      case FX_PARAM_ARBITRARY: {
        p.u.arb.value = p.u.arb.dflt = nullptr;
        auto unflatten = [&](const std::vector<std::uint8_t>& bytes) -> FxHandle {
          FxHandle h = nullptr;
          FxArbitraryExtra request{};
          request.id = p.u.arb.id;
          request.refcon = p.u.arb.refcon;
          request.which_function = FX_ARB_UNFLATTEN;
          request.u.unflatten_func.buf_size = static_cast<std::uint32_t>(bytes.size());
          request.u.unflatten_func.flat_data = bytes.data();
          request.u.unflatten_func.arbP = &h;
          return arbitrary(request).err == FX_ERR_NONE ? h : nullptr;
        };
        if (sp.hasValue) p.u.arb.value = unflatten(sp.value);
        if (sp.hasDefault) p.u.arb.dflt = unflatten(sp.dflt);
        break;
      }
      default: break;
    }
  }
  if (saved.hasSequenceData) {
    inst->sequenceData = impl_->newHandle(saved.sequenceData.size());
    if (inst->sequenceData != nullptr) setHandleBytes(inst->sequenceData, saved.sequenceData);
  }
  id = inst->id;
  std::lock_guard lock(impl_->mutex);
  impl_->instances.emplace(id, std::move(inst));
  return FX_ERR_NONE;
}

std::vector<std::uint32_t> Host::supportedPixelFormats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pixelFormats;
}

std::map<std::int32_t, void*> Host::opaqueData() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->opaque;
}

const char* commandName(std::int32_t cmd) {
  switch (cmd) {
    case FX_CMD_ABOUT: return "about";
    case FX_CMD_GLOBAL_SETUP: return "global set-up";
    case FX_CMD_GLOBAL_SETDOWN: return "global set-down";
    case FX_CMD_PARAMS_SETUP: return "parameter set-up";
    case FX_CMD_SEQUENCE_SETUP: return "sequence set-up";
    case FX_CMD_SEQUENCE_RESETUP: return "sequence re-set-up";
    case FX_CMD_SEQUENCE_FLATTEN: return "sequence flatten";
    case FX_CMD_SEQUENCE_SETDOWN: return "sequence set-down";
    case FX_CMD_RENDER: return "render";
    case FX_CMD_USER_CHANGED_PARAM: return "user changed parameter";
    case FX_CMD_UPDATE_PARAMS_UI: return "update parameter UI";
    case FX_CMD_EVENT: return "event";
    case FX_CMD_ARBITRARY_CALLBACK: return "arbitrary data";
    default: return "unknown command";
  }
}

std::string fourCCText(std::uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xff);
    s.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return s;
}

}  // namespace vop::host
