// What All Sound Off (controller 120) costs the block it falls in, through the plug-in, beside the
// same block without it:
//   panic/<frames>/<example>: eight keys held, every 50 ms a 120 with the eight keys struck again
//   in its frame, beside the same strikes without the 120, at 96 kHz in calls of 32 and 64
//   frames. Counters: plain_us (the median block between strikes), strike_us and panic_us (the
//   median block that holds the strikes, without and with the 120), panic_ratio (the median of
//   panic over strike, cycle for cycle), panic_share (panic_us over the block's real time).
//   burst/<example>: one 512-frame block at 44.1 kHz with 511 All Sound Off, one a frame, beside a
//   block with none, eight keys struck two blocks before. burst_ratio: the median of burst over
//   plain.
// Two instances, block for block in one loop, so that the machine's load falls on both alike.
//
// Measured on the 15-core build machine, RelWithDebInfo, other builds running (load 5 to 18);
// before, then now:
//   horn, 32 frames   panic_ratio 3.70 / 3.96 -> 1.35   panic_share 0.72 / 1.51 -> 0.31
//   horn, 64 frames   panic_ratio 1.93 / 2.00 -> 1.18   panic_share 0.43 / 0.62 -> 0.30
//   bowed, 32 frames  panic_ratio 3.10 -> 1.49;  support, 32 frames 2.16 -> 1.80
//   burst_ratio       support 59.6 / 45.5 -> 0.39 / 0.48, horn 24.8 -> 0.09 / 0.11,
//                     strummed 32.2 -> 1.67 / 1.77 (9.8 ms -> 75 us for the support example)
// The left column is a reset that zeroes each brass voice's four 8192-sample lines twice (2 x 2
// MB for the horn) and each wire's 1024 samples, and 511 All Sound Off that each reset the graph
// and walk the block's events from the start.
// What a panic block still costs over the strikes alone is the rest of the reset (the records'
// own values set back), its second piece and the eight voices starting from rest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "benchmarks/bench_chord.h"
#include "benchmarks/bench_examples.h"
#include "benchmarks/bench_pairs.h"
#include "tests/support/vst2/test_host.h"

namespace {

// Notes 48 to 69 lie inside every example's range.
constexpr bench::Chord kChord = {8, 48, 3, 1};
constexpr uint8_t kControlChange = 0xB0, kAllSoundOff = 120;
constexpr int kBurstBlock = 512;

// One instance played block by block, with the events the caller lists before a block.
class BlockPlayer {
public:
  BlockPlayer(const char* folder, float rate, int frames)
      : plugin_(folder, rate), left_(frames), right_(frames) {}
  bool ready() const { return plugin_.ready(); }
  void add(int frame, uint8_t status, uint8_t data1, uint8_t data2) {
    events_.push_back(vst_midi_event(frame, status, data1, data2));
  }
  // The chord released and struck again at `frame`, after a 120 there if `soundOff`.
  void strike(int frame, bool soundOff) {
    if (soundOff) add(frame, kControlChange, kAllSoundOff, 0);
    bench::strike_again(
        kChord, 0, [&](int, int note) { add(frame, 0x80, static_cast<uint8_t>(note), 0); },
        [&](int, int note) { add(frame, 0x90, static_cast<uint8_t>(note), 100); });
  }
  // One block with the events added since the last; its time in seconds.
  double play() {
    if (!events_.empty()) {
      list_.assign(2 + events_.size(), 0);
      list_[0] = static_cast<intptr_t>(events_.size());
      for (size_t i = 0; i < events_.size(); ++i)
        list_[2 + i] = reinterpret_cast<intptr_t>(&events_[i]);
      plugin_->processEvents(reinterpret_cast<t_vst_events*>(list_.data()));
    }
    float* outputs[2] = {left_.data(), right_.data()};
    const auto start = std::chrono::steady_clock::now();
    plugin_->processReplacing(nullptr, outputs, static_cast<int32_t>(left_.size()));
    const auto end = std::chrono::steady_clock::now();
    events_.clear();
    return std::chrono::duration<double>(end - start).count();
  }
  const float* left() const { return left_.data(); }

private:
  bench::ExampleInstance plugin_;
  std::vector<float> left_, right_;
  std::vector<t_vst_midi_event> events_;
  std::vector<intptr_t> list_;
};

struct Times {
  std::vector<double> first, second, ratios;
  void add(double a, double b) {
    first.push_back(a);
    second.push_back(b);
    ratios.push_back(b / a);
  }
};

void panic_against_strike(benchmark::State& state, int frames) {
  constexpr float kRate = 96000;
  constexpr double kEverySeconds = 0.05;
  const char* folder = bench::kExamples[state.range(0)];
  state.SetLabel(folder);
  BlockPlayer strikes(folder, kRate, frames), panics(folder, kRate, frames);
  if (!strikes.ready() || !panics.ready()) return state.SkipWithError("example instrument missing");
  const int cycle = static_cast<int>(kEverySeconds * kRate / frames);
  Times struck, plain;
  for (auto _ : state) {
    strikes.strike(frames / 2, false);
    panics.strike(frames / 2, true);
    const double strike = strikes.play();
    struck.add(strike, panics.play());
    for (int block = 1; block < cycle; ++block) plain.add(strikes.play(), panics.play());
  }
  benchmark::DoNotOptimize(panics.left());
  const double panic = bench::median(struck.second);
  state.counters["plain_us"] = bench::median(plain.first) * 1e6;
  state.counters["strike_us"] = bench::median(struck.first) * 1e6;
  state.counters["panic_us"] = panic * 1e6;
  state.counters["panic_ratio"] = bench::median(struck.ratios);
  state.counters["panic_share"] = panic * kRate / frames;
}

void burst_against_plain(benchmark::State& state) {
  constexpr float kRate = 44100;
  const char* folder = bench::kExamples[state.range(0)];
  state.SetLabel(folder);
  BlockPlayer plain(folder, kRate, kBurstBlock), burst(folder, kRate, kBurstBlock);
  if (!plain.ready() || !burst.ready()) return state.SkipWithError("example instrument missing");
  Times times;
  for (auto _ : state) {
    plain.strike(0, false);
    burst.strike(0, false);
    for (int block = 0; block < 2; ++block) plain.play(), burst.play();
    for (int frame = 0; frame + 1 < kBurstBlock; ++frame)
      burst.add(frame, kControlChange, kAllSoundOff, 0);
    const double plainTime = plain.play();
    times.add(plainTime, burst.play());
  }
  benchmark::DoNotOptimize(burst.left());
  state.counters["plain_us"] = bench::median(times.first) * 1e6;
  state.counters["burst_us"] = bench::median(times.second) * 1e6;
  state.counters["burst_ratio"] = bench::median(times.ratios);
}

void panic_32(benchmark::State& state) { panic_against_strike(state, 32); }
void panic_64(benchmark::State& state) { panic_against_strike(state, 64); }

BENCHMARK(panic_32)->Name("panic/32")->DenseRange(0, 5)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(panic_64)->Name("panic/64")->DenseRange(0, 5)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(burst_against_plain)->Name("burst")->DenseRange(0, 5)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
