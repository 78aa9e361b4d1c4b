// The settings file format over a wide property tree.
#include "zenoth/module/KvMetrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/stream_translator.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstring>
#include <cwchar>
#include <locale>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kv/KvCommon.h"
#include "kv/KvPath.h"
#include "kv/KvPropertyTree.h"
#include "me_plugin/ResourceLimits.h"

namespace pt = boost::property_tree;

struct KvMetric {
  std::unique_ptr<pt::wptree> tree;  // root handles only
  pt::wptree* node = nullptr;        // the root element, or the element the sub-key was opened from
  pt::wptree* subKey = nullptr;      // sub-key handles only
  KvMetric* owner = nullptr;         // the root handle whose tree this is (itself for a root handle)
  std::size_t depth = 1;             // how deep the working element nests (the root element is 1)
  std::wstring name;                 // the working element's name
  // Root handles: the size of the file the tree makes, once measured; writes keep it up to date.
  bool measured = false;
  arvo::ptree::XmlExtent extent;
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

// ---- what a write may add: the file must still load (KvMetrics::Load's limits) ----

namespace xp = pt::xml_parser;

// A name every XML reader takes alike, with namespaces or without: an XML name without ':'.
bool isPlainName(std::wstring_view name) {
  return arvo::ptree::isXmlName(name) && name.find(L':') == std::wstring_view::npos;
}

// The names of a '.'-separated path, each a plain name; false for an empty name or another one.
bool splitPath(const wchar_t* text, std::vector<std::wstring>& names) {
  names.clear();
  if (text == nullptr) return false;
  std::wstring_view rest(text);
  for (;;) {
    const std::size_t dot = rest.find(L'.');
    names.emplace_back(rest.substr(0, dot));
    if (!isPlainName(names.back())) return false;
    if (dot == std::wstring_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

// Like the XML writer: an element whose children are only attributes (and text) is written on
// one line; any other child makes it a block.
bool hasElements(const pt::wptree& element) {
  for (const auto& child : element)
    if (child.first != xp::xmlattr<std::wstring>() && child.first != xp::xmltext<std::wstring>()) return true;
  return false;
}

arvo::ptree::XmlExtent extentOf(const std::wstring& name, const pt::wptree& element, std::size_t depth) {
  return arvo::ptree::xmlExtent(arvo::ptree::xmlElementText(name, element, static_cast<int>(depth)));
}

// The measured size of the handle's file; false when the tree cannot be written at all.
bool currentExtent(KvMetric* handle, arvo::ptree::XmlExtent& out) {
  KvMetric* owner = handle->owner != nullptr ? handle->owner : handle;
  if (!owner->measured) {
    if (!owner->tree) return false;
    const std::wstring text = arvo::ptree::xmlTextOf(*owner->tree);
    if (text.empty()) return false;
    owner->extent = arvo::ptree::xmlExtent(text);
    owner->measured = true;
  }
  out = owner->extent;
  return true;
}

// Accepts a change that takes the file from `before` to `after` bytes and items (for the part
// that changes) when the whole file stays within the settings file's limits, and records it.
KvResult admit(KvMetric* handle, const arvo::ptree::XmlExtent& before, const arvo::ptree::XmlExtent& after) {
  arvo::ptree::XmlExtent total;
  if (!currentExtent(handle, total)) return KV_E_UNEXPECTED;
  total.bytes = total.bytes - before.bytes + after.bytes;
  total.items = total.items - before.items + after.items;
  if (total.bytes > zenoth::module::kMaxMetricsFileBytes || total.items > zenoth::module::kMaxMetricsItems)
    return KV_E_FILE_TOO_LARGE;
  KvMetric* owner = handle->owner != nullptr ? handle->owner : handle;
  owner->extent = total;
  return KV_OK;
}

// After a change whose size is not worked out (a delete): measured again at the next write.
void forgetExtent(KvMetric* handle) {
  KvMetric* owner = handle->owner != nullptr ? handle->owner : handle;
  owner->measured = false;
}

// The element at the names below from (named fromName, at fromDepth), made when missing: the
// missing part is built aside, measured with its parent and only then put into the tree. `fill`
// gives a new last element its content. Refused (nothing changed): nesting beyond the limit, a
// file beyond its limits.
template <class Fill>
KvResult elementAt(KvMetric* handle, pt::wptree& from, const std::wstring& fromName, std::size_t fromDepth,
                   const std::vector<std::wstring>& names, std::size_t extraLevels, Fill fill, pt::wptree*& out) {
  pt::wptree* parent = &from;
  const std::wstring* parentName = &fromName;
  std::size_t depth = fromDepth;
  std::size_t i = 0;
  for (; i < names.size(); ++i) {
    const auto found = parent->find(names[i]);
    if (found == parent->not_found()) break;
    parent = &found->second;
    parentName = &names[i];
    ++depth;
  }
  if (i == names.size()) {
    out = parent;
    return KV_OK;
  }
  if (fromDepth + names.size() + extraLevels > arvo::ptree::kMaxTreeNesting) return KV_E_INVALIDARG;
  // The missing elements, innermost first.
  pt::wptree missing;
  fill(missing);
  for (std::size_t j = names.size() - 1; j > i; --j) {
    pt::wptree outer;
    outer.push_back(std::make_pair(names[j], std::move(missing)));
    missing = std::move(outer);
  }
  arvo::ptree::XmlExtent before, after;
  if (hasElements(*parent)) {
    after = extentOf(names[i], missing, depth + 1);
  } else {
    // The parent's line becomes a block with a closing tag of its own: measured whole, under its
    // own name (it holds no elements yet, so it is small).
    pt::wptree grown = *parent;
    before = extentOf(*parentName, *parent, depth);
    grown.push_back(std::make_pair(names[i], missing));
    after = extentOf(*parentName, grown, depth);
  }
  const KvResult admitted = admit(handle, before, after);
  if (KvFailed(admitted)) return admitted;
  pt::wptree* made = &parent->push_back(std::make_pair(names[i], std::move(missing)))->second;
  for (std::size_t j = i + 1; j < names.size(); ++j) made = &made->front().second;
  out = made;
  return KV_OK;
}

// Sets the attribute of an existing element to text, when the file stays within its limits.
KvResult putAttribute(KvMetric* handle, pt::wptree& element, const std::wstring& name, const std::wstring& text) {
  if (!arvo::ptree::isXmlText(text)) return KV_E_INVALIDARG;
  const auto written = [&](const std::wstring& value) {
    return arvo::ptree::xmlExtent(arvo::ptree::xmlAttributeText(name, value));
  };
  arvo::ptree::XmlExtent before;
  pt::wptree* attributes = nullptr;
  const auto found = element.find(xp::xmlattr<std::wstring>());
  if (found != element.not_found()) {
    attributes = &found->second;
    const auto old = attributes->find(name);
    if (old != attributes->not_found()) before = written(old->second.data());
  }
  const KvResult admitted = admit(handle, before, written(text));
  if (KvFailed(admitted)) return admitted;
  if (attributes == nullptr)
    attributes = &element.push_back(std::make_pair(xp::xmlattr<std::wstring>(), pt::wptree()))->second;
  const auto old = attributes->find(name);
  if (old != attributes->not_found())
    old->second.data() = text;
  else
    attributes->push_back(std::make_pair(name, pt::wptree(text)));
  return KV_OK;
}

template <class T>
std::wstring textOf(const T& value) {
  const boost::optional<std::wstring> text = translator<T>().put_value(value);
  return text ? *text : std::wstring();
}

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

bool IsValidRootName(const wchar_t* rootName) {
  // Load takes the root name as a path: a '.' in it would name another element.
  return rootName != nullptr && isPlainName(rootName) && std::wcschr(rootName, L'.') == nullptr;
}

KvResult Create(KvMetric** out, const wchar_t* rootName) {
  if (out == nullptr || rootName == nullptr) return KV_E_INVALIDARG;
  // The root element's name must be one a file can hold and Load finds again.
  if (!IsValidRootName(rootName)) return KV_E_INVALIDARG;
  auto handle = std::make_unique<KvMetric>();
  handle->name = rootName;
  handle->tree = std::make_unique<pt::wptree>();
  auto inserted = handle->tree->push_back(std::make_pair(std::wstring(rootName), pt::wptree()));
  handle->node = &inserted->second;
  handle->node->put(pathOf(attributePath(L"", kKvMetricsAttr).c_str()), 1, translator<int>());
  handle->owner = handle.get();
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
    handle->owner = handle.get();
    handle->depth = 1;
    for (const wchar_t c : std::wstring_view(rootName))
      if (c == L'.') ++handle->depth;
    const std::wstring_view names(rootName);
    const std::size_t lastDot = names.rfind(L'.');
    handle->name = names.substr(lastDot == std::wstring_view::npos ? 0 : lastDot + 1);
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
    // The settings are the user's own: a new file is for the user alone. A tree that Load would
    // not read back (beyond the settings file's limits) is not written.
    return arvo::ptree::save_xml(utf8ToWstring(target), *handle->tree, 0600,
                                 {zenoth::module::kMaxMetricsFileBytes, zenoth::module::kMaxMetricsItems})
               ? KV_OK
               : KV_E_UNEXPECTED;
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
  std::vector<std::wstring> names;
  if (!splitPath(keyPath, names)) return KV_E_INVALIDARG;
  pt::wptree* key = nullptr;
  const KvResult made = elementAt(
      parent, *working, parent->name, parent->depth, names, 0,
      [](pt::wptree& element) { element.put(pathOf(attributePath(L"", kKeyAttr).c_str()), 1, translator<int>()); },
      key);
  if (KvFailed(made)) return made;
  auto handle = std::make_unique<KvMetric>();
  handle->node = working;
  handle->subKey = key;
  handle->owner = parent->owner != nullptr ? parent->owner : parent;
  handle->depth = parent->depth + names.size();
  handle->name = names.back();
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
  if (working->erase(std::wstring(name)) == 0) return KV_S_FALSE;
  forgetExtent(handle);
  return KV_OK;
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
  // Only what the file can hold and Load reads back: XML names, XML characters, the nesting
  // and size limits. A refused write changes nothing.
  std::vector<std::wstring> names;
  if (!splitPath(metricPath, names)) return KV_E_INVALIDARG;
  std::wstring text;
  if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
    text = value;
  } else {
    text = textOf(value);
  }
  if (!arvo::ptree::isXmlText(text)) return KV_E_INVALIDARG;
  const std::wstring typeText = textOf(typeCode<T>());
  constexpr bool isString = std::is_same_v<T, _KvString<wchar_t>>;
  pt::wptree* element = nullptr;
  bool created = false;
  KvResult result = elementAt(
      handle, *working, handle->name, handle->depth, names, isString ? 1 : 0,
      [&](pt::wptree& made) {
        created = true;
        pt::wptree& attributes = made.push_back(std::make_pair(xp::xmlattr<std::wstring>(), pt::wptree()))->second;
        attributes.push_back(std::make_pair(std::wstring(kTypeAttr), pt::wptree(typeText)));
        if constexpr (isString) {
          made.push_back(std::make_pair(std::wstring(kStringValueChild), pt::wptree(text)));
        } else {
          attributes.push_back(std::make_pair(std::wstring(kValueAttr), pt::wptree(text)));
        }
      },
      element);
  if (KvFailed(result) || created) return result;
  if constexpr (isString) {
    const std::size_t depth = handle->depth + names.size();
    const auto found = element->find(kStringValueChild);
    if (found == element->not_found()) {
      std::vector<std::wstring> child{kStringValueChild};
      pt::wptree* made = nullptr;
      return elementAt(
          handle, *element, names.back(), depth, child, 0,
          [&](pt::wptree& valueElement) { valueElement.data() = text; }, made);
    }
    if (depth + 1 > arvo::ptree::kMaxTreeNesting) return KV_E_INVALIDARG;
    pt::wptree changed = found->second;
    changed.data() = text;
    const KvResult admitted =
        admit(handle, extentOf(found->first, found->second, depth + 1), extentOf(found->first, changed, depth + 1));
    if (KvFailed(admitted)) return admitted;
    found->second.data() = text;
    return KV_OK;
  } else {
    return putAttribute(handle, *element, kValueAttr, text);
  }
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
  // An attribute name is one plain name without '.', and not "xmlns" (which namespace-aware readers
  // take as a declaration).
  const std::wstring name(attribName);
  if (!isPlainName(name) || name.find(L'.') != std::wstring::npos || name == L"xmlns") return KV_E_INVALIDARG;
  std::vector<std::wstring> names;
  const std::wstring path = metricPath != nullptr ? metricPath : L"";
  if (!path.empty() && !splitPath(path.c_str(), names)) return KV_E_INVALIDARG;
  std::wstring text;
  if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
    text = value;
  } else {
    text = textOf(value);
  }
  if (!arvo::ptree::isXmlText(text)) return KV_E_INVALIDARG;
  pt::wptree* element = nullptr;
  bool created = false;
  const KvResult made = elementAt(
      handle, *working, handle->name, handle->depth, names, 0,
      [&](pt::wptree& metric) {
        created = true;
        metric.push_back(std::make_pair(xp::xmlattr<std::wstring>(), pt::wptree()))
            ->second.push_back(std::make_pair(name, pt::wptree(text)));
      },
      element);
  if (KvFailed(made) || created) return made;
  return putAttribute(handle, *element, name, text);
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
