// Parameter storage, the plug-in-side and GUI-side parameter controllers and the suppression
// guard.
#include "plugin/parameter_storage.h"

#include "dsp/ramp.h"
#include "platform/diagnostic_lines.h"

namespace {

// Holds the parameter values as atomics, while each controller remembers in lastSeen_ what it last
// read or wrote. A set goes into the storage and, on the GUI side, on to the host; syncToListener
// later tells the listener which stored values differ from lastSeen_. The storage needs its final
// size before a controller is built, because lastSeen_ is sized only there.
constexpr char kMissingStorage[] = "ERROR: NO PARAMETERS!\n";

// Any thread may be a host's audio thread (the blocks' parameter sync, a host that reads or sets
// parameters inside its audio callback): the line always goes through the ring.
void report_missing_storage() { diagnostic_line(kMissingStorage); }

}  // namespace

SimpleParameterStorage::SimpleParameterStorage(uint64_t count) { resize(count); }

float SimpleParameterStorage::getNormalized(uint64_t index) {
  return index < count_ ? value(index) : 0.0f;
}

void SimpleParameterStorage::setNormalized(uint64_t index, float value) {
  if (index < count_) setValue(index, value);
}

// Replaces the array that value and setValue index, so no other thread may use the storage
// meanwhile.
void SimpleParameterStorage::resize(uint64_t count) {
  if (count == 0) return;
  count_ = count;
  values_ = std::make_unique<std::atomic<float>[]>(count);
  for (uint64_t i = 0; i < count; ++i) setValue(i, 0.0f);
  automatable.assign(count, 0);
}

ZubVSTParameterController::ZubVSTParameterController(PluginHostReports* host,
                                                     SimpleParameterStorage* storage,
                                                     bool guiSide)
    : storage_(storage), host_(host), guiSide_(guiSide) {
  if (!storage) diagnostic_lines_start();
  const uint64_t count = storage ? storage->count() : 0;
  lastSeen_ = std::vector<std::atomic<float>>(count ? count : 1);
  // Starts from the stored values, so the first sync reports only changes made after this.
  for (uint64_t i = 0; i < count; ++i) lastSeen_[i].store(storage->value(i));
}

// The order matters: storage_ is tested before its count is read, and the index before automatable
// is.
bool ZubVSTParameterController::reportsTo(uint64_t index) const {
  return suppression.load() == 0 && guiSide_ && host_ && storage_ && index < storage_->count() &&
         storage_->automatable[index];
}

void ZubVSTParameterController::beginEdit(uint64_t index) {
  if (reportsTo(index)) host_->beginEdit(index);
}

void ZubVSTParameterController::endEdit(uint64_t index) {
  if (reportsTo(index)) host_->endEdit(index);
}

void ZubVSTParameterController::setParameter(uint64_t index, float value) {
  if (!storage_) return report_missing_storage();
  if (index >= storage_->count()) return;
  if (same_or_nan(value, storage_->value(index))) return;
  // Marked as seen, so the next sync does not echo this controller's own change to its listener.
  lastSeen_[index].store(value, std::memory_order_relaxed);
  storage_->setValue(index, value);
  if (reportsTo(index)) host_->automate(index, storage_->getNormalized(index));
}

float ZubVSTParameterController::getParameter(uint64_t index) {
  if (!storage_) {
    report_missing_storage();
    return 0.0f;
  }
  if (index >= storage_->count()) return 0.0f;
  const float value = storage_->value(index);
  lastSeen_[index].store(value, std::memory_order_relaxed);
  return value;
}

void ZubVSTParameterController::syncToListener() {
  if (!listener || !storage_) return;
  for (uint64_t i = 0; i < storage_->count(); ++i) {
    const float value = storage_->value(i);
    if (same_or_nan(value, lastSeen_[i].load(std::memory_order_relaxed))) continue;
    // Stored before the call, so a setParameter made by the listener keeps its own mark. A value
    // that went 0.2, 0.5, 0.2 between two syncs is not reported.
    lastSeen_[i].store(value, std::memory_order_relaxed);
    listener->parameterChanged(i, value);
  }
}

ParameterSuppressionGuard::ParameterSuppressionGuard(ZubParameterControllerInterface* controller)
    : controller_(controller) {
  // A count, not a flag, so guards can nest: with two alive, reports resume only when both are
  // gone.
  if (controller_) controller_->suppression.fetch_add(1);
}

ParameterSuppressionGuard::~ParameterSuppressionGuard() {
  if (controller_) controller_->suppression.fetch_sub(1);
}
