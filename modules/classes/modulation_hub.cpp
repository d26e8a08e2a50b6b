// The modulation hub: MIDI events handled at their frames inside the sample loop, the key and
// pedal bookkeeping, the bend ramp, and the pitch sum of each output.
#include "modules/classes/modulation_hub.h"

#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/midi_events.h"

namespace {

constexpr int kSustainPedal = 64;
constexpr int kAllSoundOff = 120;
constexpr int kAllNotesOff = 123;
constexpr int kBendRanges = 25;

// A name's index is also its range in semitones, which aimBend() multiplies by; "2 octaves" must
// therefore stay at index 24.
std::vector<std::string> bend_range_names() {
  std::vector<std::string> names{"0 semitones", "1 semitone"};
  for (int k = 2; k < kBendRanges - 1; ++k) names.push_back(std::to_string(k) + " semitones");
  names.push_back("2 octaves");
  return names;
}

// Pitch is in octaves from key 60: key 72 gives 1 and key 48 gives -1.
float pitch_of(int key) { return static_cast<float>(key - 60) * kOctavePerSemitone; }

}  // namespace

void OmbrelModulationHub::initialize(std::istream&) {
  // One millisecond of smoothing, 48 samples at 48 kHz.
  const int length = static_cast<int>(samplingRate / 1000);
  gateSource_.init(GateSource, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
  tuneSource_.init(TuneSource, 0, "tune_source", "Param", "MIDI Gate", nullptr);
  bendRange_.init(PitchBendRange, 1, "pitch_bend_range", bend_range_names());
  fixedPitch_.init(FixedPitch, -4, 4, 0, length, "fixed_pitch", parameter_unit::Unitless);
  transpose_.init(Transpose, -48, 48, 0, "transpose", parameter_unit::Unitless);
  fineTranspose_.init(FineTranspose, -0.5f, 0.5f, 0, length, "fine_transpose",
                      parameter_unit::Unitless);
  detune_.init(Detune, -kOctavePerSemitone, kOctavePerSemitone, 0, length, "detune",
               parameter_unit::Unitless);
  sustain_ = false;
  notePitch_ = kNoNote;
  topNote_ = 0;
  bend_ = 0;
  heldCount_ = soundingCount_ = 0;
  bendRamp_ = {0, 0, 0, 0, length};
  keyDown_.fill(false);
  sounding_.fill(false);
  for (Parameter* p : std::initializer_list<Parameter*>{&gateSource_, &tuneSource_, &bendRange_,
                                                        &fixedPitch_, &transpose_,
                                                        &fineTranspose_, &detune_}) {
    addParameter(p, 0);
  }
}

void OmbrelModulationHub::aimBend(bool snap) {
  // bend_ runs from -1 to 1, so a full upward bend with range 2 aims at two semitones, expressed
  // in octaves.
  bendRamp_.retarget(bend_ * kOctavePerSemitone * static_cast<float>(bendRange_.getMidiInt()));
  if (snap) bendRamp_.jump();
}

void OmbrelModulationHub::parameterChanged(int id, int reason) {
  // A change with reason 2 glides to the new bend; with another reason it jumps there.
  if (id == PitchBendRange) aimBend(reason != 2);
}

void OmbrelModulationHub::releasePedal() {
  sustain_ = false;
  // Keys that sounded only because of the pedal drop out, while those still pressed go on; the
  // count must be copied along with the flags.
  sounding_ = keyDown_;
  soundingCount_ = heldCount_;
}

void OmbrelModulationHub::controller(int number, int value) {
  if (number == kSustainPedal) {
    // The pedal is down from 64 upwards: 63 releases it.
    if (value < 64) releasePedal();
    else sustain_ = true;
    return;
  }
  if (number != kAllNotesOff && number != kAllSoundOff) return;
  // All Sound Off lifts the pedal first, so the sounding notes are cleared below. All Notes Off
  // respects a pressed pedal: its notes sound until the pedal is released.
  if (number == kAllSoundOff) sustain_ = false;
  keyDown_.fill(false);
  heldCount_ = 0;
  if (!sustain_) releasePedal();
}

void OmbrelModulationHub::noteOn(int key) {
  // A repeated note-on for a held key must not be counted twice, since its single note-off takes
  // away only one.
  if (keyDown_[key]) return;
  keyDown_[key] = true;
  ++heldCount_;
  sounding_[key] = true;
  ++soundingCount_;
  // The first sounding key takes the pitch even when it is lower than topNote_, which keeps its
  // value after the last release: after 72 is released, 60 must still be heard as 60.
  if (soundingCount_ == 1 || key > topNote_) {
    topNote_ = key;
    notePitch_ = pitch_of(key);
  }
}

// Releasing the top note hands the pitch to the highest key still sounding below it; the last
// key released leaves its pitch in place.
void OmbrelModulationHub::noteOff(int key) {
  if (!keyDown_[key]) return;
  keyDown_[key] = false;
  if (heldCount_ > 0) --heldCount_;
  // With the pedal down the key stays in sounding_, so the gate stays open and the scan below
  // finds the same key again, leaving the pitch alone.
  if (!sustain_) {
    sounding_[key] = false;
    if (soundingCount_ > 0) --soundingCount_;
  }
  if (key != topNote_ || soundingCount_ <= 0) return;
  // With 60, 64 and 67 held, releasing 67 scans down to 64. Nothing above the key needs a look, as
  // it was the top note.
  for (int k = key; k >= 0; --k) {
    if (!sounding_[k]) continue;
    topNote_ = k;
    notePitch_ = pitch_of(k);
    return;
  }
  topNote_ = 0;
  notePitch_ = kNoNote;
}

void OmbrelModulationHub::handle(const MidiEvent& e) {
  const int type = e.status & 0xF0;
  // Masked to 0..127 because it indexes the 128-entry key arrays.
  const int key = e.data1 & 0x7F;
  if (type == 0xB0) {
    controller(e.data1, e.data2);
  } else if (type == 0x90 && e.data2 > 0) {
    noteOn(key);
  } else if (type == 0x80 || type == 0x90) {
    // A note-on with velocity 0 arrives here too, since MIDI uses it as a note-off.
    noteOff(key);
  } else if (type == 0xE0) {
    // Joins two 7-bit halves and centres them: 0 and 64 give 64 * 128 - 8192 = 0.
    const int v = (e.data1 & 0x7F) + 128 * (e.data2 & 0x7F) - 8192;
    bend_ = static_cast<float>(v) * (v < 0 ? 0.0001220703125f : 0.00012208521f);
    aimBend(false);
  }
}

void OmbrelModulationHub::process(int frames) {
  const MidiEventBuffer& events = takeInputEvents(frames);
  const float* leftIn = inputBuffer(1);
  const float* rightIn = inputBuffer(2);
  float* gate = outputBuffer(1);
  float* left = outputBuffer(2);
  float* right = outputBuffer(3);
  const bool fixed = tuneSource_.getMidiInt() == 0;
  const bool alwaysOn = gateSource_.getMidiInt() == 0;
  uint64_t next = 0;
  for (int j = 0; j < frames; ++j) {
    // Events due by frame j are handled before that frame is computed, so gate and pitch change on
    // the exact sample.
    for (; next < events.size() && events.at(next).time <= static_cast<uint32_t>(j); ++next) {
      handle(events.at(next));
    }
    const float detune = detune_.value.current;
    float pitch = fixedPitch_.value.current;
    if (!fixed) {
      // Everything is summed in octaves: key 72 transposed by -12 semitones gives 1 - 1 = 0.
      pitch = fineTranspose_.value.current * kOctavePerSemitone +
              (bendRamp_.current + notePitch_ + transpose_.getValue() * kOctavePerSemitone);
    }
    left[j] = leftIn[j] + detune + pitch;
    // Detune has the opposite sign here, so the channels drift apart by twice its value around an
    // unchanged centre.
    right[j] = rightIn[j] - detune + pitch;
    gate[j] = alwaysOn || soundingCount_ > 0 ? 1.0f : 0.0f;
    // Advances even while the fixed pitch is in use, so the bend is up to date when the source is
    // switched.
    bendRamp_.advance();
    for (int r = 0; r < rampCount; ++r) ramps[r]->advance();
  }
}
