// What one event costs a MIDI event buffer once it is full, beside what it costs one with room,
// for the floods a host may hand over in one block (its event count is unbounded):
//   full/<flood>: a buffer filled with 1,024 events, then offered 20,000 more. Counters:
//   room_ns (an event of the filling, into room), full_ns (an event of the flood, into the full
//   buffer) and full_over_room.
// Floods: panic (every key's note-off on every channel, over and over, onto held note-ons),
// note_ons (onto note-ons), bend_curve (a bend at every frame onto bends), bends_on_pressure
// (bends onto 1,024 different key pressures, none stale), host_mix (a seeded mix of note-ons,
// note-offs, the mod wheel and bends on all channels, onto the same mix).
//
// Measured on the 15-core build machine, RelWithDebInfo, other builds running (load 14 to 16),
// the median of three; before, then now: full_ns (room_ns), full_over_room
//   panic              10,905 ns (7.6) 1,429x   ->  14.1 ns (9.5) 1.49
//   note_ons           12,933 ns (6.3) 2,043x   ->  13.7 ns (9.6) 1.42
//   bend_curve             48 ns (5.6)     8.6x ->   8.1 ns (10.1) 0.80
//   bends_on_pressure   7,144 ns (6.2) 1,160x   ->  12.0 ns (10.8) 1.10
//   host_mix            8,344 ns (8.0) 1,045x   ->  19.8 ns (14.9) 1.33
// Before, a full buffer looked through all its events twice for each one offered (20,000 events
// offered to a full buffer took 140 to 260 ms). Now counts kept as events come and go say
// whether room exists, and room is looked for among the last 16 events only; those counts cost
// an event into room some 4 ns more.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "modular/midi_events.h"

namespace {

constexpr int kFilling = 1024;
constexpr int kFlood = 20000;

using Events = std::vector<MidiEvent>;

MidiEvent event(uint32_t time, int status, int data1, int data2) {
  return {time, static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
          static_cast<uint8_t>(data2), 0, 0.0f};
}

// Four events a frame, so that the flood comes after the filling's last frame.
uint32_t filling_time(int i) { return static_cast<uint32_t>(i / 4); }
constexpr uint32_t kFloodTime = kFilling / 4;

Events note_ons() {
  Events events;
  for (int i = 0; i < kFilling; ++i)
    events.push_back(event(filling_time(i), 0x90 | (i / 128 % 16), i % 128, 100));
  return events;
}

Events panic() {
  Events events;
  for (int i = 0; i < kFlood; ++i)
    events.push_back(event(kFloodTime, 0x80 | (i % 16), i / 16 % 128, 0));
  return events;
}

Events more_note_ons() {
  Events events;
  for (int i = 0; i < kFlood; ++i) events.push_back(event(kFloodTime, 0x91, i % 128, 90));
  return events;
}

Events bends(int count, uint32_t from) {
  Events events;
  for (int i = 0; i < count; ++i)
    events.push_back(event(from + static_cast<uint32_t>(i / 4), 0xE0, i % 128, 64));
  return events;
}

Events key_pressures() {
  Events events;
  for (int i = 0; i < kFilling; ++i)
    events.push_back(event(filling_time(i), 0xA0 | (i / 128), i % 128, 50));
  return events;
}

Events host_mix(int count, uint32_t from, unsigned seed) {
  std::mt19937 random(seed);
  Events events;
  for (int i = 0; i < count; ++i) {
    const uint32_t time = from + static_cast<uint32_t>(i / 4);
    const int channel = static_cast<int>(random() % 16), data = static_cast<int>(random() % 128);
    switch (random() % 5) {
      case 0: events.push_back(event(time, 0x90 | channel, data, 100)); break;
      case 1: events.push_back(event(time, 0x80 | channel, data, 0)); break;
      case 2: events.push_back(event(time, 0xE0 | channel, 0, data)); break;
      default: events.push_back(event(time, 0xB0 | channel, 1, data)); break;
    }
  }
  return events;
}

double insert_all(MidiEventBuffer& buffer, const Events& events) {
  const auto start = std::chrono::steady_clock::now();
  for (const MidiEvent& e : events) buffer.append(e);
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(buffer.size());
  return std::chrono::duration<double>(end - start).count();
}

void run_full(benchmark::State& state, const Events& filling, const Events& flood) {
  auto buffer = std::make_unique<MidiEventBuffer>();
  double room = 0, full = 0;
  for (auto _ : state) {
    buffer->clear();
    const double roomSeconds = insert_all(*buffer, filling);
    const double fullSeconds = insert_all(*buffer, flood);
    room += roomSeconds;
    full += fullSeconds;
    state.SetIterationTime(roomSeconds + fullSeconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double roomNs = room / iterations / static_cast<double>(filling.size()) * 1e9;
  const double fullNs = full / iterations / static_cast<double>(flood.size()) * 1e9;
  state.counters["room_ns"] = roomNs;
  state.counters["full_ns"] = fullNs;
  state.counters["full_over_room"] = fullNs / roomNs;
}

void BM_Panic(benchmark::State& state) { run_full(state, note_ons(), panic()); }
void BM_NoteOns(benchmark::State& state) { run_full(state, note_ons(), more_note_ons()); }
void BM_BendCurve(benchmark::State& state) {
  run_full(state, bends(kFilling, 0), bends(kFlood, kFloodTime));
}
void BM_BendsOnPressure(benchmark::State& state) {
  run_full(state, key_pressures(), bends(kFlood, kFloodTime));
}
void BM_HostMix(benchmark::State& state) {
  run_full(state, host_mix(kFilling, 0, 1), host_mix(kFlood, kFloodTime, 2));
}

}  // namespace

BENCHMARK(BM_Panic)->Name("full/panic")->UseManualTime();
BENCHMARK(BM_NoteOns)->Name("full/note_ons")->UseManualTime();
BENCHMARK(BM_BendCurve)->Name("full/bend_curve")->UseManualTime();
BENCHMARK(BM_BendsOnPressure)->Name("full/bends_on_pressure")->UseManualTime();
BENCHMARK(BM_HostMix)->Name("full/host_mix")->UseManualTime();
