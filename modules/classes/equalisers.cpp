// The parametric band designs all its sections on every change and runs as many as its type
// and slope need; the loudness equaliser redesigns once per block, when something changed.
#include "modules/classes/equalisers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kSections = 4;
constexpr int kFrequencyTextFlags = 0x55;  // neither loaded, saved nor set; shown after a load

// Sections a cut or band type runs per slope; a shelf or a peak runs one.
constexpr int kPassSections[] = {1, 1, 2, 2, 3, 4};

// Decibels over 20 as a power of ten: 0 dB gives 1, 18 dB about 7.94 and -18 dB about 0.126.
float linear_gain(float db) { return std::pow(10.0f, 0.05f * db); }

// Depends on the enum order: the three cut and band types must stay behind the shelves and the
// peak.
bool is_pass_type(int type) { return type >= EqBand::Lowpass; }

// Slopes 1 and 3 of the low- and high-pass start on a first-order section, shelves at slope 1.
bool first_order_head(int type, int order) {
  if (type == EqBand::LowShelf || type == EqBand::HighShelf) return order == EqBand::Order1;
  if (type == EqBand::Lowpass || type == EqBand::Highpass)
    return order == EqBand::Order1 || order == EqBand::Order3;
  return false;
}

// The Q of each cascaded section, so that the whole cascade keeps about the asked-for Q.
float section_q(float q, int type, int order) {
  // The exponent is one over the number of sections, so the section Qs multiply back to q: at q =
  // 16, slope 4 runs two sections of Q 4 and slope 8 four of Q 2. The low- and high-pass at slope
  // 3 differ because their first-order head has no Q, which leaves one biquad to shape the corner.
  if (!is_pass_type(type)) return q;
  switch (order) {
    case EqBand::Order3:
      return type == EqBand::Bandpass ? std::sqrt(q) : std::pow(q, 1.1892069578170776f);
    case EqBand::Order4: return std::sqrt(q);
    case EqBand::Order6: return std::pow(q, 0.3333333432674408f);
    case EqBand::Order8: return std::sqrt(std::sqrt(q));
    default: return q;
  }
}

// The clamp keeps the result usable as a table index, as for kPassSections, even when the stored
// value is out of range. An empty choice list gives 0.
int enum_index(const EnumParameter& p) {
  const int last = static_cast<int>(p.choices.size()) - 1;
  return std::clamp(static_cast<int>(p.getValue()), 0, std::max(last, 0));
}

// The flag has to agree with the way the section was designed, so callers derive it from the same
// type and order as the design did.
float run_section(RampedBiquad& s, bool firstOrder, float x) {
  return firstOrder ? s.stepFirstOrder(x) : s.step(x);
}

}  // namespace

void EqBand::initialize(std::istream&) {
  for (RampedBiquad& s : sections_) s.init(static_cast<float>(samplingRate));
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  dbGain_.init(DbGain, -18, 18, 0, "dbgain", parameter_unit::Unitless);
  freqCoarse_.init(FreqCoarse, 10, 18000, 1000, "freq_coarse", parameter_unit::Hertz);
  freqFine_.init(FreqFine, 0.97f, 1.03f, 1, "freq_fine", parameter_unit::Unitless);
  q_.init(Q, 0.025f, 19, 0.70710677f, "q", parameter_unit::Unitless);
  type_.init(Type, 1, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass",
             "Highpass", nullptr);
  order_.init(Order, 1, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6",
              "ordre 8", nullptr);
  frequencyText_.init(FrequencyText, 256, "10 Hz", "");
  for (Parameter* p : std::initializer_list<Parameter*>{&onOff_, &dbGain_, &freqCoarse_,
                                                        &freqFine_, &q_, &type_, &order_}) {
    addParameter(p, 0);
  }
  addParameter(&frequencyText_, kFrequencyTextFlags);
}

int EqBand::type() const { return enum_index(type_); }
int EqBand::order() const { return enum_index(order_); }

void EqBand::parameterChanged(int id, int reason) {
  // The switch needs no redesign, since process reads it on every block.
  if (id != OnOff) updateFilters(id, reason);
}

void EqBand::updateFilters(int id, int reason) {
  // Reason 2 lets the coefficients glide. A new type or slope jumps regardless, because the
  // coefficients halfway between two different filters belong to neither.
  const bool snap = reason != 2 || id == Type || id == Order;
  const float f = freqCoarse_.value.get() * freqFine_.value.get();
  char text[32];
  // The cast truncates, so 1029.9 reads "1029 Hz". The filters below still use the exact
  // frequency.
  std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
  frequencyText_.text = text;
  const float g = linear_gain(dbGain_.getValue());
  const float q = q_.value.get();
  const int t = type(), o = order();
  const float sq = section_q(q, t, o);
  const bool firstOrder = first_order_head(t, o);
  RampedBiquad& head = sections_[0];
  switch (t) {
    case LowShelf: firstOrder ? head.setFirstOrderLowShelf(f, g) : head.setLowShelf(f, q, g); break;
    case Peak: head.setPeak(f, q, g); break;
    case HighShelf:
      firstOrder ? head.setFirstOrderHighShelf(f, g) : head.setHighShelf(f, q, g);
      break;
    case Lowpass:
      // At slope 3 the first-order head and one biquad together make the third order; at slope 1
      // the head runs alone.
      firstOrder ? head.setFirstOrderLowPass(f) : head.setLowPass(f, sq, false);
      for (int k = 1; k < kSections; ++k) sections_[k].setLowPass(f, sq, false);
      break;
    case Bandpass:
      for (RampedBiquad& s : sections_) s.setBandPass(f, sq);
      break;
    // type() is clamped to the six choices, so what arrives here is the high-pass.
    default:
      firstOrder ? head.setFirstOrderHighPass(f, false) : head.setHighPass(f, sq);
      for (int k = 1; k < kSections; ++k) sections_[k].setHighPass(f, sq);
      break;
  }
  if (!snap) return;
  // A shelf or peak designs the head alone, and the other sections keep old targets that process
  // does not run. Going back to a cut or band type redesigns and snaps all four.
  const int designed = is_pass_type(t) ? kSections : 1;
  for (int k = 0; k < designed; ++k) sections_[k].snap();
}

void EqBand::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  // While off the sections do not step, so their history and any unfinished glide wait where they
  // were.
  if (onOff_.getValue() == 0) {
    std::copy(in, in + frames, out);
    return;
  }
  const int t = type(), o = order();
  const int count = is_pass_type(t) ? kPassSections[o] : 1;
  const bool firstOrder = first_order_head(t, o);
  for (int i = 0; i < frames; ++i) {
    float x = run_section(sections_[0], firstOrder, in[i]);
    // For a single section count is 1 and this loop does nothing; slope 6 has count 3 and passes x
    // through sections 1 and 2 after the head.
    for (int k = 1; k < count; ++k) x = sections_[k].step(x);
    out[i] = x;
  }
}

namespace {

// The shelves' corner angles times the rate: 2 pi 125 and 2 pi 3200.
constexpr float kLowShelfAngle = 785.3982f;
constexpr float kHighShelfAngle = 20106.193f;
// 2 sqrt(A) alpha at Q 0.707 is sqrt(A) times this times sin w.
constexpr float kShelfSlope = 1.4144272f;

// The angle is in radians per sample, which is why the caller divides by the rate: at 48000 Hz the
// low corner is 785.3982 / 48000, about 0.0164.
BiquadDesign<float> loudness_shelf(float angle, float g, bool high) {
  const CosSin cs = exact_cos_sin(angle);
  // The cookbook's A is the square root of the linear gain, as its shelves reach A squared: a gain
  // of 4 needs a = 2.
  const float a = std::sqrt(g);
  const float beta = std::sqrt(a) * kShelfSlope * cs.s;
  return high ? cookbook_high_shelf(a, cs.c, beta) : cookbook_low_shelf(a, cs.c, beta);
}

}  // namespace

void MagicEq::initialize(std::istream&) {
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  dbGain_.init(DbGain, -12, 12, 0, "dbgain", parameter_unit::Unitless);
  order_.init(Order, 1, "order", "ordre 1", "ordre 2", nullptr);
  for (RampedBiquad* s : {&low_, &high_}) s->init(static_cast<float>(samplingRate));
  dirty_ = false;
  snap_ = false;
  addParameter(&onOff_, 0);
  addParameter(&dbGain_, 0);
  addParameter(&order_, 0);
}

// The last change before the next block decides whether its redesign glides.
void MagicEq::parameterChanged(int id, int reason) {
  if (id == OnOff) return;
  dirty_ = true;
  snap_ = reason != 2 || id == Order;
}

void MagicEq::design() {
  dirty_ = false;
  const float g = linear_gain(dbGain_.getValue());
  // At -12 dB g is about 0.25, so the low shelf cuts while the high shelf gets 1 and stays flat.
  // At +12 dB both lift by about 3.98.
  const float boost = std::max(g, 1.0f);  // the high shelf only lifts
  if (enum_index(order_) == 1) {
    const float rate = static_cast<float>(samplingRate);
    low_.setTargets(loudness_shelf(kLowShelfAngle / rate, g, false));
    high_.setTargets(loudness_shelf(kHighShelfAngle / rate, boost, true));
  } else {
    // These setters take the corner in hertz, while the second-order branch hands over finished
    // coefficients worked out from an angle.
    low_.setFirstOrderLowShelf(125, g);
    high_.setFirstOrderHighShelf(3200, boost);
  }
  if (!snap_) return;
  low_.snap();
  high_.snap();
}

void MagicEq::process(int frames) {
  // Done before the on/off test so that changes made while off are already designed when the
  // module is switched on.
  if (dirty_) design();
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  if (onOff_.getValue() == 0) {
    std::copy(in, in + frames, out);
    return;
  }
  // The order has two choices and the index is clamped, so this is the exact opposite of the test
  // for 1 in design, and the step matches the coefficients.
  const bool firstOrder = enum_index(order_) == 0;
  for (int i = 0; i < frames; ++i) {
    out[i] = run_section(low_, firstOrder, run_section(high_, firstOrder, in[i]));
  }
}

namespace {

// The bands' angles times the rate: 2 pi 100, 2 pi 800, 2 pi 6400.
constexpr float kLowBandAngle = 628.31854f;
constexpr float kMidBandAngle = 5026.5483f;
constexpr float kHighBandAngle = 40212.387f;
constexpr float kMidBandAlpha = 1.25f;  // times sin w: Q 0.4

BiquadDesign<float> mid_band(float w, float g) {
  const CosSin cs = exact_cos_sin(w);
  // The peak's gain at its centre is the square of the first argument, hence the root: g = 4
  // passes 2.
  return cookbook_peak(std::sqrt(g), cs.c, kMidBandAlpha * cs.s);
}

}  // namespace

void EffectEq3::initialize(std::istream&) {
  for (RampedBiquad& s : sections_) s.init(static_cast<float>(samplingRate));
  const char* names[] = {"low_gain", "mid_gain", "high_gain"};
  for (int k = 0; k < 3; ++k) {
    // LowGain + k relies on the three ids being consecutive. The values are linear, from 0.1 to 10
    // or -20 to +20 dB, and 1 leaves a band flat.
    gains_[k].init(LowGain + k, 0.1f, 10, 1, names[k], parameter_unit::GainDecibel);
  }
  for (auto& gain : gains_) addParameter(&gain, 0);
}

void EffectEq3::parameterChanged(int id, int reason) {
  // The id becomes an index into gains_ and sections_ below, so one outside the three bands must
  // leave here.
  if (id < LowGain || id > HighGain) return;
  const float g = gains_[id - LowGain].value.get();
  const float rate = static_cast<float>(samplingRate);
  RampedBiquad& s = sections_[id - LowGain];
  if (id == LowGain) s.setFirstOrderTargets(first_order_low_shelf(kLowBandAngle / rate, g));
  else if (id == MidGain) s.setTargets(mid_band(kMidBandAngle / rate, g));
  else s.setFirstOrderTargets(first_order_high_shelf(kHighBandAngle / rate, g));
  // Reason 2 leaves the section gliding to its new targets; any other reason applies them at once.
  if (reason != 2) s.snap();
}

void EffectEq3::reset() {
  for (RampedBiquad& s : sections_) s.snap();
}

void EffectEq3::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    out[i] = sections_[2].step(sections_[1].step(sections_[0].step(in[i])));
  }
}
