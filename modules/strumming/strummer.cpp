/*
 * Turns an incoming event stream into one with plucks, flags and bass notes. process() fetches the
 * output and the link state first, because the handlers below rely on them; handle() sends
 * controllers from 16 up on the command channel to handleCommand() and forwards, measures and
 * tracks the rest. Strums pass a snapshot of the tracked strings to strum(), while single plucks
 * choose their string here. held follows the incoming notes and sounding the notes the output has
 * on, and the bass switches change the latter. The variants differ mainly by flags set in
 * initialize().
 */
#include "modules/strumming/strummer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modules/strumming/second_chord_detector.h"

namespace {

using namespace strings;

constexpr int kPalmController = kPalmFlag;
constexpr int kFromThree = 3;
constexpr int kToFour = 0;
constexpr uint8_t kSwitchVelocity = 64;

// Row i of the table fills direct[i]. settings() reads rows 0 to 5, and modulation() and
// swallowed() read rows 6 to 9 by index, so the order of the table must stay.
struct DirectRow {
  const char* name;
  float value, lo;
};
// Ids 14-23.
constexpr DirectRow kDirectRows[DrevikStrummerModule::kDirectCount] = {
    {"gaussian_center_down", 4.0f, -kOpenBound},
    {"gaussian_standard_deviation_down", 1.0f, 0.0001f},
    {"gaussian_standard_deviation_down_mod", 2.0f, 0.0f},
    {"gaussian_center_up", 4.0f, -kOpenBound},
    {"gaussian_standard_deviation_up", 1.0f, 0.0001f},
    {"gaussian_standard_deviation_up_mod", 2.0f, 0.0f},
    {"mod_ctrl_1_type", 0.0f, -kOpenBound},
    {"mod_ctrl_1_target", 0.0f, -kOpenBound},
    {"mod_ctrl_2_type", 0.0f, -kOpenBound},
    {"mod_ctrl_2_target", 0.0f, -kOpenBound},
};

// Modulation sources by controller number: CC 1, 2, 4, 7, 11 to types 3-7.
int source_of_controller(int cc) {
  switch (cc) {
    case 1: return 3;
    case 2: return 4;
    case 4: return 5;
    case 7: return 6;
    case 11: return 7;
    default: return 0;
  }
}

}  // namespace

void DrevikStrummerModule::initialize(std::istream&) { registerParameters(true); }

void DrevikStrummerModule::registerRanges() {
  from.init(kFromId, 0, "strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
  addParameter(&from, 0);
  to.init(kToId, 3, "strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);
  addParameter(&to, 0);
  altFrom.init(kAltFromId, 0, "alt_strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
  addParameter(&altFrom, 0);
  altTo.init(kAltToId, 3, "alt_strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);
  addParameter(&altTo, 0);
  rangeVeloMod.init(kRangeVeloModId, 0.0f, 1.0f, 0.0f, "strum_range_velo_mod",
                    parameter_unit::MidiPercent);
  addParameter(&rangeVeloMod, 0);
  altRangeShown.init(kAltRangeId, 0.0f, 1.0f, 0.0f, "", parameter_unit::Midi);
  addParameter(&altRangeShown, kDisplayFlags);
}

void DrevikStrummerModule::registerParameters(bool ranges) {
  held.fill(false);
  sounding.fill(false);
  stringNote.fill(60);
  // Starting muted makes the first unmuted strum send its flag for all six strings.
  stringMute.fill(1);
  speed.init(kSpeedId, 0.0f, 1.0f, 0.5f, "strum_speed", parameter_unit::MidiPercent);
  addParameter(&speed, 0);
  veloMod.init(kVeloModId, -3.0f, 3.0f, 0.0f, "strum_velo_mod", parameter_unit::Number);
  addParameter(&veloMod, 0);
  if (ranges) registerRanges();
  type.init(kTypeId, 0, "strum_type", "Mechanical", "Natural", nullptr);
  addParameter(&type, 0);
  for (int i = 0; i < kDirectCount; ++i) {
    direct[i] = make_direct_parameter(kFirstDirectId + i, kDirectRows[i].name,
                                      kDirectRows[i].value, kDirectRows[i].lo, kOpenBound);
    addParameter(&direct[i], 0);
  }
  setAllPortsCarryEvents();
}

void DrevikStrummerModuleTX4::initialize(std::istream& text) {
  DrevikStrummerModule::initialize(text);
  // Without the classic rules changeBassStrings() never sets altBassActive, and
  // switchToAlternate() writes altBassNote directly.
  classicRules = false;
}

void DrevikStrummerModuleTX4Tolm::initialize(std::istream& text) {
  DrevikStrummerModuleTX4::initialize(text);
  pickByPitch = true;
}

void DrevikStrummerModuleTX4Vandry::initialize(std::istream& text) {
  DrevikStrummerModuleTX4::initialize(text);
  pickNearest = true;
}

void Drevik2StrummerModule::initialize(std::istream&) {
  classicRules = false;
  secondRules = true;
  registerParameters(false);
}

void DrevikStrummerModuleTX4::parameterChanged(int parameterId, int reason) {
  // These variants let the crossing pair stand; range_choices() then reads From 3 as From 4.
  if (parameterId == kFromId || parameterId == kToId || parameterId == kAltFromId ||
      parameterId == kAltToId)
    return;
  DrevikStrummerModule::parameterChanged(parameterId, reason);
}

void DrevikStrummerModule::parameterChanged(int parameterId, int reason) {
  if (parameterId == kSpeedId) updateStep();
  if (parameterId == kFromId || parameterId == kToId || parameterId == kAltFromId ||
      parameterId == kAltToId)
    correctRange(parameterId);
  if (parameterId == kModCtrl1TypeId || parameterId == kModCtrl2TypeId) {
    // The old source may have left a value behind, so bend, pressure and wheel return to zero here
    // and, with a nonzero reason, in the output as well. Data bytes 0 and 64 are the centred bend:
    // 64 * 128 - 8192 = 0.
    sources[1] = sources[2] = sources[3] = 0.0f;
    if (reason != 0 && (out = outputEvents(1)) != nullptr) {
      write(0, 0xD6, 0, 0);
      write(0, 0xE6, 0, 64);
      command(0, 1, 0);
    }
  }
}

// A range from string 3 to string 4 would run backwards: the changed end steps back.
void DrevikStrummerModule::correctRange(int id) {
  const bool alt = id == kAltFromId || id == kAltToId;
  EnumParameter& f = alt ? altFrom : from;
  EnumParameter& t = alt ? altTo : to;
  if (f.getMidiInt() != kFromThree || t.getMidiInt() != kToFour) return;
  EnumParameter& changed = (id == kFromId || id == kAltFromId) ? f : t;
  // From 3 becomes From 4, or To 4 becomes To 3. The pair then no longer matches, so a repeated
  // call returns early.
  changed.setMidiInt(&changed == &f ? kFromThree - 1 : kToFour + 1);
  reportParameter(&changed);
}

bool DrevikStrummerModule::request(int code, va_list* args) {
  if (code != kCapabilityPointer) return false;
  const ModuleRecord* peer = va_arg(*args, ModuleRecord*);
  if (!peer || !peer->type_key) return false;
  static constexpr char kFirst[] = "drevik_chord_detector";
  if (std::strncmp(peer->type_key, kFirst, sizeof kFirst - 1) == 0) {
    chordDetector = peer;
    return true;
  }
  return linkSecondDetector(peer);
}

bool Drevik2StrummerModule::request(int code, va_list* args) {
  return code == kCapabilityPointer && linkSecondDetector(va_arg(*args, ModuleRecord*));
}

bool DrevikStrummerModule::linkSecondDetector(const ModuleRecord* peer) {
  static constexpr char kSecond[] = "drevik_2_chord_detector";
  if (!peer || !peer->type_key || std::strncmp(peer->type_key, kSecond, sizeof kSecond - 1) != 0)
    return false;
  // process() and swallowed() call into the detector from now on, so it must stay alive while
  // linked.
  chordDetector2 =
      StandardModuleBridge<Drevik2ChordDetectorModule>::object(const_cast<ModuleRecord*>(peer));
  return true;
}

// With the second detector voicing chords, the controllers it drives are not passed on.
bool DrevikStrummerModule::swallowed(const MidiEvent& e) const {
  if (!chordDetector2 || chordDetector2->playingMode() == Drevik2ChordDetectorModule::kKeyboard)
    return false;
  const int kind = e.status & 0xF0;
  const auto typed = [this](int type) {
    return setting_integer(direct[6].value) == type || setting_integer(direct[8].value) == type;
  };
  return (kind == kControlChange && e.data1 == 1) || (kind == 0xD0 && typed(2)) ||
         (kind == 0xE0 && typed(1));
}

void DrevikStrummerModule::updateStep() {
  // The cached step must be refreshed after a change of the speed or of keyswitches 5 to 9; the
  // speed modulation is applied later, in step().
  stringStep = string_step(keyswitched_speed(speed.getValue(), keyswitches));
}

double DrevikStrummerModule::step() const {
  return step_time(stringStep, modulation(3));
}

float DrevikStrummerModule::modulation(int target) const {
  // The table stores type before target, the struct target before type. In Keyboard mode linked
  // makes every amount 0.
  const ModulationController controllers[2] = {{direct[7].value, direct[6].value},
                                               {direct[9].value, direct[8].value}};
  return modulation_amount(target, controllers, sources, linked);
}

void DrevikStrummerModule::process(int frames) {
  out = outputEvents(1);
  linked = chordDetector2 &&
           chordDetector2->playingMode() == Drevik2ChordDetectorModule::kKeyboard;
  const MidiEventBuffer* in = inputEvents(1);
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  // Stops at the first event past the block, so it relies on events in time order. With no input
  // or output buffer, no string state is updated either.
  for (uint64_t i = 0; in && out && i < in->size() && in->at(i).time < end; ++i)
    handle(in->at(i));
  // Advanced after the events, since pickTime() adds their offsets to the start of this block.
  blockStartTime += static_cast<double>(frames) / samplingRate;
}

void Drevik2StrummerModule::process(int frames) {
  DrevikStrummerModule::process(frames);
  if (out) thinPlucks();
}

// Two plucks of one string within 80 ms become the later one with the larger velocity; the
// merged pluck starts a new window.
void DrevikStrummerModule::thinPlucks() {
  static constexpr double kWindow = 0.08;
  const auto window = static_cast<uint32_t>(samplingRate * kWindow);
  std::array<int64_t, kStringCount> remembered;
  remembered.fill(-1);
  for (uint64_t i = 0; i < out->size(); ++i) {
    MidiEvent& e = out->at(i);
    if (e.status != status_of(kControlChange, kCommandChannel) || e.data1 < kPluckString ||
        e.data1 >= kPluckString + kStringCount)
      continue;
    const int s = e.data1 - kPluckString;
    const int64_t r = remembered[s];
    if (r < 0 || e.time - out->at(static_cast<uint64_t>(r)).time >= window) {
      remembered[s] = static_cast<int64_t>(i);
      continue;
    }
    e.data2 = std::max(e.data2, out->at(static_cast<uint64_t>(r)).data2);
    // Removal moves the later events down by one, so remembered indexes above r follow. Stepping i
    // back lets the loop continue with the event after the merged one; i is at least 1, as r lies
    // before it.
    out->remove(static_cast<uint64_t>(r));
    remembered[s] = -1;
    for (int64_t& k : remembered)
      if (k > r) --k;
    --i;
  }
}

void DrevikStrummerModule::handle(const MidiEvent& e) {
  const int channel = e.channel() + 1;
  const bool controller = (e.status & 0xF0) == kControlChange;
  if (channel == kCommandChannel && controller && e.data1 >= 16) {
    handleCommand(e);
    return;
  }
  // A swallowed event is merely not forwarded: it still reaches the modulation sources.
  if (!swallowed(e)) out->insert(e.time, e.status, e.data1, e.data2, e.spare, e.value);
  updateModulation(e);
  if (channel != kCommandChannel) trackString(e);
}

void DrevikStrummerModule::updateModulation(const MidiEvent& e) {
  const int kind = e.status & 0xF0;
  if (e.channel() < 0) return;
  if (kind == 0xE0) {
    const int bend = e.data2 * 128 + e.data1 - 8192;
    // The upper half has 8191 steps and the lower 8192, so each has its own factor and the ends
    // reach 1 and -1.
    sources[1] = bend < 0 ? bend / 8192.0f : bend * 0.00012208521f;
  } else if (kind == 0xD0) {
    sources[2] = e.data1 / 127.0f;
  } else if (kind == kControlChange && source_of_controller(e.data1) != 0) {
    sources[source_of_controller(e.data1)] = e.data2 / 127.0f;
  }
}

void DrevikStrummerModule::trackString(const MidiEvent& e) {
  const int channel = e.channel() + 1;
  if (channel == kKeyswitchChannel) {
    const int k = KeyswitchTracker::update(keyswitches, e);
    if ((k >= 5 && k <= 9) || k == KeyswitchTracker::kSeveralChanged) updateStep();
    return;
  }
  if (channel < 1 || channel > kStringCount) return;
  const int s = channel - 1;
  if (is_note_on(e)) {
    held[s] = sounding[s] = true;
    stringNote[s] = e.data1;
  } else if (is_note_off(e)) {
    const bool alternate = !secondRules && s == altBassString && e.data1 == altBassNote;
    // A late release of a replaced note is ignored: after 60 on, 62 on, 60 off the string stays
    // held until 62 ends. The alternate string also accepts altBassNote, which is kept apart from
    // stringNote.
    if (e.data1 != stringNote[s] && !alternate) return;
    held[s] = sounding[s] = false;
    // The alternate sounds in place of the released bass string, so it ends along with it.
    if (s == bassString && altBassActive && sounding[altBassString]) {
      stringNoteEvent(e.time, altBassString, false, stringNote[altBassString]);
      sounding[altBassString] = false;
    }
  } else if (is_controller(e, kAllSoundOff) || is_controller(e, kAllNotesOff)) {
    // One such event on any string channel clears all six strings.
    held.fill(false);
    sounding.fill(false);
  }
}

void DrevikStrummerModule::handleCommand(const MidiEvent& e) {
  const uint32_t t = e.time;
  const int c = e.data1, v = e.data2;
  if ((c >= 36 && c <= 43) || c == 50 || c == kPluckedString || c > 58) {
    out->insert(t, e.status, e.data1, e.data2);
  } else if (c <= 21) {
    // The branches test upper limits in rising order: handle() lets in nothing below 16, so 22 to
    // 28 remain for the next branch. Command 19 gives group 1, palm on and not muted.
    const int group = (c - 16) / 2;  // 16/17 plain, 18/19 palm, 20/21 muted
    strumCommand(t, c, v, group == 2 ? 1 : 0, group == 1 ? 1 : 0);
  } else if (c <= 28) {
    pluckCommand(t, c, v);
  } else if (c == 29) {
    setAllStringFlags(t, 1, 0);
  } else if ((c >= 30 && c <= 35) || (c >= 44 && c <= 49)) {
    // Both blocks map to strings 0 to 5, so 32 and 46 mean string 2. The flags are written ahead
    // of the command they apply to.
    setStringFlags(c >= 44 ? c - 44 : c - 30, t, pickMute, pickPalm);
    out->insert(t, e.status, e.data1, e.data2);
  } else if (c == kBassStrings) {
    if (secondRules) secondBassStrings(t, v);
    else changeBassStrings(t, v);
  } else if (c == kAlternateBassNote) {
    if (secondRules) secondAlternateNote(t, v);
    else altBassNote = static_cast<uint8_t>(v);
  } else if (c == kCancelPlucks) {
    cancelPlucks(t);
  } else if (c == 55) {
    bassSeparate = v != 0;
  } else if (c == 56 && secondRules) {
    out->insert(t, e.status, e.data1, e.data2);
  } else if (c == 56) {
    altRange = v != 0;
    if (altRangeShown.getMidiInt() != (altRange ? 1 : 0)) {
      altRangeShown.setMidiInt(altRange ? 1 : 0);
      reportParameter(&altRangeShown);
    }
  } else if ((c == 57 || c == 58) && (pickByPitch || pickNearest || secondRules)) {
    (c == 57 ? pickMute : pickPalm) = v != 0;
  }
}

StrumSettings DrevikStrummerModule::settings() const {
  StrumSettings s;
  s.samplingRate = static_cast<float>(samplingRate);
  s.veloMod = veloMod.getValue();
  s.natural = type.getMidiInt() == 1;
  s.strumFrom = from.getMidiInt();
  s.strumTo = to.getMidiInt();
  s.altStrumFrom = altFrom.getMidiInt();
  s.altStrumTo = altTo.getMidiInt();
  s.rangeVeloMod = rangeVeloMod.getValue();
  s.classicRules = classicRules;
  s.palmChug = pickByPitch || pickNearest;
  s.second = secondRules;
  s.centreDown = direct[0].value;
  s.widthDown = direct[1].value;
  s.widthDownMod = direct[2].value;
  s.centreUp = direct[3].value;
  s.widthUp = direct[4].value;
  s.widthUpMod = direct[5].value;
  return s;
}

void DrevikStrummerModule::strumCommand(uint32_t t, int c, int v, int mute, int palm) {
  // Flags are updated before the snapshot, because a stroke with no unmuted held string gets a
  // narrower natural bell.
  setAllStringFlags(t, mute, palm);
  StrumState state;
  state.held = held;
  for (int s = 0; s < kStringCount; ++s) state.muted[s] = stringMute[s] != 0;
  state.keyswitch = keyswitches;
  state.bassSeparate = bassSeparate;
  state.bassString = bassString;
  state.altRange = altRange;
  state.modulation = {modulation(1), modulation(3), modulation(5), modulation(7)};
  const Strum plucks = strum(settings(), state, c, v, t, step());
  if (plucks.bassBack) switchToBass(t);
  for (int i = 0; i < plucks.count; ++i)
    command(plucks.plucks[i].time, kPluckString + plucks.plucks[i].string,
            plucks.plucks[i].velocity);
}

void DrevikStrummerModule::pluckCommand(uint32_t t, int c, int v) {
  const uint32_t at = pickTime(t);
  int m = 0;
  if (secondRules) {
    m = secondPluckString(c, at);
  } else if (linked && (c == 22 || c == 23)) {
    // Position 5 is the lowest held pitch and 4 the second lowest, so command 23 takes the second
    // only without a picking variant.
    m = byPitch(c == 22 || pickByPitch || pickNearest ? 5 : 4);
  } else if (c == 22 || c == 23) {
    m = c == 22 ? bassString : altBassString;
    if (m == bassString) switchToBass(at);
    else switchToAlternate(at);
  } else {
    m = stringForPosition(28 - c);
  }
  setStringFlags(m, at, pickMute, pickPalm);
  command(at, kPluckString + m, pluck_velocity(v, modulation(1)));
  // Reports the string at the command's own time, although the pluck itself may be delayed.
  command(t, kPluckedString, m);
}

// Consecutive plucks are never closer than one strum step.
uint32_t DrevikStrummerModule::pickTime(uint32_t t) {
  const double now = blockStartTime + static_cast<double>(t) / samplingRate;
  // A pluck that comes too soon is put off until the earliest time, which then counts as the last
  // pick, so a fast run queues up: with a step of 0.0125 s, picks at 1.000 and 1.005 s go out at
  // 1.000 and 1.0125 s.
  const double earliest = lastPickTime + step();
  if (now >= earliest) {
    lastPickTime = now;
    return t;
  }
  lastPickTime = earliest;
  return static_cast<uint32_t>((earliest - blockStartTime) * samplingRate);
}

// The second strummer's pluck commands: the bass strings unless linked in Keyboard mode, where
// every position goes by the held strings.
int DrevikStrummerModule::secondPluckString(int c, uint32_t at) {
  if (c != 22 && c != 23) return linkedPosition(28 - c);
  if (linked) return linkedPosition(5);
  const int m = c == 22 ? bassString : altBassString;
  if (m == altBassString) switchToAlternate(at);
  return m;
}

int DrevikStrummerModule::linkedPosition(int p) const {
  // With strings 4 and 5 both free the positions shift by one, so 4 means string 3; position 0
  // stays.
  return nearestHeld(!held[4] && !held[5] && p > 0 ? p - 1 : p);
}

int DrevikStrummerModule::stringForPosition(int p) const {
  if (linked) return linkedPosition(p);
  if (pickNearest) return nearestHeld(p);
  if (pickByPitch) return byPitch(p);
  return positionRule(p);
}

int DrevikStrummerModule::nearestHeld(int p) const {
  if (held[p]) return p;
  // Lower indexes are tried first even when a higher one is closer: with 0 and 4 held, position 3
  // gives 0. With nothing held p itself is returned.
  for (int s = p - 1; s >= 0; --s)
    if (held[s]) return s;
  for (int s = p + 1; s < kStringCount; ++s)
    if (held[s]) return s;
  return p;
}

int DrevikStrummerModule::byPitch(int p) const {
  std::array<int, kStringCount> order{};
  int n = 0;
  int last = -1;
  // Each round takes the lowest note above the last one, so the list rises in pitch, strings with
  // equal notes count once with the lower index, and the loop ends after finding at most six.
  for (;;) {
    int best = -1;
    for (int s = 0; s < kStringCount; ++s)
      if (held[s] && stringNote[s] > last && (best < 0 || stringNote[s] < stringNote[best]))
        best = s;
    if (best < 0) break;
    order[n++] = best;
    last = stringNote[best];
  }
  if (n == 0) return p;
  // Missing places repeat the highest note: with three notes, positions 5, 4 and 3 give them from
  // low to high and 2 to 0 repeat the top.
  for (int i = n; i < kStringCount; ++i) order[i] = order[n - 1];
  return order[5 - p];
}

int DrevikStrummerModule::positionRule(int p) const {
  int n = 0, lo = -1, hi = -1;
  for (int s = 0; s < kStringCount; ++s) {
    if (!held[s]) continue;
    ++n;
    if (lo < 0) lo = s;
    hi = s;
  }
  const auto walk = [&](bool skipAlternate) {
    // Position 4 is the highest held string, and each lower position counts one held string
    // further down; with 1, 2, 3 and 5 held, position 2 gives string 2. If the strings run out,
    // the last one reached is used, so position 0 gives 1.
    if (p == 4) return hi;
    int found = 0, reached = hi;
    for (int s = hi - 1; s >= lo; --s) {
      if (!held[s] || (skipAlternate && s == altBassString)) continue;
      reached = s;
      if (++found == 4 - p) return s;
    }
    return reached;
  };
  switch (n) {
    case 0:
    case 6: return p;
    case 1: return lo;
    case 2: return lo;
    case 3:
      // Positions 3 and 4 take the middle one of the three strings, the others the lowest.
      if (p <= 2) return lo;
      for (int s = lo + 1; s < hi; ++s)
        if (held[s]) return s;
      return lo;
    case 4: return walk(false);
    default:
      if ((lo == 0 && hi == 4) || (hi == 5 && lo == 0 && !held[4])) return p;
      // String 0 is the free one, so positions move up by one to strings 1 to 5, unless the
      // alternate bass is on string 4, where just position 0 moves.
      if (lo == 1) return altBassString != 4 ? p + 1 : (p == 0 ? 1 : p);
      return walk(true);
  }
}

void DrevikStrummerModule::switchToBass(uint32_t t) {
  if (!altBassActive || !sounding[altBassString]) return;
  stringNoteEvent(t, altBassString, false, stringNote[altBassString]);
  stringNoteEvent(t, bassString, true, stringNote[bassString]);
  // The held flags stay as they are, so changeBassStrings() can later bring the sounding notes
  // back in line.
  std::swap(sounding[altBassString], sounding[bassString]);
}

void DrevikStrummerModule::switchToAlternate(uint32_t t) {
  if (altBassActive && sounding[bassString]) {
    stringNoteEvent(t, bassString, false, stringNote[bassString]);
    stringNoteEvent(t, altBassString, true, stringNote[altBassString]);
    std::swap(sounding[altBassString], sounding[bassString]);
  } else if (!classicRules) {
    // A note-on with velocity 0 acts as a note-off in MIDI, so the alternate stays silent if the
    // bass string was not sounding.
    write(t, status_of(0x90, channel_of_string(altBassString)), altBassNote,
          sounding[bassString] ? kSwitchVelocity : 0);
    sounding[altBassString] = sounding[bassString];
  }
}

void DrevikStrummerModule::setStringFlags(int s, uint32_t t, int mute, int palm) {
  if (stringMute[s] != mute) {
    stringMute[s] = static_cast<uint8_t>(mute);
    command(t, kMuteFlag + s, mute);
  }
  setPalm(t, palm);
}

void DrevikStrummerModule::setAllStringFlags(uint32_t t, int mute, int palm) {
  for (int s = 0; s < kStringCount; ++s) {
    if (stringMute[s] == mute) continue;
    stringMute[s] = static_cast<uint8_t>(mute);
    command(t, kMuteFlag + s, mute);
  }
  setPalm(t, palm);
}

void DrevikStrummerModule::setPalm(uint32_t t, int palm) {
  if (palmMute == palm) return;
  palmMute = static_cast<uint8_t>(palm);
  command(t, kPalmController, palm);
}

void DrevikStrummerModule::changeBassStrings(uint32_t t, int v) {
  // The low four bits name the bass string and the high ones the alternate, both capped at 5: 69
  // is 4 * 16 + 5, so bass 5 and alternate 4.
  bassString = std::min(v & 15, 5);
  altBassString = std::min(v >> 4, 5);
  altBassActive = classicRules && held[bassString] != held[altBassString];
  for (int s = 0; s < kStringCount; ++s) {
    // A string that an earlier switch left out of step with held gets the note-on or note-off it
    // needs.
    if (sounding[s] == held[s]) continue;
    stringNoteEvent(t, s, held[s], stringNote[s]);
    sounding[s] = held[s];
  }
}

void DrevikStrummerModule::secondBassStrings(uint32_t t, int v) {
  const int low = v & 15, high = v >> 4;
  if (low == bassString && high == altBassString) return;
  // An alternate string that has no role in the new pair is released now, as changeBassStrings()
  // overwrites altBassString.
  if (altBassString != low && altBassString != high)
    stringNoteEvent(t, altBassString, false, altBassNote);
  changeBassStrings(t, v);
}

// The detector's alternate bass note takes the alternate string over.
void DrevikStrummerModule::secondAlternateNote(uint32_t t, int v) {
  altBassNote = static_cast<uint8_t>(v);
  if (v == stringNote[altBassString]) return;
  // Only the old note ends here; the new one starts in switchToAlternate(). Storing it below lets
  // trackString() match its release.
  stringNoteEvent(t, altBassString, false, stringNote[altBassString]);
  stringNote[altBassString] = static_cast<uint8_t>(v);
}

void DrevikStrummerModule::cancelPlucks(uint32_t t) {
  // Runs backwards so that a removal does not shift events still to be visited. Plucks at t itself
  // stay.
  for (uint64_t i = out->size(); i-- > 0;) {
    const MidiEvent& e = out->at(i);
    if (e.time > t && e.data1 >= kPluckString && e.data1 < kPluckString + kStringCount)
      out->remove(i);
  }
}

void DrevikStrummerModule::write(uint32_t t, int status, int d1, int d2) {
  if (out)
    out->insert(t, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                static_cast<uint8_t>(d2));
}

void DrevikStrummerModule::command(uint32_t t, int controller, int value) {
  write(t, status_of(kControlChange, kCommandChannel), controller, value);
}

void DrevikStrummerModule::stringNoteEvent(uint32_t t, int s, bool on, int note) {
  write(t, status_of(on ? 0x90 : 0x80, channel_of_string(s)), note, on ? kSwitchVelocity : 0);
}
