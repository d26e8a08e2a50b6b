// MIDI bytes from the host or a device into the MIDI state (with controller links to real
// records) and into the polyphony manager, block by block.
// Input: a polyphony byte, a byte of policy (bits 0-1), omni (bit 2) and selected channel (bits
// 4-7), a byte that picks the part of the types the graph holds, then events of a time byte and
// three bytes (status, data 1, data 2); time 0xFF ends a block, time 0xFE sets the polyphony to
// the next byte. The channel summaries stay in range and in
// time order, the manager gives every voice alternating note-ons and note-offs and no note to a
// voice beyond its polyphony, and the linked records' state text keeps what the controllers set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_state.h"
#include "parameters/polyphony/midi_polyphony_manager.h"
#include "parameters/polyphony/polyphony_creators.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/lone_record.h"

namespace {

constexpr int kBlockFrames = 128;
constexpr uint8_t kEndOfBlock = 0xFF;
constexpr uint8_t kSetPolyphony = 0xFE;

// Controllers 1, 7, 64, pressure and bend of channels 1, 2 and the selected one, at real records.
const char kLinks[] =
    "zub_mallet 3 1 1 0 1 \n"
    "zub_resonator 20 1 7 0.1 0.9 \n"
    "zub_mallet_voice_2 7 2 64 1 0 \n"
    "midi_polyphony_manager 1 1 128 0 1 \n"
    "{ group inner_zub_resonator 1 17 129 0 1 } \n";

bool in_midi_range(int value) { return value >= 0 && value <= 127; }

void check_channel(const t_midi_channel& channel) {
  const int table = static_cast<int>(std::size(channel.notes));
  fuzz_check(channel.note_count >= 0 && channel.note_count <= table,
             "a channel's note count stays within its table");
  for (int i = 0; i < channel.note_count; ++i) {
    const t_midi_note& note = channel.notes[i];
    fuzz_check(in_midi_range(note.note) && in_midi_range(note.velocity),
               "notes and velocities are MIDI values");
    fuzz_check(i == 0 || channel.notes[i - 1].time <= note.time, "notes are in time order");
  }
  fuzz_check(channel.pitch >= 0 && channel.pitch <= 16383, "the bend is a 14-bit value");
  fuzz_check(in_midi_range(channel.modulation) && in_midi_range(channel.after_touch) &&
                 in_midi_range(channel.breath_control),
             "modulation, pressure and breath are MIDI values");
  int flagged = 0;
  for (size_t c = 0; c < std::size(channel.controllers); ++c) {
    fuzz_check(in_midi_range(channel.controllers[c]), "controllers hold MIDI values");
    flagged += channel.changed[c] ? 1 : 0;
  }
  fuzz_check(channel.changed_count == flagged, "each changed controller is listed once");
  for (int i = 0; i < channel.changed_count; ++i)
    fuzz_check(channel.changed[channel.changed_list[i]] == 1, "listed controllers are changed");
}

void check_state(t_midi_state* midi, uint64_t added) {
  int changes = 0;
  for (const t_midi_channel* channel : midi->channels) {
    if (!channel) continue;
    check_channel(*channel);
    changes += channel->changed_count;
  }
  const MidiEventBuffer& events = midi->block_events;
  fuzz_check(events.size() <= added, "the block holds no more events than were added");
  for (uint64_t i = 1; i < events.size(); ++i)
    fuzz_check(events.at(i - 1).time <= events.at(i).time, "the block's events are in time order");
  int channel = 0, controller = 0, value = 0, visited = 0;
  while (midi_state_next_controller_change(midi, &channel, &controller, &value)) ++visited;
  fuzz_check(visited == changes, "the change iterator visits each changed controller once");
}

// The note each voice sounds (-1 for none), carried from block to block.
class VoiceTracker {
public:
  VoiceTracker() { std::fill(std::begin(sounding_), std::end(sounding_), -1); }

  void check(const LoneRecord& bound, int voices) {
    for (int output = 1; output <= MidiPolyphonyManagerModule::numOutputs; ++output) {
      const MidiEventBuffer& events = bound.outputEvents(output);
      for (uint64_t i = 0; i < events.size(); ++i) {
        const MidiEvent& event = events.at(i);
        fuzz_check(i == 0 || events.at(i - 1).time <= event.time,
                   "a voice's events are in time order");
        note(output, event, voices);
      }
    }
  }

private:
  void note(int output, const MidiEvent& event, int voices) {
    int& sounding = sounding_[output - 1];
    const int kind = event.status & 0xF0;
    const std::string where = "voice " + std::to_string(output) + " note " +
                              std::to_string(event.data1) + " at " + std::to_string(event.time);
    if (kind == 0x90 && event.data2 > 0) {
      fuzz_check(output <= voices, "no note goes to a voice beyond the polyphony", where);
      fuzz_check(sounding < 0, "a voice gets a note-on only when it sounds none", where);
      sounding = event.data1;
    } else if (kind == 0x80 || kind == 0x90) {
      fuzz_check(sounding == event.data1, "a voice's note-off ends the note it sounds", where);
      sounding = -1;
    }
  }

  int sounding_[MidiPolyphonyManagerModule::numOutputs];
};

void set_manager(ModuleRecord* manager, int parameter, float value) {
  t_parameter_message message{};
  message.kind = kMessagePhysical;
  message.parameter_id = parameter;
  message.value.as_float = value;
  manager->set_parameter(manager, &message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const int polyphony = input.byte();
  const int mode = input.byte();

  FuzzGraph graph(fuzz_types_stripe(input.byte()));
  fuzz_check(graph.ready(), "the graph of real records is built");
  std::istringstream links(kLinks);
  fuzz_check(graph.readLinks(graph.midi(), links), "the harness's links read");
  t_midi_state* midi = graph.midi();
  midi_state_set_omni(midi, (mode >> 2) & 1);
  midi_state_select_channel(midi, mode >> 4);

  LoneRecord bound(create_midi_polyphony_manager("44100 1024 voices"));
  auto* manager = StandardModuleBridge<MidiPolyphonyManagerModule>::object(bound.record());
  set_manager(bound.record(), MidiPolyphonyManagerModule::AllocationTypeId,
              static_cast<float>(mode & 3));
  set_manager(bound.record(), MidiPolyphonyManagerModule::PolyphonyId,
              static_cast<float>(polyphony));
  VoiceTracker voices;

  while (input.more()) {
    uint64_t added = 0;
    bound.inputEvents(1).clear();
    for (uint8_t time = input.byte(); time != kEndOfBlock && input.more(); time = input.byte()) {
      if (time == kSetPolyphony) {
        set_manager(bound.record(), MidiPolyphonyManagerModule::PolyphonyId, input.byte());
        continue;
      }
      const MidiEvent event{time, input.byte(), input.byte(), input.byte(), 0, 0.0f};
      // Odd times come as whole events, as the engine's own sources hand them over.
      midi_state_add_event(midi, event.time, event.status, event.data1, event.data2,
                           (time & 1) ? &event : nullptr);
      bound.inputEvents(1).append(event);
      ++added;
    }
    check_state(midi, added);
    graph.run(kBlockFrames);
    bound.clearOutputs();
    bound.process(kBlockFrames);
    voices.check(bound, manager->voiceCount());
  }
  graph.checkStateRoundTrip();
  return 0;
}
