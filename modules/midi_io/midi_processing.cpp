// The MIDI processing classes. Each walks its input up to the block's end (later events stay on
// the wire for the next block) and inserts what it passes or makes in time order.
#include "modules/midi_io/midi_processing.h"

#include <istream>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/midi_io/midi_event_walk.h"

namespace {

// Passes MIDI events from input to output block by block, filtering by channel, merging wires or
// repairing note pairs on the way. Each process call fetches the output buffer, gives up if there
// is none, and runs the input events through the module's rules, which copy, drop or alter them
// and add note offs of their own. The repairing modules keep their note state between blocks, so a
// note held across a block's end is still matched with its release. A channel change only raises a
// flag, which process acts on before it walks the events.
constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kDamper = 64;
constexpr uint8_t kGeneratedVelocity = 64;

// A note on with velocity 0 is a release in MIDI, so it fails here and passes is_note_off.
bool is_note_on(const MidiEvent& e) { return type_of(e) == kNoteOnStatus && e.data2 > 0; }
bool is_note_off(const MidiEvent& e) {
  return type_of(e) == kNoteOffStatus || (type_of(e) == kNoteOnStatus && e.data2 == 0);
}
bool is_controller(const MidiEvent& e, uint8_t number) {
  return type_of(e) == kControlChange && e.data1 == number;
}
// One row of notes per channel: channel 2, note 60 lands at 2 * kMidiNotes + 60. The masks keep
// odd input inside the table.
int note_index(int channel, int note) { return (channel & 0x0F) * kMidiNotes + (note & 0x7F); }
int channel_of(const MidiEvent& e) { return e.channel() & 0x0F; }

void put(MidiEventBuffer& out, const MidiEvent& e) {
  out.insert(e.time, e.status, e.data1, e.data2, e.spare, e.value);
}

void note_off(MidiEventBuffer& out, uint32_t time, int channel, int note, uint8_t mark = 0) {
  out.insert(time, static_cast<uint8_t>(kNoteOffStatus | (channel & 0x0F)),
             static_cast<uint8_t>(note & 0x7F), kGeneratedVelocity, mark, 0.0f);
}

// A channel message of channel `wanted` (0 any) with its channel bits cleared; false to drop it.
bool onto_channel_one(MidiEvent& e, int wanted) {
  // The choice counts from 1 and the status from 0: with wanted 3, status 0x92 passes and becomes
  // 0x90, while 0x93 is dropped.
  if (wanted != 0 && channel_of(e) != wanted - 1) return false;
  e.status = static_cast<uint8_t>(type_of(e));
  return true;
}

}  // namespace

void MidiInputModule::initialize(std::istream& creationText) {
  int c = 0;
  creationText >> c;
  // Text that is empty or not a number leaves c at 0, so it also means following the state's
  // channel.
  follows = c == 0;
  // Stored from 0: 10 becomes 9, a negative number becomes 0, and one past the last channel
  // becomes the last.
  channel = follows ? 0 : std::clamp(c - 1, 0, kMidiChannels - 1);
  setOutputCarriesEvents(1);
}

bool MidiInputModule::request(int code, va_list* args) {
  if (code != kCapabilityMidiIn) return false;
  // The caller must pass a t_midi_state pointer with this code. The pointer is kept and process
  // reads from it in later blocks, so the state must outlive its use here; until it arrives the
  // module puts out nothing. The followed channel is picked up at this request, not in each block.
  state = va_arg(*args, t_midi_state*);
  if (follows && state)
    channel = midi_state_is_omni(state) ? kMidiOmniRecord : midi_state_selected_channel(state);
  return true;
}

void MidiInputModule::process(int) {
  MidiEventBuffer* out = outputEvents(1);
  if (!state || !out) return;
  const MidiEventBuffer& events = state->block_events;
  for (uint64_t i = 0; i < events.size(); ++i) {
    const MidiEvent& e = events.at(i);
    // Messages without a channel pass whatever the channel setting. Channel messages that match
    // lose their channel bits, so 0x95 goes out as 0x90, with the spare and value fields zeroed.
    if (!is_channel_message(e)) out->append(e);
    else if (channel == kMidiOmniRecord || channel == channel_of(e))
      out->insert(e.time, static_cast<uint8_t>(type_of(e)), e.data1, e.data2, 0, 0.0f);
  }
}

void MidiRawInputModule::initialize(std::istream&) { setAllPortsCarryEvents(); }

void MidiRawInputModule::process(int frames) {
  const MidiEventBuffer& events = takeInputEvents(frames);
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  for (uint64_t i = 0; i < events.size(); ++i) out->append(events.at(i));
}

void MidiPreparedInput::initialize(std::istream&) { setAllPortsCarryEvents(); }

void MidiPreparedInput::process(int frames) {
  const MidiEventBuffer& events = takeInputEvents(frames);
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  for (uint64_t i = 0; i < events.size(); ++i) {
    const MidiEvent& e = events.at(i);
    if (!is_channel_message(e) || !(is_note_on(e) || is_note_off(e))) {
      out->append(e);
      continue;
    }
    // Set while this note is on for this channel; a reference, so the assignments below update the
    // table.
    uint8_t& on = notes[note_index(channel_of(e), e.data1)];
    if (is_note_on(e)) {
      // A second note on for a held note first ends the old one at the same time, which keeps each
      // note on paired with one note off.
      if (on) note_off(*out, e.time, channel_of(e), e.data1, kRetriggerMark);
      out->append(e);
      on = 1;
    } else if (on) {
      // Clearing the flag makes a repeated note off fail the test above, and it is dropped, as is
      // one that had no note on.
      on = 0;
      out->append(e);
    }
  }
}

template <int N>
void MidiMergerOf<N>::initialize(std::istream&) {
  setAllPortsCarryEvents();
}

// The inputs are walked one after another, so the insertion by time is what interleaves them:
// times 10 and 50 from input 1, then 30 from input 2, come out as 10, 30, 50. Appending would
// break that order.
template <int N>
void MidiMergerOf<N>::process(int frames) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  for (int n = 1; n <= N; ++n)
    walk_block_events(inputEvents(n), frames, [out](const MidiEvent& e) {
      out->insert(e.time, e.status, e.data1, e.data2, 0, 0.0f);
    });
}

// The template bodies are in this source file, so other sources can link only to the sizes
// instantiated here; a new size needs its own line.
template class MidiMergerOf<2>;
template class MidiMergerOf<4>;

void MidiChannelSelector::initialize(std::istream&) {
  channel.id = kChannelId;
  channel.name = "Channel";
  channel.minimum = 0;
  channel.maximum = 16;
  // 0 lets every channel through; 1 to 16 pick one.
  channel.value = 0;
  addParameter(&channel, 0);
  setAllPortsCarryEvents();
}

void MidiChannelSelector::parameterChanged(int parameterId, int) {
  if (parameterId == kChannelId) pendingChange = true;
}

void MidiChannelSelector::process(int frames) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  const int wanted = channel.getMidiInt();
  // Opening up to all channels needs no silencing, since the note offs of the former channel still
  // pass. The flag then stays set until a single channel is chosen.
  if (pendingChange && wanted != 0) {
    pendingChange = false;
    out->insert(0, kControlChange, kAllNotesOff, 0, kSoundOffMark, 0.0f);
  }
  // The event is taken by value because the rules below rewrite its channel; the input buffer
  // stays as it was.
  walk_block_events(inputEvents(1), frames, [this, out, wanted](MidiEvent e) {
    if (e.kind() == MidiEvent::kEngineSpecial) {
      // These events carry their channel in the low half of data1: with wanted 3, 0x52 passes and
      // becomes 0x50.
      if (wanted != 0 && (e.data1 & 0x0F) != wanted - 1) return;
      e.data1 &= 0xF0;
      put(*out, e);
      return;
    }
    if (!is_channel_message(e)) return put(*out, e);
    if (!onto_channel_one(e, wanted)) return;
    // All channels fold onto one, so a count is kept per note number. If two channels hold note 60
    // the count is 2: the first note off only lowers it to 1, the second reaches 0 and goes out.
    int& count = counts[e.data1 & 0x7F];
    if (is_note_on(e)) {
      // The note already sounds, so it is ended before it is struck again, and both events carry
      // the retrigger mark.
      if (count > 0) {
        note_off(*out, e.time, 0, e.data1, kRetriggerMark);
        e.spare = kRetriggerMark;
      }
      put(*out, e);
      ++count;
    } else if (is_note_off(e)) {
      // The first test drops a stray note off and keeps the count from going below 0.
      if (count > 0 && --count == 0) put(*out, e);
    } else {
      put(*out, e);
    }
  });
}

void MidiRawToCleanModule::initialize(std::istream&) {
  // Omni takes position 0, so choice n means channel n, as onto_channel_one expects.
  std::vector<std::string> choices{"Omni"};
  for (int c = 1; c <= kMidiChannels; ++c) choices.push_back(std::to_string(c));
  omni.init(kOmniId, 0, "Omni", choices);
  addParameter(&omni, 0);
  setAllPortsCarryEvents();
}

void MidiRawToCleanModule::parameterChanged(int parameterId, int) {
  if (parameterId == kOmniId) pendingChange = true;
}

// Unforced with the damper down, this only marks the keys as up and leaves the notes sounding
// until the pedal rises. Otherwise each held or sounding note gets a note off and its state is
// cleared. The damper flag is left to the caller.
void MidiRawToCleanModule::releaseAll(uint32_t time, bool forced) {
  MidiEventBuffer* out = outputEvents(1);
  for (int n = 0; n < kMidiNotes; ++n) {
    if (damper && !forced) {
      keyDown[n] = false;
      continue;
    }
    if ((keyDown[n] || sounding[n]) && out) note_off(*out, time, 0, n);
    keyDown[n] = sounding[n] = false;
  }
}

// A note with keyDown has its key held; one with only sounding set is kept alive by the pedal. All
// Notes Off, All Sound Off and the damper are not passed on: they take effect as the note offs
// made here, so the receiver needs no pedal handling.
void MidiRawToCleanModule::handleChannelMessage(const MidiEvent& e, MidiEventBuffer& out) {
  const int note = e.data1 & 0x7F;
  if (is_controller(e, kAllNotesOff)) {
    releaseAll(e.time, false);
  } else if (is_controller(e, kAllSoundOff)) {
    releaseAll(e.time, true);
    damper = false;
  } else if (is_controller(e, kDamper)) {
    const bool down = e.data2 > 63;
    // Runs only when the pedal goes from down to up, so damper must still hold the old state here.
    // Notes whose keys are held keep sounding.
    for (int n = 0; damper && !down && n < kMidiNotes; ++n) {
      if (!sounding[n] || keyDown[n]) continue;
      note_off(out, e.time, 0, n);
      sounding[n] = false;
    }
    damper = down;
  } else if (is_note_on(e)) {
    if (keyDown[note] || sounding[note]) note_off(out, e.time, 0, note);
    put(out, e);
    keyDown[note] = sounding[note] = true;
  } else if (is_note_off(e)) {
    if (damper) {
      // Nothing goes out yet; the note off is made when the pedal rises.
      keyDown[note] = false;
    } else if (keyDown[note]) {
      keyDown[note] = sounding[note] = false;
      put(out, e);
    }
  } else {
    put(out, e);
  }
}

void MidiRawToCleanModule::process(int frames) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  const int wanted = omni.getMidiInt();
  if (pendingChange && wanted != 0) {
    pendingChange = false;
    // Notes and pedal of the former channel are dropped here because their releases may now be
    // filtered out. It comes before the walk so that new notes of this block are not cut.
    releaseAll(0, true);
    damper = false;
  }
  walk_block_events(inputEvents(1), frames, [this, out, wanted](MidiEvent e) {
    if (!is_channel_message(e)) return put(*out, e);
    if (onto_channel_one(e, wanted)) handleChannelMessage(e, *out);
  });
}

void MidiAllNotesOff::initialize(std::istream&) { setAllPortsCarryEvents(); }

void MidiAllSoundOff::initialize(std::istream& creationText) {
  MidiAllNotesOff::initialize(creationText);
  // The inherited process reads this flag to choose its trigger controller and the mark on its
  // note offs.
  soundOffMode = true;
}

void MidiAllNotesOff::process(int frames) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  const uint8_t trigger = soundOffMode ? kAllSoundOff : kAllNotesOff;
  walk_block_events(inputEvents(1), frames, [this, out, trigger](const MidiEvent& e) {
    if (!is_channel_message(e)) return put(*out, e);
    const int ch = channel_of(e);
    uint8_t& on = notes[note_index(ch, e.data1)];
    if (is_note_on(e)) {
      on = 1;
      put(*out, e);
    } else if (is_note_off(e)) {
      if (!on) return;
      on = 0;
      put(*out, e);
    } else {
      // The channel's held notes get explicit note offs ahead of the controller, which is then
      // passed on too, so a receiver that ignores the controller still ends them.
      if (is_controller(e, trigger))
        for (int n = 0; n < kMidiNotes; ++n)
          if (notes[note_index(ch, n)]) note_off(*out, e.time, ch, n, soundOffMode ? kSoundOffMark : 0);
      put(*out, e);
    }
  });
}

void MidiDamperPedal::initialize(std::istream&) { setAllPortsCarryEvents(); }

// Does the pedal's work per channel and keeps the channel in what it sends, so a pedal rising on
// one channel leaves notes held on another alone.
void MidiDamperPedal::handle(const MidiEvent& event, MidiEventBuffer& out) {
  const int ch = channel_of(event);
  const int at = note_index(ch, event.data1);
  if (is_note_on(event)) {
    MidiEvent e = event;
    // The note may be sounding through the key or just the pedal; either way it is ended before
    // the new strike.
    if (sounding[at]) note_off(out, e.time, ch, e.data1, kRetriggerMark);
    if (pedalDown[ch]) e.spare |= kRetriggerMark;
    put(out, e);
    keyDown[at] = sounding[at] = 1;
  } else if (is_note_off(event)) {
    // A release without a held key is dropped, so a repeated note off cannot end a note the pedal
    // sustains.
    if (!keyDown[at]) return;
    keyDown[at] = 0;
    if (pedalDown[ch]) return;  // held back until the pedal rises
    sounding[at] = 0;
    put(out, event);
  } else if (is_controller(event, kDamper)) {
    const bool down = event.data2 > 63;
    // Compares the old pedal state with the new, so it must run before the assignment below.
    // Values from 64 up count as down; a change from 100 to 70 releases nothing.
    for (int n = 0; pedalDown[ch] && !down && n < kMidiNotes; ++n) {
      const int i = note_index(ch, n);
      if (!sounding[i] || keyDown[i]) continue;
      note_off(out, event.time, ch, n);
      sounding[i] = 0;
    }
    pedalDown[ch] = down;
  } else {
    put(out, event);
  }
}

void MidiDamperPedal::process(int frames) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  walk_block_events(inputEvents(1), frames, [this, out](const MidiEvent& e) {
    if (is_channel_message(e)) handle(e, *out);
    else put(*out, e);
  });
}

namespace {

int supports_request_midi_input(ModuleRecord* record, int code) {
  return code == kCapabilityMidiIn
             ? StandardModuleBridge<MidiInputModule>::object(record)->channelAnswer()
             : 0;
}

}  // namespace

// The bridge answers supports-requests with 0 or 1; the input answers its channel.
ModuleRecord* create_midi_input(const char* creation_text) {
  ModuleRecord* record = StandardModuleBridge<MidiInputModule>::create(creation_text);
  // Replaces the bridge's callback on this record alone; a failed creation gives null and is
  // returned as it is.
  if (record) record->supports_request = supports_request_midi_input;
  return record;
}

ModuleRecord* create_midi_merger(const char* creation_text) {
  return StandardModuleBridge<MidiMergerModule>::create(creation_text);
}

ClassCreatorRows midi_io_class_creator_rows() {
  // The input's row is spelled out so that it names create_midi_input, which installs the channel
  // answer. The table is static and so outlasts the call.
  static constexpr ClassCreatorRow kRows[] = {
      {MidiInputModule::typeKey, "MidiInputModule", 0, 1, 5, kReachMidi, create_midi_input},
      class_creator_row<MidiPreparedInput>("MidiPreparedInput", 5, kReachCustom),
      class_creator_row<MidiRawInputModule>("MidiRawInputModule", 5, kReachCustom),
      class_creator_row<MidiMergerModule>("MidiMergerModule", 5, kReachMidi),
      class_creator_row<MidiMerger4Module>("MidiMerger4Module", 5, kReachCustom),
      class_creator_row<MidiChannelSelector>("MidiChannelSelector", 5, kReachCustom),
      class_creator_row<MidiRawToCleanModule>("MidiRawToCleanModule", 5, kReachCustom),
      class_creator_row<MidiAllNotesOff>("MidiAllNotesOff", 5, kReachCustom),
      class_creator_row<MidiAllSoundOff>("MidiAllSoundOff", 5, kReachCustom),
      class_creator_row<MidiDamperPedal>("MidiDamperPedal", 5, kReachCustom),
  };
  return class_creator_rows(kRows);
}
