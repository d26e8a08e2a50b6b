// The MIDI-to-CV engine writes its outputs in spans up to each event's frame: gate with its
// retrigger gap, velocity holding the old value for half the gap, pitch with bend and vibrato.
// Beside it the pitch-wheel source and splitter, the repeating gate and the audio input.
#include "modules/midi_io/midi_to_cv.h"

#include <algorithm>
#include <cmath>
#include <istream>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/fast_exp2.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/midi_events.h"
#include "modular/midi_state.h"
#include "modules/midi_io/midi_event_walk.h"

namespace {

// Pitch offsets beyond this many octaves mean nothing; held there, no sum of them overflows.
constexpr float kLargestOffset = 64.0f;

// Taking a double lets callers multiply or add float parameters at full width: a huge sum is cut
// to ±64 here, before the narrowing to float could turn it into infinity.
float offset_held(double octaves) {
  return static_cast<float>(std::clamp(octaves, double{-kLargestOffset}, double{kLargestOffset}));
}

// Row n describes the parameter of id n + 1, so the order must follow the Id enum. The
// VibratoAmount row keeps the later rows in place; the value in use is that of `amount`.
const DirectSpec kDirectSpecs[11] = {
    {"PitchBendRange", 5, 0, kOpenBound},   {"VibratoOnOff", 1, 0, 1},
    {"VibratoError", 0, 0, kOpenBound},     {"VibratoDelay", 0, 0, kOpenBound},
    {"VibratoFade", 0, 0, kOpenBound},      {"VibratoRate", 0.25f, 5.9604645e-8f, kOpenBound},
    {"VibratoMidiCCDepth", 0.05f, 0, kOpenBound}, {"VibratoAmount", 0, 0, kOpenBound},
    {"VibratoMidiCtrl", 1, 0, 127},         {"Detune", 0, -kOpenBound, kOpenBound},
    {"FineTune", 0, -kOpenBound, kOpenBound}};

// -1..1 from a bend's two data bytes, 0 at the centre.
float bend_of(const MidiEvent& e) {
  // Each data byte gives seven bits. Bytes 127 and 127 make 16383, which is 8191 above the centre,
  // and bytes 0 and 0 lie 8192 below it; the divisor chosen by sign makes both ends land exactly
  // on 1 and -1.
  const int raw = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - kPitchWheelCentre;
  return static_cast<float>(raw) / (raw < 0 ? 8192.0f : 8191.0f);
}


}  // namespace

// Takes the id counted from 1. The vibrato amount is read as its ramp stands now, so a caller sees
// the gliding value and not the target.
float DirectMidiToCvBasicModule::direct(int id) const {
  return id == kVibratoAmount ? amount.ramp.current : parameters[id - 1].value;
}

void DirectMidiToCvBasicModule::initialize(std::istream&) {
  init_direct_parameters(parameters, kDirectSpecs);
  amount.id = kVibratoAmount;
  amount.name = "VibratoAmount";
  amount.minimum = 0;
  amount.maximum = kOpenBound;
  // The amount glides over 50 ms, 2400 frames at 48000 Hz; the bend and controller smoothers below
  // take 1 ms, 48 frames.
  amount.ramp = {0, 0, 0, 0, static_cast<int>(0.05f * static_cast<float>(samplingRate))};
  const int smootherLength = static_cast<int>(samplingRate / 1000);
  bendSmoother.length = controllerSmoother.length = smootherLength;
  envelope.setSamplingRate(static_cast<float>(samplingRate));
  // Segment 0 stays at 0 for the vibrato delay and segment 1 rises to 1 over the fade. Both start
  // with no length; parameterChanged sets their times by these indices, so the order of the two
  // calls matters.
  envelope.addSegment(0.0f, 0.0f, 0, false);
  envelope.addSegment(1.0f, 0.0f, 0, true);
  for (int id = kBendRange; id <= kFineTune; ++id) {
    if (id == kVibratoAmount) addParameter(&amount, 0);
    else addParameter(&parameters[id - 1], id == kVibratoController ? kParameterNotLoaded : 0);
  }
  setInputCarriesEvents(1);
  enableSleepProcess(true);
}

// f·rate/fs with f = 2^(u·error), u uniform in [-1, 1] afresh at each change.
void DirectMidiToCvBasicModule::newIncrement() {
  // A draw of 0 gives u = 1 and one of 32767 gives -1. With an error of 1 and a rate of 6 Hz, u =
  // 1 doubles the rate to 12 Hz, an increment of 0.00025 at 48000 Hz.
  const float u = 1.0f - static_cast<float>(rateError_.draw(hostRecord)) * 2.0f / 32767.0f;
  const float f = fast_exp2_single(u * direct(kVibratoError));
  increment = f * direct(kVibratoRate) / static_cast<float>(samplingRate);
  // At most one cycle a frame, so the phase wraps back by subtracting 1.
  increment = std::isfinite(increment) ? std::clamp(increment, 0.0f, 1.0f) : 0.0f;
}

// Handles the parameters whose effect is stored elsewhere: in a smoother target, the increment or
// an envelope time. Those left to the default case are read where they are used, so they need no
// reaction.
void DirectMidiToCvBasicModule::parameterChanged(int parameterId, int reason) {
  switch (parameterId) {
    case kBendRange:
      // A centred wheel gives offset 0 at any range, so there is nothing to retarget. With the
      // bend at 0.5 and a range of 2 semitones the target is 1/12 octave.
      if (bend != 0) bendSmoother.retarget(offset_held(double{direct(kBendRange)} * bend / 12.0));
      break;
    case kControllerDepth:
      controllerSmoother.retarget(direct(kControllerDepth) * controller);
      // A depth that was not set in the ordinary way takes effect at once instead of gliding.
      if (reason != kParameterSet) controllerSmoother.jump();
      break;
    case kVibratoRate:
    case kVibratoError: newIncrement(); break;
    case kVibratoDelay: envelope.setSegmentTime(0, direct(kVibratoDelay)); break;
    case kVibratoFade: envelope.setSegmentTime(1, direct(kVibratoFade)); break;
    default: break;
  }
}

// Ends the glides of bend and controller at their targets and starts the vibrato afresh. The gate,
// note, velocity, wheel and controller positions stay, so a held note goes on after it.
void DirectMidiToCvBasicModule::reset() {
  StandardModule::reset();
  phase = 0;
  bendSmoother.jump();
  controllerSmoother.jump();
  envelope.reset();
}

// Follows the events while the module sleeps: process runs with `sleeping` set, which turns the
// output pointers null but still updates notes, bend and tuning. Blocks without events are
// skipped, so the ramps stand still there; the reset left pending brings them to their targets
// before the next block is processed.
void DirectMidiToCvBasicModule::preProcess(int frames) {
  const MidiEventBuffer* input = inputEvents(1);
  if (!input || input->size() == 0) return;
  sleeping = true;
  process(frames);
  sleeping = false;
  resetPending = true;
}

// Fills the gate from where it was last written up to, but not including, `to`. Callers do this
// before they change the gate, so the frames ahead of an event keep the old state. The gap counter
// runs down even when there is no buffer to write.
void DirectMidiToCvBasicModule::writeGate(int to) {
  float* out = sleeping ? nullptr : outputBuffer(1);
  for (int t = gateWritten_; t < to; ++t) {
    float value = gate ? 1.0f : 0.0f;
    if (gateCount > 0) {
      --gateCount;
      value = 0;
    }
    if (out) out[t] = value;
  }
  gateWritten_ = std::max(gateWritten_, to);
}

// The old velocity holds for the first half of a retrigger gap.
void DirectMidiToCvBasicModule::writeVelocity(int to) {
  if (velocityWritten_ >= to) return;
  float* out = sleeping ? nullptr : outputBuffer(3);
  for (int t = velocityWritten_; t < to; ++t) {
    float value = velocity;
    if (velocityCount > 0) {
      // Two counts go per frame, so a gap of 16 holds the old velocity for 8 frames; the new one
      // is thus in place before the gate rises again.
      velocityCount = std::max(0, velocityCount - 2);
      value = previousVelocity;
    }
    if (out) out[t] = value;
  }
  if (velocityCount > 0) --velocityCount;
  velocityWritten_ = to;
}

// Writes three outputs over the same span: the full pitch, the pitch without modulation, and the
// modulation alone, all in octaves. The on switch and both tunings are read once per call, while
// bend, amount and controller move frame by frame.
void DirectMidiToCvBasicModule::writePitch(int to) {
  if (pitchWritten_ >= to) return;
  float* pitch = sleeping ? nullptr : outputBuffer(2);
  float* plain = sleeping ? nullptr : outputBuffer(4);
  float* modulation = sleeping ? nullptr : outputBuffer(5);
  const float vibratoOn = direct(kVibratoOnOff);
  const float tune = offset_held(double{direct(kDetune)} + direct(kFineTune));
  for (int t = pitchWritten_; t < to; ++t) {
    const SmoothRamp& a = amount.ramp;
    // True when the bend has settled and vibrato is off or has no depth, now or on the way. Such a
    // frame takes the bend alone and moves neither envelope nor phase, so the vibrato delay does
    // not run down during it.
    const bool constant = bendSmoother.remaining == 0 &&
                          (vibratoOn == 0 || (controllerSmoother.current == 0 && a.current == 0 &&
                                              controllerSmoother.remaining == 0 && a.remaining == 0));
    const float b = bendSmoother.current;
    float m = b;
    if (!constant) {
      const float e = envelope.tick(true, 0.0f, 0.0f);
      // The envelope scales the amount but not the controller's share, so the controller brings
      // vibrato in without waiting for delay or fade. The sum is formed in double and held before
      // it becomes a float.
      m = offset_held((double{e} * a.current + controllerSmoother.current) * vibratoOn *
                          sine_poly(phase) + b);
      phase += increment;
      if (phase > 1.0f) phase -= 1.0f;
    }
    const bool gap = pitchCount > 0;
    if (gap) --pitchCount;
    // During a retrigger gap the old note's pitch stays, with bend but without vibrato; the new
    // pitch arrives when the counter has run out.
    const float base = (gap ? previousPitch : notePitch) + tune;
    if (pitch) {
      pitch[t] = base + (gap ? b : m);
      plain[t] = base;
      modulation[t] = gap ? b : m;
    }
    bendSmoother.advance();
    controllerSmoother.advance();
    amount.ramp.advance();
  }
  if (pitchCount > 0) --pitchCount;
  pitchWritten_ = to;
}

// Applies one event at its frame. Each branch first writes the outputs it affects up to that frame
// with the old state and then changes the state; the other way round, the change would reach back
// to the end of the last span.
void DirectMidiToCvBasicModule::handle(const MidiEvent& e) {
  const int t = static_cast<int>(e.time);
  const int type = type_of(e);
  if (is_channel_message(e) && type == 0x90 && e.data2 > 0) {
    writeGate(t);
    writePitch(t);
    envelope.reset();
    // Velocity 1 gives -1, 64 gives 0 and 127 gives 1.
    const float v = static_cast<float>((e.data2 & 0x7F) - 64) / 63.0f;
    if (v != velocity) writeVelocity(t);
    // A note still sounding, or one released at this very frame, would leave no low gate between
    // the two notes, so a gap of 16 frames is put in. After a real pause the gate rises at the
    // event itself.
    if (gate || noteOffTime_ == t) gateCount = pitchCount = velocityCount = kGap;
    previousPitch = notePitch;
    gate = true;
    previousVelocity = velocity;
    velocity = v;
    note = e.data1 & 0x7F;
    // Octaves from note 60: note 69 gives 0.75, plus its own tuning.
    notePitch = static_cast<float>(note - 60) / 12.0f + tuning[note];
    phase = 0;
  } else if (is_channel_message(e) && (type == 0x80 || type == 0x90)) {
    // The latest note has the voice. The release of an earlier key is ignored, and releasing the
    // current one does not bring back a key still held.
    if ((e.data1 & 0x7F) != note || !gate) return;
    writeGate(t);
    gate = false;
    noteOffTime_ = t;
  } else if (is_channel_message(e) && type == 0xE0) {
    writePitch(t);
    bend = bend_of(e);
    bendSmoother.retarget(offset_held(double{direct(kBendRange)} * bend / 12.0));
  } else if (is_channel_message(e) && type == 0xB0 && e.data1 == static_cast<int>(direct(kVibratoController))) {
    // With a depth of 0 the move is not stored, so `controller` keeps the last position taken
    // while the depth was above 0.
    if (direct(kControllerDepth) <= 0) return;
    writePitch(t);
    controller = static_cast<float>(e.data2 & 0x7F) / 127.0f;
    controllerSmoother.retarget(controller * direct(kControllerDepth));
  } else if (e.kind() == MidiEvent::kEngineSpecial && e.status == 0xF0 && e.data1 == 0x80 &&
             e.data2 < 128 && std::isfinite(e.value) && e.value != tuning[e.data2]) {
    const float old = tuning[e.data2];
    tuning[e.data2] = e.value;
    if (e.data2 != note) return;
    writePitch(t);
    // The current note moves by the difference, from the event's frame on, even if its gate has
    // already closed. Other notes take their new tuning when they are next struck.
    notePitch += e.value - old;
  }
}

void DirectMidiToCvBasicModule::process(int frames) {
  if (resetPending) {
    reset();
    resetPending = false;
  }
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  gateWritten_ = pitchWritten_ = velocityWritten_ = 0;
  // Event times count from the start of the block, so a release remembered from the last block
  // must not match a note-on in this one; -1 matches no frame.
  noteOffTime_ = -1;
  walk_block_events(inputEvents(1), frames, [this](const MidiEvent& e) { handle(e); });
  // The walk wrote up to the last event that touched each output; these calls fill the rest, or
  // the whole block if no event came.
  writeGate(frames);
  writePitch(frames);
  writeVelocity(frames);
}

void MidiToCvBasicModule::initialize(std::istream& creationText) {
  DirectMidiToCvBasicModule::initialize(creationText);
  // The place in the list is the number of semitones: entry 0 is no bend, entry 24 two octaves.
  std::vector<std::string> ranges{"0", "1 semitone"};
  for (int s = 2; s <= 24; ++s) ranges.push_back(std::to_string(s) + " semitones");
  bendRange.init(kBendRange, 5, "pitch_bend_range", ranges);
  vibratoOn.init(kVibratoOnOff, 0, "vibrato_on", "Off", "On", nullptr);
  using K = ParameterKind;
  // The rows run without a break from kVibratoError, because parameterChanged finds a row by its
  // distance from that id. Depths and tunings are in octaves: 1/6 is two semitones, 1/24 half a
  // semitone.
  const ParameterSpec specs[] = {
      {kVibratoError, "vibrato_error", K::Linear, 0, 0.2f, 0},
      {kVibratoDelay, "vibrato_delay", K::ExponentialZero, 0.05f, 5, 0.05f, 0, 15},
      {kVibratoFade, "vibrato_fade", K::ExponentialZero, 0.05f, 5, 0.05f, 0, 15},
      {kVibratoRate, "vibrato_rate", K::Linear, 0.25f, 10, 0.25f, 0, 3},
      {kControllerDepth, "vibrato_modwheel_depth", K::Exponential, 0.0002f, 1.0f / 6, 0.0002f},
      {kVibratoAmount, "vibrato_amount", K::ExponentialZero, 0.0002f, 1.0f / 6, 0.0002f},
      {kVibratoController, "vibrato_midi_ctrl", K::Integer, 0, 127, 1, kParameterNotLoaded},
      {kDetune, "detune", K::Linear, -2, 2, 0},
      {kFineTune, "finetune", K::Linear, -1.0f / 24, 1.0f / 24, 0}};
  front.build(specs, static_cast<int>(std::size(specs)));
  addParameter(&bendRange, 0);
  addParameter(&vibratoOn, 0);
  for (int i = 0; i < front.size(); ++i) addParameter(&front[i], specs[i].flags);
}

// The front value goes into the direct parameter of its id, which then reacts as it would.
void MidiToCvBasicModule::parameterChanged(int parameterId, int reason) {
  // The base registers its direct parameters before the front ones exist.
  if (front.size() == 0) return DirectMidiToCvBasicModule::parameterChanged(parameterId, reason);
  if (parameterId < kBendRange || parameterId > kFineTune) return;
  // Ids 1 and 2 have their own members and the rest lie in the table: kDetune, id 10, is front[7].
  const Parameter* source = parameterId == kBendRange     ? &bendRange
                            : parameterId == kVibratoOnOff ? &vibratoOn
                                                           : &front[parameterId - kVibratoError];
  const float value = source->getValue();
  if (parameterId == kVibratoAmount) amount.rampTo(value);
  else parameters[parameterId - 1].set(value);
  // The direct value must be in place by now, since the base reads it back to work out its
  // targets.
  DirectMidiToCvBasicModule::parameterChanged(parameterId, reason);
}

void OneSamplePitchWheelSource::initialize(std::istream&) {
  range.id = kRangeId;
  range.name = "PitchBendRange";
  range.minimum = -kOpenBound;
  range.maximum = kOpenBound;
  range.value = 1;
  addParameter(&range, 0);
  setInputCarriesEvents(1);
  enableSleepProcess(true);
}

// Only the first frame is written: consumers read the bend once a block.
void OneSamplePitchWheelSource::process(int frames) {
  float* out = outputBuffer(1);
  if (!out) return;
  // The first frame starts from the bend kept from earlier blocks and is replaced if an event
  // falls on frame 0. A bend at frame 10 is kept and shows in the next block. Full bend up with a
  // range of 2 gives 1/6 octave.
  out[0] = bend * range.value / 12.0f;
  walk_block_events(inputEvents(1), frames, [this, out](const MidiEvent& e) {
    if (!is_channel_message(e) || type_of(e) != 0xE0) return;
    bend = bend_of(e);
    if (e.time == 0) out[0] = bend * range.value / 12.0f;
  });
}

void CorvelloPitchWheelHandler::initialize(std::istream&) {
  // Starts settled on the downward side, weight 1; a change of side takes 0.1 s, 4800 frames at
  // 48000 Hz.
  crossfade = {1.0f, 1.0f, 0.0f, 0, static_cast<int>(0.1f * static_cast<float>(samplingRate))};
}

void CorvelloPitchWheelHandler::process(int frames) {
  const float* pitch = inputBuffer(1);
  const float* wheel = inputBuffer(2);
  float* out[4] = {outputBuffer(1), outputBuffer(2), outputBuffer(3), outputBuffer(4)};
  for (float* o : out)
    if (!o) return;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  for (int t = 0; t < frames; ++t) {
    const float p = pitch ? pitch[t] : 0.0f;
    const float w = wheel ? wheel[t] : 0.0f;
    // A centred wheel counts as downward. Outputs 3 and 4 carry the two weights, which add up to
    // 1.
    const float target = w <= 0 ? 1.0f : 0.0f;
    out[0][t] = w <= 0 ? p + w : p;
    out[1][t] = w <= 0 ? 0.0f : w;
    out[2][t] = crossfade.current;
    out[3][t] = 1.0f - crossfade.current;
    // Retargeting only when the side changes lets the ramp run to its end; doing it on each frame
    // would keep restarting it.
    if (target != crossfade.target) crossfade.retarget(target);
    crossfade.advance();
  }
}

void RepeatingGateSignal::initialize(std::istream&) { enableSleepProcess(true); }

void RepeatingGateSignal::process(int frames) {
  float* out = outputBuffer(1);
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (!out || frames == 0) return;
  // The output buffer itself is the memory: a 1 in frame 0 means the pulse and the zeros up to
  // `written` are still there. After a block of 32, one of 64 fills only frames 32 to 63. This
  // holds as long as nothing else writes to the buffer.
  if (out[0] != 1.0f) {
    out[0] = 1.0f;
    std::fill(out + 1, out + frames, 0.0f);
    written = frames;
  } else if (frames > written) {
    std::fill(out + written, out + frames, 0.0f);
    written = frames;
  }
}

// The argument must be an AudioInSource pointer. Null detaches the source, after which the outputs
// are silent, and still counts as handled.
bool MultichannelAudioIn::request(int code, va_list* args) {
  if (code != kCapabilityAudioIn) return false;
  source = va_arg(*args, AudioInSource*);
  position = source ? source->start() : nullptr;
  return true;
}

void MultichannelAudioIn::process(int frames) {
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  const int channels = source ? source->channelCount() : 0;
  for (int k = 1; k <= numOutputs; ++k) {
    float* out = outputBuffer(k);
    if (!out || !isOutputConnected(k)) continue;
    // Outputs count from 1 and channels from 0; outputs past the source's last channel get
    // silence.
    const float* in = k - 1 < channels ? source->channelAt(k - 1, position) : nullptr;
    if (in) std::copy(in, in + frames, out);
    else std::fill(out, out + frames, 0.0f);
  }
  // Moves on once, after all channels were read from the same position, and also when no output is
  // connected, so the source keeps time.
  if (source) source->skip(position, frames);
}

ClassCreatorRows midi_to_cv_class_creator_rows() {
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<DirectMidiToCvBasicModule>("DirectMidiToCvBasicModule", 5, kReachCustom),
      class_creator_row<MidiToCvBasicModule>("MidiToCvBasicModule", 5, kReachCustom),
      class_creator_row<OneSamplePitchWheelSource>("OneSamplePitchWheelSource", 5, kReachCustom),
      class_creator_row<CorvelloPitchWheelHandler>("CorvelloPitchWheelHandler", 5, kReachCustom),
      class_creator_row<RepeatingGateSignal>("RepeatingGateSignal", 5, kReachCustom),
      class_creator_row<MultichannelAudioIn>("MultichannelAudioIn", 5, kReachCustom),
  };
  return class_creator_rows(kRows);
}
