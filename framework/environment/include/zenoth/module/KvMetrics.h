// The settings file format: an XML document held as a wide property tree and reached through
// opaque KvMetric handles. A root handle owns the whole tree (Create, Load); a sub-key handle
// borrows the tree of the handle it was opened from and must not outlive it.
//
// Format: the document element is the root name, with "kvmetrics" = 1 and the settings version in
// "majorver" and "minorver". Keys are elements that group metrics ("key" = 1 when opened as a
// sub-key). A number or bool metric is an element with the attributes "type" (code below, written
// when a typed write creates it, never changed afterwards), "value", "default", "desc" and any
// further caller attribute; a string metric ("type" 11) keeps its text in a child element "value".
// Values are written as the classic C locale writes them: integers in decimal, bool as "true" or
// "false", float with 9 and double with 17 significant digits (0.1f: "0.100000001").
//
// Wherever a metric or key path is taken, '.' separates nested element names ("FirstRun.Epoch");
// DoesExist, DeleteMetric and DeleteSubKey take one plain name of a direct child. Names that writes
// take are XML names without ':' (which namespace-aware readers would take as a prefix); an
// attribute may not be named "xmlns".
//
// Every failure is a result code: 0x80000003 invalid argument, 0x8000FFFF a file that cannot be
// read or written, 0x8004E01A a write the file could not hold within its limits (nothing changed).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "kv/KvResult.h"
#include "kv/KvString.h"

// The handle: owned by whoever received it, released only by KvMetrics::Close.
struct KvMetric;

namespace KvMetrics {

// Value type codes of the attribute "type".
inline constexpr int kTypeInt32 = 1;
inline constexpr int kTypeUInt32 = 4;
inline constexpr int kTypeBool = 5;
inline constexpr int kTypeInt64 = 6;
inline constexpr int kTypeUInt64 = 7;
inline constexpr int kTypeFloat = 8;
inline constexpr int kTypeDouble = 8;
inline constexpr int kTypeString = 11;

// A root name that a file can hold and Load finds again: an XML name without ':' or '.'.
bool IsValidRootName(const wchar_t* rootName);
// A new tree with the root element carrying "kvmetrics" = 1; nothing is written to disk.
// 0x80000003 for a root name that is not valid.
KvResult Create(KvMetric** out, const wchar_t* rootName);
// Reads Combine(folder, fileName) and hands out a root handle on the element rootName. 0x8000FFFF
// when the file cannot be read or parsed or has no such element.
KvResult Load(KvMetric** out, const wchar_t* rootName, const wchar_t* fileName, const wchar_t* folder);
// Writes the whole tree (the folder is created first). A path that is a symbolic link is followed:
// the link's final target is replaced and the link stays. 0x80000003 for a sub-key handle;
// 0x8004E01B, nothing written, for an existing file without write permission.
KvResult Save(KvMetric* handle, const wchar_t* fileName, const wchar_t* folder);
// Opens (creating when missing, "key" = 1 on the last element) the key path below the handle.
KvResult OpenSubKey(KvMetric* parent, KvMetric** out, const wchar_t* keyPath);
// Frees the handle (and the tree of a root handle) and nulls the caller's pointer.
KvResult Close(KvMetric** handle);
// Erase every direct child of that name: 0 when one was erased, 1 when none.
KvResult DeleteMetric(KvMetric* handle, const wchar_t* name);
KvResult DeleteSubKey(KvMetric* handle, const wchar_t* name);
// 0 when a direct child of that name exists, 1 otherwise.
KvResult DoesExist(KvMetric* handle, const wchar_t* name);

// T: int, unsigned int, bool, long long, unsigned long long, float, double, _KvString<wchar_t>.
// A value that is absent or does not convert completely gives the default. A bool reads any
// decimal integer (non-zero is true) and "true"/"false"; a string reads the child "value", which
// counts even when empty.
template <class T>
T GetMetric(KvMetric* handle, const wchar_t* metricPath, const T& defaultValue);
// Creates the element (with "type") when missing; an existing element keeps its "type".
template <class T>
KvResult SetMetric(KvMetric* handle, const wchar_t* metricPath, const T& value);

// T: int, unsigned int, bool, long long, unsigned long long, float, double. A bool reads "0", "1",
// "true" and "false". An empty metric path means the working element itself.
template <class T>
T GetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const T& defaultValue);
_KvString<wchar_t> GetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                                   const _KvString<wchar_t>& defaultValue);
// Reserved names are refused (0x80000003); the metric's element is created when missing, without
// "type".
template <class T>
KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const T& value);
KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, const wchar_t* value);
KvResult SetMetricAttrib(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                         const _KvString<wchar_t>& value);
// Copies the attribute's text (empty when absent) and its NUL into buffer: 1 when it is empty, 0
// otherwise. A text that does not fit in capacity characters is refused with 0x8004E007 and an
// empty buffer.
KvResult GetMetricAttribStr(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName, wchar_t* buffer,
                            unsigned capacity);
KvResult SetMetricAttribStr(KvMetric* handle, const wchar_t* metricPath, const wchar_t* attribName,
                            const wchar_t* text);
// The attribute "desc".
KvResult GetMetricDescription(KvMetric* handle, const wchar_t* metricPath, wchar_t* buffer, unsigned capacity);
KvResult SetMetricDescription(KvMetric* handle, const wchar_t* metricPath, const wchar_t* text);
// An int attribute of the working element itself. GetKeyAttrib leaves value (the default) as it
// is when the attribute is absent, and always returns 0.
KvResult SetKeyAttrib(KvMetric* handle, const wchar_t* attribName, int value);
KvResult GetKeyAttrib(KvMetric* handle, const wchar_t* attribName, int& value);

// Rewrites integer-valued bool metrics ("type" 5) as "true"/"false" in "value" and "default";
// changed becomes true when anything was rewritten and is never cleared.
void uplift(boost::property_tree::wptree& tree, bool& changed);

namespace KvMetricsPrivate {
// "type", "value", "size", "key" and "kvmetrics": never set through the attribute functions.
extern const std::set<std::wstring> k_reservedAttrNames;
bool IsReservedAttibuteName(const wchar_t* name);
}  // namespace KvMetricsPrivate

}  // namespace KvMetrics
