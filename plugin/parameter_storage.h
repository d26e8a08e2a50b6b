// The host-visible parameter values of an instance and the two controllers that work on them:
// the plug-in side only stores and reads; the GUI side also reports changes and gestures to the
// host through the plug-in object, and tells the editor which values changed since it looked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One value per parameter in the script's own units, plus an automatable flag.
class SimpleParameterStorage {
public:
  explicit SimpleParameterStorage(uint64_t count = 0);
  virtual ~SimpleParameterStorage() = default;

  // The plug-in object overrides both with its conversion scripts.
  virtual float getNormalized(uint64_t index);
  virtual void setNormalized(uint64_t index, float value);

  // A count of 0 changes nothing; otherwise every value becomes 0 and the flags are the owner's.
  void resize(uint64_t count);
  uint64_t count() const { return count_; }

  // Read by the audio thread while other threads write: relaxed atomic words, no lock.
  float value(uint64_t index) const { return values_[index].load(std::memory_order_relaxed); }
  void setValue(uint64_t index, float value) {
    values_[index].store(value, std::memory_order_relaxed);
  }

  std::vector<uint8_t> automatable;

private:
  uint64_t count_ = 0;
  std::unique_ptr<std::atomic<float>[]> values_;
};

// What the plug-in object does for its controllers and scripts in the host: gestures, automation
// with a normalized value, and a display refresh. Implemented by the plug-in object.
class PluginHostReports {
public:
  virtual ~PluginHostReports() = default;
  virtual void beginEdit(uint64_t index) = 0;
  virtual void endEdit(uint64_t index) = 0;
  virtual void automate(uint64_t index, float normalized) = 0;
  virtual void updateDisplay() = 0;
};

class ZubParameterListener {
public:
  virtual ~ZubParameterListener() = default;
  virtual void parameterChanged(uint64_t index, float value) = 0;
};

class ZubParameterControllerInterface {
public:
  virtual ~ZubParameterControllerInterface() { listener = nullptr; }
  virtual void beginEdit(uint64_t) {}
  virtual void endEdit(uint64_t) {}
  virtual void setParameter(uint64_t index, float value) = 0;
  virtual float getParameter(uint64_t index) = 0;
  virtual void syncToListener() {}

  ZubParameterListener* listener = nullptr;
  // Above 0 while a suppression guard lives: no host reports.
  std::atomic<int32_t> suppression{0};
};

class ZubVSTParameterController : public ZubParameterControllerInterface {
public:
  // The storage may be null (every call then reports the missing storage); the host may be null.
  ZubVSTParameterController(PluginHostReports* host, SimpleParameterStorage* storage,
                            bool guiSide);

  void beginEdit(uint64_t index) override;
  void endEdit(uint64_t index) override;
  void setParameter(uint64_t index, float value) override;
  float getParameter(uint64_t index) override;
  void syncToListener() override;

private:
  bool reportsTo(uint64_t index) const;

  SimpleParameterStorage* storage_;
  PluginHostReports* host_;
  // Written by the audio thread too (the plug-in side reads there), hence atomic words.
  std::vector<std::atomic<float>> lastSeen_;
  bool guiSide_;
};

// Silences a controller's host reports for its lifetime; a null controller is allowed.
class ParameterSuppressionGuard {
public:
  explicit ParameterSuppressionGuard(ZubParameterControllerInterface* controller);
  ~ParameterSuppressionGuard();
  ParameterSuppressionGuard(const ParameterSuppressionGuard&) = delete;
  ParameterSuppressionGuard& operator=(const ParameterSuppressionGuard&) = delete;

private:
  ZubParameterControllerInterface* controller_;
};
