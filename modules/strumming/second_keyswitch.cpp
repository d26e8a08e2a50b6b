/*
 * Sorts incoming MIDI events by channel, type and key: some pass on unchanged, some move to the
 * keyswitch or command channel, and the switch keys become controller commands. process copies the
 * block's input and hands the events one by one to handle, which gathers the results in two
 * buffers, notes and commands, that start each block empty. The held keys, the latch, the pedal
 * and the hold and mute controls outlive the block. keyDown has to be updated before either
 * control is worked out, because both are derived from it.
 */
#include "modules/strumming/second_keyswitch.h"

#include <cstdarg>
#include <cstring>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "modules/strumming/second_chord_detector.h"
#include "modules/strumming/string_channels.h"

namespace {

using namespace strings;

constexpr int kLowRangeFirst = 24;
constexpr int kLowRangeLast = 39;
constexpr int kHighRangeFirst = 72;
constexpr int kHighRangeLast = 84;
constexpr int kLowRangeShift = 48;
constexpr int kHoldController = 55;
constexpr int kMuteController = 57;

// What a switch key does besides sending its controller with the key's velocity. A latching key
// leaves latched set, so that a kCancelPlucks can follow. With setsCurrent the key's own release
// may send that cancel; with releasesFirst the key cancels an earlier latch before its own
// command.
struct SwitchKey {
  int controller;
  bool latching, setsCurrent, releasesFirst;
  int extra;  // 0 none, 1 hold control, 2 mute control
};

// Keys 72..84; keys 24..36 act as key + 48, keys 37..39 as key 82.
constexpr SwitchKey kKeys[] = {
    {16, true, true, false, 1},  {18, true, true, true, 0},   {17, true, true, false, 1},
    {23, false, true, true, 1},  {22, false, false, true, 1}, {24, false, false, true, 0},
    {20, true, true, true, 0},   {25, false, false, true, 0}, {21, true, true, true, 0},
    {26, false, false, true, 0}, {29, false, false, true, 2}, {27, false, false, true, 0},
    {28, false, false, true, 0}};

// Finds the key whose row in kKeys applies: 24 becomes 72 and 36 becomes 84. Keys 37 to 39 need
// their own case, since the shift would give 85 to 87, past the table. Notes above 84 come back
// unchanged, so the caller checks the upper end.
int table_key(int note) {
  if (note >= 37 && note <= kLowRangeLast) return 82;
  return note < kHighRangeFirst ? note + kLowRangeShift : note;
}

bool is_hold_key(int note) { return note == 27 || note == 28 || note == 75 || note == 76; }
bool is_mute_key(int note) { return note == 34 || (note >= 37 && note <= 39) || note == 82; }

}  // namespace

void Drevik2KeyswitchModule::initialize(std::istream&) {
  onOff.init(kOnOffParameterId, 0.0f, 1.0f, 1.0f, "on_off", parameter_unit::OnOff);
  addParameter(&onOff, 0);
  holdPedalBehaviour.init(kPedalBehaviourId, kHoldChord, "hold_pedal_behaviour", "Hold Chord",
                          "Alt Strum", nullptr);
  addParameter(&holdPedalBehaviour, 0);
  setAllPortsCarryEvents();
}

bool Drevik2KeyswitchModule::request(int code, va_list* args) {
  if (code != kCapabilityPointer) return false;
  const ModuleRecord* peer = va_arg(*args, ModuleRecord*);
  static constexpr char kPeerKey[] = "drevik_2_chord_detector";
  if (!peer || !peer->type_key || std::strncmp(peer->type_key, kPeerKey, sizeof kPeerKey - 1))
    return false;
  // The pointer is borrowed: switchKeys reads the playing mode through it on later notes, so the
  // detector has to outlive that use.
  linkedDetector =
      StandardModuleBridge<Drevik2ChordDetectorModule>::object(const_cast<ModuleRecord*>(peer));
  return true;
}

// The second chord detector's Keyboard mode plays the switch ranges as notes.
bool Drevik2KeyswitchModule::switchKeys() const {
  // With no detector linked the ranges act as switches.
  return !linkedDetector || linkedDetector->playingMode() != Drevik2ChordDetectorModule::kKeyboard;
}

void Drevik2KeyswitchModule::parameterChanged(int parameterId, int reason) {
  // Only leaves a flag; process sends the matching pedal event at time 0 of a block.
  if (parameterId == kPedalBehaviourId && reason != 0) pendingPedalSwitch = true;
}

void Drevik2KeyswitchModule::process(int frames) {
  const MidiEventBuffer* source = inputEvents(1);
  if (source) input = *source;
  else input.clear();
  input.holdDataBytes();
  KeyswitchTracker::moveKeyswitchNotesFirst(input);
  notes.clear();
  commands.clear();
  // Hold Chord presses the sustain downstream exactly while the pedal is down.
  if (pendingPedalSwitch) {
    pendingPedalSwitch = false;
    // In Alt Strum mode handle no longer forwards the pedal, so a sustain already pressed
    // downstream is released here or it would hang.
    if (holdPedalBehaviour.getMidiInt() == kHoldChord)
      notes.insert(0, 0xB0, kSustainPedal, pedalDown ? kPedalPressed : 0);
    else if (pedalDown)
      notes.insert(0, 0xB0, kSustainPedal, 0);
  }
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  // Ending at the first event past the block relies on the events being in time order.
  for (uint64_t i = 0; i < input.size() && input.at(i).time < end; ++i) handle(input.at(i));
  if (MidiEventBuffer* out = outputEvents(1)) {
    for (uint64_t i = 0; i < notes.size(); ++i) out->append(notes.at(i));
    for (uint64_t i = 0; i < commands.size(); ++i) out->append(commands.at(i));
  }
  input.clear();
}

void Drevik2KeyswitchModule::put(const MidiEvent& e, int status) {
  notes.insert(e.time, static_cast<uint8_t>(status), e.data1, e.data2, e.spare, e.value);
}

void Drevik2KeyswitchModule::handle(const MidiEvent& e) {
  const int type = e.status & 0xF0;
  const bool channelOne = e.status >= 0x80 && e.status < 0xF0 && (e.status & 0x0F) == 0;
  const int toCommand = kCommandChannel - kPlayedNoteChannel;
  // Tested before the on/off switch, so these reach the command channel even when the module is
  // off. Adding 6 turns status 0xE0 into 0xE6, which is channel 7.
  if (channelOne && (type == 0xE0 || type == 0xD0 || (type == 0xB0 && e.data1 <= 15))) {
    put(e, e.status + toCommand);
  } else if (onOff.getMidiInt() == 0) {
    put(e, e.status);
  } else if (is_note_event(e) && channelOne && (e.data1 <= kKeyswitchCount)) {
    // Note 23 enters this branch too but is swallowed.
    if (e.data1 < kKeyswitchCount) put(e, e.status + (kKeyswitchChannel - kPlayedNoteChannel));
  } else if (is_note_event(e) && channelOne && switchKeys() &&
             ((e.data1 >= kLowRangeFirst && e.data1 <= kLowRangeLast) ||
              e.data1 >= kHighRangeFirst)) {
    handleKeyswitchNote(e);
  } else if (is_note_event(e) || type == 0xA0) {
    // In Keyboard mode the switch ranges end up here: 72 and above pass as played notes, 24 to 39
    // are dropped.
    if (e.data1 >= kLowestPlayedNote) put(e, e.status);
  } else if (channelOne && is_controller(e, kSustainPedal)) {
    // Tracked in both pedal modes, so that a later mode change can send the right state.
    pedalDown = e.data2 != 0;
    if (holdPedalBehaviour.getMidiInt() == kHoldChord) put(e, e.status);
  } else {
    put(e, e.status);
    if (is_controller(e, kAllNotesOff) || is_controller(e, kAllSoundOff)) {
      // Cleared first, so that both updates below find no key held and switch off a control that
      // is on.
      std::memset(keyDown, 0, sizeof keyDown);
      releaseLatch(e.time);
      updateHoldControl(e.time);
      updateMuteControl(e.time);
      // The keyswitch channel hears it as a control change whatever channel it came on.
      put(e, status_of(0xB0, kKeyswitchChannel));
    }
  }
}

void Drevik2KeyswitchModule::handleKeyswitchNote(const MidiEvent& e) {
  const int note = e.data1;
  const int key = table_key(note);
  const SwitchKey* k = key <= kHighRangeLast ? &kKeys[key - kHighRangeFirst] : nullptr;
  if (is_note_on(e)) {
    keyDown[note] = 1;
    if (!k) {
      // Keys above 84 have no table row: they end the latch without sending a cancel or a command.
      latched = false;
      return;
    }
    if (k->extra == 1) updateHoldControl(e.time);
    if (k->extra == 2) updateMuteControl(e.time);
    if (k->setsCurrent) currentStrumKey = note;
    // Has to come before latched is overwritten below, and puts the cancel ahead of the new
    // command.
    if (k->releasesFirst) releaseLatch(e.time);
    command(e.time, k->controller, e.data2);
    latched = k->latching;
    return;
  }
  keyDown[note] = 0;
  if (k && k->setsCurrent && note == currentStrumKey) releaseLatch(e.time);
  // Keys 27 and 75 also end their hold, whichever branch they take.
  if (is_hold_key(note)) updateHoldControl(e.time);
  else if (is_mute_key(note)) updateMuteControl(e.time);
  latched = false;
}

void Drevik2KeyswitchModule::command(uint32_t time, int controller, int value) {
  commands.insert(time, status_of(0xB0, kCommandChannel), static_cast<uint8_t>(controller),
                  static_cast<uint8_t>(value));
}

void Drevik2KeyswitchModule::releaseLatch(uint32_t time) {
  if (latched) command(time, kCancelPlucks, 0);
}

// Four keys share this control, so a command goes out only when the first is pressed or the last
// released: with 27 and 75 held, letting go of 27 sends nothing.
void Drevik2KeyswitchModule::updateHoldControl(uint32_t time) {
  const bool target = keyDown[27] || keyDown[28] || keyDown[75] || keyDown[76];
  if (target == holdControlOn) return;
  holdControlOn = target;
  command(time, kHoldController, target ? 1 : 0);
}

void Drevik2KeyswitchModule::updateMuteControl(uint32_t time) {
  const bool target = keyDown[34] || keyDown[37] || keyDown[38] || keyDown[39] || keyDown[82];
  if (target == muteControlOn) return;
  muteControlOn = target;
  command(time, kMuteController, target ? 1 : 0);
}
