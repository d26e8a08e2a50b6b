// Every type that draws random numbers at note-on or in its block draws them from a source of its
// own: two records made alike in one process (a project bounced twice, or two instances) play
// the same samples, one after the other and block by block in turn, and another voice plays
// other numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "catalogue/creator_table.h"
#include "catalogue/categories.h"
#include "modular/midi_state.h"
#include "modular/module_creator.h"
#include "modular/module_record.h"
#include "modular/record_noise.h"
#include "modular/type_repository.h"
#include "modules/analog/oscillators/lfo.h"
#include "modules/analog/oscillators/noise.h"
#include "modules/analog/oscillators/sync_lfo.h"
#include "modules/analog/oscillators/vco.h"
#include "modules/analog/oscillators/vn_sync_lfo.h"
#include "modules/analog/oscillators/vn_vco.h"
#include "modules/analog/oscillators/vn_vibrato.h"
#include "modules/midi_io/keyboard_parameters.h"
#include "modules/midi_io/midi_to_cv.h"
#include "modules/midi_io/polykey.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/mv_resonator.h"
#include "modules/modal/stiff_mallet.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/creation_text.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kBlocks = 120;

// A gate that opens and closes every 1000 frames, so notes, strikes and damper falls repeat.
float gate_at(long frame) { return (frame / 1000) % 2 == 0 ? 1.0f : 0.0f; }

// Notes of the MIDI-driven types: a key every 1000 frames, each held 600.
std::vector<MidiInput> notes_of_block(int block) {
  std::vector<MidiInput> events;
  for (long frame = static_cast<long>(block) * kBlock; frame < (block + 1L) * kBlock; ++frame) {
    const unsigned at = static_cast<unsigned>(frame % kBlock);
    const int key = 48 + static_cast<int>(frame / 1000 % 24);
    if (frame % 1000 == 0) events.push_back(note_on(at, key));
    if (frame % 1000 == 600) events.push_back(note_off(at, key));
  }
  return events;
}

enum class Drive { Nothing, Gate, Clock, Bow, Keyboard, MidiPort };

struct NoiseCase {
  const char* key;
  Drive drive;
  std::function<void(RecordRig&)> setup;
  int output;
  int gate_input = 1;  // the strike's gate, where it is not input 1
  int force_input = 0;  // a body's input for a short push at each gate rise
  // A type the scripts create without a catalogue entry.
  ModuleCreator create = nullptr;
};

// One record of a case, played block by block.
class Player {
public:
  Player(const CTypeRepository& repository, const NoiseCase& c, const char* name = "voice")
      : case_(c) {
    const ModuleCreator create = c.create ? c.create : class_creator_table().creator(c.key);
    ModuleRecord* record = create ? create(("44100 1024 " + std::string(name)).c_str()) : nullptr;
    if (!create) {
      const std::string text = default_creation_text(*repository.findModuleType(c.key), name);
      record = create_registered_module(repository, c.key, text.c_str(), error);
    }
    if (!record) return;
    rig_ = std::make_unique<RecordRig>(record);
    if (c.setup) c.setup(*rig_);
    if (c.drive == Drive::Keyboard) state_ = create_midi_state();
  }
  ~Player() {
    if (state_) free_midi_state(state_);
  }

  bool made() const { return rig_ != nullptr; }
  // A reset from the host, or one that wakes the sleeping voice for a new note.
  void reset(bool waking) {
    ModuleRecord* record = rig_->record();
    if (!waking) return record->reset(record);
    const VoiceWake wake;
    record->reset(record);
  }
  std::string error;

  void block(int k) {
    ModuleRecord* record = rig_->record();
    if (state_) {
      fill_midi_block(state_, notes_of_block(k));
      record->special_request(record, kCapabilityMidiIn, state_, 0);
    }
    if (case_.drive == Drive::MidiPort) {
      MidiEventBuffer& input = rig_->inputEvents(1);
      input.clear();
      for (const MidiInput& e : notes_of_block(k))
        input.insert(e.time, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                     static_cast<uint8_t>(e.data2));
    }
    rig_->render(kBlock, kBlock, [&](int, int count) { fill(k, count); });
  }
  const std::vector<float>& samples() const { return rig_->track(case_.output); }

private:
  void fill(int k, int count) {
    for (int i = 0; i < count; ++i) {
      const long frame = static_cast<long>(k) * kBlock + i;
      switch (case_.drive) {
        case Drive::Gate:
          rig_->input(1)[i] = rig_->input(case_.gate_input)[i] = gate_at(frame);
          if (case_.force_input) rig_->input(case_.force_input)[i] = frame % 2000 < 4 ? 1.0f : 0.0f;
          break;
        case Drive::Clock: rig_->input(1)[i] = frame % 50 < 25 ? 1.0f : 0.0f; break;
        case Drive::Bow:
          rig_->input(1)[i] = 1;
          rig_->input(2)[i] = 1;
          break;
        default: break;
      }
    }
  }

  const NoiseCase& case_;
  std::unique_ptr<RecordRig> rig_;
  t_midi_state* state_ = nullptr;
};

std::vector<NoiseCase> cases() {
  const auto noisy_mallet = [](RecordRig& r) { r.setInt(kMalletNoiseAmountId, 127); };
  return {
      {"zub_mallet", Drive::Gate, noisy_mallet, 1},
      {"mv_mallet", Drive::Gate, noisy_mallet, 1},
      {"bowed_string", Drive::Bow,
       [](RecordRig& r) {
         r.setInt(kMultiModeDampFreqId, 32);
         r.setInt(kBowedForceId, 64);
         r.setInt(kBowedVelocityId, 64);
         r.setInt(kBowedNoiseId, 100);
       },
       1},
      {"zub_resonator", Drive::Gate, [](RecordRig& r) { r.setInt(kResonatorExciErrorId, 100); },
       1, 1, 2},
      {"mv_resonator", Drive::Gate, [](RecordRig& r) { r.setInt(kMvExciteErrorId, 100); }, 1, 6, 2},
      {"electric_piano", Drive::Gate,
       [](RecordRig& r) { r.setPhysical(kPianoDamperStrengthId, 1); }, 1, 1, 0,
       create_electric_piano},
      {"tone_wheel", Drive::Gate, nullptr, 1},
      {"lfo", Drive::Nothing,
       [](RecordRig& r) {
         r.setInt(kLfoWaveId, kLfoRandom);
         r.loadState("frequency 50 }");
       },
       1},
      {"sync_lfo", Drive::Nothing,
       [](RecordRig& r) {
         r.setInt(kSyncLfoWaveId, 3);
         r.setInt(kSyncLfoStepsId, 24);  // a third of a beat
       },
       3},
      {"vn_sync_lfo", Drive::Gate, [](RecordRig& r) { r.setInt(kVnLfoWaveId, kVnLfoRandom); },
       1, 1, 0, create_vn_sync_lfo},
      {"vn_voltage_vibrato", Drive::Gate,
       [](RecordRig& r) {
         r.setInt(kVnVibratoErrorId, 127);
         r.setInt(kVnVibratoAmountId, 127);
       },
       1},
      {"noise", Drive::Nothing, nullptr, 1},
      {"vn_noise", Drive::Nothing, [](RecordRig& r) { r.setInt(kOnOffParameterId, 1); }, 1, 1, 0,
       create_vn_noise},
      {"vco", Drive::Nothing, [](RecordRig& r) { r.setInt(kVcoWaveId, kVcoNoise); }, 1},
      {"vn_vco", Drive::Nothing,
       [](RecordRig& r) {
         r.setInt(kOnOffParameterId, 1);
         r.setInt(kVnVcoWaveId, kVnNoise);
       },
       1},
      {"polykey", Drive::Keyboard, [](RecordRig& r) { r.setInt(kKeyboardErrorId, 127); }, 2},
      {"keyboard", Drive::Keyboard, [](RecordRig& r) { r.setInt(kKeyboardErrorId, 127); }, 2},
      {"itpolyvkey", Drive::Keyboard,
       [](RecordRig& r) {
         r.setInt(kItTuningOnOffId, 1);
         r.setInt(kItTuningErrorId, 127);
         r.setInt(kItVibratoOnOffId, 1);
         r.setInt(kItVibratoDepthId, 127);
         r.setInt(kItVibratoErrorId, 127);
       },
       2},
      {"vn_polyvkey", Drive::Keyboard, [](RecordRig& r) { r.setInt(kKeyboardErrorId, 127); }, 2},
      {"direct_midi_to_cv_basic", Drive::MidiPort,
       [](RecordRig& r) {
         r.setPhysical(DirectMidiToCvBasicModule::kVibratoAmount, 0.1f);
         r.setInt(DirectMidiToCvBasicModule::kVibratoError, 127);
       },
       5},
  };
}

// How far apart two renders are: the share of frames that differ.
double differing_share(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1;
  int differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

bool moves(const std::vector<float>& x) {
  for (float v : x)
    if (v != x.front()) return true;
  return false;
}

TEST(OwnNoise, RecordsMadeAlikePlayTheSameSamplesInOneProcess) {
  CTypeRepository repository;
  register_all_module_types(repository);
  for (const NoiseCase& c : cases()) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(c.create || class_creator_table().creator(c.key) ||
                repository.findModuleType(c.key));
    Player first(repository, c);
    ASSERT_TRUE(first.made()) << first.error;
    for (int k = 0; k < kBlocks; ++k) first.block(k);
    ASSERT_TRUE(moves(first.samples()));
    Player second(repository, c);
    for (int k = 0; k < kBlocks; ++k) second.block(k);
    EXPECT_EQ(differing_share(first.samples(), second.samples()), 0) << "one after the other";
    Player third(repository, c), fourth(repository, c);
    for (int k = 0; k < kBlocks; ++k) {
      third.block(k);
      fourth.block(k);
    }
    EXPECT_EQ(differing_share(first.samples(), third.samples()), 0) << "in turn";
    EXPECT_EQ(differing_share(third.samples(), fourth.samples()), 0) << "in turn";
    // Another voice (a record of another name) draws other numbers, those it draws at its
    // creation included.
    Player other(repository, c, "voice_2");
    for (int k = 0; k < kBlocks; ++k) other.block(k);
    EXPECT_GT(differing_share(first.samples(), other.samples()), 0) << "another voice";
  }
}

// A host's reset starts a mallet's noise again, so the strike after it is the first one again;
// a voice woken from sleep for a new note draws on, so its notes do not all sound alike.
TEST(OwnNoise, AHostResetStartsTheNoiseAgainAndAWokenVoiceDrawsOn) {
  CTypeRepository repository;
  register_all_module_types(repository);
  constexpr int kStrike = 4;  // blocks: the gate high for 1000 frames, then low
  for (const NoiseCase& c : cases()) {
    if (std::string(c.key).find("mallet") == std::string::npos) continue;
    SCOPED_TRACE(c.key);
    for (bool waking : {false, true}) {
      Player p(repository, c);
      for (int k = 0; k < kStrike; ++k) p.block(k);
      p.reset(waking);
      for (int k = 0; k < kStrike; ++k) p.block(k);
      const std::vector<float>& x = p.samples();
      const std::vector<float> first(x.begin(), x.begin() + kStrike * kBlock),
          again(x.begin() + kStrike * kBlock, x.end());
      if (waking) EXPECT_GT(differing_share(first, again), 0.5) << "woken";
      else EXPECT_EQ(differing_share(first, again), 0) << "reset";
    }
  }
}

}  // namespace
