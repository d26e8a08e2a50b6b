// What every control record of this family owes the audio thread and a host: its blocks and
// ticks allocate nothing, and a message text handed over with any id is released.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "modules/analog/control/capture.h"
#include "modules/analog/control/lin_gain.h"
#include "modules/analog/control/logic.h"
#include "modules/analog/control/on_off.h"
#include "modules/analog/control/panpot.h"
#include "modules/analog/control/sample_hold.h"
#include "modules/analog/control/selector.h"
#include "modules/analog/control/vn_amp.h"
#include "modules/analog/control/volume.h"
#include "modules/analog/envelopes/envelopes.h"
#include "modules/analog/envelopes/vn_vadsr.h"
#include "modules/analog/oscillators/noise.h"
#include "modules/analog/oscillators/sine_vco.h"
#include "modules/analog/oscillators/sync_lfo.h"
#include "modules/analog/oscillators/tone_wheel.h"
#include "modules/analog/oscillators/vco.h"
#include "modules/analog/oscillators/vn_vco.h"
#include "modules/analog/oscillators/vn_vibrato.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"

namespace {

// Pairs a factory with the text it parses, so one loop body can put different kinds of module
// through the same checks. The first two tests walk that table: one prepares inputs and settings
// before it starts counting, then runs blocks and a tick; the other hands over texts and looks at
// the ownership flag that comes back. The third leaves the table and compares a record played
// alone with a twin played while threads create more of its kind.
struct Row {
  ModuleRecord* (*create)(const char*);
  const char* text;
};

// Each text must suit its own factory: create_hold's starts at 1024, with no 44100 before it. Some
// rows share a text, such as create_vco and create_vn_vco, so a failure message, which prints only
// the text, can fit two rows.
const Row kRecords[] = {{create_volume, "44100 1024 0.5 v"},
                        {create_knob, "44100 1024 0.5 k"},
                        {create_lin_gain, "44100 1024 -1 1 g"},
                        {create_panpot, "44100 1024 0.3 0.5 p"},
                        {create_on_off4, "44100 1024 s"},
                        {create_vadsr, "44100 1024 0.01 0.05 0.5 0.1 e"},
                        {create_vadar, "44100 1024 0.01 0.1 e"},
                        {create_vn_vadsr, "44100 1024 0.01 0.05 0.5 0.1 0 e"},
                        {create_vn_amp, "44100 1024 a"},
                        {create_vn_amp_qm2, "44100 1024 a"},
                        {create_vn_voltage_vibrato, "44100 1024 0 v"},
                        {create_vco, "44100 1024 o"},
                        {create_vn_vco, "44100 1024 o"},
                        {create_noise, "44100 1024 n"},
                        {create_vn_noise, "44100 1024 n"},
                        {create_logical_xor, "44100 1024 x"},
                        {create_toggle, "44100 1024 t"},
                        {create_hold, "1024 h"},
                        {create_inverter, "44100 1024 i"},
                        {create_holder, "44100 1024 h"},
                        {create_repeater, "44100 1024 r"},
                        {create_selector, "44100 1024 4 s"},
                        {create_tone_wheel, "44100 1024 w"},
                        {create_vcs, "44100 1024 s"},
                        {create_sync_lfo, "44100 1024 l"}};

TEST(ControlRecords, BlocksAndTicksAllocateNothing) {
  for (const Row& row : kRecords) {
    RecordRig rig(row.create(row.text));
    ModuleRecord* record = rig.record();
    // A square of 150 frames high and 150 low puts edges at 150, 300 and so on to 900 inside the
    // block, so gates and triggers fire while allocations are counted.
    for (int k = 1; k <= record->input_count; ++k)
      for (int i = 0; i < 1024; ++i) rig.input(k)[i] = i % 300 < 150 ? 1.0f : 0.0f;
    for (int id = 1; id <= 20; ++id) rig.setInt(id, 90);
    // Made only after creation, input filling and messages, whose allocations are not under test.
    AllocationCounter counter;
    // Called on the record rather than through the rig, so the rig's own work stays out of the
    // count.
    for (int block = 0; block < 10; ++block) record->process(record, 1024);
    record->tick(record);
    EXPECT_EQ(counter.count(), 0u) << row.text;
    // Checked apart from the count, since a block that only frees would pass the line above.
    EXPECT_EQ(counter.frees(), 0u) << row.text;
  }
}

TEST(ControlRecords, MessageTextsAreReleased) {
  for (const Row& row : kRecords) {
    RecordRig rig(row.create(row.text));
    for (int id : {1, 2, 5, 22, kOnOffParameterId})
      EXPECT_EQ(rig.sendOwnedText(id, "64").owns_text, 0) << row.text << " " << id;
  }
}

// The oscillators' shared tables are built once: records created on other threads while one
// plays leave its sound exactly as it was.
TEST(ControlRecords, SharedTablesStayStillWhileOthersAreCreated) {
  for (const Row& row : {Row{create_vco, "44100 1024 o"}, Row{create_vn_vco, "44100 1024 o"},
                         Row{create_vcs, "44100 1024 s"}}) {
    RecordRig alone(row.create(row.text));
    RecordRig playing(row.create(row.text));
    std::vector<float> expected, heard;
    for (int block = 0; block < 16; ++block) {
      // The output buffer is read after each block, before the next one overwrites it.
      alone.process(256);
      expected.insert(expected.end(), alone.output(1), alone.output(1) + 256);
    }
    std::vector<std::thread> creators;
    for (int t = 0; t < 4; ++t)
      creators.emplace_back([&row] {
        // Another rate and block length than the playing record's, so a table rebuilt to suit the
        // newcomer would show in the sound. The temporary dies at once, so destruction overlaps
        // the playing too.
        for (int k = 0; k < 8; ++k) RecordRig(row.create("48000 512 other")).process(256);
      });
    for (int block = 0; block < 16; ++block) {
      playing.process(256);
      heard.insert(heard.end(), playing.output(1), playing.output(1) + 256);
    }
    // The threads hold row by reference, so they must end before the loop moves on.
    for (std::thread& creator : creators) creator.join();
    EXPECT_EQ(heard, expected) << row.text;
  }
}

}  // namespace
