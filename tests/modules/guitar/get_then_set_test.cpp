// Get-then-set on every string type: an editor reading each id and sending the answer back, in
// the middle of a ringing note, changes no setting and not a sample of the sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/string_machine.h"
#include "modular/parameter.h"
#include "tests/modules/guitar/string_rig.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

// Renders a stretch with a note or a pluck at `at`; answers the first output.
using Play = std::function<std::vector<float>(RecordRig&, int frames, int at)>;

std::vector<float> play_guitar(RecordRig& rig, int frames, int at) {
  return play_string(rig, -5 / 12.0f, frames, at);
}

// The machine's gate is held from `at` to the end of the stretch.
std::vector<float> play_machine(RecordRig& rig, int frames, int at) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = offset + i >= at ? 1.0f : 0.0f;
      rig.input(2)[i] = 0.5f;
      rig.input(3)[i] = rig.input(4)[i] = 0.0f;
    }
  });
  return rig.track(1);
}

struct StringType {
  const char* name;
  Creator create;
  const char* creation;
  Play play;
};

const StringType kTypes[] = {
    {"guitar_string", create_guitar_string, "44100 1024 -5 string", play_guitar},
    {"script guitar_string", create_guitar_string_tx3, "44100 1024 -5 string", play_guitar},
    {"electric_guitar_string", create_electric_guitar_string, "44100 1024 -5 string",
     play_guitar},
    {"string_machine", create_string_machine, "44100 1024 machine", play_machine},
    {"script string_machine", create_string_machine_for_script, "44100 1024 machine",
     play_machine},
};

// Every message id the types know: the MIDI ids, the commits, the offset and the hidden ids.
std::vector<int> every_id() {
  std::vector<int> ids;
  for (int id = 0; id <= 140; ++id) ids.push_back(id);
  ids.push_back(kMachineTypeQueryId);
  for (int k = 0; k < 4; ++k) ids.push_back(kStringFirstBodyId + k);
  return ids;
}

// The state text and every registered value to the last bit (unsaved ones included).
std::string fields(RecordRig& rig) {
  std::string text = rig.saveState();
  for (const t_parameter_entry* e = rig.record()->parameters->first; e; e = e->next) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %a\n", e->parameter->getId(), e->parameter->getValue());
    text += line;
  }
  return text;
}

TEST(StringGetThenSet, EchoingEveryAnswerChangesNoFieldAndNoSample) {
  for (const StringType& type : kTypes) {
    SCOPED_TRACE(type.name);
    RecordRig echoed(type.create(type.creation));
    RecordRig plain(type.create(type.creation));
    ASSERT_EQ(type.play(echoed, 3000, 500), type.play(plain, 3000, 500));
    for (int id : every_id()) {
      const std::string before = fields(echoed);
      t_parameter_message answer = echoed.get(id);
      echoed.record()->set_parameter(echoed.record(), &answer);
      ASSERT_EQ(fields(echoed), before) << "id " << id;
      // A second echo answers as the first did.
      EXPECT_EQ(echoed.get(id).value.as_int, answer.value.as_int) << "id " << id;
    }
    // The note rings on, and the next one is plucked or struck, as if no message had come.
    const std::vector<float> after = type.play(echoed, 6000, 2000);
    EXPECT_EQ(after, type.play(plain, 6000, 2000));
  }
}

// The plectrum type counts from 1 on the MIDI scale and answers 0 for types 0 and 1: an integer
// sent is a choice (0 selects type 1, also from type 0), while the answer sent back as it came
// (a MIDI float) is an echo that keeps type 0.
TEST(StringGetThenSet, AnIntegerPlectrumTypeIsAChoiceAndTheAnswerAnEcho) {
  struct Case {
    int start, kind;
    float value;
    int type, answer;
  };
  const Case cases[] = {
      {0, kMessageMidiInt, 0, 1, 0},      {1, kMessageMidiInt, 0, 1, 0},
      {3, kMessageMidiInt, 0, 1, 0},      {0, kMessageMidiInt, 1, 2, 1},
      {0, kMessageMidiInt, 2, 3, 2},      {2, kMessageMidiInt, 9, 3, 2},
      {0, kMessageMidiFloat, 0, 0, 0},    {2, kMessageMidiFloat, 0, 1, 0},
      {0, kMessageMidiFloat, 1.5f, 2, 1}, {3, kMessagePhysical, 0, 0, 0},
  };
  for (const StringType& type : kTypes) {
    if (type.create == create_string_machine || type.create == create_string_machine_for_script)
      continue;
    SCOPED_TRACE(type.name);
    for (const Case& c : cases) {
      RecordRig rig(type.create(type.creation));
      constexpr int kType = kStringPlectrumTypeId;
      rig.setPhysical(kType, static_cast<float>(c.start));
      if (c.kind == kMessageMidiInt) rig.setInt(kType, static_cast<int>(c.value));
      else if (c.kind == kMessageMidiFloat) rig.setFloat(kType, c.value);
      else rig.setPhysical(kType, c.value);
      const std::string which = "from " + std::to_string(c.start) + ", kind " +
                                std::to_string(c.kind) + " " + std::to_string(c.value);
      EXPECT_EQ(state_value(rig.saveState(), "plectrum_type"), c.type) << which;
      EXPECT_EQ(rig.get(kType).value.as_float, static_cast<float>(c.answer)) << which;
    }
  }
}

// Values between the steps or outside a range, from a message or a state text, stay put too.
TEST(StringGetThenSet, ValuesOffTheStepsStayWhereTheyWere) {
  struct Case {
    Creator create;
    const char* creation;
    int id;
    float value;
  };
  const Case cases[] = {
      {create_guitar_string, "44100 1024 string", kStringPlectrumTypeId, 0.0f},  // type 0
      {create_guitar_string, "44100 1024 string", kStringGammaS1Id, 0.0031f},  // turned, off a step
      {create_guitar_string, "44100 1024 string", kStringDryWetBalanceId, 1.0f},  // upside down
      {create_electric_guitar_string, "44100 1024 string", kStringPlectrumTypeId, 0.0f},
      {create_electric_guitar_string, "44100 1024 string", kStringSemitoneOffsetId, 7.0f},
      {create_string_machine, "44100 1024 machine", kMachineDamperPositionId, 0.77f},  // above
      {create_string_machine, "44100 1024 machine", kMachineFxKbdId, 0.01f},  // below its range
      {create_string_machine, "44100 1024 machine", kMachineDecayUpId, 3.3f},
  };
  for (const Case& c : cases) {
    RecordRig rig(c.create(c.creation));
    rig.setPhysical(c.id, c.value);
    const std::string before = fields(rig);
    for (int i = 0; i < 3; ++i) {
      t_parameter_message answer = rig.get(c.id);
      rig.record()->set_parameter(rig.record(), &answer);
    }
    EXPECT_EQ(fields(rig), before) << "id " << c.id;
  }
}

}  // namespace
