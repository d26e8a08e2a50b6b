// The figures of time the strumming chain's notes print, played event by event: the chord
// detector's wait, the strummer's pluck spacing and the second strummer's merging of plucks.
#include <memory>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/strummer.h"
#include "tests/catalogue/told_figures.h"
#include "tests/modules/strumming/block_player.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kRates[] = {44100, 48000, 96000};
constexpr int kFrames = 8192;

template <class T>
std::unique_ptr<RecordRig> rig_of(int rate) {
  return std::make_unique<RecordRig>(
      StandardModuleBridge<T>::create((std::to_string(rate) + " 1024 s").c_str()), kFrames);
}

// One call of kFrames frames: the events out.
Events pass(RecordRig& rig, const Events& in) {
  fill(rig.inputEvents(1), in);
  rig.clearOutputs();
  rig.process(kFrames);
  return events_of(rig.outputEvents(1));
}

// The plucks among events: controllers 30 to 35 on channel 7, one a string.
Events plucks(const Events& events) {
  Events kept;
  for (const Event& e : only(events, 0xB6))
    if (std::get<2>(e) >= 30 && std::get<2>(e) <= 35) kept.push_back(e);
  return kept;
}

// The six strings held, each on its own channel.
Events six_strings() {
  Events notes;
  for (int s = 0; s < 6; ++s) notes.emplace_back(0, 0x90 + s, 64 - 5 * s, 90);
  return notes;
}

// drevik_chord_detector with auto_strum on at every rate: the ms from a chord's first note to
// its strum (CC 16).
std::vector<double> detection_wait_ms() {
  std::vector<double> waits;
  for (int rate : kRates) {
    const auto rig = rig_of<DrevikChordDetectorModule>(rate);
    rig->setInt(DrevikChordDetectorModule::kAutoStrumId, 1);
    BlockPlayer player{rig.get()};
    for (const Event& e : only(player.play({{10, 0x90, 52, 100}, {40, 0x90, 56, 90}}, kFrames),
                               0xB6))
      if (std::get<2>(e) == 16) waits.push_back((std::get<0>(e) - 10) * 1000.0 / rate);
  }
  return waits;
}

// drevik_strummer at its default strum_speed at every rate, a down strum of six held strings:
// the ms between its plucks.
std::vector<double> pluck_spacing_ms() {
  std::vector<double> spacings;
  for (int rate : kRates) {
    const auto rig = rig_of<DrevikStrummerModule>(rate);
    Events in = six_strings();
    in.emplace_back(10, 0xB6, 16, 100);
    const Events out = plucks(pass(*rig, in));
    for (size_t k = 1; k < out.size(); ++k)
      spacings.push_back((std::get<0>(out[k]) - std::get<0>(out[k - 1])) * 1000.0 / rate);
  }
  return spacings;
}

// drevik_2_strummer at a rate, its strings all plucked at once, strummed twice `gap` frames
// apart: whether the second strum's plucks stay their own.
bool strums_apart(int rate, int gap) {
  const auto rig = rig_of<Drevik2StrummerModule>(rate);
  rig->setPhysical(DrevikStrummerModule::kSpeedId, 1);
  pass(*rig, six_strings());
  return plucks(pass(*rig, {{0, 0xB6, 16, 90}, {static_cast<unsigned>(gap), 0xB6, 16, 90}}))
             .size() == 12;
}

// The least gap in ms at which two strums of drevik_2_strummer stay apart, at every rate.
std::vector<double> merge_window_ms() {
  std::vector<double> windows;
  for (int rate : kRates) {
    int merged = 0, apart = kFrames - 1;
    while (apart - merged > 1) {
      const int gap = (merged + apart) / 2;
      (strums_apart(rate, gap) ? apart : merged) = gap;
    }
    windows.push_back(apart * 1000.0 / rate);
  }
  return windows;
}

const ToldFigures kStrumFigures{
    {"drevik_chord_detector", "chord_detection_time (25 ms) after its first note", "25 ms", 0.05,
     detection_wait_ms},
    {"drevik_strummer", "strum_speed apart (0.5: 12.5 ms)", "12.5 ms", 0.05, pluck_spacing_ms},
    {"drevik_2_strummer", "plucks of one string closer than 80 ms merge", "80 ms", 0.05,
     merge_window_ms},
};

}  // namespace
