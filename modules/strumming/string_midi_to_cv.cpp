/*
 * Turns MIDI events into blocks of samples, filled piece by piece. For each signal, written says
 * how far the current block is done. A handler first calls writeUpTo to fill the old value up to
 * the event's time and only then changes the state; the other way round, the change would be heard
 * too early. process resets the marks, handles the events and lets finishBlock fill the rest from
 * the final state. The palm flag, the wheel and the keyswitches are shared by the strings, so
 * their handlers write all of them.
 */
#include "modules/strumming/string_midi_to_cv.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "dsp/sine_poly.h"
#include "modular/module_record.h"

namespace {

using namespace strings;

// Larger than any fret a MIDI note can give, so std::min takes the first held one.
constexpr int kNoFret = 1000;
constexpr int kSlideVelocity = 8;
constexpr float kSlideRounding = 0.4f;
// Shrinks the downward half of the vibrato to a tenth, so the pitch moves mostly upwards.
constexpr float kNegativeVibrato = 0.1f;
// Octaves added for frets 1-10: the string's sharpening as it is pressed onto the fret.
constexpr float kIntonation[10] = {7.0f / 1200, 4.0f / 1200,   2.0f / 1200,  1.0f / 1200,
                                   0.8f / 1200, 0.5f / 1200,   0.3f / 1200,  0.2f / 1200,
                                   0.15f / 1200, 0.1f / 1200};

float intonation(int fret) { return fret >= 1 && fret <= 10 ? kIntonation[fret - 1] : 0.0f; }

// Joins the two 7-bit halves around the rest position 8192. There are 8192 steps down but only
// 8191 up, so each side has its own scale and both ends reach 1: 8191 x 0.00012208521 is about 1.
float bend_of(const MidiEvent& e) {
  const int raw = e.data2 * 128 + e.data1 - 8192;
  return raw < 0 ? raw / 8192.0f : raw * 0.00012208521f;
}

}  // namespace

void DrevikMidiToCvModule::initialize(std::istream&) {
  for (int s = 0; s < kStringCount; ++s) {
    fretDisplay[s].init(kFretDisplayId + s, 0.0f, 6.0f, 5.0f, "", parameter_unit::Midi);
    addParameter(&fretDisplay[s], kDisplayFlags);
  }
  bendRange.init(kBendRangeId, 1, "pitch_bend_range",
                 {"0 semitone", "1 semitone", "2 semitones", "3 semitones", "4 semitones",
                  "5 semitones", "6 semitones", "7 semitones", "8 semitones", "9 semitones",
                  "10 semitones", "11 semitones", "1 octave"});
  addParameter(&bendRange, 0);
  wheelMode.init(kWheelModeId, kBend, "pitch_wheel_mode", "Bend", "Slide", "Tremolo Bar", nullptr);
  addParameter(&wheelMode, 0);
  afterTouchDepth.init(kAfterTouchId, 0.0f, 2.0f, 1.0f, "after_touch_depth",
                       parameter_unit::MidiPercent);
  addParameter(&afterTouchDepth, 0);
  for (StringState& st : string) {
    st = StringState{};
    // Makes the first block write every signal even when no event arrives.
    st.changedBefore.fill(true);
    // The bend glides over 5 ms and the vibrato depth over 1 ms, 220 and 44 samples at 44100 Hz,
    // but over no less than one sample.
    st.bendRamp.length = std::max(1, static_cast<int>(samplingRate / 200));
    st.depthRamp.length = std::max(1, static_cast<int>(samplingRate / 1000));
  }
  vibratoDepth.init(kVibratoDepthId, 0.0f, 0.5f, 0.0f, "vibrato_depth", parameter_unit::MidiPercent);
  addParameter(&vibratoDepth, 0);
  vibratoSpeed.init(kVibratoSpeedId, 3.0f, 7.0f, 5.0f, "vibrato_speed", parameter_unit::Hertz);
  addParameter(&vibratoSpeed, 0);
  fineTune.init(kFineTuneId, -0.5f, 0.5f, 0.0f, "fine_tune", parameter_unit::Number);
  addParameter(&fineTune, 0);
  lowestFret.init(kLowestFretId, 0.0f, 25.0f, 25.0f, "", parameter_unit::Midi);
  addParameter(&lowestFret, kDisplayFlags);
  setAllPortsCarryEvents();
}

bool DrevikMidiToCvModule::request(int code, va_list* args) {
  if (code != kCapabilityPolyCpuTimeSaver) return false;
  voices.voiceGroups = va_arg(*args, TimeSaverCounter*);
  return true;
}

void DrevikMidiToCvModule::parameterChanged(int parameterId, int reason) {
  if (parameterId == kVibratoSpeedId) phaseIncrement = vibratoSpeedNow() / samplingRate;
  if (parameterId == kVibratoDepthId)
    for (StringState& st : string) {
      // Depth is in semitones and the ramp in octaves: full wheel at depth 0.125 aims at 0.125 /
      // 12.
      st.depthRamp.retarget(modWheel / 12.0f * vibratoDepthNow());
      if (reason == 1) st.depthRamp.jump();
    }
  // No event announces this change and a settled pitch modulation is not rewritten, so the flag
  // makes finishBlock fill it with the new tuning.
  if (parameterId == kFineTuneId)
    for (StringState& st : string) st.changedBefore[kPitchMod] = true;
}

// Notes, mutes and wheel bends stay as they are; only the mod wheel and the running glides are
// dropped, and the next block rewrites every signal.
void DrevikMidiToCvModule::reset() {
  modWheel = 0.0f;
  for (StringState& st : string) {
    st.changedBefore.fill(true);
    st.bendRamp.jump();
    st.depthRamp.jumpTo(0.0f);
  }
}

// The tremolo bar keys win when a slide key is held as well.
int DrevikMidiToCvModule::mode() const {
  if (key(15) || key(16)) return kTremoloBar;
  if (key(17) || key(18)) return kSlide;
  return wheelMode.getMidiInt();
}

// The keys that choose the mode also choose the range, 2 semitones winning over 12. Otherwise the
// list index itself is the number of semitones, so the entries of bendRange must keep their order.
int DrevikMidiToCvModule::bendSemitones() const {
  if (key(15) || key(17)) return 2;
  if (key(16) || key(18)) return 12;
  return bendRange.getMidiInt();
}

float DrevikMidiToCvModule::afterTouch() const {
  return key(19) ? 2.0f : afterTouchDepth.getValue();
}

float DrevikMidiToCvModule::vibratoDepthNow() const {
  return key(20) || key(21) || key(22) ? 0.125f : vibratoDepth.getValue();
}

// The lowest of the held speed keys wins.
float DrevikMidiToCvModule::vibratoSpeedNow() const {
  if (key(20)) return 3.5f;
  if (key(21)) return 4.6f;
  if (key(22)) return 6.0f;
  return vibratoSpeed.getValue();
}

void DrevikMidiToCvModule::process(int frames) {
  for (StringState& st : string) {
    st.written.fill(0);
    st.changed.fill(false);
    st.bendMoved = false;
  }
  const MidiEventBuffer* in = inputEvents(1);
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  for (uint64_t i = 0; in && i < in->size() && in->at(i).time < end; ++i) handle(in->at(i));
  finishBlock(frames);
}

void DrevikMidiToCvModule::handle(const MidiEvent& e) {
  const int channel = e.channel() + 1;
  const int t = static_cast<int>(e.time);
  if (channel >= 1 && channel <= kStringCount) {
    const int s = channel - 1;
    StringState& st = string[s];
    if (is_note_on(e)) {
      // A note sets pitch, velocity and gate but fires no trigger; those come from the pluck and
      // legato controllers.
      writeUpTo(s, kPitch, t);
      writeUpTo(s, kVelocity, t);
      writeUpTo(s, kGate, t);
      st.note = e.data1;
      st.velocity = e.data2;
      st.released = false;
      voices.wakeVoice(s);
    } else if (is_note_off(e)) {
      // An off for a note the string has since replaced is ignored, so it can't cut the new one.
      if (e.data1 == st.note && !st.released) releaseString(s, t);
    } else if (is_controller(e, kAllSoundOff) || is_controller(e, kAllNotesOff)) {
      // Either controller on one string's channel releases all six strings.
      for (int r = 0; r < kStringCount; ++r)
        if (!string[r].released) releaseString(r, t);
    }
  } else if (channel == kCommandChannel) {
    if ((e.status & 0xF0) == 0xB0 && e.data1 != 1) handleCommand(e);
    else handleModulation(e);
  } else if (channel == kKeyswitchChannel) {
    handleKeyswitch(e);
  }
}

// The note is kept, so the pitch holds while the sound dies away.
void DrevikMidiToCvModule::releaseString(int s, int t) {
  writeUpTo(s, kGate, t);
  string[s].released = true;
  voices.wakeVoice(s);
}

void DrevikMidiToCvModule::setMute(int s, int t, bool mute) {
  if (string[s].mute == mute) return;
  writeUpTo(s, kGate, t);
  string[s].mute = mute;
  voices.wakeVoice(s);
}

void DrevikMidiToCvModule::handleCommand(const MidiEvent& e) {
  const int t = static_cast<int>(e.time);
  const int c = e.data1, v = e.data2;
  if (c == 37) {
    for (int s = 0; s < kStringCount; ++s) setMute(s, t, v != 0);
  } else if (c >= kMuteFlag && c < kMuteFlag + kStringCount) {
    setMute(c - kMuteFlag, t, v != 0);
  } else if (c == kPalmFlag) {
    if ((v != 0) == palm) return;
    // All strings are written before palm flips, because valueOf reads the one shared flag.
    for (int s = 0; s < kStringCount; ++s) {
      writeUpTo(s, kPalm, t);
      voices.wakeVoice(s);
    }
    palm = v != 0;
  } else if ((c >= kPluckString && c < kPluckString + kStringCount) ||
             (c >= kLegatoString && c < kLegatoString + kStringCount)) {
    const bool pluck = c < kLegatoString;
    const int s = c - (pluck ? kPluckString : kLegatoString);
    StringState& st = string[s];
    // Sends out an earlier pending trigger first; a new one set before this call would land on the
    // earlier event's sample.
    writeUpTo(s, pluck ? kPluck : kLegato, t);
    // A pluck fires even with value 0, while a legato of 0 only sets the velocity.
    if (pluck) st.pluckPending = true;
    else if (v > 0) st.legatoPending = true;
    writeUpTo(s, kVelocity, t);
    st.velocity = static_cast<uint8_t>(v);
    voices.wakeVoice(s);
  } else if (c == kPluckedString) {
    const int next = std::min(v, kStringCount - 1);
    if (next == currentString) return;
    const int previous = currentString;
    writeUpTo(previous, kPitchMod, t);
    writeUpTo(next, kPitchMod, t);
    currentString = next;
    // Both targets depend on currentString, so they are worked out after the switch. The previous
    // string loses the pressure, and the wheel too unless the mode is Tremolo Bar.
    moveBend(previous);
    moveBend(next);
  }
}

// The result is in octaves. On the current string, full pressure at depth 1 adds 1/12, a semitone,
// and a full wheel at range 2 adds 2/12; in Slide mode the wheel acts through slideOf instead.
float DrevikMidiToCvModule::bendTarget(int s) const {
  const StringState& st = string[s];
  const float k = static_cast<float>(bendSemitones());
  if (s == currentString)
    return st.pressure / 12.0f * afterTouch() + (mode() != kSlide ? st.bend * k / 12.0f : 0.0f);
  return mode() == kTremoloBar ? st.bend * k / 12.0f : 0.0f;
}

void DrevikMidiToCvModule::moveBend(int s) { string[s].bendRamp.retarget(bendTarget(s)); }

// Whole semitones, rounded up from 0.6 of one.
float DrevikMidiToCvModule::slideOf(float bend) const {
  if (mode() != kSlide) return 0.0f;
  const float x = static_cast<float>(bendSemitones()) * bend;
  // With range 2, a bend of 0.75 gives 1.5 + 0.4 = 1.9, cut to 1, while 0.9 gives 2.2, cut to 2.
  return std::copysign(std::trunc(std::fabs(x) + kSlideRounding), x) + 0.0f;
}

void DrevikMidiToCvModule::handleModulation(const MidiEvent& e) {
  const int t = static_cast<int>(e.time);
  const int kind = e.status & 0xF0;
  for (int s = 0; s < kStringCount; ++s) {
    StringState& st = string[s];
    writeUpTo(s, kPitchMod, t);
    if (kind == 0xE0) {
      st.bend = bend_of(e);
      moveBend(s);
      const float slide = slideOf(st.bend);
      // Still on the same whole semitone, so there is no new pitch and no trigger.
      if (slide == st.slide) continue;
      writeUpTo(s, kPitch, t);
      writeUpTo(s, kLegato, t);
      writeUpTo(s, kVelocity, t);
      st.slide = slide;
      // Note 65 on the first string slid down by 2 gives 63, below its open 64: the pitch moves,
      // but no legato fires.
      if (!st.released && kOpenNote[s] <= st.note + static_cast<int>(slide)) {
        st.legatoPending = true;
        st.velocity = kSlideVelocity;
      }
    } else if (kind == 0xD0) {
      st.pressure = e.data1 / 127.0f;
      moveBend(s);
    } else if (kind == 0xB0) {
      modWheel = e.data2 / 127.0f;
      st.depthRamp.retarget(modWheel / 12.0f * vibratoDepthNow());
    }
  }
}

void DrevikMidiToCvModule::handleKeyswitch(const MidiEvent& e) {
  const int k = KeyswitchTracker::update(keyswitches, e);
  if (k < 15) return;
  const int t = static_cast<int>(e.time);
  for (int s = 0; s < kStringCount; ++s) {
    // The key state has changed already, but the samples up to t still come from the old slide,
    // ramps and phaseIncrement, which are replaced only below.
    writeUpTo(s, kPitch, t);
    writeUpTo(s, kPitchMod, t);
  }
  phaseIncrement = vibratoSpeedNow() / samplingRate;
  for (int s = 0; s < kStringCount; ++s) {
    string[s].depthRamp.retarget(modWheel / 12.0f * vibratoDepthNow());
    moveBend(s);
    string[s].slide = slideOf(string[s].bend);
  }
}

float DrevikMidiToCvModule::valueOf(int s, int signal) const {
  const StringState& st = string[s];
  switch (signal) {
    case kPalm: return palm ? 0.0f : 1.0f;
    // Strings start muted, so the gate stays closed until a mute command of 0 arrives, even with a
    // note held.
    case kGate: return !st.released && !st.mute ? 1.0f : 0.0f;
    case kPitch: {
      const float slide = std::clamp(st.slide, -12.0f, 12.0f);
      const int fret = st.note + static_cast<int>(st.slide) - kOpenNote[s];
      // In octaves from note 60: note 65 on the first string is fret 1, giving 5/12 + 7/1200,
      // about 0.4225.
      return (st.note - 60) / 12.0f + slide / 12.0f + intonation(fret);
    }
    case kVelocity: return st.velocity / 127.0f;
    default: return 0.0f;
  }
}

float DrevikMidiToCvModule::pitchModSample(StringState& st) {
  float sample = st.bendRamp.current + fineTune.getValue() / 12.0f;
  // Checked before the advance, so that the last step of a glide counts too.
  st.bendMoved = st.bendMoved || st.bendRamp.remaining > 0;
  st.bendRamp.advance();
  return sample;
}

void DrevikMidiToCvModule::writeUpTo(int s, int signal, int t) {
  StringState& st = string[s];
  float* out = buffer(s, signal);
  const int from = st.written[signal];
  st.written[signal] = std::max(from, t);
  st.changed[signal] = true;
  // Returns before a pending trigger is used up, so two plucks at one instant give one pulse.
  if (t <= from) return;
  if (signal == kPluck || signal == kLegato) {
    bool& pending = signal == kPluck ? st.pluckPending : st.legatoPending;
    if (out) {
      std::fill(out + from, out + t, 0.0f);
      // The pulse is one sample long and falls on the event's own time: a pluck at 10 has filled 0
      // to 9 before, so from is now 10.
      if (pending) out[from] = 1.0f;
    }
    // Cleared even without a buffer, so an old trigger can't fire later.
    pending = false;
    return;
  }
  if (signal != kPitchMod) {
    if (out) std::fill(out + from, out + t, valueOf(s, signal));
    return;
  }
  const bool open = st.note == kOpenNote[s];
  for (int i = from; i < t; ++i) {
    float sample = 0.0f;
    // An open string gets no vibrato. The depth ramp still runs, but the phase stands still until
    // vibrato is due.
    if (st.depthRamp.current <= 0.0f || open) {
      sample = pitchModSample(st);
      st.depthRamp.advance();
    } else {
      float vib = sine_poly_horner_float(st.phase) * st.depthRamp.current;
      if (vib < 0.0f) vib *= kNegativeVibrato;
      sample = pitchModSample(st) + vib;
      st.depthRamp.advance();
      st.phase += phaseIncrement;
      if (st.phase >= 1.0f) st.phase -= 1.0f;
    }
    if (out) out[i] = sample;
  }
}

void DrevikMidiToCvModule::finishBlock(int frames) {
  bool redraw = false;
  for (int s = 0; s < kStringCount; ++s) {
    StringState& st = string[s];
    for (int signal = 0; signal < kSignals; ++signal) {
      // A running glide or vibrato needs fresh samples in each block, even with no event.
      const bool moving = signal == kPitchMod &&
                          (st.bendRamp.remaining > 0 || st.depthRamp.current > 0.0f ||
                           st.depthRamp.target > 0.0f);
      // A longer block has samples past the end of what the previous one filled.
      const bool due = st.changed[signal] || st.changedBefore[signal] || frames > previousFrames ||
                       moving;
      if (!due) continue;
      writeUpTo(s, signal, frames);
      redraw = redraw || signal == kPitch || signal == kGate;
    }
    st.changedBefore = st.changed;
    // A glide that ended inside this block is rewritten once more as the value it reached.
    st.changedBefore[kPitchMod] = st.bendRamp.remaining > 0 || st.bendMoved;
  }
  previousFrames = frames;
  if (redraw) updateFretDisplay();
}

void DrevikMidiToCvModule::updateFretDisplay() {
  // Becomes the lowest held fret, 0 if an open string sounds, or stays at kNoFret.
  int a = kNoFret;
  for (int s = 0; s < kStringCount; ++s) {
    const int fret = string[s].note - kOpenNote[s];
    if (!string[s].released && fret >= 0) a = std::min(a, fret);
  }
  for (int s = 0; s < kStringCount; ++s) {
    int shown = 5;  // not played
    if (!string[s].released) {
      int j = string[s].note - kOpenNote[s] - a;
      // Above fret 0 the lowest fret shows as 1: frets 3 and 5 show as 1 and 3. With an open
      // string held, frets show as they are.
      if (j >= 0 && a > 0) ++j;
      // 6 stands for a fret too high for the display; a note below the open string shows as 5,
      // like a string not played.
      shown = j >= 5 ? 6 : j < 0 ? 5 : j;
    }
    if (fretDisplay[s].getMidiInt() != shown) fretDisplay[s].setMidiInt(shown);
    reportParameter(&fretDisplay[s]);
  }
  // An open string, or no held fret at all, shows as kNoLowestFret.
  lowestFret.setMidiInt(a > 0 && a <= 24 ? a : kNoLowestFret);
  reportParameter(&lowestFret);
}
