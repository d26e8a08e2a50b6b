// What the sequencer tests share: a sequencer by key, its extra-state texts, and a trace of its
// observer's reports frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modules/sequencers/sequencers.h"
#include "tests/support/record_rig.h"

struct SequencerKey {
  const char* key;
  ModuleRecord* (*create)(const char*);
  bool songs;
  int outputs;
};

inline const std::vector<SequencerKey>& sequencer_keys() {
  static const std::vector<SequencerKey> keys{
      {"sequencer_cv", create_sequencer_cv, false, 5},
      {"sequencer_cv_s", create_sequencer_cv_s, true, 4},
      {"sequencer_sg", create_sequencer_sg, false, 4},
      {"sequencer_sg_s", create_sequencer_sg_s, true, 4},
      {"sequencer_dg", create_sequencer_dg, false, 5},
      {"sequencer_dg_s", create_sequencer_dg_s, true, 5},
      {"sequencer", create_sequencer, true, 7},
  };
  return keys;
}

inline ModuleRecord* make_sequencer(const std::string& key, const char* text = "44100 1024 seq") {
  for (const SequencerKey& k : sequencer_keys())
    if (key == k.key) return k.create(text);
  ADD_FAILURE() << key;
  return nullptr;
}

inline std::string extra_state(ModuleRecord* record, int mode, const char* indentation = "") {
  std::ostringstream stream;
  EXPECT_EQ(record->save_extra_state(record, stream, indentation, mode), 0);
  return stream.str();
}

inline int load_extra_state(ModuleRecord* record, int mode, const std::string& text) {
  std::istringstream stream(text);
  return record->load_extra_state(record, stream, mode, 0);
}

struct TracedReport {
  int frame;
  int id;
  int value;
};

// Runs frame by frame and keeps the integer reports with the frame they came in.
inline std::vector<TracedReport> trace(RecordRig& rig, RecordingWriter& writer, int frames,
                                       int from = 0) {
  std::vector<TracedReport> traced;
  for (int i = 0; i < frames; ++i) {
    const size_t before = writer.reports.size();
    rig.process(1);
    for (size_t k = before; k < writer.reports.size(); ++k)
      traced.push_back({from + i, writer.reports[k].parameterId,
                        static_cast<int>(writer.reports[k].number)});
  }
  return traced;
}

// The steps whose light (base + step) went to the given value, in order.
inline std::vector<int> lit_steps(const std::vector<TracedReport>& traced, int base, int value) {
  std::vector<int> steps;
  for (const TracedReport& r : traced)
    if (r.id >= base && r.id < base + 16 && r.value == value) steps.push_back(r.id - base);
  return steps;
}

// One step lasts 60 clock edges: 5512.5 frames at 44100 Hz and 120 BPM.
constexpr double kStepFrames = 5512.5;
inline int frames_of_steps(double steps) { return static_cast<int>(steps * kStepFrames) + 100; }

inline void play(RecordRig& rig) { rig.setInt(kSeqPlayId, 1); }
