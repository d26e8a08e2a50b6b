// Plays a brass record offline: held inputs per phrase step, both outputs kept as tracks.
#pragma once

#include <vector>

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_record.h"
#include "platform/threads.h"
#include "tests/support/record_rig.h"

struct BrassInputs {
  float pitch = 0;  // octaves from middle C
  float velocity = 0.8f;
  float gate = 0;
  float vibrato = 0;
  float wheel = 0;
  float breath = 0;
  float bend = 0;
};

// The listening phrase: tongued notes, a legato run, a restrike.
struct BrassPhraseNote {
  int midi;
  double seconds, gap;
  float velocity;
};
inline constexpr BrassPhraseNote kBrassPhrase[] = {
    {55, 0.35, 0.08, 0.7f},   {60, 0.35, 0.08, 0.75f}, {64, 0.35, 0.08, 0.8f},
    {67, 0.7, 0.0002, 0.9f},  {65, 0.2, 0.0002, 0.8f}, {64, 0.2, 0.0002, 0.8f},
    {62, 0.2, 0.0002, 0.75f}, {60, 0.9, 0.3, 0.85f},   {48, 0.5, 0.1, 0.9f},
    {60, 1.2, 0.5, 0.6f}};

class BrassPlayer {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kBlock = 256;

  // Records made from one creation text (so with one name) and played alike give the same
  // samples, breath noise included.
  explicit BrassPlayer(const char* creation = "44100 1024 horn") : rig_(create_brass(creation)) {}
  RecordRig& rig() { return rig_; }
  brass::Brass& b() { return brass::brass_of(rig_.record()); }

  // Renders in blocks of `block` frames, resting `pauseMs` before each (a render slower than
  // the audio it makes, as at real-time pace).
  void pace(int block, int pauseMs) {
    block_ = block;
    pauseMs_ = pauseMs;
  }
  // Holds the inputs for `frames` frames.
  void play(const BrassInputs& in, int frames) {
    rig_.render(frames, block_, [&](int, int n) {
      if (pauseMs_ > 0) sleep_ms(pauseMs_);
      const float values[7] = {in.pitch, in.velocity, in.gate, in.vibrato,
                               in.wheel, in.breath,   in.bend};
      for (int slot = 0; slot < 7; ++slot)
        for (int i = 0; i < n; ++i) rig_.input(slot + 1)[i] = values[slot];
    });
  }
  // A held note at a MIDI note number for `seconds`.
  void note(int midi, double seconds, float velocity = 0.8f) {
    BrassInputs in;
    in.pitch = (midi - 60) / 12.0f;
    in.velocity = velocity;
    in.gate = 1;
    play(in, static_cast<int>(seconds * kRate));
  }
  void rest(double seconds) { play(BrassInputs{}, static_cast<int>(seconds * kRate)); }
  // Takes the result of a search asked for at once, as its landing would (waiting for the
  // search), and of the searches that one sets off; false when one is still asked for after ten.
  bool awaitTuning() {
    for (int search = 0; search < 10 && brass::brass_tuning_pending(rig_.record()); ++search)
      brass::brass_take_tuning(rig_.record());
    return !brass::brass_tuning_pending(rig_.record());
  }
  const std::vector<float>& sound() const { return rig_.track(1); }
  std::vector<float> tail(int frames) const {
    const std::vector<float>& t = rig_.track(1);
    return {t.end() - std::min<size_t>(frames, t.size()), t.end()};
  }

 private:
  RecordRig rig_;
  int block_ = kBlock, pauseMs_ = 0;
};
