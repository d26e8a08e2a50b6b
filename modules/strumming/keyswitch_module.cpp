/*
 * Splits one event stream into notes for the strings on output 1 and strum commands on output 2.
 * Parameter changes only raise flags; process() answers them at time 0 and then routes the block's
 * events one by one through handle(). The strum keys, the pedal and the all-off controllers share
 * keyDown, pedalDown and the latch state, from which the two update methods work out whether a
 * switch command is due. With the on/off parameter at 0 events pass unchanged, apart from the
 * channel-one bend, pressure and modulation, which still move to the command channel.
 */
#include "modules/strumming/keyswitch_module.h"

#include <cstring>

#include "modules/strumming/keyswitch_tracker.h"
#include "modules/strumming/string_channels.h"

namespace {

using namespace strings;

constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kPolyPressure = 0xA0;
constexpr int kModulation = 1;
constexpr int kHoldControlController = 55;
constexpr int kAltStrumController = 56;
constexpr int kAltStrumKey = 71;
constexpr int kFirstStrumKey = 72;
constexpr int kLastStrumKey = 84;
constexpr int kHoldKeyA = 76;
constexpr int kHoldKeyB = 77;
// 115 + 12 = 127, the top MIDI note; a higher note keeps its pitch when the octave is raised.
constexpr int kHighestRaisedNote = 115;
constexpr int kOctave = 12;
// Channel 1 to the command channel and to the keyswitch channel.
constexpr uint8_t kToCommandChannel = kCommandChannel - kPlayedNoteChannel;
constexpr uint8_t kToKeyswitchChannel = kKeyswitchChannel - kPlayedNoteChannel;

// What one strum key sends on the command channel. A latching key's command is cancelled by
// kCancelPlucks when the key is released or another strum key is struck; a hold key also drives
// the hold control.
struct StrumKey {
  int controller;
  bool latching;
  bool holdKey;
};

// Keys 72..84.
constexpr StrumKey kStrumKeys[kLastStrumKey - kFirstStrumKey + 1] = {
    {16, true, false}, {18, true, false}, {17, true, false}, {19, true, false},
    {22, false, true}, {23, false, true}, {20, true, false}, {25, false, false},
    {21, true, false}, {26, false, false}, {29, false, false}, {27, false, false},
    {28, false, false}};

// Null for keys outside 72..84, so key 71 and the keys from 85 up count as keyswitch notes without
// a strum command.
const StrumKey* strum_key(int note) {
  return note >= kFirstStrumKey && note <= kLastStrumKey ? &kStrumKeys[note - kFirstStrumKey]
                                                         : nullptr;
}

int type_of(const MidiEvent& e) { return e.status & 0xF0; }
bool on_channel_one(const MidiEvent& e) { return e.status >= 0x80 && (e.status & 0x0F) == 0; }

// Copies the event with a new status and first data byte, keeping its time and remaining fields;
// an output that is not connected swallows it.
void put(MidiEventBuffer* out, const MidiEvent& e, uint8_t status, uint8_t data1) {
  if (out) out->insert(e.time, status, data1, e.data2, e.spare, e.value);
}

}  // namespace

void DrevikKeyswitchModule::initialize(std::istream&) {
  onOff.init(kOnOffParameterId, 0.0f, 1.0f, 1.0f, "on_off", parameter_unit::OnOff);
  is8va.init(kOctaveId, 0, "is_8va", "Std", "8va", nullptr);
  holdPedalBehaviour.init(kPedalBehaviourId, kHoldChord, "hold_pedal_behaviour", "Hold Chord",
                          "Alt Strum", nullptr);
  addParameter(&onOff, 0);
  addParameter(&is8va, 0);
  addParameter(&holdPedalBehaviour, 0);
  setAllPortsCarryEvents();
}

// Only flags are set here, since the output buffers are fetched in process(). An octave change
// must end sounding notes: a note on sent as 60 would get its note off as 72 after the switch, and
// 60 would hang.
void DrevikKeyswitchModule::parameterChanged(int parameterId, int reason) {
  if (parameterId == kOctaveId && reason == 2) pendingNotesOff = true;
  if (parameterId == kPedalBehaviourId && reason != 0) pendingPedalSwitch = true;
}

void DrevikKeyswitchModule::process(int frames) {
  played = outputEvents(1);
  commands = outputEvents(2);
  // The input is copied because the steps below rewrite and reorder it.
  const MidiEventBuffer* source = inputEvents(1);
  if (source) input = *source;
  else input.clear();
  input.holdDataBytes();
  // Must come before the loop, so that a keyswitch struck together with a played note is handled
  // first.
  KeyswitchTracker::moveKeyswitchNotesFirst(input);
  if (pendingNotesOff) {
    if (played) played->insert(0, kControlChange, kAllNotesOff, 0);
    std::memset(keyDown, 0, sizeof keyDown);
    pendingNotesOff = false;
  }
  if (pendingPedalSwitch) switchPedal();
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  // Stops at the first event at or beyond the block's end; the clear below drops what is left. A
  // negative frame count is treated as an empty block.
  for (uint64_t i = 0; i < input.size() && input.at(i).time < end; ++i) handle(input.at(i));
  input.clear();
}

void DrevikKeyswitchModule::handle(const MidiEvent& e) {
  const int type = type_of(e);
  const bool channelOne = on_channel_one(e);
  // Tested before the on/off parameter, so these reach the command channel even when the module is
  // switched off.
  if (channelOne && (type == kPitchBend || type == kChannelPressure ||
                     (type == kControlChange && e.data1 == kModulation))) {
    put(played, e, static_cast<uint8_t>(e.status + kToCommandChannel), e.data1);
  } else if (onOff.getMidiInt() == 0) {
    put(played, e, e.status, e.data1);
  } else if (is_note_event(e)) {
    // Order matters: keys from 71 up become commands and the keyswitch notes change channel before
    // the octave rule is reached, so 8va moves neither. Notes of other channels always take the
    // octave rule.
    if (channelOne && e.data1 >= kAltStrumKey) handleKeyswitchNote(e);
    else if (channelOne && is_keyswitch_note(e.data1))
      put(played, e, static_cast<uint8_t>(e.status + kToKeyswitchChannel), e.data1);
    else octaveRule(e);
  } else if (type == kPolyPressure) {
    // Key pressure is shifted like its note, so that it still names the note that sounds.
    octaveRule(e);
  } else if (channelOne && is_controller(e, kSustainPedal)) {
    // Recorded under both behaviours, because switchPedal() needs the pedal's position when the
    // behaviour changes while it is held.
    pedalDown = e.data2 != 0;
    if (holdPedalBehaviour.getMidiInt() == kHoldChord) put(played, e, e.status, e.data1);
    else updateAltStrum(e.time);
  } else {
    put(played, e, e.status, e.data1);
    if (is_controller(e, kAllNotesOff) || is_controller(e, kAllSoundOff)) {
      // The keys are cleared first so that both updates below see them as up. The alternate strum
      // still stays on if a held pedal is asking for it.
      std::memset(keyDown, 0, sizeof keyDown);
      releaseLatch(e.time);
      updateAltStrum(e.time);
      updateHoldControl(e.time);
      // The keyswitch channel hears it as a control change whatever channel it came on.
      put(played, e, status_of(kControlChange, kKeyswitchChannel), e.data1);
    }
  }
}

void DrevikKeyswitchModule::octaveRule(const MidiEvent& e) {
  int note = e.data1;
  // The limit below is tested after the shift: with 8va on, a note up to an octave under
  // kLowestPlayedNote is raised into range and kept, with it off it is dropped.
  if (is8va.getMidiInt() == 1 && note <= kHighestRaisedNote) note += kOctave;
  if (note < kLowestPlayedNote) return;
  put(played, e, e.status, static_cast<uint8_t>(note));
}

void DrevikKeyswitchModule::handleKeyswitchNote(const MidiEvent& e) {
  const int key = e.data1;
  const StrumKey* strum = strum_key(key);
  if (is_note_on(e)) {
    keyDown[key] = 1;
    if (key == kAltStrumKey) updateAltStrum(e.time);
    if (strum) {
      if (strum->holdKey) updateHoldControl(e.time);
      // The old latch is cancelled before the new command goes out. Striking 74 while 72 is
      // latched sends kCancelPlucks and then controller 17 with the velocity of 74 as its value.
      releaseLatch(e.time);
      if (strum->latching) currentStrumKey = key;
      command(e.time, strum->controller, e.data2);
      latched = strum->latching;
    } else {
      latched = false;
    }
    return;
  }
  keyDown[key] = 0;
  // Only the latest latching key cancels on release; letting go of an earlier one leaves the newer
  // strum running.
  if (strum && strum->latching && key == currentStrumKey) releaseLatch(e.time);
  else if (key == kHoldKeyA || key == kHoldKeyB) updateHoldControl(e.time);
  else if (key == kAltStrumKey) updateAltStrum(e.time);
  latched = false;
}

// Hold Chord passes the pedal on, so the switch to it presses the sustain downstream exactly
// while the pedal is down; Alt Strum lifts a pressed one. Either way the alternate strum
// follows the new behaviour.
void DrevikKeyswitchModule::switchPedal() {
  pendingPedalSwitch = false;
  const uint8_t pedal = static_cast<uint8_t>(pedalDown ? kPedalPressed : 0);
  if (holdPedalBehaviour.getMidiInt() == kHoldChord) {
    if (played) played->insert(0, kControlChange, kSustainPedal, pedal);
  } else if (pedalDown && played) {
    played->insert(0, kControlChange, kSustainPedal, 0);
  }
  // At time 0, ahead of the block's own events, which are then handled under the new behaviour.
  updateAltStrum(0);
}

void DrevikKeyswitchModule::command(uint32_t time, int controller, int value) {
  if (commands)
    commands->insert(time, status_of(kControlChange, kCommandChannel),
                     static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
}

void DrevikKeyswitchModule::releaseLatch(uint32_t time) {
  if (latched) command(time, kCancelPlucks, 0);
}

void DrevikKeyswitchModule::updateHoldControl(uint32_t time) {
  // Either key holds the control. With 76 and 77 both down, releasing one sends nothing; releasing
  // the second sends the 0.
  const bool target = keyDown[kHoldKeyA] || keyDown[kHoldKeyB];
  if (target == holdControlOn) return;
  holdControlOn = target;
  command(time, kHoldControlController, target ? 1 : 0);
}

void DrevikKeyswitchModule::updateAltStrum(uint32_t time) {
  const bool target =
      (pedalDown && holdPedalBehaviour.getMidiInt() == kAltStrum) || keyDown[kAltStrumKey];
  // Pedal and key 71 share one switch, so a command goes out only when their combined state
  // changes, not when the second joins the first.
  if (target == altStrumOn) return;
  altStrumOn = target;
  command(time, kAltStrumController, target ? 1 : 0);
}
