// The process-wide settings store and the access functions by '.'-separated path.
//
// The store's file is "metrics.xml" in the versioned application folder of the product:
// KvFileSystem::getSysAppFolder(kind 1, product, version) = $HOME/Library/Application Support/
// Arvo/<product>/<major>.<minor>/. Its root element is the product name without blanks.
//
// Paths: every name but the last is a key (opened, and created when missing, as a sub-key); the
// last is the metric. "configuration.hideNote" is hideNote in the key configuration; a path
// without '.' is a metric of the root element. Each path function makes one whole access.
//
// Threads: the process-wide store is set up, replaced and read under a lock, and set up by one
// thread at a time; each path function makes its access under the store's in-process lock
// (PluginMetrics.h), so accesses of several threads follow one another whole.
#pragma once

#include <memory>

#include <boost/optional/optional_fwd.hpp>

#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "zenoth/module/IPluginMetrics.h"

namespace zenoth::module {

// The default file name.
inline constexpr const wchar_t* g_pszPluginMetricsFileName = L"metrics.xml";
// An unreadable settings file is moved aside to "<file><suffix>" (then "<file><suffix>2", ...)
// before a new one is made.
inline constexpr const wchar_t* kUnreadableMetricsSuffix = L".bad";

class PluginMetrics;

namespace Private {
// Drops the process-wide store (the next initPluginMetrics sets one up again).
void resetStore();
// Sets a store's file up again after it failed to load, on the store itself: a file that cannot be
// opened now is left as it is (its failure returned); an unreadable one is moved aside and
// replaced by a new file; a missing file of the process-wide store is first looked for in older
// version folders. The process-wide store is never replaced.
KvResult setUpAgain(PluginMetrics& store);
}  // namespace Private

// Sets up the process-wide store: 0; 1 when one exists already (nothing changes); 0x80000003 for
// an empty product; 0x80000002 when no store object can be made; else the failure of the folder
// or of the file. A missing file is created (with migrate, after copying the file of the newest
// older version folder: minor down to 0, then the next lower major with minor 9, down to 0.0). An
// unreadable file is moved aside and replaced by a new empty one, unless reset is on; reset always
// starts a new empty file. Without reset, a file the user may not replace is left exactly as it
// is: the store keeps its settings, or the defaults when they do not read, in memory
// (PluginMetrics::InitInMemory) and logs so once.
KvResult initPluginMetrics(const _KvString<wchar_t>& productName, int major, int minor, const wchar_t* fileName,
                           bool reset, bool migrate);
// A store of the caller's own on any file other than the process-wide one (compared by file name
// only). With openExisting a file that cannot be opened is replaced by a new one.
KvResult openPrivatePluginMetrics(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                                  const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName, int major,
                                  int minor, bool openExisting, std::shared_ptr<IPluginMetrics>& out);
// The process-wide store; users lock it for each access.
std::weak_ptr<IPluginMetrics> pluginMetrics();

// Where a store says, once when it is set up, that its file may not be replaced (read-only,
// another user's, no regular file: KvFileSystem::checkUserFile) and that it keeps its settings in
// memory: one WARN line naming the file. The host layer points it at the plug-in's log; without a
// sink the line is dropped. Answers the previous sink.
inline constexpr int kPluginMetricsLogWarn = 2;
inline constexpr const char* kPluginMetricsLogCategory = "CORE";
using PluginMetricsLogSink = void (*)(int level, const char* category, const char* message);
PluginMetricsLogSink setPluginMetricsLogSink(PluginMetricsLogSink sink);
void cleanUpPluginMetrics();

// T: int, unsigned int, bool, long long, unsigned long long, float, double, _KvString<wchar_t>.
// Without a store the default. A missing metric with create is written with the default as its
// value and "default" attribute. Strings longer than 1,023 characters read as the default.
template <class T>
T getPluginMetric(const wchar_t* path, const T& defaultValue, bool create);
// 0, or the failure of the access, the write or the save (0x8004E009 without a store). A new
// metric also gets the "default" attribute: numbers and bool only when a default is given,
// strings always (the value itself when none is given). Pass a default with <boost/optional.hpp>.
template <class T>
KvResult setPluginMetric(const wchar_t* path, const T& value, const boost::optional<T>& defaultValue);
template <class T>
KvResult setPluginMetric(const wchar_t* path, const T& value);
// T: bool, int, _KvString<wchar_t>. A string attribute that is absent reads as the empty string.
template <class T>
T getPluginMetricAttribute(const wchar_t* path, const wchar_t* attribute, const T& defaultValue);
// True when the write and the save succeeded; false for an empty path or a reserved name.
template <class T>
bool setPluginMetricAttribute(const wchar_t* path, const wchar_t* attribute, const T& value);
// Deletes the metric, or when there is none of that name, the key.
void deletePluginMetric(const wchar_t* path);

}  // namespace zenoth::module
