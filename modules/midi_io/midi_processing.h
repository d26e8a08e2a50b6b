// The class-based MIDI modules: the synth's MIDI input for one channel or all, the raw and
// prepared inputs, mergers, the channel selector, the raw-to-clean cleaner, the expansion of
// All Notes Off and All Sound Off and the damper pedal's resolution into note-offs.
#pragma once

#include <cstdint>

#include "modular/class_bridge/class_creators.h"
#include "modular/class_bridge/midi_in_module.h"
#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "modular/midi_state.h"
#include "parameters/enum_parameter.h"
#include "parameters/special_parameters.h"

// Spare-byte marks of generated events: a note-off that makes room for a re-struck note, and one
// that a sound-off caused.
constexpr uint8_t kRetriggerMark = 1;
constexpr uint8_t kSoundOffMark = 2;
constexpr int kMidiChannels = 16;
constexpr int kMidiNotes = 128;

class MidiInputModule : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  bool handlesRequest(int code) override { return code == kCapabilityMidiIn; }
  bool request(int code, va_list* args) override;
  // What the engine reads to take a use of the channel: 1..16 (1 while following).
  int channelAnswer() const { return follows ? 1 : channel + 1; }

  int channel = 0;  // 0..15, or the omni record
  bool follows = false;
  t_midi_state* state = nullptr;
};

class MidiRawInputModule : public MidiInModule {
public:
  static constexpr char typeKey[] = "midi_raw_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
};

// Note-ons and note-offs paired: a re-struck note first gets a note-off, a stray note-off goes.
class MidiPreparedInput : public MidiInModule {
public:
  static constexpr char typeKey[] = "midi_prepared_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  uint8_t notes[kMidiChannels * kMidiNotes] = {};
};

template <int N>
class MidiMergerOf : public StandardModule {
public:
  static constexpr int numInputs = N;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
};

class MidiMergerModule : public MidiMergerOf<2> {
public:
  static constexpr char typeKey[] = "midi_merger";
};

class MidiMerger4Module : public MidiMergerOf<4> {
public:
  static constexpr char typeKey[] = "midi_merger_4";
};

// One channel (or all) folded onto channel 1, with the notes of several channels kept paired.
class MidiChannelSelector : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_channel_selector";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kChannelId = 2;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  DirectParameter channel;
  bool pendingChange = false;
  int counts[kMidiNotes] = {};
};

class MidiRawToCleanModule : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_raw_to_clean";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kOmniId = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  // Ends the notes at `time`; while the damper holds them and not forced, only the keys go up.
  void releaseAll(uint32_t time, bool forced);

  EnumParameter omni;
  bool pendingChange = false;
  bool keyDown[kMidiNotes] = {};
  bool sounding[kMidiNotes] = {};
  bool damper = false;

private:
  void handleChannelMessage(const MidiEvent& event, MidiEventBuffer& out);
};

// Expands the trigger controller (123, or 120 in sound-off mode) into the note-offs of the
// notes that are on.
class MidiAllNotesOff : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_all_notes_off";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  bool soundOffMode = false;
  uint8_t notes[kMidiChannels * kMidiNotes] = {};
};

class MidiAllSoundOff : public MidiAllNotesOff {
public:
  static constexpr char typeKey[] = "midi_all_sound_off";

  void initialize(std::istream& creationText) override;
};

// Resolves controller 64 into note-offs: released keys sound on until the pedal rises.
class MidiDamperPedal : public StandardModule {
public:
  static constexpr char typeKey[] = "midi_damper_pedal";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  uint8_t keyDown[kMidiChannels * kMidiNotes] = {};
  uint8_t sounding[kMidiChannels * kMidiNotes] = {};
  bool pedalDown[kMidiChannels] = {};

private:
  void handle(const MidiEvent& event, MidiEventBuffer& out);
};

ModuleRecord* create_midi_input(const char* creation_text);
ModuleRecord* create_midi_merger(const char* creation_text);
// The rows of these classes in the class creator table.
ClassCreatorRows midi_io_class_creator_rows();
