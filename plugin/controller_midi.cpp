// The controller host's per-block MIDI and output services on the audio thread: due injected
// events into the block, the last-controller record and learn links, MIDI state in the slots,
// and the meters and soft clipper on the finished outputs.
#include "plugin/midi_controller_map.h"
#include "plugin/parameter_storage.h"
#include "plugin/synth_controller_host.h"

namespace {

// A float holds whole numbers exactly up to 2^24, so 24 note bits survive being stored in a slot;
// six such slots give 144 bits, enough for the 128 notes.
constexpr int kNotesPerSlot = 24;
constexpr int kHeldNoteSlots = 6;
// The flags sit above the id (bits 0-7), value (8-15) and channel (16-19), and a whole record
// stays below 2^22, so it too is exact as a float.
constexpr uint32_t kValidBit = 0x100000;
constexpr uint32_t kPairBit = 0x200000;
constexpr float kBendUpScale = 0.00012208521f;  // 1 / 8191, so +8191 reaches +1
// A link on the default channel answers every channel.
constexpr int kLinkDefaultChannel = MidiLearnLink::kDefaultChannel;

struct ControllerRecord {
  int id;
  int value;
  int channel;
  bool valid;
  bool pair;

  // A negative or NaN slot fails the comparison and decodes as 0, which has no valid bit;
  // converting it directly to unsigned would be undefined.
  static ControllerRecord of(float slot) {
    const uint32_t bits = static_cast<uint32_t>(slot > 0.0f ? slot : 0.0f);
    return {static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
            static_cast<int>((bits >> 16) & 0x0F), (bits & kValidBit) != 0,
            (bits & kPairBit) != 0};
  }
};

// Pairs: the least significant half (32-63) of the controller just before it, and its repeats.
bool continues_pair(const ControllerRecord& last, const MidiControllerId& now) {
  // After controller 1, controller 33 on the same channel continues the pair (33 - 32 = 1), and a
  // repeated 33 keeps the flag; going back to 1 clears it.
  if (!last.valid || last.channel != now.channel) return false;
  if (last.id == now.id) return last.pair;
  return now.id >= 32 && now.id <= 63 && now.id - 32 == last.id;
}

float bend_value(uint8_t data1, uint8_t data2) {
  // The centre is data 0, 64: 128 * 64 - 8192 = 0. The range is uneven, -8192 to +8191, so each
  // side has its own scale to reach exactly -1 and +1.
  const int b = 128 * (data2 & 0x7F) + (data1 & 0x7F) - 8192;
  return b < 0 ? static_cast<float>(b) / 8192.0f : static_cast<float>(b) * kBendUpScale;
}

}  // namespace

void SynthControllerHost::drainInjectedMidi(double blockStart) {
  ring_->drain(blockStart, sampleRate_.load(), injected_);
}

void SynthControllerHost::applyMidiLinks(const MidiEventBuffer& events, uint64_t frames) {
  // Loaded once, so the whole block works with one map even if the pointer is exchanged meanwhile.
  MidiControllerMap* map = map_.load(std::memory_order_acquire);
  for (uint64_t i = 0; i < events.size(); ++i) {
    const MidiEvent& event = events.at(i);
    if (event.time >= frames) continue;
    const MidiControllerId control = midi_event_controller_id(event);
    if (control.id < 0) continue;
    // Must be read before the store below replaces it, since the pair flag depends on the
    // preceding event.
    const ControllerRecord last = ControllerRecord::of(slot(kLastControllerSlot));
    // Id 7, value 100, channel 2 without a pair gives 7 + 25600 + 131072 + 1048576 = 1205255.
    const uint32_t record = static_cast<uint32_t>(control.id) + 256u * control.value +
                            65536u * control.channel + kValidBit +
                            (continues_pair(last, control) ? kPairBit : 0);
    storeSlot(kLastControllerSlot, static_cast<float>(record));
    // The record above is kept even when there is no enabled map to follow.
    if (!map || !map->enabled() || control.id > MidiControllerMap::kPitchBend) continue;
    for (const MidiLearnLink* link = map->first(control.id); link;
         link = link->next.load(std::memory_order_acquire)) {
      // Targets count from 1; the sign is tested first because a negative number would turn huge
      // in the unsigned cast.
      if (link->target < 1 || static_cast<uint64_t>(link->target) > parameterCount_) continue;
      const uint64_t p = static_cast<uint64_t>(link->target) - 1;
      float value = mirror_[p].load(std::memory_order_relaxed);
      if (!link->match(value, kLinkDefaultChannel, event.status, event.data1, event.data2))
        continue;
      // Host-visible parameters change through the controller; the others are written to the
      // mirror first and flagged dirty after, so whoever sees the flag can find the new value.
      if (p < hostVisibleCount_) {
        if (controller_) controller_->setParameter(p, value);
      } else {
        mirror_[p].store(value, std::memory_order_relaxed);
        dirty_[p].store(1);
      }
    }
  }
}

void SynthControllerHost::trackMidiState(const MidiEventBuffer& events, uint64_t frames) {
  // Note 60 lands in the third slot (60 / 24 = 2) at bit 12. Channels are not kept apart, so a
  // note-off on one channel releases the same note held on another.
  auto set_note = [this](uint8_t note, bool held) {
    const int n = note & 0x7F;
    const int index = kHeldNoteSlot + n / kNotesPerSlot;
    const uint32_t bit = 1u << (n % kNotesPerSlot);
    uint32_t bits = static_cast<uint32_t>(slot(index));
    bits = held ? bits | bit : bits & (0xFFFFFFu - bit);
    storeSlot(index, static_cast<float>(bits));
  };
  for (uint64_t i = 0; i < events.size(); ++i) {
    const MidiEvent& event = events.at(i);
    if (event.time >= frames) continue;
    switch (event.status & 0xF0) {
      case 0x90:
        // A note-on with velocity 0 is a note-off by MIDI convention, and does not count as
        // activity.
        if (event.data2 > 0) {
          storeSlot(kActivitySlot, 1.0f);
          set_note(event.data1, true);
        } else {
          set_note(event.data1, false);
        }
        break;
      case 0x80:
        set_note(event.data1, false);
        break;
      case 0xB0:
        // The controller number is itself the slot index, so it must stay within 0-127.
        if (event.data1 > 127) break;
        storeSlot(kActivitySlot, 1.0f);
        storeSlot(event.data1, event.data2);
        // All sound off (120) and all notes off (123) release every held note, whatever the
        // channel.
        if (event.data1 == 120 || event.data1 == 123)
          for (int k = 0; k < kHeldNoteSlots; ++k) storeSlot(kHeldNoteSlot + k, 0.0f);
        break;
      case 0xC0:
        storeSlot(kActivitySlot, 1.0f);
        storeSlot(kProgramSlot, event.data1);
        break;
      case 0xE0:
        storeSlot(kActivitySlot, 1.0f);
        storeSlot(kPitchBendSlot, bend_value(event.data1, event.data2));
        break;
      case 0xD0:
        storeSlot(kActivitySlot, 1.0f);
        storeSlot(kPressureSlot, event.data1);
        break;
      default:
        break;
    }
  }
}

void SynthControllerHost::softClipAndMeter(float** outputs, uint64_t frames) {
  if (!outputs || !outputs[0] || !outputs[1]) return;
  LevelDetector::Reading readings[4];  // fast 0, fast 1, slow 0, slow 1
  // Measured before clipping, so the meters show the unclipped level, and the peaks can decide
  // below whether clipping is needed.
  LevelDetector::processFour(detectors_, outputs, frames, readings);
  for (int channel = 0; channel < 2; ++channel) {
    storeSlot(kFastLevelSlot + channel, readings[channel].level);
    storeSlot(kSlowLevelSlot + channel, readings[2 + channel].level);
    // The peak slot only rises here; a lower peak leaves it as it is.
    if (readings[channel].peak > slot(kPeakSlot + channel))
      storeSlot(kPeakSlot + channel, readings[channel].peak);
  }
  if (!softClipping_.load(std::memory_order_relaxed)) return;
  // A channel peaking under 0.69 is skipped, since the curve changes only samples above 0.7; a
  // peak of 0.695 runs the loop but alters nothing.
  for (int channel = 0; channel < 2; ++channel)
    if (!below_soft_clip_knee(readings[channel].peak)) soft_clip(outputs[channel], frames);
}
