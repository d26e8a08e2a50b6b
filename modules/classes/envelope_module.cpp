// The envelope module: parameters mapped onto the five segments and the loop modes, the legato
// gate treatment, and the off state's gate pass-through.
#include "modules/classes/envelope_module.h"

#include <algorithm>

#include "dsp/control_signal.h"
#include "modular/module_record.h"

namespace {

constexpr int kNotLoadedNotSaved = 5;
// With legato on, parameterChanged turns the start ramp off, so this fade applies to retriggers in
// the non-legato case.
constexpr float kRetriggerFade = 0.001f;  // seconds
constexpr int kSegments = 5;

int curve_of(const EnumParameter& p) { return p.getMidiInt() == 0 ? 0 : 1; }

}  // namespace

void VnVadsr2Module::initialize(std::istream&) {
  setVersion(2);
  heldGate_ = 0;
  silent_ = false;
  silentFrames_ = 0;
  envelope_ = SegmentEnvelope();
  envelope_.setSamplingRate(static_cast<float>(samplingRate));
  // The index is the contract for the rest of the class: 0 attack, 1 decay, 2 sustain, 3 release,
  // 4 end. The first segment aims at 1 and the others start with level 0; the times here are
  // placeholders that the parameters replace.
  for (int k = 0; k < kSegments; ++k) envelope_.addSegment(k == 0 ? 1.0f : 0.0f, 1, 0, k == 2);
  envelope_.setStartRampTime(kRetriggerFade);

  attack_.init(Attack, 0.0001f, 30, 0.1f, "attack", parameter_unit::Seconds);
  decay_.init(Decay, 0.001f, 30, 1, "decay", parameter_unit::Seconds);
  sustain_.init(Sustain, 0, 1, 1, "sustain", parameter_unit::Number);
  sustainTime_.init(SustainTime, 0.1f, 1000, 1000, "sustain_time", parameter_unit::Seconds);
  release_.init(Release, 0.001f, 30, 0.1f, "release", parameter_unit::Seconds);
  ampMod_.init(AmpMod, 0, 8, 0, "amp_mod", parameter_unit::Midi);
  attackMod_.init(AttackMod, 0, 8, 0, "attack_mod", parameter_unit::Midi);
  const std::pair<EnvelopeCurveParameter*, const char*> curves[] = {
      {&linExp_, "lin_exp"}, {&linExpD_, "lin_expD"}, {&linExpS_, "lin_expS"},
      {&linExpR_, "lin_expR"}, {&linExpNotSaved_, "lin_exp_not_saved"}};
  // The ids come from LinExp + k, so this table has to keep the order of the enum: LinExp is 8 and
  // LinExpNotSaved, at k = 4, is 12.
  for (int k = 0; k < 5; ++k) curves[k].first->init(LinExp + k, 1, curves[k].second, "Lin", "Exp", nullptr);
  legato_.init(Legato, 0, "legato", "Off", "On", nullptr);
  freeRun_.init(FreeRun, 0, "free_run", "Off", "On", nullptr);
  loop_.init(Loop, 0, "loop", "Off", "AD", "ADR", "Once", nullptr);
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);

  for (Parameter* p : std::initializer_list<Parameter*>{
           &attack_, &decay_, &sustain_, &sustainTime_, &release_, &ampMod_, &attackMod_, &linExp_,
           &linExpD_, &linExpS_, &linExpR_, &legato_, &freeRun_, &loop_, &onOff_}) {
    addParameter(p, 0);
  }
  addParameter(&linExpNotSaved_, kNotLoadedNotSaved);
}

// The sustain segment keeps its time only without a loop range and without free run.
bool VnVadsr2Module::timedSustain() const {
  return freeRun_.getMidiInt() != 1 && (loop() == LoopOff || loop() == LoopOnce);
}

// Both the loop mode and free run feed timedSustain, so a change of either has to come through
// here. Time 0 takes the sustain's own duration away.
void VnVadsr2Module::setSustainTime() {
  envelope_.setSegmentTime(2, timedSustain() ? seconds(sustainTime_) : 0.0f);
}

// Once turns segment 3 into a second attack, with level 1 and the attack's curve, time and
// modulation, and moves the release to segment 4. The other modes give segment 3 back to the
// release. Every one of these fields is written in both cases, so leaving Once undoes all that
// entering it set.
void VnVadsr2Module::applyLoop() {
  const int mode = loop();
  if (mode == LoopAD) envelope_.setLoop(0, 2);
  else if (mode == LoopADR) envelope_.setLoop(0, 4);
  else envelope_.setLoop(-1, -1);
  setSustainTime();
  const bool once = mode == LoopOnce;
  envelope_.setSegmentLevel(3, once ? 1.0f : 0.0f);
  envelope_.setSegmentCurve(3, curve_of(once ? linExp_ : linExpR_));
  envelope_.setSegmentTime(3, seconds(once ? attack_ : release_));
  envelope_.setSegmentTimeSensitivity(3, once ? attackMod_.value.get() : 0.0f);
  const bool timedEnd = mode == LoopADR || once;
  if (timedEnd) envelope_.setSegmentCurve(4, curve_of(linExpR_));
  // Outside ADR and Once the end segment takes no time, so the curve it still holds from an
  // earlier mode does not matter.
  envelope_.setSegmentTime(4, timedEnd ? seconds(release_) : 0.0f);
}

// One choice is copied to all five segments, including the end, and then to the four per-segment
// parameters, which are reported so that their displays agree with the envelope.
void VnVadsr2Module::setAllCurves() {
  const int choice = linExpNotSaved_.getMidiInt();
  for (int k = 0; k < kSegments; ++k) envelope_.setSegmentCurve(k, curve_of(linExpNotSaved_));
  for (EnvelopeCurveParameter* p : {&linExp_, &linExpD_, &linExpS_, &linExpR_}) {
    p->setMidiInt(choice);
    reportParameter(p);
  }
}

void VnVadsr2Module::parameterChanged(int id, int) {
  // The mode is needed first because it decides which segments a parameter owns: in Once the
  // attack drives 0 and 3 and the release drives 4, otherwise 0 and 3. This routing has to match
  // applyLoop.
  const bool once = loop() == LoopOnce;
  switch (id) {
    case Attack:
      envelope_.setSegmentTime(0, seconds(attack_));
      if (once) envelope_.setSegmentTime(3, seconds(attack_));
      break;
    case Decay: envelope_.setSegmentTime(1, seconds(decay_)); break;
    case Sustain: envelope_.setSegmentLevel(1, sustain_.value.get()); break;
    case SustainTime:
      // While the sustain is untimed the new value just stays in the parameter; setSustainTime
      // picks it up when the loop mode or free run changes.
      if (timedSustain()) envelope_.setSegmentTime(2, seconds(sustainTime_));
      break;
    case Release: envelope_.setSegmentTime(once ? 4 : 3, seconds(release_)); break;
    case AmpMod:
      for (int k : {0, 1, 3}) envelope_.setSegmentLevelSensitivity(k, ampMod_.value.get());
      break;
    case AttackMod:
      envelope_.setSegmentTimeSensitivity(0, attackMod_.value.get());
      if (once) envelope_.setSegmentTimeSensitivity(3, attackMod_.value.get());
      break;
    case LinExp:
      envelope_.setSegmentCurve(0, curve_of(linExp_));
      if (once) envelope_.setSegmentCurve(3, curve_of(linExp_));
      break;
    case LinExpD: envelope_.setSegmentCurve(1, curve_of(linExpD_)); break;
    case LinExpS: envelope_.setSegmentCurve(2, curve_of(linExpS_)); break;
    case LinExpR: envelope_.setSegmentCurve(once ? 4 : 3, curve_of(linExpR_)); break;
    case LinExpNotSaved: setAllCurves(); break;
    case Legato: envelope_.setStartRamp(legato_.getValue() < 0.5f); break;
    case FreeRun:
      envelope_.setFreeRun(freeRun_.getMidiInt() == 1);
      setSustainTime();
      break;
    case Loop: applyLoop(); break;
    default: break;
  }
}

void VnVadsr2Module::reset() {
  envelope_.reset();
  heldGate_ = 0;
  // Clearing the flag makes the next off block zero output 1 again, and refuses the voice stop
  // until a block has run.
  silent_ = false;
  silentFrames_ = 0;
}

bool VnVadsr2Module::handlesRequest(int code) {
  return code == kCapabilityCanStopVoice && envelope_.currentSegment() == -1 && silent_;
}

void VnVadsr2Module::process(int frames) {
  if (onOff_.getMidiInt() > 0) processOn(frames);
  else processOff(frames);
}

// With legato a gate that drops keeps the envelope held for 44 samples, bridging short dips.
void VnVadsr2Module::processOn(int frames) {
  const float* gateIn = inputBuffer(1);
  const float* modulation = inputBuffer(2);
  float* out[3] = {outputBuffer(1), outputBuffer(2), outputBuffer(3)};
  const bool legato = legato_.getMidiInt() == 1;
  bool allZero = true;
  for (int i = 0; i < frames; ++i) {
    float d = gateIn[i];
    if (legato) {
      // The clamp bounds the hold. Without it a steady gate of 1 would build up towards 1 / (1 -
      // 0.95) = 20, and the envelope would stay on much longer after the gate falls.
      d = std::min(d + heldGate_, 1.0f);
      heldGate_ = 0.95f * d < kGateThreshold ? 0.0f : 0.95f * d;
    } else {
      // Keeping the raw gate here means that legato switched on in the middle of a note starts
      // from a held gate.
      heldGate_ = d;
    }
    // An input of 0.5 is neutral: 0.75 gives 0.25 and 0.25 gives -0.25. The one value serves both
    // level and time modulation, each scaled by its own sensitivity.
    const float m = modulation[i] - 0.5f;
    const float v = envelope_.tick(d > kGateThreshold, m, m);
    out[0][i] = out[1][i] = out[2][i] = v;
    allZero = allZero && v == 0;
  }
  silent_ = allZero;
  silentFrames_ = allZero ? frames : 0;
}

// Off, the envelope keeps its state; output 2 passes the gate, output 3 is 1.
void VnVadsr2Module::processOff(int frames) {
  const float* gateIn = inputBuffer(1);
  float* out[3] = {outputBuffer(1), outputBuffer(2), outputBuffer(3)};
  // After a silent block output 1 already holds zeros for silentFrames_ samples, so a block no
  // longer than that needs no fill. After 64 silent frames a block of 32 skips it, while one of
  // 128 fills. This relies on nobody else writing to the output buffer between blocks.
  if (!silent_ || frames > silentFrames_) std::fill(out[0], out[0] + frames, 0.0f);
  bool quiet = true;
  for (int i = 0; i < frames; ++i) {
    const bool on = gateIn[i] > kGateThreshold;
    out[1][i] = on ? 1.0f : 0.0f;
    out[2][i] = 1;
    quiet = quiet && !on;
  }
  silent_ = quiet;
  silentFrames_ = quiet ? frames : 0;
}
