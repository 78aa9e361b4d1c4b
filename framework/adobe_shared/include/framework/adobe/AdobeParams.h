// The typed parameter views of the host layer (the core's ParamInterfaces.h over the host's
// parameter records): every operation runs under the handler's wrapper mutex on the call's
// parameter array, or, without an array, on a copy checked out from the host where the operation
// allows it. Writes set the record's change flag and hand it to the host's parameter utility.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vop/host/FxSuites.h"
#include "zenoth/core/ParamInterfaces.h"

namespace zenoth::framework::adobe {

// Where a view works: one parameter of one host call.
struct ParamAccess {
  std::int32_t index = -1;
  FxInData* in = nullptr;
  FxParamDef** params = nullptr;
  const FxParamUtilsSuite* suite = nullptr;
  std::mutex* mutex = nullptr;
  bool useDefault = false;
  bool hidden = false;  // checked out at time 0 instead of the current time

  // Runs f on the record under the mutex: the array's record, or (with checkout) a checked-out
  // copy; fallback when there is neither.
  template <class R, class F>
  R run(bool checkout, R fallback, F&& f) const {
    if (mutex == nullptr || index < 0 || (in != nullptr && index >= in->num_params)) return fallback;
    std::lock_guard lock(*mutex);
    if (params != nullptr) {
      FxParamDef* record = params[index];
      return record != nullptr ? f(*record) : fallback;
    }
    if (!checkout || in == nullptr || in->inter == nullptr || in->inter->checkout_param == nullptr) return fallback;
    FxParamDef copy{};
    if (in->inter->checkout_param(in->effect_ref, index, hidden ? 0 : in->current_time, in->time_step, in->time_scale,
                                  &copy) != FX_ERR_NONE) {
      return fallback;
    }
    R result = f(copy);
    if (in->inter->checkin_param != nullptr) in->inter->checkin_param(in->effect_ref, &copy);
    return result;
  }
  // A write: the change flag, then the host's parameter utility (its answer).
  FxErr written(FxParamDef& record, bool changed = true) const;
};

// The visibility and editability of a visible parameter.
namespace PropertySet {
bool getVisible(const ParamAccess& a);
bool setVisible(bool visible, const ParamAccess& a);
bool getEditable(const ParamAccess& a);
bool setEditable(bool editable, const ParamAccess& a);
}  // namespace PropertySet

// The visibility and editability part of a visible parameter's view.
template <class Interface>
class VisibleParam : public Interface {
 public:
  explicit VisibleParam(ParamAccess a) : m_a(a) {}
  bool getVisible() override { return PropertySet::getVisible(m_a); }
  bool setVisible(bool v) override { return PropertySet::setVisible(v, m_a); }
  bool getEditable() override { return PropertySet::getEditable(m_a); }
  bool setEditable(bool e) override { return PropertySet::setEditable(e, m_a); }

 protected:
  ParamAccess m_a;
};

bool checkInvisible(std::int32_t index);
bool checkPIPLInvisible(std::int32_t index);

// A hidden integer as a project may hold it: NaN reads 0, values beyond the type's range clamp.
std::int32_t toInt32(double value);
std::uint32_t toUint32(double value);

class ButtonParam : public VisibleParam<zenoth::core::IButtonParam> {
 public:
  using VisibleParam::VisibleParam;
};

class CheckBoxParam : public VisibleParam<zenoth::core::ICheckBoxParam> {
 public:
  using VisibleParam::VisibleParam;
  bool get() override;
  bool set(bool value) override;
  bool setDefault(bool value) override;
};

class SelectBoxParam : public VisibleParam<zenoth::core::ISelectBoxParam> {
 public:
  using VisibleParam::VisibleParam;
  int get() override;
  bool set(int index) override;
};

class DoubleSliderParam : public VisibleParam<zenoth::core::IDoubleSliderParam> {
 public:
  using VisibleParam::VisibleParam;
  double getVal() override;
  double getMin() override;
  double getMax() override;
  bool setVal(double value, double min, double max) override;
  bool setVal(double min, double value) override;
  bool setVal(double value) override;
  bool setDefault(double value) override;
  bool setDefault(double value, double min, double max) override;
};

// A custom-drawn text row: only its visibility and editability.
class TextBoxParam : public VisibleParam<zenoth::core::ITextBoxParam> {
 public:
  using VisibleParam::VisibleParam;
  std::string get() override { return {}; }
  bool set(const std::string&) override { return false; }
  bool setDefault(const std::string&) override { return false; }

 private:
  ParamAccess m_a;
};

// The parameter's name as a text value.
class TextBoxParamLabel : public zenoth::core::ITextBoxParam {
 public:
  explicit TextBoxParamLabel(ParamAccess a) : m_a(a) {}
  bool getVisible() override { return true; }
  bool setVisible(bool) override { return true; }
  bool getEditable() override { return true; }
  bool setEditable(bool) override { return true; }
  std::string get() override;
  bool set(const std::string& text) override;
  bool setDefault(const std::string&) override { return true; }

 private:
  ParamAccess m_a;
};

class GroupBase : public zenoth::core::IGroupBase {
 public:
  GroupBase(std::int32_t first, std::int32_t last, ParamAccess a) : m_first(first), m_last(last), m_a(a) {}
  bool setEditable(bool editable) override;
  bool getVisible() override { return true; }
  bool setVisible(bool visible) override;

 private:
  std::int32_t m_first, m_last;
  ParamAccess m_a;
};

class SecretBoolParam : public zenoth::core::ISecretBool {
 public:
  explicit SecretBoolParam(ParamAccess a) : m_a(a) { m_a.hidden = true; }
  bool get() override;
  bool getDefault() override;
  bool set(bool value) override;
  bool setDefault(bool value) override;

 private:
  ParamAccess m_a;
};

class SecretIntParam : public zenoth::core::ISecretInt {
 public:
  explicit SecretIntParam(ParamAccess a) : m_a(a) { m_a.hidden = true; }
  int get() override;
  bool set(int value) override;
  int getDefault() override;

 private:
  ParamAccess m_a;
};

class SecretUint32TParam : public zenoth::core::ISecretUint32T {
 public:
  explicit SecretUint32TParam(ParamAccess a) : m_a(a) { m_a.hidden = true; }
  std::uint32_t get() override;
  bool set(std::uint32_t value) override;

 private:
  ParamAccess m_a;
};

class SecretDoubleParam : public zenoth::core::ISecretDouble, public zenoth::core::IDoubleSliderParam {
 public:
  explicit SecretDoubleParam(ParamAccess a) : m_a(a) { m_a.hidden = true; }
  double get() override;
  double getDefault() override;
  bool set(double value) override;
  bool setDefault(double value) override;
  // The slider view: the value in 0 to 1.
  bool getVisible() override { return false; }
  bool setVisible(bool) override { return false; }
  bool getEditable() override { return false; }
  bool setEditable(bool) override { return false; }
  double getVal() override { return get(); }
  double getMin() override { return 0.0; }
  double getMax() override { return 1.0; }
  bool setVal(double, double, double) override { return false; }
  bool setVal(double, double) override { return false; }
  bool setVal(double value) override { return set(value); }
  bool setDefault(double, double, double) override { return false; }

 private:
  ParamAccess m_a;
};

class SecretStringParam : public zenoth::core::ISecretString, public zenoth::core::ITextBoxParam {
 public:
  explicit SecretStringParam(ParamAccess a) : m_a(a) { m_a.hidden = true; }
  std::string get() override;
  bool set(const std::string& text) override;
  bool getVisible() override { return false; }
  bool setVisible(bool) override { return false; }
  bool getEditable() override { return false; }
  bool setEditable(bool) override { return false; }
  bool setDefault(const std::string&) override { return false; }

 private:
  ParamAccess m_a;
};

// In-memory values (the handlers make them detached: no storage).
class SecretBool : public zenoth::core::ISecretBool {
 public:
  explicit SecretBool(bool* value = nullptr) : m_value(value) {}
  bool get() override { return m_value != nullptr && *m_value; }
  bool getDefault() override { return true; }
  bool set(bool v) override { return m_value != nullptr && (*m_value = v, true); }
  bool setDefault(bool) override { return true; }

 private:
  bool* m_value;
};

class SecretInt : public zenoth::core::ISecretInt {
 public:
  explicit SecretInt(int* value = nullptr) : m_value(value) {}
  int get() override { return m_value != nullptr ? *m_value : 0; }
  bool set(int v) override { return m_value != nullptr && (*m_value = v, true); }
  int getDefault() override { return 0; }

 private:
  int* m_value;
};

class SecretUint32T : public zenoth::core::ISecretUint32T {
 public:
  explicit SecretUint32T(std::uint32_t* value = nullptr) : m_value(value) {}
  std::uint32_t get() override { return m_value != nullptr ? *m_value : 0; }
  bool set(std::uint32_t v) override { return m_value != nullptr && (*m_value = v, true); }

 private:
  std::uint32_t* m_value;
};

class SecretDouble : public zenoth::core::ISecretDouble {
 public:
  explicit SecretDouble(double* value = nullptr) : m_value(value) {}
  double get() override { return m_value != nullptr ? *m_value : 0.0; }
  double getDefault() override { return 0.0; }
  bool set(double v) override { return m_value != nullptr && (*m_value = v, true); }
  bool setDefault(double) override { return false; }

 private:
  double* m_value;
};

class SecretString : public zenoth::core::ISecretString {
 public:
  std::string get() override { return {}; }
  bool set(const std::string&) override { return false; }
};

}  // namespace zenoth::framework::adobe
