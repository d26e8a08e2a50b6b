// Data bytes above 127 into the keyswitch modules, whose key tables hold the 128 notes: each
// byte acts as its low 7 bits, as a MIDI wire would carry it. A write past a table pressed the
// pedal, latched a chord, started a loop or ended the program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/keyswitch_module.h"
#include "modules/strumming/mode_keyswitch.h"
#include "modules/strumming/second_keyswitch.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kNoteOn = 0x90;
constexpr int kNoteOff = 0x80;
constexpr int kChordKey = 60;

// One block of every output's events, output after output.
Events pass(RecordRig& rig, const Events& in) {
  fill(rig.inputEvents(1), in);
  rig.clearOutputs();
  rig.process(256);
  Events all;
  for (int n = 1; n <= rig.record()->output_count; ++n)
    for (const Event& e : events_of(rig.outputEvents(n))) all.push_back(e);
  return all;
}

void append(Events& to, const Events& more) { to.insert(to.end(), more.begin(), more.end()); }

// The note pressed, the pedal's behaviour switched to Alt Strum (it lifts a pressed pedal and
// switches the alternate strum on), a chord key played, the note released.
template <class Module>
Events pedal_probe(RecordRig& rig, int note) {
  Events all = pass(rig, {{0, kNoteOn, note, 100}});
  rig.setInt(Module::kPedalBehaviourId, Module::kAltStrum);
  append(all, pass(rig, {{0, kNoteOn, kChordKey, 90}, {1, kNoteOff, kChordKey, 0}}));
  append(all, pass(rig, {{0, kNoteOff, note, 0}}));
  return all;
}

// In Loops mode a chord key alone starts the loop and its release stops it, unless the pedal
// or a latched chord holds it.
Events loop_probe(RecordRig& rig, int note) {
  rig.setInt(DrevikModeKeyswitchModule::kPlayingModeId, DrevikModeKeyswitchModule::kLoops);
  Events all = pass(rig, {{0, kNoteOn, note, 100}, {1, kNoteOn, kChordKey, 90}});
  append(all, pass(rig, {{0, kNoteOff, kChordKey, 0}}));
  append(all, pass(rig, {{0, kNoteOff, note, 0}}));
  return all;
}

template <class Module>
ModuleRecord* create() {
  return StandardModuleBridge<Module>::create("44100 1024 k");
}

struct Row {
  const char* module;
  std::function<ModuleRecord*()> create;
  std::function<Events(RecordRig&, int)> probe;
};

Events run(const Row& row, int note) {
  RecordRig rig(row.create());
  return row.probe(rig, note);
}

TEST(KeyswitchDataBytes, ANoteByteAbove127ActsAsItsLowSevenBits) {
  const Row rows[] = {
      {"drevik_keyswitch", create<DrevikKeyswitchModule>, pedal_probe<DrevikKeyswitchModule>},
      {"drevik_2_keyswitch", create<Drevik2KeyswitchModule>,
       pedal_probe<Drevik2KeyswitchModule>},
      {"drevik_mode_keyswitch", create<DrevikModeKeyswitchModule>, loop_probe},
  };
  for (const Row& row : rows) {
    for (const int byte : {127, 128, 130, 144, 255}) {
      SCOPED_TRACE(std::string(row.module) + " note byte " + std::to_string(byte));
      EXPECT_EQ(run(row, byte), run(row, byte & 0x7F));
    }
  }
}

}  // namespace
