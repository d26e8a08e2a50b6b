// Every exciter the reference lists struck on every resonator that takes a force, and every bowed
// body under a held bow, as a maker wires them from the reference with their defaults: the note
// sounds at the same level (peak and RMS) at 44.1, 48 and 96 kHz, within a decibel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "catalogue/creator_table.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/modal/mallet.h"
#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/stiff_mallet.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kBlock = 256;
constexpr double kStrikeAt = 0.05;  // seconds
constexpr double kHeld = 0.5;
constexpr double kLength = 1.0;  // a note's, from one strike to the next
// The exciters with noise of their own differ strike by strike: their level is that of many, and
// their peak is no measure.
constexpr int kNoisyNotes = 16;
constexpr double kMostDb = 1.0;
constexpr int kRates[] = {44100, 48000, 96000};

// An exciter: its output 1 is the force; input 1 takes the key's gate.
struct Exciter {
  const char* key;
  bool noisy = false;
  std::function<void(RecordRig&)> setup = nullptr;
  ModuleCreator create = nullptr;  // a builder's type the catalogue has no entry for
  const char* what = "";
};
// The stiff mallets mix noise into their pulse by default; at noise_amount 0 the zub mallet's
// pulse is clean.
void quiet_pulse(RecordRig& rig) { rig.setInt(kMalletNoiseAmountId, 0); }
// Its own seed comes from the calendar clock.
void fixed_seed(RecordRig& rig) {
  StandardModuleBridge<MalletNoiseSource>::object(rig.record())->setNoiseSeed(1);
}
const Exciter kExciters[] = {
    {"mallet"},
    {"mallet_sf4", false, nullptr, create_mallet_sf4},
    {"plectre"},
    {"noise_mallet", true},
    {"noise_damper", true},
    {"mv_mallet", true},
    {"zub_mallet", true},
    {"zub_mallet", false, quiet_pulse, nullptr, " (noise_amount 0)"},
    {"mallet_noise_source", true, fixed_seed}};

// A resonator: input 1 its damper (held up through the note), input `force` the force, and the
// inputs that take the gate as a strike or a velocity as 1.
struct Resonator {
  const char* key;
  int force;
  std::vector<int> gates;
};
const Resonator kResonators[] = {
    {"string", 2, {1}},        {"beam", 2, {1}},           {"marimba", 2, {1}},
    {"membrane", 2, {1}},      {"plate", 2, {1}},          {"fork", 2, {1}},
    {"mv_resonator", 2, {1, 6}}, {"mv_reso_ks", 2, {1, 6}}, {"zub_resonator", 2, {1, 5, 8}},
    {"tube", 1, {}},           {"tube4", 1, {}}};

const CTypeRepository& repository() {
  static const CTypeRepository* shared = [] {
    auto* r = new CTypeRepository;
    register_all_module_types(*r);
    return r;
  }();
  return *shared;
}

// A type by key: from its catalogue entry, or for the builder's class types from its creator.
std::unique_ptr<RecordRig> make(const char* key, int rate, ModuleCreator create = nullptr) {
  ModuleRecord* record = nullptr;
  if (!create) create = class_creator_table().creator(key);
  if (create) {
    record = create((std::to_string(rate) + " 1024 level").c_str());
  } else if (const ZUBModuleTypeUse* type = repository().findModuleType(key)) {
    std::string error;
    record = create_registered_module(repository(), key,
                                      default_creation_text(*type, "level", rate).c_str(), error);
  }
  if (!record) return nullptr;
  record->reset(record);
  record->start(record);
  return std::make_unique<RecordRig>(record);
}

double decibels(double level) { return 20 * std::log10(level + 1e-30); }

struct Level {
  double peak_db, rms_db;
};

// The resonator's first output over the note: a strike at kStrikeAt held for kHeld.
bool strike(const Exciter& e, const Resonator& r, int rate, Level& level) {
  const std::unique_ptr<RecordRig> exciter = make(e.key, rate, e.create);
  const std::unique_ptr<RecordRig> body = make(r.key, rate);
  if (!exciter || !body) return false;
  if (e.setup) e.setup(*exciter);
  body->connect(r.force, exciter->output(1));
  const int note = static_cast<int>(kLength * rate), total = (e.noisy ? kNoisyNotes : 1) * note;
  const int from = static_cast<int>(kStrikeAt * rate), to = from + static_cast<int>(kHeld * rate);
  std::vector<float> track;
  for (int offset = 0; offset < total; offset += kBlock) {
    exciter->clearOutputs();
    body->clearOutputs();
    for (int i = 0; i < kBlock; ++i) {
      const int at = (offset + i) % note;
      const float gate = at >= from && at < to ? 1.0f : 0.0f;
      exciter->input(1)[i] = gate;
      for (int g : r.gates) body->input(g)[i] = g == 1 ? 1.0f : gate;
    }
    exciter->process(kBlock);
    body->process(kBlock);
    track.insert(track.end(), body->output(1), body->output(1) + kBlock);
  }
  level = {decibels(peak_level(track)), decibels(rms(track, from, total))};
  return true;
}

TEST(StrikeLevel, EveryExciterOnEveryResonatorSoundsAlikeAtEveryRate) {
  int pairs = 0;
  for (const Resonator& r : kResonators)
    for (const Exciter& e : kExciters) {
      Level at44{};
      std::string figures;
      bool apart = false;
      for (int rate : kRates) {
        Level level{};
        ASSERT_TRUE(strike(e, r, rate, level)) << e.key << " on " << r.key << " at " << rate;
        if (rate == kRates[0]) at44 = level;
        char text[96];
        std::snprintf(text, sizeof text, " %d Hz: peak %.1f dBFS, RMS %.1f dB;", rate,
                      level.peak_db, level.rms_db);
        figures += text;
        apart = apart || (!e.noisy && std::fabs(level.peak_db - at44.peak_db) > kMostDb) ||
                std::fabs(level.rms_db - at44.rms_db) > kMostDb;
      }
      EXPECT_FALSE(apart) << e.key << e.what << " on " << r.key << ":" << figures;
      EXPECT_GT(at44.rms_db, -120) << e.key << e.what << " on " << r.key << " is silent:"
                                   << figures;
      ++pairs;
    }
  EXPECT_EQ(pairs, 99);
}

// A bowed body: input 1 the bow's velocity, 2 its force, 3 the pitch, held at 0.5, 0.5 and 0 for
// a second and a half under the steady bow the reference notes play (Force 127, Velocity 22, Amp
// 107, Decay 73); the level is that of its last second, once the bow has caught the body. Every
// body speaks on the same mode at every rate: a bow that took it onto another would change the
// note, not only its level.
constexpr const char* kBowedBodies[] = {"bowed_string", "bowed_beam", "bowed_marimba",
                                        "bowed_membrane", "bowed_plate"};
constexpr double kBowHeld = 1.5, kBowCaught = 0.5;  // seconds
constexpr double kMostModeCents = 5;

struct BowedLevel {
  Level level;
  double strongest;  // Hz, the strongest partial's
};

bool bow(const char* key, int rate, BowedLevel& bowed) {
  const std::unique_ptr<RecordRig> body = make(key, rate);
  if (!body) return false;
  body->setInt(kMultiModeDampingId, 73);
  body->setInt(kMultiModeAmplitudeId, 107);
  body->setInt(kBowedForceId, 127);
  body->setInt(kBowedVelocityId, 22);
  const int total = static_cast<int>(kBowHeld * rate);
  std::vector<float> track;
  for (int offset = 0; offset < total; offset += kBlock) {
    body->clearOutputs();
    for (int i = 0; i < kBlock; ++i) {
      body->input(1)[i] = 0.5f;
      body->input(2)[i] = 0.5f;
      body->input(3)[i] = 0.0f;
    }
    body->process(kBlock);
    track.insert(track.end(), body->output(1), body->output(1) + kBlock);
  }
  const int caught = static_cast<int>(kBowCaught * rate);
  const std::vector<float> held(track.begin() + caught, track.begin() + total);
  const std::vector<SpectralPeak> peaks = spectral_peaks(held, rate, 1);
  bowed = {{decibels(peak_level(held)), decibels(rms(held, 0, total - caught))},
           peaks.empty() ? 0.0 : peaks[0].frequency};
  return true;
}

TEST(BowLevel, EveryBowedBodySoundsAlikeAtEveryRate) {
  for (const char* key : kBowedBodies) {
    BowedLevel at44{};
    std::string figures;
    bool apart = false, moved = false;
    for (int rate : kRates) {
      BowedLevel bowed{};
      ASSERT_TRUE(bow(key, rate, bowed)) << key << " at " << rate;
      if (rate == kRates[0]) at44 = bowed;
      const Level& level = bowed.level;
      char text[128];
      std::snprintf(text, sizeof text, " %d Hz: peak %.1f dBFS, RMS %.1f dB, strongest %.1f Hz;",
                    rate, level.peak_db, level.rms_db, bowed.strongest);
      figures += text;
      apart = apart || std::fabs(level.peak_db - at44.level.peak_db) > kMostDb ||
              std::fabs(level.rms_db - at44.level.rms_db) > kMostDb;
      moved = moved || !(std::fabs(cents_between(bowed.strongest, at44.strongest)) <=
                         kMostModeCents);
    }
    EXPECT_FALSE(apart) << key << ":" << figures;
    EXPECT_FALSE(moved) << key << " speaks on another mode:" << figures;
    EXPECT_GT(at44.level.rms_db, -120) << key << " is silent:" << figures;
  }
}

}  // namespace
