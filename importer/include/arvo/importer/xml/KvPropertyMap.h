// A tree of typed values: an ordered map from wide key to a property holding one value of one
// kind (numbers, texts, nested maps, lists of maps, shared acquisition metadata sets). Maps copy
// deeply and compare entry by entry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kv/KvString.h"

class KvPropertyMap;

class KvProperty {
 public:
  class content {
   public:
    virtual ~content() = default;
    virtual const std::type_info& type() const = 0;
    virtual bool is_numeric() const = 0;
    virtual std::wstring to_wstring() const = 0;
    virtual content* clone() const = 0;  // owned by the caller
    virtual bool equals(const content& other) const = 0;
  };
  template <class T>
  class content_impl;

  KvProperty() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, KvProperty>>>
  explicit KvProperty(T&& value);
  KvProperty(const KvProperty& other) : content_(other.content_ ? other.content_->clone() : nullptr) {}
  KvProperty(KvProperty&&) noexcept = default;
  KvProperty& operator=(const KvProperty& other) {
    if (this != &other) content_.reset(other.content_ ? other.content_->clone() : nullptr);
    return *this;
  }
  KvProperty& operator=(KvProperty&&) noexcept = default;

  bool empty() const { return !content_; }
  // The held type; typeid(void) for an empty property.
  const std::type_info& type() const { return content_ ? content_->type() : typeid(void); }
  bool is_numeric() const { return content_ && content_->is_numeric(); }
  std::wstring to_wstring() const { return content_ ? content_->to_wstring() : std::wstring(); }

  // The held value when its kind is exactly T, else a process-wide default of T.
  template <class T>
  const T& GetValue() const;

  bool operator==(const KvProperty& other) const {
    if (!content_ || !other.content_) return !content_ && !other.content_;
    return content_->equals(*other.content_);
  }
  bool operator!=(const KvProperty& other) const { return !(*this == other); }

 private:
  std::unique_ptr<content> content_;
};

// Keys compare code unit by code unit as 32-bit values; a prefix sorts first.
struct KvPropertyKeyLess {
  bool operator()(const _KvString<wchar_t>& a, const _KvString<wchar_t>& b) const noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<std::uint32_t>(a[i]), y = static_cast<std::uint32_t>(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

class KvPropertyMap : public std::map<_KvString<wchar_t>, KvProperty, KvPropertyKeyLess> {
 public:
  using base = std::map<_KvString<wchar_t>, KvProperty, KvPropertyKeyLess>;
  using base::base;

  // Inserts a property holding value only when the key is new; an existing entry stays.
  template <class T>
  std::pair<iterator, bool> emplace(_KvString<wchar_t> key, T&& value) {
    const auto found = find(key);
    if (found != end()) return {found, false};
    return base::emplace(std::move(key), KvProperty(std::forward<T>(value)));
  }

  bool operator==(const KvPropertyMap& other) const {
    return static_cast<const base&>(*this) == static_cast<const base&>(other);
  }
  bool operator!=(const KvPropertyMap& other) const { return !(*this == other); }
};

namespace kv_property_detail {
// Decimal digits of a number, whatever the locale; text of the UTF-8 and wide kinds; empty else.
std::wstring numberText(long long value);
std::wstring numberText(unsigned long long value);
std::wstring numberText(double value);
std::wstring utf8Text(const std::string& text);
}  // namespace kv_property_detail

template <class T>
class KvProperty::content_impl final : public KvProperty::content {
 public:
  explicit content_impl(T v) : value(std::move(v)) {}
  const std::type_info& type() const override { return typeid(T); }
  bool is_numeric() const override { return std::is_arithmetic_v<T>; }
  std::wstring to_wstring() const override {
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return kv_property_detail::numberText(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
      return kv_property_detail::numberText(static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return kv_property_detail::numberText(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return kv_property_detail::utf8Text(value);
    } else if constexpr (std::is_same_v<T, _KvString<wchar_t>>) {
      return value;
    } else {
      return std::wstring();
    }
  }
  content* clone() const override { return new content_impl<T>(value); }
  bool equals(const content& other) const override {
    return other.type() == typeid(T) && static_cast<const content_impl<T>&>(other).value == value;
  }
  T value;
};

template <class T, class>
KvProperty::KvProperty(T&& value) : content_(std::make_unique<content_impl<std::decay_t<T>>>(std::forward<T>(value))) {}

template <class T>
const T& KvProperty::GetValue() const {
  if (content_ && content_->type() == typeid(T)) {
    return static_cast<const content_impl<T>&>(*content_).value;
  }
  static const T fallback{};
  return fallback;
}
