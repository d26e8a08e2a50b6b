// The level meter: a one-pole mean square and a held, decaying peak per sample; the decibel
// readings and the clip state only at the updates, each reported when its index moves.
#include "modules/classes/level_meter.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"

namespace {

constexpr int kMeterFlags = 0x15;  // not loaded, not saved, not settable by message
constexpr float kPeakDecay = 0.90503776f;
constexpr int kPeakHoldUpdates = 100;
constexpr int kClipHoldUpdates = 200;

// Index k reads k - 127 - offset dB; index 0 is below the scale.
std::vector<std::string> level_texts(int offset) {
  std::vector<std::string> texts(LevelModule::kLevels);
  texts[0] = "-inf dB";
  for (int k = 1; k < LevelModule::kLevels; ++k) texts[k] = std::to_string(k - 127 - offset) + " dB";
  return texts;
}

// Whole decibels of a power, with a floor of -100 dB.
int whole_decibels(float power) {
  const float db = static_cast<float>(10.0 * std::log10(static_cast<double>(power + 1e-10f)));
  return static_cast<int>(std::floor(db + 0.5f));
}

int meter_index(int decibels) { return std::clamp(decibels, -127, 0) + 127; }

}  // namespace

void LevelModule::initialize(std::istream& creationText) {
  int offset = 0;
  if (!(creationText >> offset)) offset = 0;
  // An absurd offset would only make absurd texts; keep the numbers printable.
  offset = std::clamp(offset, -100000, 100000);
  const std::vector<std::string> texts = level_texts(offset);
  power_ = peakPower_ = 0;
  clipped_ = false;
  clipHold_ = countdown_ = 0;
  peakHold_ = 5;
  integrationTime_.init(IntegrationTime, 0.01f, 5, 3, "IntegrationTime", parameter_unit::Seconds);
  clip_.init(Clip, 0, "Clip", "Good", "Clipped", nullptr);
  rms_.init(Rms, 0, "Rms", texts);
  peak_.init(Peak, 0, "Peak", texts);
  addParameter(&integrationTime_, 0);
  addParameter(&clip_, kMeterFlags);
  addParameter(&rms_, kMeterFlags);
  addParameter(&peak_, kMeterFlags);
}

// The corner of the power's low-pass is 1 / "IntegrationTime" Hz; a new time starts afresh.
void LevelModule::parameterChanged(int id, int) {
  if (id != IntegrationTime) return;
  power_ = 0;
  const float omega = static_cast<float>(kTwoPi / integrationTime_.value.get());
  k_ = omega / static_cast<float>(samplingRate);
  kMinus1_ = k_ - 1;
}

void LevelModule::process(int frames) {
  const float* in = inputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    const float s = in[i] * in[i];
    power_ = 1e-23f - power_ * kMinus1_ + k_ * s;
    if (s > peakPower_) {
      peakPower_ = s;
      peakHold_ = kPeakHoldUpdates;
    }
    if (s > 1) clipped_ = true;
    if (countdown_-- > 0) continue;
    update();
  }
}

void LevelModule::show(EnumParameter& meter, int index) {
  if (index == meter.getMidiInt()) return;
  meter.setMidiInt(index);
  reportParameter(&meter);
}

void LevelModule::update() {
  countdown_ = static_cast<int>(samplingRate / 20);
  show(peak_, meter_index(whole_decibels(peakPower_)));
  // Raised by 3 dB so that a full-scale sine reads 0 dB.
  show(rms_, meter_index(whole_decibels(power_) + 3));
  if (clipped_) {
    clipped_ = false;
    clipHold_ = kClipHoldUpdates;
  }
  show(clip_, clipHold_ != 0 ? 1 : 0);
  if (clipHold_ > 0) --clipHold_;
  if (peakHold_ > 0) --peakHold_;
  else peakPower_ *= kPeakDecay;
}
