// The settings file format over a wide property tree.
#include "zenoth/module/KvMetrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/stream_translator.hpp>
#include <cstring>
#include <locale>
#include <memory>
#include <type_traits>

#include "kv/KvCommon.h"
#include "kv/KvPath.h"
#include "kv/KvPropertyTree.h"
#include "me_plugin/ResourceLimits.h"

namespace pt = boost::property_tree;

struct KvMetric {
  std::unique_ptr<pt::wptree> tree;  // root handles only
  pt::wptree* node = nullptr;        // the root element, or the element the sub-key was opened from
  pt::wptree* subKey = nullptr;      // sub-key handles only
  pt::wptree* working() const { return subKey != nullptr ? subKey : node; }
};

namespace KvMetrics {

namespace KvMetricsPrivate {

const std::set<std::wstring> k_reservedAttrNames = {L"type", L"value", L"size", L"key", L"kvmetrics"};

bool IsReservedAttibuteName(const wchar_t* name) { return name != nullptr && k_reservedAttrNames.count(name) != 0; }

}  // namespace KvMetricsPrivate

namespace {

// Symbolic links followed before a file is replaced, at most.
constexpr int kMaxLinkHops = 40;

// The file a path finally names: its symbolic links followed (a relative target is taken from
// the link's folder), the last target whether it exists or not. False for a loop.
bool resolveLinks(std::string path, std::string& target) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      target = path;
      return true;
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(n));
    if (link.front() != '/') {
      const std::size_t slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = link;
  }
  return false;
}

// An existing file that its owner cannot write, or that this process may not write.
bool isReadOnly(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

constexpr const wchar_t* kAttrPrefix = L"<xmlattr>";
constexpr const wchar_t* kKvMetricsAttr = L"kvmetrics";
constexpr const wchar_t* kKeyAttr = L"key";
constexpr const wchar_t* kTypeAttr = L"type";
constexpr const wchar_t* kValueAttr = L"value";
constexpr const wchar_t* kDefaultAttr = L"default";
constexpr const wchar_t* kDescAttr = L"desc";
constexpr const wchar_t* kStringValueChild = L"value";

// Values are converted as the classic C locale's streams convert them.
template <class T>
pt::stream_translator<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t>, T> translator() {
  return pt::stream_translator<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t>, T>(std::locale::classic());
}

pt::wpath pathOf(const wchar_t* text) { return pt::wpath(std::wstring(text), L'.'); }

// "<metric>.<xmlattr>.<attribute>", or "<xmlattr>.<attribute>" for an empty metric path.
std::wstring attributePath(const wchar_t* metricPath, const wchar_t* attribName) {
  _KvString<wchar_t> tail;
  KvSprintf(tail, L"<xmlattr>.%ls", attribName);
  const std::wstring metric = metricPath != nullptr ? metricPath : L"";
  return metric.empty() ? std::wstring(tail) : metric + L"." + tail;
}

template <class T>
constexpr int typeCode() {
  if constexpr (std::is_same_v<T, int>)
    return kTypeInt32;
  else if constexpr (std::is_same_v<T, unsigned int>)
    return kTypeUInt32;
  else if constexpr (std::is_same_v<T, bool>)
    return kTypeBool;
  else if constexpr (std::is_same_v<T, long long>)
    return kTypeInt64;
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return kTypeUInt64;
  else if constexpr (std::is_same_v<T, float>)
    return kTypeFloat;
  else if constexpr (std::is_same_v<T, double>)
    return kTypeDouble;
  else
    return kTypeString;
}

pt::wptree* workingOf(KvMetric* handle) { return handle != nullptr ? handle->working() : nullptr; }

template <class T>
boost::optional<T> readAs(const pt::wptree& node, const std::wstring& path) {
  return node.get_optional<T>(pathOf(path.c_str()), translator<T>());
}

// Copies text and its NUL into a buffer of capacity characters; refuses a text that does not fit.
KvResult copyToBuffer(const std::wstring& text, wchar_t* buffer, unsigned capacity) {
  if (buffer == nullptr || capacity == 0) return KV_E_INVALIDARG;
  if (text.size() >= capacity) {
    buffer[0] = L'\0';
    return KV_E_BUFFER_TOO_SMALL;
  }
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return KV_OK;
}

void upliftAttribute(pt::wptree& metric, const wchar_t* attribute, bool& changed) {
  const std::wstring path = std::wstring(kAttrPrefix) + L"." + attribute;
  const boost::optional<int> number = readAs<int>(metric, path);
  if (!number) return;
  metric.put(pathOf(path.c_str()), *number != 0, translator<bool>());
  changed = true;
}

}  // namespace

KvResult Create(KvMetric** out, const wchar_t* rootName) {
  if (out == nullptr || rootName == nullptr) return KV_E_INVALIDARG;
  auto handle = std::make_unique<KvMetric>();
  handle->tree = std::make_unique<pt::wptree>();
  auto inserted = handle->tree->push_back(std::make_pair(std::wstring(rootName), pt::wptree()));
  handle->node = &inserted->second;
  handle->node->put(pathOf(attributePath(L"", kKvMetricsAttr).c_str()), 1, translator<int>());
  *out = handle.release();
  return KV_OK;
}

KvResult Load(KvMetric** out, const wchar_t* rootName, const wchar_t* fileName, const wchar_t* folder) {
  if (out == nullptr || rootName == nullptr) return KV_E_INVALIDARG;
  try {
    const _KvString<wchar_t> path = arvo::path::Combine(folder, fileName, false);
    auto tree = std::make_unique<pt::wptree>();
    // Within the settings file's limits: a larger file is not read at all.
    if (!arvo::ptree::load_xml(path, *tree, {zenoth::module::kMaxMetricsFileBytes, zenoth::module::kMaxMetricsItems}))
      return KV_E_UNEXPECTED;
    const auto root = tree->get_child_optional(pathOf(rootName));
    if (!root) return KV_E_UNEXPECTED;
    auto handle = std::make_unique<KvMetric>();
    handle->node = &*root;
    handle->tree = std::move(tree);
    *out = handle.release();
    return KV_OK;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return KV_E_UNEXPECTED;  // a path without a UTF-8 form
  }
}

KvResult Save(KvMetric* handle, const wchar_t* fileName, const wchar_t* folder) {
  if (handle == nullptr || fileName == nullptr || folder == nullptr || !handle->tree) return KV_E_INVALIDARG;
  try {
    const _KvString<wchar_t> path = arvo::path::Combine(folder, fileName, false);
    // The file is replaced whole; a symbolic link keeps pointing at it, and a file the user made
    // read-only is not replaced.
    std::string target;
    if (!resolveLinks(KvWideToUtf8(path), target)) return KV_E_CANT_CREATE;
    if (isReadOnly(target)) return KV_E_READ_ONLY;
    // The settings are the user's own: a new file is for the user alone.
    return arvo::ptree::save_xml(utf8ToWstring(target), *handle->tree, 0600) ? KV_OK : KV_E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return KV_E_UNEXPECTED;
  }
}

KvResult OpenSubKey(KvMetric* parent, KvMetric** out, const wchar_t* keyPath) {
  if (parent == nullptr || out == nullptr || keyPath == nullptr) return KV_E_INVALIDARG;
  pt::wptree* working = parent->working();
  if (working == nullptr) return KV_E_INVALIDARG;
  pt::wptree* key = nullptr;
  if (auto found = working->get_child_optional(pathOf(keyPath))) {
    key = &*found;
  } else {
    key = &working->put_child(pathOf(keyPath), pt::wptree());
    key->put(pathOf(attributePath(L"", kKeyAttr).c_str()), 1, translator<int>());
  }
  auto handle = std::make_unique<KvMetric>();
  handle->node = working;
  handle->subKey = key;
  *out = handle.release();
  return KV_OK;
}

KvResult Close(KvMetric** handle) {
  if (handle == nullptr || *handle == nullptr) return KV_E_INVALIDARG;
  delete *handle;
  *handle = nullptr;
  return KV_OK;
}

KvResult DeleteMetric(KvMetric* handle, const wchar_t* name) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || name == nullptr) return KV_E_INVALIDARG;
  return working->erase(std::wstring(name)) > 0 ? KV_OK : KV_S_FALSE;
}

KvResult DeleteSubKey(KvMetric* handle, const wchar_t* name) { return DeleteMetric(handle, name); }

KvResult DoesExist(KvMetric* handle, const wchar_t* name) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || name == nullptr) return KV_E_INVALIDARG;
  return working->find(std::wstring(name)) != working->not_found() ? KV_OK : KV_S_FALSE;
}

template <class T>
T GetMetric(KvMetric* handle, const wchar_t* metricPath, const T& defaultValue) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || metricPath == nullptr) return defaultValue;
  const auto element = working->get_child_optional(pathOf(metricPath));
  if (!element) return defaultValue;
  if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
    const auto value = element->get_child_optional(pathOf(kStringValueChild));
    return value ? _KvString<wchar_t>(value->data()) : defaultValue;
  } else {
    const std::wstring valuePath = attributePath(L"", kValueAttr);
    if constexpr (std::is_same_v<T, bool>) {
      if (const auto number = readAs<int>(*element, valuePath)) return *number != 0;
    }
    const auto value = readAs<T>(*element, valuePath);
    return value ? *value : defaultValue;
  }
}

template <class T>
KvResult SetMetric(KvMetric* handle, const wchar_t* metricPath, const T& value) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || metricPath == nullptr) return KV_E_INVALIDARG;
  pt::wptree* element = nullptr;
  if (auto found = working->get_child_optional(pathOf(metricPath))) {
    element = &*found;
  } else {
    element = &working->put_child(pathOf(metricPath), pt::wptree());
    element->put(pathOf(attributePath(L"", kTypeAttr).c_str()), typeCode<T>(), translator<int>());
  }
  if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
    element->put(pathOf(kStringValueChild), std::wstring(value));
  } else {
    element->put(pathOf(attributePath(L"", kValueAttr).c_str()), value, translator<T>());
  }
  return KV_OK;
}

template <class T>
T GetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const T& defaultValue) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || attribName == nullptr) return defaultValue;
  const auto value = readAs<T>(*working, attributePath(metricPath, attribName));
  return value ? *value : defaultValue;
}

_KvString<wchar_t> GetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                                   const _KvString<wchar_t>& defaultValue) {
  pt::wptree* working = workingOf(handle);
  if (working == nullptr || attribName == nullptr) return defaultValue;
  const auto value = working->get_child_optional(pathOf(attributePath(metricPath, attribName).c_str()));
  return value ? _KvString<wchar_t>(value->data()) : defaultValue;
}

template <class T>
KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const T& value) {
  if (handle == nullptr || attribName == nullptr || KvMetricsPrivate::IsReservedAttibuteName(attribName))
    return KV_E_INVALIDARG;
  pt::wptree* working = handle->working();
  if (working == nullptr) return KV_E_INVALIDARG;
  const std::wstring path = attributePath(metricPath, attribName);
  if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
    working->put(pathOf(path.c_str()), std::wstring(value));
  } else {
    working->put(pathOf(path.c_str()), value, translator<T>());
  }
  return KV_OK;
}

KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const wchar_t* value) {
  if (value == nullptr) return KV_E_INVALIDARG;
  return SetMetricAttrib<_KvString<wchar_t>>(handle, metricPath, attribName, _KvString<wchar_t>(value));
}

KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                         const _KvString<wchar_t>& value) {
  return SetMetricAttrib<_KvString<wchar_t>>(handle, metricPath, attribName, value);
}

KvResult GetMetricAttribStr(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, wchar_t* buffer,
                            unsigned capacity) {
  if (buffer == nullptr || capacity == 0) return KV_E_INVALIDARG;
  const _KvString<wchar_t> text = GetMetricAttrib(handle, metricPath, attribName, _KvString<wchar_t>());
  const KvResult copied = copyToBuffer(text, buffer, capacity);
  if (KvFailed(copied)) return copied;
  return text.empty() ? KV_S_FALSE : KV_OK;
}

KvResult SetMetricAttribStr(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                            const wchar_t* text) {
  return SetMetricAttrib(handle, metricPath, attribName, text);
}

KvResult GetMetricDescription(KvMetric* handle, const wchar_t* metricPath, wchar_t* buffer, unsigned capacity) {
  return GetMetricAttribStr(handle, metricPath, kDescAttr, buffer, capacity);
}

KvResult SetMetricDescription(KvMetric* handle, const wchar_t* metricPath, const wchar_t* text) {
  return SetMetricAttrib(handle, metricPath, kDescAttr, text);
}

KvResult SetKeyAttrib(KvMetric* handle, const wchar_t* attribName, int value) {
  return SetMetricAttrib<int>(handle, L"", attribName, value);
}

KvResult GetKeyAttrib(KvMetric* handle, const wchar_t* attribName, int& value) {
  value = GetMetricAttrib<int>(handle, L"", attribName, value);
  return KV_OK;
}

void uplift(pt::wptree& tree, bool& changed) {
  for (auto& child : tree) {
    pt::wptree& element = child.second;
    const boost::optional<int> type = readAs<int>(element, std::wstring(kAttrPrefix) + L"." + kTypeAttr);
    if (type && *type == kTypeBool) {
      upliftAttribute(element, kValueAttr, changed);
      upliftAttribute(element, kDefaultAttr, changed);
    }
    if (!element.empty()) uplift(element, changed);
  }
}

// The value types of the typed functions.
#define KV_METRICS_VALUE_TYPE(T)                                \
  template T GetMetric<T>(KvMetric*, const wchar_t*, const T&); \
  template KvResult SetMetric<T>(KvMetric*, const wchar_t*, const T&);
#define KV_METRICS_ATTRIBUTE_TYPE(T)                                                  \
  template T GetMetricAttrib<T>(KvMetric*, const wchar_t*, const wchar_t*, const T&); \
  template KvResult SetMetricAttrib<T>(KvMetric*, const wchar_t*, const wchar_t*, const T&);

KV_METRICS_VALUE_TYPE(int)
KV_METRICS_VALUE_TYPE(unsigned int)
KV_METRICS_VALUE_TYPE(bool)
KV_METRICS_VALUE_TYPE(long long)
KV_METRICS_VALUE_TYPE(unsigned long long)
KV_METRICS_VALUE_TYPE(float)
KV_METRICS_VALUE_TYPE(double)
KV_METRICS_VALUE_TYPE(_KvString<wchar_t>)
KV_METRICS_ATTRIBUTE_TYPE(int)
KV_METRICS_ATTRIBUTE_TYPE(unsigned int)
KV_METRICS_ATTRIBUTE_TYPE(bool)
KV_METRICS_ATTRIBUTE_TYPE(long long)
KV_METRICS_ATTRIBUTE_TYPE(unsigned long long)
KV_METRICS_ATTRIBUTE_TYPE(float)
KV_METRICS_ATTRIBUTE_TYPE(double)

#undef KV_METRICS_VALUE_TYPE
#undef KV_METRICS_ATTRIBUTE_TYPE

}  // namespace KvMetrics
