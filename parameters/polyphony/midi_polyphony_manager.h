// MidiPolyphonyManagerModule: splits one MIDI stream into one stream per voice (output v+1 is
// voice v) by a voice allocation policy, with last-note priority when the polyphony is 1, and
// wakes the time-saver group of each voice it gives a note.
#pragma once

#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "parameters/enum_parameter.h"
#include "parameters/polyphony/polyphonic_voice_activator.h"

class MidiPolyphonyManagerModule : public StandardModule, public PolyphonicVoiceActivator {
public:
  static constexpr char typeKey[] = "midi_polyphony_manager";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 128;
  static constexpr int kMaxVoices = 128;

  enum Policy { RoundRobin = 0, Smart = 1, GlitchAvoider = 2 };
  enum ParameterId { PolyphonyId = 1, AllocationTypeId = 2 };

  struct Voice {
    bool active;
    uint32_t stamp;  // event counter at the voice's last note-on or note-off; 0 before the first
    int32_t note;
  };

  MidiPolyphonyManagerModule();

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  bool handlesRequest(int code) override;
  bool request(int code, va_list* args) override;

  // The voice count in use: the polyphony held to 1..128.
  int voiceCount() const;
  int chooseVoice(int frame, int note);
  int findVoiceOfNote(int note) const;
  int findFreeVoice() const;
  int findOldestVoice() const;
  int chooseVoiceForNote(int note) const;

  EnumParameter voice_allocation_type;
  Parameter_T<LinearDriver, ParameterIntValue> polyphony;
  int32_t activeCount = 0;
  int32_t roundRobinPosition = 0;
  uint32_t eventCounter = 1;
  Voice voices[kMaxVoices];
  bool polyphonyChanged = false;
  int32_t lastNoteOffFrame[kMaxVoices];
  int32_t monoNote = -1;
  bool held[kMaxVoices];
  uint32_t heldStamps[kMaxVoices];
  uint32_t monoCounter = 1;
  int32_t lastVelocity = 0;
  // Per output, the frame of the latest event sent to it in the current block.
  uint32_t lastSentFrame[numOutputs] = {};

private:
  void releaseAll();
  void handle(const MidiEvent& event, int n);
  void noteOnVoice(int v, int note, int velocity, int frame);
  void noteOffVoice(int v, int frame, int velocity);
  void monoNoteOn(int note, int velocity, int frame);
  void monoNoteOff(int note, int frame);
  void pressure(const MidiEvent& event, int n);
  MidiEventBuffer* roomIn(int output, const MidiEvent& event) const;
  void send(int output, uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
  void copy(int output, const MidiEvent& event);
  int oldestBelow(int n, bool onlyInactive) const;
};
