// The worst single block over each event whose cost once grew with a table, a search or a delay
// line, beside a plain block of the same graph: 256-frame blocks with noise on every input, the
// event's message applied just before the block it is timed with (as the engine applies messages
// between blocks) and every block after it timed until the event's work is done, then as many
// plain blocks. Counters: plain_us (the median plain block), worst_us (the median over the events
// of each one's worst block), plain_worst_us (the same over the plain runs as long), ratio
// (worst_us over plain_worst_us; the goal is at most 2), last_us (the median of the block that
// ends an event's work), worst_max_us (the worst of all, which on a loaded machine a preemption
// sets as often as the work does).
//   ZubResonator/circular: resonator a switched between a string and a circular membrane.
//   Brass/resonance, Brass/pistons: a tune command, until the search's result lands a second
//   later (last_us is that block); the blocks run at real-time pace, the plain ones as well.
//   PingPong/delay/<rate>, PingPong/reset/<rate>: a new free delay, a reset (both clear the lines).
//   MultiEffect/choose-delay: choosing Digital Delay after Ping Pong Delay (a clear of the shared
//   lines, then a block of the newly chosen delay).
//   Reverberator/room: the room switched between the smallest and the largest size.
//
// Measured on the shared 8-core machine at a load average of about 41 (other builds running),
// two runs, ratio of the worst block over an event to the worst of as many plain blocks:
//   ZubResonator/circular     1.22 / 1.18   (plain block 66 / 70 us)
//   Brass/resonance           1.01 / 0.35   (148 / 149 us; landing 178 / 164 us)
//   Brass/pistons             0.67 / 1.87   (152 / 154 us; landing 174 / 174 us)
//   PingPong/delay/44100      1.22 / 1.02   (3.4 / 3.2 us)
//   PingPong/delay/192000     0.98 / 1.00   (2.3 / 3.3 us)
//   PingPong/reset/44100      0.84 / 0.74   (3.3 / 3.4 us)
//   PingPong/reset/192000     0.89 / 0.76   (2.4 / 3.5 us)
//   MultiEffect/choose-delay  1.04 / 1.10   (3.3 / 3.6 us)
//   Reverberator/room         1.07 / 1.03   (2.9 / 3.6 us; 14 / 17 us the worst of 41 plain)
// The brass rows (real-time pace, a load average of 18 on 16 cores) time 172 blocks an event, as
// many plain ones, and preemptions of 3 to 8 ms set both worsts; the block where the result
// lands costs 15 to 25 us over a plain one, for the take-over. Faster than real time, that block
// waits 32 to 39 ms for the search.
// Built on the audio thread, the same events would cost 6.9 ms (the zero table), 80 and 22 ms
// (the searches), two line clears of 8 MiB at 44100 Hz and 32 MiB above 96 kHz, and 1.25 MiB for
// the room. The worst of all blocks (worst_max_us) reaches 4 to 12 ms now and then, plain blocks as well: preemptions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/bench_record.h"
#include "modules/analog/delays/ping_pong_delay.h"
#include "modules/analog/reverbs/reverberator.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_record.h"
#include "script/synth/graph/multi_effect_module.h"

namespace {

constexpr int kBlock = 256;
constexpr int kPlainBlocks = 8;

// The event of iteration n (events alternate between two settings so that each one changes).
using Event = std::function<void(RecordRig&, int n)>;
// Whether the event's work still runs after a block (blocks are timed while it does).
using Busy = std::function<bool(RecordRig&, int after)>;

bool no_work_after(RecordRig&, int) { return false; }

double block_seconds(RecordRig& rig, const std::function<void()>& before = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  if (before) before();
  rig.process(kBlock);
  benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Blocks one after the other, or (a period above 0) each when its audio falls due, as a host's
// audio thread plays them at real-time pace; the wait is not timed.
class Pace {
public:
  explicit Pace(double period) : period_(period) {}
  void await() {
    if (period_ <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (due_ < now) due_ = now;
    std::this_thread::sleep_until(due_);
    due_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(period_));
  }

private:
  double period_;
  std::chrono::steady_clock::time_point due_{};
};

double median(std::vector<double> x) {
  if (x.empty()) return 0;
  std::nth_element(x.begin(), x.begin() + x.size() / 2, x.end());
  return x[x.size() / 2];
}

void worst_block(benchmark::State& state, ModuleRecord* record, const Event& event,
                 const Busy& busy = no_work_after, double period = 0) {
  RecordRig rig(record);
  fill_inputs_with_noise(rig, kBlock);
  for (int i = 0; i < 32; ++i) rig.process(kBlock);
  std::vector<double> plain, plain_worst, worst, last;
  Pace pace(period);
  int n = 0;
  for (auto _ : state) {
    pace.await();
    double timed = block_seconds(rig, [&] { event(rig, n++); });
    double highest = timed, final_block = timed;
    int blocks = 1;
    for (; busy(rig, blocks - 1) && blocks < 100000; ++blocks) {
      pace.await();
      const double t = block_seconds(rig);
      final_block = t;
      highest = std::max(highest, t);
      timed += t;
    }
    worst.push_back(highest);
    last.push_back(final_block);
    state.SetIterationTime(timed);
    double plain_highest = 0;
    for (int i = 0; i < std::max(blocks, kPlainBlocks); ++i) {
      pace.await();
      plain.push_back(block_seconds(rig));
      if (i < blocks) plain_highest = std::max(plain_highest, plain.back());
    }
    plain_worst.push_back(plain_highest);
  }
  const double plain_block = median(plain), plain_window = median(plain_worst);
  state.counters["plain_us"] = plain_block * 1e6;
  state.counters["plain_worst_us"] = plain_window * 1e6;
  state.counters["worst_us"] = median(worst) * 1e6;
  state.counters["last_us"] = median(last) * 1e6;
  state.counters["worst_max_us"] = *std::max_element(worst.begin(), worst.end()) * 1e6;
  state.counters["ratio"] = plain_window > 0 ? median(worst) / plain_window : 0;
  report_sounding(state, rig.output(1), kBlock);
}

void zub_circular(benchmark::State& state) {
  worst_block(
      state, create_zub_resonator("44100 1024 voice"), [](RecordRig& rig, int n) {
        rig.setInt(kResonatorTypeASelectorId + (n % 2 ? dual::kString : dual::kCircularMembrane), 1);
      });
}

void brass_tuning(benchmark::State& state, bool pistons) {
  worst_block(
      state, create_brass("44100 1024 horn"),
      [pistons](RecordRig& rig, int) {
        rig.setInt(kBrassStrongReedId, pistons ? 1 : 0);
        rig.setInt(kBrassPistonId, pistons ? 7 : 0);
        // A command acts when its value becomes 1.
        rig.setInt(kBrassTuneInstrumentId, 0);
        rig.setInt(kBrassTuneInstrumentId, 1);
      },
      [](RecordRig& rig, int) { return brass::brass_tuning_pending(rig.record()); },
      // At real-time pace: faster, the block where the result lands waits for the search.
      kBlock / 44100.0);
}

void ping_pong(benchmark::State& state, bool reset) {
  const int rate = static_cast<int>(state.range(0));
  worst_block(
      state, create_sync_ping_pong_delay((std::to_string(rate) + " 1024 pp").c_str()),
      [reset](RecordRig& rig, int n) {
        if (reset)
          rig.record()->reset(rig.record());
        else
          rig.setInt(kPingPongDelayId, n % 2 ? 40 : 80);
      });
}

void multi_effect_choice(benchmark::State& state) {
  worst_block(
      state, create_multi_effect("44100 1024 fx"),
      [](RecordRig& rig, int n) { rig.setInt(MultiEffectModuleBase::Effect, n % 2 ? 5 : 6); });
}

void reverberator_room(benchmark::State& state) {
  worst_block(
      state, create_reverberator("44100 1024 room"),
      [](RecordRig& rig, int n) { rig.setInt(kReverbSizeId, n % 2 ? 0 : 3); },
      // The old echoes are zeroed ahead of the reads for as long as the longest line.
      [](RecordRig&, int after) { return after < 40; });
}

}  // namespace

BENCHMARK(zub_circular)->Name("ZubResonator/circular")->UseManualTime()->Iterations(40);
BENCHMARK_CAPTURE(brass_tuning, resonance, false)
    ->Name("Brass/resonance")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(brass_tuning, pistons, true)
    ->Name("Brass/pistons")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ping_pong, delay, false)
    ->Name("PingPong/delay")->Arg(44100)->Arg(192000)->UseManualTime()->Iterations(40);
BENCHMARK_CAPTURE(ping_pong, reset, true)
    ->Name("PingPong/reset")->Arg(44100)->Arg(192000)->UseManualTime()->Iterations(40);
BENCHMARK(multi_effect_choice)->Name("MultiEffect/choose-delay")->UseManualTime()->Iterations(40);
BENCHMARK(reverberator_room)->Name("Reverberator/room")->UseManualTime()->Iterations(40);
