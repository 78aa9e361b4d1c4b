// The typed views through which the core reads and writes one effect parameter. The host layer
// makes them; they answer false, 0 or the empty text when they have nothing to work on.
#pragma once

#include <cstdint>
#include <string>

namespace zenoth::core {

class IParamBase {
 public:
  virtual ~IParamBase() = default;
  virtual bool getVisible() = 0;
  // A false result can mean that the view has nothing to work on, so it differs from getVisible(),
  // where false may also just mean hidden.
  virtual bool setVisible(bool visible) = 0;
  virtual bool getEditable() = 0;
  virtual bool setEditable(bool editable) = 0;
};

class IButtonParam : public IParamBase {};

class ICheckBoxParam : public IParamBase {
 public:
  virtual bool get() = 0;
  virtual bool set(bool value) = 0;
  virtual bool setDefault(bool value) = 0;
};

class ISelectBoxParam : public IParamBase {
 public:
  virtual int get() = 0;  // item index from 0
  // The interface offers no item count, so the caller must know the valid indices.
  virtual bool set(int index) = 0;
};

class IDoubleSliderParam : public IParamBase {
 public:
  virtual double getVal() = 0;
  virtual double getMin() = 0;
  virtual double getMax() = 0;
  virtual bool setVal(double value, double min, double max) = 0;
  // Here the minimum comes first, unlike in the three-argument form: setVal(10, 50) means minimum
  // 10 and value 50, while setVal(10, 50, 100) means value 10 and minimum 50. Both take plain
  // doubles, so swapped arguments still compile.
  virtual bool setVal(double min, double value) = 0;
  virtual bool setVal(double value) = 0;
  virtual bool setDefault(double value) = 0;
  virtual bool setDefault(double value, double min, double max) = 0;
};

class ITextBoxParam : public IParamBase {
 public:
  virtual std::string get() = 0;  // UTF-8
  virtual bool set(const std::string& text) = 0;
  virtual bool setDefault(const std::string& text) = 0;
};

// Not an IParamBase: the editable state can be set but not read back, so a caller that needs it
// later must remember it.
class IGroupBase {
 public:
  virtual ~IGroupBase() = default;
  virtual bool setEditable(bool editable) = 0;
  virtual bool getVisible() = 0;
  virtual bool setVisible(bool visible) = 0;
};

class ISecretBool {
 public:
  virtual ~ISecretBool() = default;
  virtual bool get() = 0;
  virtual bool getDefault() = 0;
  virtual bool set(bool value) = 0;
  virtual bool setDefault(bool value) = 0;
};

// The default can be read but not changed here, unlike that of ISecretBool and ISecretDouble.
class ISecretInt {
 public:
  virtual ~ISecretInt() = default;
  virtual int get() = 0;
  virtual bool set(int value) = 0;
  virtual int getDefault() = 0;
};

// Holds values above 2147483647, which do not fit the int of ISecretInt.
class ISecretUint32T {
 public:
  virtual ~ISecretUint32T() = default;
  virtual std::uint32_t get() = 0;
  virtual bool set(std::uint32_t value) = 0;
};

class ISecretDouble {
 public:
  virtual ~ISecretDouble() = default;
  virtual double get() = 0;
  virtual double getDefault() = 0;
  virtual bool set(double value) = 0;
  virtual bool setDefault(double value) = 0;
};

class ISecretString {
 public:
  virtual ~ISecretString() = default;
  // Empty text may be the stored value or the answer of a view with nothing behind it.
  virtual std::string get() = 0;  // UTF-8
  virtual bool set(const std::string& text) = 0;
};

}  // namespace zenoth::core
