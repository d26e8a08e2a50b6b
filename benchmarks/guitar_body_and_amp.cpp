// Cost per sample of the guitar body, pickup and amplification modules in 256-frame blocks at
// 44100 Hz, fed a steady 220 Hz sine: the waveshaping distortion ("Tirrow Tube" at each
// oversampling, and fourfold with a bright tone and half mix), the two-channel amplifier (two
// or three fourfold shapers), the tone stack amplifier, the two cabinets, the soundboard and its
// reverb, the two pickups, and beside them in the same program the 31-mode dual resonator body.
//
// One run on the shared 8-core machine while other builds ran (load about 6), per sample: the
// distortion 10.5 ns at 1x and 60 to 67 ns with any fourfold design (1.4 bodies: four curves,
// 28 branch and 27 or 28 decimation products); the two-channel amplifier 162 ns on channel 1
// (two fourfold shapers, 3.7 bodies) and 222 ns on channel 2 (three, 5 bodies); gtr_amp 8.9, the
// air cabinet 55 to 59 (seven gliding sections), the second cabinet 33 to 36, the soundboard 29
// to 32, its reverb 12 to 13, the humbucker pickup 6, the magnetic pickup 5, the 31-mode body 44
// to 46. A later run (load about 4): the fourfold tube 48 to 50, with tone and mix 58 to 65 (the
// shelf's division in the recursion), the 31-mode body 33 to 35.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modules/classes/dist_waveshaper.h"
#include "modules/classes/dist_waveshaper_with_tone.h"
#include "modules/classes/guitar_amplifier.h"
#include "modules/classes/guitar_cabinets.h"
#include "modules/guitar/amplifier.h"
#include "modules/guitar/pickups.h"
#include "modules/guitar/soundboard.h"
#include "modules/guitar/soundboard_reverb.h"
#include "modular/module_creator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void feed_sine(RecordRig& rig, int block) {
  for (int input = 1; input <= rig.record()->input_count; ++input)
    for (int i = 0; i < kBlock; ++i)
      rig.input(input)[i] =
          input == 1 ? static_cast<float>(0.5 * std::sin(0.0313 * (block * kBlock + i))) : 0.0f;
}

void time_record(benchmark::State& state, ModuleCreator create, const char* text,
                 std::function<void(RecordRig&)> setup) {
  RecordRig rig(create(text));
  if (setup) setup(rig);
  for (int b = 0; b < 8; ++b) {
    feed_sine(rig, b);
    rig.process(kBlock);
  }
  for (auto _ : state) {
    rig.process(kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(1), kBlock);
}

std::function<void(RecordRig&)> tube_at(int oversampling) {
  return [oversampling](RecordRig& rig) {
    rig.setInt(DistWaveshaperModule::Shape, 7);
    rig.setInt(DistWaveshaperModule::Oversampling, oversampling);
    rig.setPhysical(DistWaveshaperModule::PreGain, 20);
  };
}

const bool kRegistered = [] {
  const char* text = "44100 1024 bench";
  const char* names[4] = {"DistWaveshaper/tube/1x", "DistWaveshaper/tube/4x",
                          "DistWaveshaper/tube/4x_new", "DistWaveshaper/tube/4x_tirrow"};
  for (int o = 0; o < 4; ++o)
    benchmark::RegisterBenchmark(names[o], time_record, create_dist_waveshaper, text, tube_at(o));
  // The tone's shelf and a gliding half mix on top of the fourfold tube.
  benchmark::RegisterBenchmark("DistWaveshaperWithTone/tube/4x/bright/half_mix", time_record,
                               create_dist_waveshaper_with_tone, text, [](RecordRig& rig) {
                                 tube_at(1)(rig);
                                 rig.setPhysical(DistWaveshaperWithToneModule::Tone, 3);
                                 rig.setPhysical(DistWaveshaperWithToneModule::Mix, 0.5f);
                               });
  for (int channel : {0, 1})
    benchmark::RegisterBenchmark(channel ? "GuitarAmplifier/channel2" : "GuitarAmplifier/channel1",
                                 time_record, create_guitar_amplifier, text,
                                 [channel](RecordRig& rig) {
                                   rig.setInt(GuitarAmplifierModule::Channel, channel);
                                 });
  benchmark::RegisterBenchmark("GtrAmp", time_record, create_gtr_amp, text, nullptr);
  benchmark::RegisterBenchmark("GuitarCabinet/air", time_record, create_guitar_cabinet, text,
                               [](RecordRig& rig) { rig.setFloat(1, 64); });
  benchmark::RegisterBenchmark("GuitarCabinet2", time_record, create_guitar_cabinet_2, text,
                               nullptr);
  benchmark::RegisterBenchmark("GuitarSoundboard", time_record, create_guitar_soundboard, text,
                               nullptr);
  benchmark::RegisterBenchmark("SoundboardReverb", time_record, create_soundboard, text,
                               nullptr);
  benchmark::RegisterBenchmark("GuitarPickup/humbucker", time_record, create_guitar_pickup,
                               "44100 1024 -8 bench", [](RecordRig& rig) { rig.setInt(1, 1); });
  benchmark::RegisterBenchmark("PickUp", time_record, create_pick_up, "44100 1024 0 1 1 1 bench",
                               nullptr);
  benchmark::RegisterBenchmark("DualResonator/alone/modes:31", run_ringing_body);
  return true;
}();

}  // namespace
