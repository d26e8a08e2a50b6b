// Our wind, string, modal and bowed voices beside their counterparts in STK (the Synthesis
// ToolKit, Debian's libstk-dev), in one program: each pair runs in interleaved rounds (a few
// blocks of one voice, then of the other, the order swapped every round), 256-frame blocks at
// 44100 Hz, every timed block checked to be sounding. The counters give each side's median
// time per sample over the rounds and their ratio (ours / STK); what each pair computes is in
// the README's benchmark section, so that a richer model is not taken for a slower one.
//
// STK's instruments are called through their concrete classes, so their inline sample loops are
// compiled here with our flags. Its Modal and ModalBar read their strike from STK's rawwaves
// (Debian's stk package, /usr/share/stk/rawwaves).
//
// Medians of five runs on one core of the shared 16-core build machine (load average 4 to 6),
// ours / STK's ns per sample: flute 41 / 17 (2.4), organ 24 / 18 (1.35), brass 171 / 14 (12),
// guitar string 37 / 5.1 beside Plucked (7.2) and 37 / 26 beside StifKarp (1.4), 50 struck
// modes 70 / 186 beside STK's 50 (0.41) and 69 / 18.5 beside ModalBar (3.8), 50 bowed modes
// 59 / 50 beside Bowed (1.16), the bowed beam 33 / 23 beside BandedWG (1.46).
#include <benchmark/benchmark.h>
#include <stk/BandedWG.h>
#include <stk/Bowed.h>
#include <stk/Brass.h>
#include <stk/FileWvIn.h>
#include <stk/Flute.h>
#include <stk/Modal.h>
#include <stk/ModalBar.h>
#include <stk/Plucked.h>
#include <stk/StifKarp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/modal/multi_mode.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;
constexpr int kBlocksPerTurn = 4;
// A decaying voice is struck or plucked again, between rounds, once its peak falls this far
// below the peak after its last excitation.
constexpr double kFaded = 0.1;
constexpr const char* kRawwaves = "/usr/share/stk/rawwaves/";

// One side of a pair: runs a block and tells its level; a struck or plucked voice is excited
// again when it fades.
class Voice {
public:
  explicit Voice(bool decays) : decays(decays) {}
  virtual ~Voice() = default;
  virtual void run() = 0;
  virtual BlockLevel level() const = 0;
  virtual void excite() = 0;
  const bool decays;
};

// One of our records, its inputs held; `excite` sets the inputs of one untimed block.
class OurVoice : public Voice {
public:
  using Inputs = std::function<void(RecordRig&, bool excite)>;
  using Settings = std::vector<std::pair<int, int>>;
  OurVoice(ModuleRecord* record, Inputs inputs, const Settings& settings, bool decays, int settle)
      : Voice(decays), rig_(record), inputs_(std::move(inputs)) {
    for (const auto& [id, value] : settings) rig_.setInt(id, value);
    inputs_(rig_, false);
    for (int b = 0; b < settle; ++b) rig_.process(kBlock);
  }
  void run() override { rig_.process(kBlock); }
  BlockLevel level() const override { return level_of(rig_.output(1), kBlock); }
  void excite() override {
    inputs_(rig_, true);
    rig_.process(kBlock);
    inputs_(rig_, false);
  }
  RecordRig& rig() { return rig_; }

private:
  RecordRig rig_;
  Inputs inputs_;
};

// An STK instrument of class T, started by `start` (and again by excite).
template <class T>
class StkVoice : public Voice {
public:
  StkVoice(std::unique_ptr<T> instrument, std::function<void(T&)> start, bool decays)
      : Voice(decays), instrument_(std::move(instrument)), start_(std::move(start)),
        frames_(kBlock, 1) {
    start_(*instrument_);
    for (int b = 0; decays ? b < 0 : b < 64; ++b) instrument_->tick(frames_);
  }
  void run() override { instrument_->tick(frames_); }
  // STK's samples are doubles; the check reads them as the floats a host would get.
  BlockLevel level() const override {
    std::vector<float> block(frames_.frames());
    for (unsigned i = 0; i < frames_.frames(); ++i) block[i] = static_cast<float>(frames_[i]);
    return level_of(block.data(), static_cast<int>(block.size()));
  }
  void excite() override {
    start_(*instrument_);
    instrument_->tick(frames_);
  }

private:
  std::unique_ptr<T> instrument_;
  std::function<void(T&)> start_;
  stk::StkFrames frames_;
};

// STK's modal base with as many modes as our struck core, tuned as a string (mode k at k times
// the fundamental), struck by STK's 20-sample impulse. The base leaves its strike to the
// subclass, as ModalBar's marimba strike is.
class StkModes : public stk::Modal {
public:
  explicit StkModes(unsigned modes)
      : Modal(modes), strike_(std::make_unique<stk::FileWvIn>(rawwavePath() + "impuls20.raw", true)) {
    wave_ = strike_.get();
    for (unsigned k = 0; k < modes; ++k) {
      setRatioAndRadius(k, k + 1.0, 0.9995);
      setModeGain(k, 1.0 / (k + 1));
    }
  }
  ~StkModes() override { wave_ = nullptr; }
  void controlChange(int, stk::StkFloat) override {}

private:
  std::unique_ptr<stk::FileWvIn> strike_;
};

// A voice's side of the rounds: the time per sample of each turn, and whether it sounded.
class Side {
public:
  explicit Side(Voice& voice) : voice_(voice) {
    if (voice_.decays) excite();
  }
  // A turn's blocks, each timed alone, so that its sounding check and any new excitation stay
  // out of the time; answers the turn's timed seconds.
  double turn() {
    double ns = 0;
    for (int b = 0; b < kBlocksPerTurn; ++b) {
      const auto start = std::chrono::steady_clock::now();
      voice_.run();
      ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
      const BlockLevel level = voice_.level();
      quietest_ = {std::min(quietest_.peak, level.peak), quietest_.finite && level.finite};
      if (voice_.decays && level.peak < kFaded * excited_peak_) excite();
    }
    ns_per_sample_.push_back(ns / (kBlocksPerTurn * kBlock));
    return ns * 1e-9;
  }
  // The quietest of the timed blocks, and whether all were numbers.
  BlockLevel quietest() const { return quietest_; }
  double median() const {
    std::vector<double> v = ns_per_sample_;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }

private:
  void excite() {
    voice_.excite();
    excited_peak_ = voice_.level().peak;
  }
  Voice& voice_;
  std::vector<double> ns_per_sample_;
  float excited_peak_ = 0;
  BlockLevel quietest_{HUGE_VALF, true};
};

using VoiceMaker = std::function<std::unique_ptr<Voice>()>;

void run_pair(benchmark::State& state, VoiceMaker ours, VoiceMaker theirs) {
  stk::Stk::setSampleRate(kRate);
  stk::Stk::setRawwavePath(kRawwaves);
  std::unique_ptr<Voice> a, b;
  try {
    a = ours();
    b = theirs();
  } catch (stk::StkError& e) {
    state.SkipWithError(("STK: " + e.getMessage() + " (rawwaves in " + kRawwaves + "?)").c_str());
    return;
  }
  if (!a) {
    state.SkipWithError("our voice was not created");
    return;
  }
  Side us(*a), them(*b);
  bool ours_first = true;
  for (auto _ : state) {
    const double seconds = ours_first ? us.turn() + them.turn() : them.turn() + us.turn();
    ours_first = !ours_first;
    state.SetIterationTime(seconds);
  }
  // Every timed block of both sides must sound: the shared check reads the quietest.
  const BlockLevel ours_level = us.quietest(), stk_level = them.quietest();
  report_sounding(state, {std::min(ours_level.peak, stk_level.peak),
                          ours_level.finite && stk_level.finite});
  if (state.error_occurred()) return;
  const double ours_ns = us.median(), stk_ns = them.median();
  state.counters["ours_ns"] = ours_ns;
  state.counters["stk_ns"] = stk_ns;
  state.counters["ratio"] = ours_ns / stk_ns;
}

// An input held at one value through the block.
void hold(RecordRig& rig, int input, float value) {
  std::fill(rig.input(input), rig.input(input) + kBlock, value);
}

float pitch_of(int note) { return (note - 60) / 12.0f; }

// A sustained voice settles for 64 blocks before its rounds; a decaying one is excited at once.
std::unique_ptr<Voice> our_voice(ModuleRecord* record, OurVoice::Inputs inputs,
                                 const OurVoice::Settings& settings = {}, bool decays = false) {
  if (!record) return nullptr;
  return std::make_unique<OurVoice>(record, std::move(inputs), settings, decays,
                                    decays ? 0 : 64);
}

// The flue voices: gate and driving pressure held, pitch on the note.
std::unique_ptr<Voice> our_flue(ModuleRecord* record, int note) {
  return our_voice(record, [note](RecordRig& rig, bool) {
    hold(rig, 1, 1.0f);
    hold(rig, 2, 1.0f);
    hold(rig, 3, pitch_of(note));
  });
}

// The brass: pitch, velocity 0.8 and the gate held. Its note releases after a second of
// sustain: a one-frame gap in the gate starts it again once it has faded.
std::unique_ptr<Voice> our_brass(int note) {
  return our_voice(
      create_brass("44100 1024 voice"),
      [note](RecordRig& rig, bool again) {
        hold(rig, 1, pitch_of(note));
        hold(rig, 2, 0.8f);
        hold(rig, 3, 1.0f);
        rig.input(3)[0] = again ? 0.0f : 1.0f;
      },
      {}, true);
}

// An acoustic guitar string: left hand on the open string, palm off, neutral velocity, a pluck
// when excited.
std::unique_ptr<Voice> our_string(int semitones) {
  const std::string text = "44100 1024 " + std::to_string(semitones) + " string";
  return our_voice(
      create_guitar_string(text.c_str()),
      [semitones](RecordRig& rig, bool pluck) {
        for (int input : {1, 2}) hold(rig, input, 1.0f);
        hold(rig, 3, pluck ? 1.0f : 0.0f);
        for (int input : {4, 6}) hold(rig, input, 0.0f);
        hold(rig, 5, semitones / 12.0f);
        hold(rig, 7, 0.5f);
        if (rig.record()->input_count > 7) hold(rig, 8, 0.0f);
      },
      {}, true);
}

// A 100 Hz body of 50 modes, its bank computed by a damping message, the bowed cores' force
// and velocity set. Struck: the damper held, a force impulse when excited; bowed: bow velocity
// and force held, pitch at the body's own.
std::unique_ptr<Voice> our_modes(ModuleRecord* record, bool bowed) {
  const OurVoice::Settings settings = {{4, 32}, {7, 64}, {8, 64}};
  if (bowed)
    return our_voice(record, [](RecordRig& rig, bool) {
      hold(rig, 1, 1.0f);
      hold(rig, 2, 1.0f);
      hold(rig, 3, 0.0f);
    }, settings);
  return our_voice(record, [](RecordRig& rig, bool strike) {
    hold(rig, 1, 1.0f);
    hold(rig, 2, 0.0f);
    rig.input(2)[0] = strike ? 1.0f : 0.0f;
  }, settings, true);
}

constexpr int kWindNote = 72, kBrassNote = 60, kStringSemitones = -5;

template <class T>
VoiceMaker stk_voice(std::function<std::unique_ptr<T>()> make, std::function<void(T&)> start,
                     bool decays = false) {
  return [make, start, decays] { return std::make_unique<StkVoice<T>>(make(), start, decays); };
}

double frequency_of(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

const bool kRegistered = [] {
  const VoiceMaker stk_flute = stk_voice<stk::Flute>(
      [] { return std::make_unique<stk::Flute>(100.0); },
      [](stk::Flute& f) { f.noteOn(frequency_of(kWindNote), 0.8); });
  const double string_frequency = frequency_of(60 + kStringSemitones);
  const VoiceMaker our_guitar = [] { return our_string(kStringSemitones); };
  const VoiceMaker our_struck = [] {
    return our_modes(create_string("44100 1024 1 100 1 0 50 0 0 voice"), false);
  };
  const struct {
    const char* name;
    VoiceMaker ours, theirs;
  } pairs[] = {
      {"Wind/flute_resonator/stk:Flute",
       [] { return our_flue(create_flute_resonator("44100 1024 flute"), kWindNote); }, stk_flute},
      {"Wind/organ/stk:Flute",
       [] { return our_flue(create_organ("44100 1024 organ"), kWindNote); }, stk_flute},
      // STK's brass speaks at middle C only when blown softly.
      {"Wind/brass/stk:Brass", [] { return our_brass(kBrassNote); },
       stk_voice<stk::Brass>([] { return std::make_unique<stk::Brass>(50.0); },
                             [](stk::Brass& b) { b.noteOn(frequency_of(kBrassNote), 0.2); })},
      {"String/guitar_string/stk:Plucked", our_guitar,
       stk_voice<stk::Plucked>([] { return std::make_unique<stk::Plucked>(50.0); },
                               [=](stk::Plucked& p) { p.noteOn(string_frequency, 0.8); }, true)},
      {"String/guitar_string/stk:StifKarp", our_guitar,
       stk_voice<stk::StifKarp>([] { return std::make_unique<stk::StifKarp>(50.0); },
                                [=](stk::StifKarp& p) { p.noteOn(string_frequency, 0.8); },
                                true)},
      {"Modal/string_50_modes/stk:Modal_50_modes", our_struck,
       stk_voice<StkModes>([] { return std::make_unique<StkModes>(50); },
                           [](StkModes& m) { m.noteOn(100.0, 0.8); }, true)},
      {"Modal/string_50_modes/stk:ModalBar", our_struck,
       stk_voice<stk::ModalBar>([] { return std::make_unique<stk::ModalBar>(); },
                                [](stk::ModalBar& m) { m.noteOn(100.0, 0.8); }, true)},
      {"Bowed/bowed_string_50_modes/stk:Bowed",
       [] { return our_modes(create_bowed_string("44100 1024 1 100 1 0 50 0.13 0.13 voice"), true); },
       stk_voice<stk::Bowed>([] { return std::make_unique<stk::Bowed>(50.0); },
                             [](stk::Bowed& b) { b.noteOn(100.0, 0.8); })},
      // STK's bowed bar fades under a steady bow: it is bowed again once it has.
      {"Bowed/bowed_beam_50_modes/stk:BandedWG",
       [] { return our_modes(create_bowed_beam("44100 1024 1 100 1 50 0.2 0.2 voice"), true); },
       stk_voice<stk::BandedWG>([] { return std::make_unique<stk::BandedWG>(); },
                                [](stk::BandedWG& b) {
                                  b.setPreset(1);
                                  b.controlChange(64, 0);  // bowed, not struck
                                  b.noteOn(100.0, 0.8);
                                },
                                true)},
  };
  for (const auto& pair : pairs)
    benchmark::RegisterBenchmark(pair.name, run_pair, pair.ours, pair.theirs)->UseManualTime();
  return true;
}();

}  // namespace
