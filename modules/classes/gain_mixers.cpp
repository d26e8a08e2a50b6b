// The routing modules' blocks: gains, delay, mixers, pan law, selector and crossfade.
#include "modules/classes/gain_mixers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace {

// Ramp lengths are whole samples of the rate at creation.
int ten_ms(uint32_t rate) { return static_cast<int>(rate / 100); }

// A value read from a creation text, or 0 when it is missing or not finite.
float read_creation_value(std::istream& in) {
  float x = 0;
  // A missing or malformed number sets the stream's fail state, which would make every later read
  // fail too. Clearing it lets the next value be tried on its own.
  if (!(in >> x) || !std::isfinite(x)) {
    in.clear();
    return 0;
  }
  return x;
}

}  // namespace

void OmbrelGain::initialize(std::istream&) {
  // The range is 15 dB either way: 10^(-0.75) is 0.177828 and 10^0.75 is 5.62341.
  gain_.init(Gain, 0.177828f, 5.62341f, 1, ten_ms(samplingRate), "gain", parameter_unit::GainDecibel);
  addParameter(&gain_, 0);
}

void OmbrelGain::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    // The gain is used before it advances, so the first sample of a glide still has the old value.
    out[i] = in[i] * gain_.value.current;
    gain_.value.advance();
  }
}

void MicroDelay::initialize(std::istream&) {
  buffer_.fill(0);
  write_ = read_ = 0;
  delay_.init(Delay, 0, 0.005f, 0.002f, "delay", parameter_unit::Milliseconds);

  addParameter(&delay_, 0);
}

void MicroDelay::process(int frames) {
  // A physical value set by message is not held to the range: the ring bounds the distance.
  float samples = delay_.value.get() * static_cast<float>(samplingRate);
  // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
  // with the negative values.
  if (!(samples >= 0)) samples = 0;
  // The longest distance is one less than the ring: a full ring would put the reader on the
  // writer's slot and give no delay at all.
  samples = std::min(samples, static_cast<float>(kBufferSize - 1));
  // Adding the ring size keeps the left side of % from going negative. With the writer at 10 and a
  // delay of 88 samples, the reader lands on kBufferSize - 78. The delay is in whole samples and
  // is taken up once per block.
  read_ = (write_ - static_cast<int>(samples) + kBufferSize) % kBufferSize;
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    // Writing comes before reading so that a delay of 0 returns the current sample rather than one
    // from a whole ring ago.
    buffer_[write_] = in[i];
    out[i] = buffer_[read_];
    write_ = (write_ + 1) % kBufferSize;
    read_ = (read_ + 1) % kBufferSize;
  }
}

void ScalerModule::initialize(std::istream& creationText) {
  // The text holds the offset first and the scale second, so these reads must not change places. A
  // missing scale becomes 0 and silences the output.
  offset_ = read_creation_value(creationText);
  scale_ = read_creation_value(creationText);
}

void ScalerModule::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  // The offset is added before scaling: an input of 0.5 with offset 1 and scale 2 gives 3.
  for (int i = 0; i < frames; ++i) out[i] = (in[i] + offset_) * scale_;
}

template <int N>
void MixerWithGain<N>::initialize(std::istream&) {
  for (int k = 0; k < N; ++k) {
    DirectSmoothParameter& g = gains_[k];
    // Current value and target are both 1 with nothing left to glide, so each input starts at
    // unity.
    g.ramp = {1, 1, 0, 0, ten_ms(samplingRate)};
    g.id = gainId(k + 1);
    g.minimum = 0;
    g.maximum = kOpenBound;
    g.name = "Gain" + std::to_string(k + 1);
    addParameter(&g, 0);
  }
}

template <int N>
bool MixerWithGain<N>::ramping() const {
  return std::any_of(gains_.begin(), gains_.end(),
                     [](const DirectSmoothParameter& g) { return g.ramp.remaining != 0; });
}

// Input 2 is summed first, then 1, then the rest: the order the stored sounds were mixed in.
template <int N>
void MixerWithGain<N>::process(int frames) {
  const float* in[N];
  for (int k = 0; k < N; ++k) in[k] = inputBuffer(k + 1);
  float* out = outputBuffer(1);
  // Looked up once per block; when no gain is gliding, the samples skip the advance loop
  // altogether.
  const bool moving = ramping();
  for (int i = 0; i < frames; ++i) {
    float sum = in[1][i] * gains_[1].ramp.current + in[0][i] * gains_[0].ramp.current;
    for (int k = 2; k < N; ++k) sum += in[k][i] * gains_[k].ramp.current;
    out[i] = within_open_bound(sum);  // gains open above could overflow the sum
    if (!moving) continue;
    for (DirectSmoothParameter& g : gains_) g.ramp.advance();
  }
}

// The template bodies live in this source file, so each size in use has to be instantiated here;
// another N without its own line would fail to link.
template class MixerWithGain<3>;
template class MixerWithGain<4>;

float OctaveFactor::at(float control) {
  // The exponential is computed again only when the control moves, which makes a steady control
  // cheap even at one call per sample. known_ covers the first call, when control_ holds no real
  // input yet.
  if (!known_ || control != control_) {
    factor_ = fast_exp2_single_ln2(control);
    control_ = control;
    known_ = true;
  }
  return factor_;
}

void ResMixerModule::process(int frames) {
  const float* in[numInputs];
  for (int k = 0; k < numInputs; ++k) in[k] = inputBuffer(k + 1);
  float* left = outputBuffer(1);
  float* right = outputBuffer(2);
  for (int i = 0; i < frames; ++i) {
    // Input 5 is the control, and its factor scales both sides. Inputs 1 and 3 go to the left, 2
    // and 4 to the right.
    const float m = factor_.at(in[4][i]);
    left[i] = (in[2][i] + in[0][i]) * m;
    right[i] = (in[3][i] + in[1][i]) * m;
  }
}

void Res2InputModModule::process(int frames) {
  const float* in = inputBuffer(1);
  const float* control = inputBuffer(2);
  float* out = outputBuffer(1);
  for (int i = 0; i < frames; ++i) out[i] = in[i] * factor_.at(control[i]);
}

void KaspinStereoAmp::initialize(std::istream&) {
  // Two milliseconds in whole samples: 96 at 48000 Hz, 88 at 44100 Hz.
  const int length = static_cast<int>(samplingRate / 500);
  left_ = right_ = {1, 1, 0, 0, length};
  lastPan_ = 0;
  gain_.init(Gain, 0, 2, 1, "gain", parameter_unit::GainDecibel);
  pan_.init(Pan, -1, 1, 0, "pan", parameter_unit::Unitless);
  addParameter(&gain_, 0);
  addParameter(&pan_, 0);
}

// The pan law: the side panned away from falls linearly, the other keeps the gain.
void KaspinStereoAmp::aim(float panInput) {
  // The pan input and the parameter add up before the clamp, so 0.7 and 0.6 give 1, which is fully
  // right. At p = 0.25 and gain 1 the left aims at 0.75 and the right stays at 1.
  const float p = std::clamp(panInput + pan_.value.get(), -1.0f, 1.0f);
  const float g = gain_.value.get();
  left_.retarget(p > 0 ? (1 - p) * g : g);
  right_.retarget(p < 0 ? (1 + p) * g : g);
}

void KaspinStereoAmp::parameterChanged(int, int reason) {
  // Reason 0 changes nothing here, 2 glides to the new gains, and other reasons jump to them.
  if (reason == 0) return;
  // No pan input is at hand outside process, so the last sample seen there stands in for it.
  aim(lastPan_);
  if (reason == 2) return;
  left_.jump();
  right_.jump();
}

void KaspinStereoAmp::reset() {
  left_.jump();
  right_.jump();
}

// New targets only between glides: the gains follow the controls in steps of one ramp length.
void KaspinStereoAmp::process(int frames) {
  const float* inLeft = inputBuffer(1);
  const float* inRight = inputBuffer(2);
  const float* panIn = inputBuffer(3);
  float* outLeft = outputBuffer(1);
  float* outRight = outputBuffer(2);
  for (int i = 0; i < frames; ++i) {
    lastPan_ = panIn[i];
    // Both sides must have finished, so that left and right get their targets from the same pan
    // value.
    if (left_.remaining == 0 && right_.remaining == 0) aim(lastPan_);
    outLeft[i] = left_.current * inLeft[i];
    outRight[i] = inRight[i] * right_.current;
    left_.advance();
    right_.advance();
  }
}

void SmoothStereoSelector::initialize(std::istream&) {
  for (int k = 0; k < kPairs; ++k) {
    const float level = k == 0 ? 1.0f : 0.0f;
    fades_[k] = {level, level, 0, 0, ten_ms(samplingRate)};
  }
  selector_.id = Selector;
  selector_.name = "Selector";
  selector_.value = 0;
  selector_.minimum = -kOpenBound;
  selector_.maximum = kOpenBound;
  addParameter(&selector_, 0);
}

void SmoothStereoSelector::parameterChanged(int, int) {
  for (int k = 0; k < kPairs; ++k) {
    // The match is exact: a value of 1.5, or one beyond the last pair, selects nothing and fades
    // every pair out.
    const float aim = selector_.value == static_cast<float>(k) ? 1.0f : 0.0f;
    // Setting the same selection again must not restart a fade already under way.
    if (fades_[k].target != aim) fades_[k].retarget(aim);
  }
}

void SmoothStereoSelector::reset() {
  for (SmoothRamp& fade : fades_) fade.jump();
}

void SmoothStereoSelector::process(int frames) {
  float* outLeft = outputBuffer(1);
  float* outRight = outputBuffer(2);
  // The pairs are added into the outputs below, so these have to start from zero.
  std::fill(outLeft, outLeft + frames, 0.0f);
  std::fill(outRight, outRight + frames, 0.0f);
  for (int k = 0; k < kPairs; ++k) {
    SmoothRamp& fade = fades_[k];
    // A pair is skipped once it is both deselected and fully faded; one still fading out keeps
    // running, or the switch would click.
    if (fade.target <= 0 && fade.remaining == 0) continue;
    // Inputs count from 1 in left and right pairs: k = 1 reads inputs 3 and 4.
    const float* inLeft = inputBuffer(2 * k + 1);
    const float* inRight = inputBuffer(2 * k + 2);
    for (int i = 0; i < frames; ++i) {
      outLeft[i] += fade.current * inLeft[i];
      outRight[i] += fade.current * inRight[i];
      fade.advance();
    }
  }
}

void OmbrelStereoCrossfade::initialize(std::istream&) {
  crossfade_.init(Crossfade, 0, 1,
 0, ten_ms(samplingRate), "crossfade", parameter_unit::Percent);
  addParameter(&crossfade_, 0);
}

void OmbrelStereoCrossfade::process(int frames) {
  const float* a = inputBuffer(1);
  const float* b = inputBuffer(2);
  float* outA = outputBuffer(1);
  float* outB = outputBuffer(2);
  for (int i = 0; i < frames; ++i) {
    const float c = (crossfade_.value.current + 1) * 0.5f;
    // The outputs use mirrored weights that sum to 1, so outA + outB equals a + b for any c. At c
    // = 0.5 both carry the average.
    outA[i] = a[i] * c + b[i] * (1 - c);
    outB[i] = b[i] * c + a[i] * (1 - c);
    crossfade_.value.advance();
  }
}
