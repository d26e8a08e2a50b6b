/*
 * Two event modules. The first routes the stream to one of two outputs by playing mode and, in
 * Loops mode, turns chord keys, loop keys and pedal into Song Select, Start and Stop on a third
 * output. Each block it first answers a mode change, then follows the gate through the whole block
 * and only then handles the events; keyDown, pedalDown, chordLatched and loopRunning carry over
 * between blocks. The second module writes its input in two passes, with low and high switch notes
 * in the later one.
 */
#include "modules/strumming/mode_keyswitch.h"

#include <cstring>

#include "modules/strumming/string_channels.h"

namespace {

using namespace strings;

constexpr uint8_t kSongSelect = 0xF3;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kStop = 0xFC;
// Its gate switches at half scale, above the engine's kGateThreshold.
constexpr float kHalfScaleGate = 0.5f;
// The lowest switch octave moves up to the strum-key octave.
constexpr int kLowSwitchFirst = 24;
constexpr int kLowSwitchLast = 36;
constexpr int kLowSwitchShift = 48;
constexpr int kFirstChordKey = 40;
constexpr int kLastChordKey = 71;
// Keys up to this one keep the loop going when the pedal rises.
constexpr int kLastHeldKey = 83;
constexpr int kStopKey = 84;
constexpr int kStopAndPlayKey = 82;
constexpr int kLastSortedLow = 39;
constexpr int kFirstSortedHigh = 72;

// The seven natural notes from 72 to 83 select loops 0 to 6; every other key gives -1.
int loop_index(int note) {
  switch (note) {
    case 72: return 0;
    case 74: return 1;
    case 76: return 2;
    case 77: return 3;
    case 79: return 4;
    case 81: return 5;
    case 83: return 6;
    default: return -1;
  }
}

bool is_dropped_key(int note) { return note == 73 || note == 75 || note == 78 || note == 80; }

}  // namespace

void DrevikModeKeyswitchModule::initialize(std::istream&) {
  playingMode.init(kPlayingModeId, kKeyboard, "playing_mode", "Keyboard", "Guitarist", "Loops",
                   nullptr);
  addParameter(&playingMode, 0);
  lastPlayingMode = playingMode.getMidiInt();
  setAllPortsCarryEvents();
}

void DrevikModeKeyswitchModule::process(int frames) {
  transport = outputEvents(3);
  mode = playingMode.getMidiInt();
  // What was held or latched under the old mode must not start or keep a loop in the new one. The
  // Stop is sent whether or not a loop was running.
  if (mode != lastPlayingMode) {
    chordLatched = false;
    stopLoop(0);
    lastPlayingMode = mode;
    std::memset(keyDown, 0, sizeof keyDown);
  }
  // Runs before the input check, so the gate works even with no event input connected.
  followGate(frames);
  const MidiEventBuffer* in = inputEvents(1);
  if (!in) return;
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  for (uint64_t i = 0; i < in->size() && in->at(i).time < end; ++i)
    handle(midi_held_event(in->at(i)));
}

void DrevikModeKeyswitchModule::followGate(int frames) {
  const float* gate = inputBuffer(2);
  MidiEventBuffer* guitar = outputEvents(1);
  if (!gate) return;
  for (int i = 0; i < frames; ++i) {
    const bool g = gate[i] > kHalfScaleGate;
    // Acts on the rising edge only. gateHigh outlives the block, so a gate that stays high across
    // blocks triggers once. The sustain is lifted on the guitar output even when no loop runs.
    if (g && !gateHigh) {
      if (loopRunning) stopLoop(static_cast<uint32_t>(i));
      if (guitar) guitar->insert(static_cast<uint32_t>(i), 0xB0, kSustainPedal, 0);
    }
    gateHigh = g;
  }
}

void DrevikModeKeyswitchModule::handle(MidiEvent e) {
  const bool channelOneNote = is_note_event(e) && (e.status & 0x0F) == 0;
  if (channelOneNote && mode != kKeyboard) {
    // Note offs are shifted as well, so they match their note ons. 24 becomes 72, the key of loop
    // 0, and 36 becomes 84, the stop key.
    if (e.data1 >= kLowSwitchFirst && e.data1 <= kLowSwitchLast) e.data1 += kLowSwitchShift;
    if (mode == kLoops && !playLoopsNote(e)) return;
  } else if ((e.status & 0xF0) == 0xB0) {
    handleController(e);
  }
  forward(e);
}

// Loop, stop and dropped keys return before keyDown is written, so they never count as held chord
// keys.
bool DrevikModeKeyswitchModule::playLoopsNote(const MidiEvent& e) {
  const int note = e.data1;
  const bool on = is_note_on(e);
  const int loop = loop_index(note);
  if (loop >= 0) {
    if (on) {
      selectLoop(e.time, loop);
      // A loop key alone only selects. It starts playback when a chord is held or the pedal has
      // latched one.
      if (chordLatched || heldChordKeys(kLastChordKey) > 0) startLoop(e.time);
    }
    return false;
  }
  // Both keys stop the loop, but only 82 is also passed on to the guitar.
  if (note == kStopKey || note == kStopAndPlayKey) {
    if (on) stopLoop(e.time);
    return note == kStopAndPlayKey;
  }
  if (is_dropped_key(note)) return false;
  // Must be read before keyDown is updated. Pressing 60 starts the loop and adding 64 does not, as
  // two keys are then held; after 64 is released, a repeated note on of 60 does not restart it,
  // because 60 was already down.
  const bool newlyPressed =
      on && !keyDown[note] && note >= kFirstChordKey && note <= kLastChordKey;
  keyDown[note] = on ? 1 : 0;
  const int held = heldChordKeys(kLastChordKey);
  if (on) {
    // The latch lets a loop key start playback after the chord keys are up, for as long as the
    // pedal stays down.
    if (pedalDown && held > 0) chordLatched = true;
    if (held == 1 && newlyPressed) startLoop(e.time);
  } else {
    if (!pedalDown && held == 0) chordLatched = false;
    if (held == 0 && loopRunning && !pedalDown) stopLoop(e.time);
  }
  return true;
}

void DrevikModeKeyswitchModule::handleController(const MidiEvent& e) {
  if (e.data1 == kAllNotesOff || e.data1 == kAllSoundOff) {
    std::memset(keyDown, 0, sizeof keyDown);
    // All sound off also forgets the pedal, so in Loops mode the next line then always stops the
    // loop; all notes off leaves it running under a held pedal.
    if (e.data1 == kAllSoundOff) pedalDown = chordLatched = false;
    if (mode == kLoops && !pedalDown) stopLoop(e.time);
  } else if (e.data1 == kSustainPedal && mode == kLoops && pedalDown) {
    // Further non-zero values from a pedal already down change nothing; only 0 counts as its
    // release.
    if (e.data2 > 0) return;
    if (loopRunning && heldChordKeys(kLastHeldKey) == 0) stopLoop(e.time);
    pedalDown = chordLatched = false;
  } else if (e.data1 == kSustainPedal) {
    pedalDown = e.data2 != 0;
    if (!pedalDown) chordLatched = false;
  }
}

void DrevikModeKeyswitchModule::forward(const MidiEvent& e) {
  // Keyboard mode uses the second output, the other two modes the first.
  MidiEventBuffer* out = outputEvents(mode == kKeyboard ? 2 : 1);
  if (out) out->append(e);
}

int DrevikModeKeyswitchModule::heldChordKeys(int highest) const {
  int held = 0;
  for (int k = kFirstChordKey; k <= highest; ++k) held += keyDown[k] ? 1 : 0;
  return held;
}

void DrevikModeKeyswitchModule::selectLoop(uint32_t time, int loop) {
  if (transport) transport->insert(time, kSongSelect, static_cast<uint8_t>(loop), 0);
}

// A Stop of this very instant is taken back rather than followed by a Start.
void DrevikModeKeyswitchModule::startLoop(uint32_t time) {
  // Set even without a transport output, so the key and pedal rules work the same when it is not
  // connected.
  loopRunning = true;
  if (!transport) return;
  for (uint64_t i = 0; i < transport->size() && transport->at(i).time <= time; ++i) {
    if (transport->at(i).time == time && transport->at(i).status == kStop) {
      transport->remove(i);
      return;
    }
  }
  transport->insert(time, kStart, 0, 0);
}

void DrevikModeKeyswitchModule::stopLoop(uint32_t time) {
  loopRunning = false;
  if (transport) transport->insert(time, kStop, 0, 0);
}

void DrevikSortKeyswitchModule::initialize(std::istream&) { setAllPortsCarryEvents(); }

void DrevikSortKeyswitchModule::process(int) {
  const MidiEventBuffer* in = inputEvents(1);
  MidiEventBuffer* out = outputEvents(1);
  if (!in || !out) return;
  switchNotes.clear();
  for (uint64_t i = 0; i < in->size(); ++i) {
    const MidiEvent& e = in->at(i);
    // Notes 0 to 39 and 72 to 127 on any channel, note offs included, wait for the second pass;
    // both groups keep their input order.
    const bool switchNote =
        is_note_event(e) && (e.data1 <= kLastSortedLow || e.data1 >= kFirstSortedHigh);
    if (switchNote) switchNotes.append(e);
    else out->append(e);
  }
  for (uint64_t i = 0; i < switchNotes.size(); ++i) out->append(switchNotes.at(i));
}
