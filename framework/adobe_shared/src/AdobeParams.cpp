/*
 * Reads and writes effect parameters through the host's parameter records. The accessors pass
 * ParamAccess::run a small function that works on one FxParamDef; setters change its fields there
 * and finish with ParamAccess::written, which hands the record to the host. PropertySet does the
 * same for the visible and editable flags, and GroupBase applies those to a range of indices. The
 * Secret types keep their values in check box, slider and arbitrary-data records, where value and
 * default are separate fields. The value setters return true once their function has run, even
 * when the host refuses the update.
 */
#include "framework/adobe/AdobeParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeArbitrary.h"

namespace zenoth::framework::adobe {

namespace {

constexpr std::uint32_t kInvisible = FX_PUI_INVISIBLE;
constexpr std::uint32_t kDisabled = FX_PUI_DISABLED;

// The text of a hidden-string handle: the count's bytes less the terminating zero, never more
// than the block holds.
std::string readText(const FxInData* in, FxHandle handle) {
  if (in == nullptr || in->utils == nullptr || handle == nullptr || in->utils->lock_handle == nullptr) return {};
  const auto* block = static_cast<const std::uint8_t*>(in->utils->lock_handle(handle));
  if (block == nullptr) return {};
  std::uint64_t size = in->utils->get_handle_size != nullptr ? in->utils->get_handle_size(handle) : 0;
  size = std::min<std::uint64_t>(size, kSecretStringBlockSize);
  std::string text;
  if (size >= 4) {
    std::uint32_t count = 0;
    std::memcpy(&count, block, 4);
    // A block starts with a 4-byte count that includes the terminating zero, then the text: "abc"
    // is stored as count 4, three letters and a zero. The count is limited to what the block holds
    // before use, and a count of 0 gives an empty text without reaching the subtraction.
    const std::uint64_t kept = std::min<std::uint64_t>(count, size - 4);
    if (kept > 0) text.assign(reinterpret_cast<const char*>(block + 4), static_cast<std::size_t>(kept - 1));
  }
  if (in->utils->unlock_handle != nullptr) in->utils->unlock_handle(handle);
  return text;
}

// Writes text (cut to the longest a block takes) and its zero, counting both.
void writeText(const FxInData* in, FxHandle handle, const std::string& text) {
  if (in == nullptr || in->utils == nullptr || handle == nullptr || in->utils->lock_handle == nullptr) return;
  auto* block = static_cast<std::uint8_t*>(in->utils->lock_handle(handle));
  if (block == nullptr) return;
  const std::uint64_t size = in->utils->get_handle_size != nullptr ? in->utils->get_handle_size(handle) : 0;
  // Five bytes are the least a block needs, four for the count and one for the zero; below that
  // the unsigned subtraction would wrap. A 12-byte block leaves room for at most 7 characters,
  // with the zero at offset 11 and a count of 8.
  if (size >= 5) {
    const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kSecretStringBlockSize) - 5);
    const std::uint32_t n = std::min<std::uint32_t>(
        {static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX)), kSecretStringMaxText, room});
    std::memcpy(block + 4, text.data(), n);
    block[4 + n] = 0;
    const std::uint32_t count = n + 1;
    std::memcpy(block, &count, 4);
  }
  if (in->utils->unlock_handle != nullptr) in->utils->unlock_handle(handle);
}

}  // namespace

// The change flag enters the record before the suite is checked, so it stays set even when
// FX_ERR_BAD_CALLBACK_PARAM is returned. Updates of flags and label text pass false because no
// parameter value changed.
FxErr ParamAccess::written(FxParamDef& record, bool changed) const {
  if (changed) record.change_flags = FX_CHANGE_FLAG_CHANGED_VALUE;
  if (suite == nullptr || suite->update_param_ui == nullptr || in == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  return suite->update_param_ui(in->effect_ref, index, &record);
}

// Saturates, since casting a double outside the int range is undefined: 3000000000.0 gives
// 2147483647, NaN gives 0, and -1.9 is cut toward zero to -1.
std::int32_t toInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t toUint32(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // The largest uint32 stored as a float default becomes 4294967296.0, and this branch turns it
  // back into 4294967295.
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

bool checkInvisible(std::int32_t) { return false; }
bool checkPIPLInvisible(std::int32_t) { return false; }

// ---- visibility and editability ----

namespace PropertySet {

bool getVisible(const ParamAccess& a) {
  if (a.params == nullptr) return false;
  return a.run(false, false, [](FxParamDef& r) { return (r.ui_flags & kInvisible) == 0; });
}

bool setVisible(bool visible, const ParamAccess& a) {
  if (a.params == nullptr) return false;
  return a.run(false, false, [&](FxParamDef& r) {
    // Hiding sets both flags but showing clears only the invisible one, so a parameter shown again
    // stays disabled until setEditable(true) is called.
    if (visible)
      r.ui_flags &= ~kInvisible;
    else
      r.ui_flags |= kInvisible | kDisabled;
    return a.written(r, false) == FX_ERR_NONE;
  });
}

bool getEditable(const ParamAccess& a) {
  if (a.params == nullptr) return false;
  return a.run(false, false, [](FxParamDef& r) { return (r.ui_flags & kDisabled) == 0; });
}

bool setEditable(bool editable, const ParamAccess& a) {
  if (a.params == nullptr) return false;
  return a.run(false, false, [&](FxParamDef& r) {
    if (editable)
      r.ui_flags &= ~kDisabled;
    else
      r.ui_flags |= kDisabled;
    return a.written(r, false) == FX_ERR_NONE;
  });
}

}  // namespace PropertySet

// ---- visible parameters ----

bool CheckBoxParam::get() {
  return m_a.run(true, false, [&](FxParamDef& r) { return (m_a.useDefault ? r.u.cb.dflt : r.u.cb.value) != 0; });
}

bool CheckBoxParam::set(bool value) {
  // Without a parameter array the default is written too, so value and default agree in the
  // record; with one, the default is left alone.
  const bool checkedOut = m_a.params == nullptr;
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.cb.value = value ? 1 : 0;
    if (checkedOut) r.u.cb.dflt = value ? 1 : 0;
    m_a.written(r);
    return true;
  });
}

bool CheckBoxParam::setDefault(bool value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.cb.dflt = value ? 1 : 0;
    m_a.written(r);
    return true;
  });
}

int SelectBoxParam::get() {
  // Stored values count from 1 and the index from 0: a stored 3 is index 2, and set adds the 1
  // back. Neither checks the range.
  return m_a.run(true, 0, [](FxParamDef& r) { return r.u.pd.value - 1; });
}

bool SelectBoxParam::set(int index) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    r.u.pd.value = index + 1;
    m_a.written(r);
    return true;
  });
}

double DoubleSliderParam::getVal() {
  return m_a.run(true, 0.0,
                 [&](FxParamDef& r) { return m_a.useDefault ? static_cast<double>(r.u.fs.dflt) : r.u.fs.value; });
}

double DoubleSliderParam::getMin() {
  return m_a.run(false, 0.0, [](FxParamDef& r) { return static_cast<double>(r.u.fs.valid_min); });
}

double DoubleSliderParam::getMax() {
  return m_a.run(false, 0.0, [](FxParamDef& r) { return static_cast<double>(r.u.fs.valid_max); });
}

bool DoubleSliderParam::setVal(double value, double min, double max) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.fs.valid_min = r.u.fs.slider_min = static_cast<float>(min);
    r.u.fs.valid_max = r.u.fs.slider_max = static_cast<float>(max);
    // The value is held inside the new range and becomes the default as well: 12 with a range of 0
    // to 10 stores 10 in both.
    const float v = static_cast<float>(value < min ? min : std::min(max, value));
    r.u.fs.value = v;
    r.u.fs.dflt = v;
    m_a.written(r);
    return true;
  });
}

// Takes the minimum first and the value second, unlike the three-argument overload, and both are
// doubles, so a swap compiles unnoticed. The upper limit comes from the record, and the default is
// not touched.
bool DoubleSliderParam::setVal(double min, double value) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    r.u.fs.valid_min = r.u.fs.slider_min = static_cast<float>(min);
    const float fmin = static_cast<float>(min), fvalue = static_cast<float>(value);
    r.u.fs.value = fvalue < fmin ? fmin : std::min(r.u.fs.valid_max, fvalue);
    m_a.written(r);
    return true;
  });
}

bool DoubleSliderParam::setVal(double value) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    r.u.fs.slider_min = r.u.fs.valid_min;
    r.u.fs.slider_max = r.u.fs.valid_max;
    const float v = static_cast<float>(value);
    // std::clamp is undefined when the upper limit lies below the lower, so the upper is first
    // raised to at least valid_min; limits of 5 and 2 give 5.
    r.u.fs.value = std::clamp(v, r.u.fs.valid_min, std::max(r.u.fs.valid_min, r.u.fs.valid_max));
    m_a.written(r);
    return true;
  });
}

bool DoubleSliderParam::setDefault(double value) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

bool DoubleSliderParam::setDefault(double value, double min, double max) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    r.u.fs.valid_min = r.u.fs.slider_min = static_cast<float>(min);
    r.u.fs.valid_max = r.u.fs.slider_max = static_cast<float>(max);
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

std::string TextBoxParamLabel::get() {
  return m_a.run(false, std::string(),
                 [](FxParamDef& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); });
}

bool TextBoxParamLabel::set(const std::string& text) {
  return m_a.run(false, false, [&](FxParamDef& r) {
    // The name field takes 31 bytes and its zero; a longer text is cut.
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof r.name - 1);
    std::memcpy(r.name, text.data(), n);
    r.name[n] = '\0';
    m_a.written(r, false);
    return true;
  });
}

bool GroupBase::setEditable(bool editable) {
  // Only the two ends of the range change here, while setVisible covers the indices between them
  // too. Each step works on a copy of m_a, so the group's own index stays as it was.
  for (std::int32_t index : {m_first, m_last}) {
    ParamAccess a = m_a;
    a.index = index;
    PropertySet::setEditable(editable, a);
  }
  return true;
}

bool GroupBase::setVisible(bool visible) {
  for (std::int32_t index = m_first; index <= m_last; ++index) {
    ParamAccess a = m_a;
    a.index = index;
    PropertySet::setVisible(visible, a);
  }
  return true;
}

// ---- hidden values in the host's parameters ----

bool SecretBoolParam::get() {
  return m_a.run(true, false, [&](FxParamDef& r) { return (m_a.useDefault ? r.u.cb.dflt : r.u.cb.value) != 0; });
}

bool SecretBoolParam::getDefault() {
  return m_a.run(true, false, [](FxParamDef& r) { return r.u.cb.dflt != 0; });
}

bool SecretBoolParam::set(bool value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    // Value and default are written together so that get finds the same state whether or not
    // useDefault is set; setDefault changes the default alone.
    r.u.cb.value = value ? 1 : 0;
    r.u.cb.dflt = value ? 1 : 0;
    m_a.written(r);
    return true;
  });
}

bool SecretBoolParam::setDefault(bool value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.cb.dflt = value ? 1 : 0;
    m_a.written(r);
    return true;
  });
}

int SecretIntParam::get() {
  return m_a.run(true, 0, [&](FxParamDef& r) {
    return toInt32(m_a.useDefault ? static_cast<double>(r.u.fs.dflt) : r.u.fs.value);
  });
}

bool SecretIntParam::set(int value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.fs.value = value;
    // A float holds consecutive whole numbers exactly only up to 16777216, so 16777217 is kept in
    // value but reads as 16777216 through the default.
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

int SecretIntParam::getDefault() {
  return m_a.run(true, 0, [](FxParamDef& r) { return toInt32(r.u.fs.dflt); });
}

std::uint32_t SecretUint32TParam::get() {
  return m_a.run(true, 0u, [&](FxParamDef& r) {
    return toUint32(m_a.useDefault ? static_cast<double>(r.u.fs.dflt) : r.u.fs.value);
  });
}

bool SecretUint32TParam::set(std::uint32_t value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.fs.value = value;
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

double SecretDoubleParam::get() {
  return m_a.run(true, 0.0,
                 [&](FxParamDef& r) { return m_a.useDefault ? static_cast<double>(r.u.fs.dflt) : r.u.fs.value; });
}

double SecretDoubleParam::getDefault() {
  return m_a.run(true, 0.0, [](FxParamDef& r) { return static_cast<double>(r.u.fs.dflt); });
}

bool SecretDoubleParam::set(double value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.fs.value = value;
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

bool SecretDoubleParam::setDefault(double value) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    r.u.fs.dflt = static_cast<float>(value);
    m_a.written(r);
    return true;
  });
}

std::string SecretStringParam::get() {
  return m_a.run(true, std::string(), [&](FxParamDef& r) {
    // The refcon marks records whose blocks have the string layout; others give an empty text
    // instead of having their bytes taken for a count.
    if (r.u.arb.refcon != kSecretStringRefcon) return std::string();
    return readText(m_a.in, m_a.useDefault ? r.u.arb.dflt : r.u.arb.value);
  });
}

bool SecretStringParam::set(const std::string& text) {
  return m_a.run(true, false, [&](FxParamDef& r) {
    if (r.u.arb.refcon == kSecretStringRefcon) {
      // The current block is rewritten in place, while the default gets a newly created one
      // instead of sharing the value's handle. If creation fails, the old default stays and the
      // value is still updated.
      writeText(m_a.in, r.u.arb.value, text);
      FxHandle fresh = nullptr;
      if (CreateDefaultStringArb(m_a.in, nullptr, &fresh) == FX_ERR_NONE) {
        writeText(m_a.in, fresh, text);
        r.u.arb.dflt = fresh;  // the host takes it with the record
      }
    }
    m_a.written(r);
    return true;
  });
}

}  // namespace zenoth::framework::adobe
