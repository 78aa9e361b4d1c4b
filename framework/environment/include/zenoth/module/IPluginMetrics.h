// The settings store seen by its users: typed and string access to metrics by key and name,
// sub-keys as objects of their own, and observers of changes. Every use is one access: open, reads
// and writes, close; the first open of an access loads the file and the last close writes it back
// when something changed.
//
// Buffers: capacity is in characters and must hold the text and its NUL; a text that does not fit
// is refused with 0x8004E007, an empty buffer, and capacity set to the characters needed.
#pragma once

#include <functional>
#include <memory>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace boost::signals2 {
class scoped_connection;
}

namespace zenoth::module {

class IPluginMetrics {
 public:
  // Observers receive the object on which the change was made and the metric's name (for
  // setKeyAttrib the key name).
  using Observer = std::function<void(std::shared_ptr<IPluginMetrics>, _KvString<wchar_t>&)>;
  // Disconnects when removeObserver gets it or when its last copy goes.
  using Connection = std::shared_ptr<boost::signals2::scoped_connection>;

  virtual Connection addObserver(Observer observer) = 0;
  virtual void removeObserver(Connection connection) = 0;
  virtual const wchar_t* keyname() const = 0;
  virtual KvResult open() = 0;
  virtual KvResult close() = 0;
  // The string metric name in key; missing with create: the default is written as value and
  // "default" and handed out.
  virtual KvResult metricKey(const wchar_t* key, const wchar_t* name, wchar_t* buffer, unsigned& capacity,
                             const wchar_t* defaultValue, bool create) = 0;
  virtual KvResult metricKey(const wchar_t* key, const wchar_t* name, _KvString<wchar_t>& value,
                             const _KvString<wchar_t>& defaultValue, bool create) = 0;
  virtual KvResult setMetricKey(const wchar_t* key, const wchar_t* name, const wchar_t* value,
                                const wchar_t* defaultValue) = 0;
  virtual KvResult deleteMetricKey(const wchar_t* key) = 0;
  virtual KvResult openMetricKey(std::shared_ptr<IPluginMetrics>& out, const wchar_t* key) = 0;
  virtual std::shared_ptr<IPluginMetrics> openMetricKey(const wchar_t* key) = 0;
  virtual KvResult closeMetricKey(std::shared_ptr<IPluginMetrics>& sub) = 0;
  virtual KvResult deleteMetric(const wchar_t* name) = 0;
  virtual KvResult metric(const wchar_t* name, wchar_t* buffer, unsigned& capacity, const wchar_t* defaultValue) = 0;
  virtual KvResult setMetric(const wchar_t* name, const wchar_t* value) = 0;
  virtual KvResult setKeyAttrib(const wchar_t* name, int value) = 0;
  virtual KvResult keyAttrib(const wchar_t* name, int& value) = 0;
  virtual KvResult setMetricAttribStr(const wchar_t* name, const wchar_t* attribute, const wchar_t* value) = 0;
  virtual KvResult metricAttribStr(const wchar_t* name, const wchar_t* attribute, wchar_t* buffer,
                                   unsigned& capacity) = 0;

  // T: int, unsigned int, bool, long long, unsigned long long, float, double.
  template <class T>
  KvResult metric(const wchar_t* name, T& out, T defaultValue);
  template <class T>
  KvResult setMetric(const wchar_t* name, T value);
  template <class T>
  KvResult metricKey(const wchar_t* key, const wchar_t* name, T& out, T defaultValue, bool create);
  template <class T>
  KvResult setMetricKey(const wchar_t* key, const wchar_t* name, T value, T defaultValue);
  KvResult setMetricKey(const wchar_t* key, const wchar_t* name, const _KvString<wchar_t>& value,
                        const _KvString<wchar_t>& defaultValue) {
    return setMetricKey(key, name, value.c_str(), defaultValue.c_str());
  }
  // T: bool, int. value carries the default in.
  template <class T>
  KvResult metricAttrib(const wchar_t* name, const wchar_t* attribute, T& value);
  template <class T>
  KvResult setMetricAttrib(const wchar_t* name, const wchar_t* attribute, T value);

 protected:
  // Owned through std::shared_ptr of the implementation.
  ~IPluginMetrics() = default;
};

}  // namespace zenoth::module
