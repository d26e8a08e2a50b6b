// AAX parameters: taper delegates (normalized 0..1 to the real value and back), display
// delegates (the value as text), the typed parameter and the manager that owns an instance's
// parameters by identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_base.h"

template <typename T>
class AAX_ITaperDelegate {
 public:
  virtual ~AAX_ITaperDelegate() = default;
  virtual T NormalizedToReal(double normalized) const = 0;
  virtual double RealToNormalized(T real) const = 0;
};

template <typename T>
class AAX_IDisplayDelegate {
 public:
  virtual ~AAX_IDisplayDelegate() = default;
  virtual std::string ValueToString(T value) const = 0;
};

// Straight line from minimum to maximum, without rounding.
template <typename T>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
 public:
  AAX_CLinearTaperDelegate(T minimum, T maximum) : minimum(minimum), maximum(maximum) {}
  T NormalizedToReal(double normalized) const override {
    return static_cast<T>(minimum + normalized * (maximum - minimum));
  }
  double RealToNormalized(T real) const override {
    return maximum == minimum ? 0.0 : (double(real) - minimum) / (double(maximum) - minimum);
  }

 private:
  T minimum;
  T maximum;
};

// Two states: the lower half of the range is false.
template <typename T>
class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
 public:
  T NormalizedToReal(double normalized) const override { return static_cast<T>(normalized >= 0.5); }
  double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

template <typename T>
class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
 public:
  AAX_CBinaryDisplayDelegate(std::string falseText, std::string trueText)
      : falseText(std::move(falseText)), trueText(std::move(trueText)) {}
  std::string ValueToString(T value) const override { return value ? trueText : falseText; }

 private:
  std::string falseText;
  std::string trueText;
};

// The number with a fixed count of decimals, in the classic locale.
template <typename T>
class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T> {
 public:
  explicit AAX_CNumberDisplayDelegate(int32_t decimals) : decimals(decimals) {}
  std::string ValueToString(T value) const override;

 private:
  int32_t decimals;
};

std::string aax_fixed_number_text(double value, int32_t decimals);

template <typename T>
std::string AAX_CNumberDisplayDelegate<T>::ValueToString(T value) const {
  return aax_fixed_number_text(double(value), decimals);
}

enum AAX_ParameterType : int32_t { kAAXParameterDiscrete = 0, kAAXParameterContinuous = 1 };

// The untyped face of a parameter that hosts and the manager use.
class AAX_IParameter {
 public:
  virtual ~AAX_IParameter() = default;
  virtual const std::string& Identifier() const = 0;
  virtual const std::string& Name() const = 0;
  virtual bool Automatable() const = 0;
  virtual int32_t GetNumberOfSteps() const = 0;
  virtual AAX_ParameterType GetType() const = 0;
  virtual double GetNormalizedValue() const = 0;
  virtual double GetNormalizedDefaultValue() const = 0;
  virtual std::string GetValueString() const = 0;
  // Links the parameter to its host; null (the default) applies changes at once.
  virtual void SetController(AAX_IController* controller) = 0;
  // A change made by the plug-in: through the host when there is one, else applied at once.
  virtual void SetNormalizedValue(double normalized) = 0;
  // The host applies a value: stores it and tells the plug-in.
  virtual void UpdateNormalizedValue(double normalized) = 0;
};

template <typename T>
class AAX_CParameter : public AAX_IParameter {
 public:
  AAX_CParameter(std::string identifier, std::string name, T defaultValue,
                 std::unique_ptr<AAX_ITaperDelegate<T>> taper,
                 std::unique_ptr<AAX_IDisplayDelegate<T>> display, bool automatable)
      : identifier(std::move(identifier)),
        name(std::move(name)),
        taper(std::move(taper)),
        display(std::move(display)),
        automatable(automatable),
        normalizedDefault(this->taper->RealToNormalized(defaultValue)),
        normalized(normalizedDefault) {}

  const std::string& Identifier() const override { return identifier; }
  const std::string& Name() const override { return name; }
  bool Automatable() const override { return automatable; }
  int32_t GetNumberOfSteps() const override { return steps; }
  void SetNumberOfSteps(int32_t count) { steps = count; }
  AAX_ParameterType GetType() const override { return type; }
  void SetType(AAX_ParameterType kind) { type = kind; }
  double GetNormalizedValue() const override { return normalized; }
  double GetNormalizedDefaultValue() const override { return normalizedDefault; }
  T GetValue() const { return taper->NormalizedToReal(normalized); }
  std::string GetValueString() const override { return display->ValueToString(GetValue()); }
  void SetController(AAX_IController* host) override { controller = host; }
  void SetNormalizedValue(double value) override {
    if (controller) {
      controller->PostSetValueRequest(identifier.c_str(), value);
    } else {
      UpdateNormalizedValue(value);
    }
  }
  void UpdateNormalizedValue(double value) override { normalized = value; }

 private:
  std::string identifier;
  std::string name;
  std::unique_ptr<AAX_ITaperDelegate<T>> taper;
  std::unique_ptr<AAX_IDisplayDelegate<T>> display;
  bool automatable;
  double normalizedDefault;
  double normalized;
  int32_t steps = 0;
  AAX_ParameterType type = kAAXParameterContinuous;
  AAX_IController* controller = nullptr;
};

// Owns an instance's parameters, in the order they were added.
class AAX_CParameterManager {
 public:
  // Null when the identifier is taken already (the parameter is then released).
  AAX_IParameter* AddParameter(std::unique_ptr<AAX_IParameter> parameter);
  AAX_IParameter* GetParameterByID(const char* identifier) const;
  AAX_IParameter* GetParameterByIndex(int32_t index) const;
  int32_t NumParameters() const { return static_cast<int32_t>(parameters.size()); }
  void SetController(AAX_IController* controller);

 private:
  std::vector<std::unique_ptr<AAX_IParameter>> parameters;
  AAX_IController* controller = nullptr;
};
