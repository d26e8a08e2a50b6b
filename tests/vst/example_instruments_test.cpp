// Every instrument in examples/ played through the plug-in as a musician first
// tries it: in tune at A4, louder when struck, plucked, bowed or blown harder and
// bent by the wheel at each rate hosts commonly run, held by the sustain pedal,
// silenced by the panic buttons, even across its range and as loud at every rate,
// with headroom for a full chord at the default volume, strummed by its strum keys
// where it has them, silent until a key at every rate and after a resume, a restored
// state heard from the first block, and the strummed guitar playing on with its
// standard output on a pipe nobody reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/full_output.h"
#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace example_instruments {

constexpr double kRate = 44100;
constexpr double kHeld = 1.0;

// The tracks of a phrase played on an instance of its own at a rate.
Tracks performed(const Instrument &instrument, double rate, const std::vector<Played> &phrase,
                 double seconds, const std::vector<std::pair<int, float>> &settings = {}) {
  return played_tracks(folder_of(instrument), rate, phrase, seconds, settings);
}

Tracks performed(const Instrument &instrument, const std::vector<Played> &phrase, double seconds,
                 const std::vector<std::pair<int, float>> &settings = {}) {
  return performed(instrument, kRate, phrase, seconds, settings);
}

// A note held for a second: its level as the instrument's kind is judged.
double note_level(const Instrument &instrument, int note, int velocity, double rate = kRate) {
  const auto track =
      performed(instrument, rate, {key_down(0, note, velocity), key_up(kHeld, note)}, kHeld)[0];
  if (!instrument.sustains) return level_db(peak_level(track));
  return rms_db(track, rate, 0.3, kHeld);
}

// Cents from the note's equal-tempered pitch (A4 at 440 Hz) of the spectral
// peak nearest to where it should sound, bent by `bend` cents.
double cents_off(const std::vector<float> &track, double rate, double from, double to, int note,
                 double bend) {
  const auto sounding = excerpt(track, rate, from, to);
  return cents_of_peak_near(sounding, rate, frequency_of(note), bend) - bend;
}

class Instruments : public testing::TestWithParam<Instrument> {};

TEST_P(Instruments, PlaysA4InTune) {
  const Instrument &instrument = GetParam();
  const auto track = performed(instrument, {key_down(0, 69, 100), key_up(kHeld, 69)}, kHeld)[0];
  EXPECT_NEAR(cents_off(track, kRate, 0.3, kHeld, 69, 0), 0, 5);
}

// The checks that hold at every rate a host runs.
class InstrumentsAtRate : public testing::TestWithParam<std::tuple<Instrument, double>> {};

// Struck, plucked, bowed or blown softly or hard, at the ends of its range and in
// its middle, a note keeps its pitch: in tune, and moved by velocity no more than
// a player would hear.
TEST_P(InstrumentsAtRate, VelocityLeavesThePitchInTune) {
  const auto &[instrument, rate] = GetParam();
  for (int note : {instrument.lowest, 60, 69, instrument.highest}) {
    std::vector<double> cents;
    for (int velocity : {20, 64, 127}) {
      const auto track = performed(instrument, rate,
                                   {key_down(0, note, velocity), key_up(kHeld, note)}, kHeld)[0];
      cents.push_back(cents_of_strongest_peak_near(excerpt(track, rate, 0.4, kHeld), rate,
                                                   frequency_of(note)));
      EXPECT_NEAR(cents.back(), 0, 10) << note << " at velocity " << velocity;
    }
    const auto [low, high] = std::minmax_element(cents.begin(), cents.end());
    EXPECT_LE(*high - *low, 6) << note;
  }
}

TEST_P(InstrumentsAtRate, AHarderNoteIsLouder) {
  const auto &[instrument, rate] = GetParam();
  for (int note : {instrument.lowest + 12, 69, instrument.highest - 12}) {
    const double soft = note_level(instrument, note, 20, rate),
                 middle = note_level(instrument, note, 64, rate),
                 hard = note_level(instrument, note, 127, rate);
    EXPECT_GT(middle, soft + 1) << note;
    EXPECT_GT(hard, middle + 1) << note;
    EXPECT_GE(hard - soft, 6) << note;
  }
}

// A full throw of the wheel bends by two semitones, thrown while the note
// sounds or before it.
TEST_P(InstrumentsAtRate, TheWheelBendsTwoSemitones) {
  const auto &[instrument, rate] = GetParam();
  if (!instrument.temperedWheel) GTEST_SKIP() << instrument.folder << " bends its lips";
  for (int note : {60, 69})
    for (bool before : {false, true})
      for (auto [value, cents] : {std::pair{16383, 200.0}, std::pair{0, -200.0}}) {
        const auto track =
            performed(instrument, rate,
                      {wheel_at(before ? 0 : 0.15, value), key_down(before ? 0.1 : 0, note, 100),
                       wheel_at(0.6, 8192), key_up(kHeld, note)},
                      kHeld)[0];
        EXPECT_NEAR(cents_off(track, rate, 0.25, 0.55, note, cents), 0, 15)
            << note << " wheel " << value << " before " << before;
        EXPECT_NEAR(cents_off(track, rate, 0.7, kHeld, note, 0), 0, 15)
            << note << " wheel " << value << " before " << before;
      }
}

// A lip bend: a full throw down bends middle C (C3, MIDI 60) by about two
// semitones, up by more than one, thrown while the note sounds or before it (the
// note then finds its pitch and bends as far); let go, the note is back in tune,
// at every rate. The bent pitch is the strongest peak around the window, never a
// side lobe inside it.
TEST_P(InstrumentsAtRate, TheWheelBendsTheLipsAndLetsThemGo) {
  const auto &[instrument, rate] = GetParam();
  if (instrument.temperedWheel) GTEST_SKIP() << instrument.folder << " bends by semitones";
  constexpr int kMiddleC = 60;
  for (bool before : {false, true})
    for (auto [value, least, most] :
         {std::tuple{0, -270.0, -170.0}, std::tuple{16383, 100.0, 230.0}}) {
      const auto track =
          performed(instrument, rate,
                    {wheel_at(before ? 0 : 0.15, value), key_down(before ? 0.1 : 0, kMiddleC, 100),
                     wheel_at(0.6, 8192), key_up(kHeld, kMiddleC)},
                    kHeld)[0];
      const double middle = (least + most) / 2;
      const double bent =
          cents_of_strongest_peak_near(excerpt(track, rate, 0.25, 0.55), rate,
                                       frequency_of(kMiddleC) * std::pow(2.0, middle / 1200),
                                       most - least) +
          middle;
      EXPECT_GE(bent, least) << "wheel " << value << " before " << before;
      EXPECT_LE(bent, most) << "wheel " << value << " before " << before;
      EXPECT_NEAR(cents_off(track, rate, 0.7, kHeld, kMiddleC, 0), 0, 15)
          << "wheel " << value << " before " << before;
    }
}

// A note released under the pedal sounds on at least 12 dB above the same note
// released without it, and falls silent once the pedal is lifted (a low note and
// a high one of its range).
TEST_P(Instruments, ThePedalHoldsAReleasedNote) {
  const Instrument &instrument = GetParam();
  constexpr double kRelease = 0.3, kListen = 0.6, kLift = 1.0;
  auto level = [](const std::vector<float> &t, double from, double to) {
    return rms_db(t, kRate, from, to);
  };
  for (int note : {48, std::min(72, instrument.highest)}) {
    const auto released =
        performed(instrument, {key_down(0, note, 100), key_up(kRelease, note)}, 1.5)[0];
    const auto held = performed(instrument,
                                {sustain_pedal(0, true), key_down(0, note, 100),
                                 key_up(kRelease, note), sustain_pedal(kLift, false)},
                                1.5)[0];
    EXPECT_GE(level(held, kListen, kListen + 0.1), level(released, kListen, kListen + 0.1) + 12)
        << note;
    EXPECT_LT(level(held, kLift + 0.3, kLift + 0.45), level(held, kLift - 0.1, kLift) - 30) << note;
  }
}

// The panic buttons, with the keys held or released under the sustain pedal or sostenuto and
// one struck half a millisecond before (in the same block): All Sound Off (controller 120)
// silences every note within 50 ms, All Notes Off (123) within the release, half a second.
TEST_P(Instruments, ThePanicButtonsSilenceEveryNote) {
  const Instrument &instrument = GetParam();
  constexpr double kPanic = 0.5;
  constexpr double kSilent = -70;
  const int low = instrument.strumKeys ? 52 : 60, high = instrument.strumKeys ? 56 : 67;
  struct Case {
    int controller;
    double quietFrom;
  };
  for (auto [controller, quietFrom] : {Case{120, 0.05}, Case{123, 0.5}})
    for (int pedal : {0, 64, 66}) {
      std::vector<Played> phrase = {key_down(0, low, 100), key_down(0.1, high, 100),
                                    key_up(0.3, low), key_down(kPanic - 0.0005, low + 2, 127),
                                    {kPanic, 0xB0, uint8_t(controller), 0}};
      if (pedal) phrase.insert(phrase.begin(), {0, 0xB0, uint8_t(pedal), 127});
      const auto track = performed(instrument, phrase, kPanic + quietFrom + 0.5)[0];
      EXPECT_LT(rms_db(track, kRate, kPanic + quietFrom, kPanic + quietFrom + 0.5), kSilent)
          << "controller " << controller << " pedal " << pedal;
      EXPECT_GT(rms_db(track, kRate, kPanic - 0.2, kPanic - 0.1), -50)
          << "controller " << controller << " pedal " << pedal;
    }
}

// A chord held at the softest velocity, then a strum key at the hardest: the
// strings sound again, at the key's velocity.
TEST_P(Instruments, AStrumKeyStrumsTheHeldChordAtItsVelocity) {
  const Instrument &instrument = GetParam();
  if (!instrument.strumKeys) GTEST_SKIP() << instrument.folder << " has no strum keys";
  constexpr double kStrum = 0.5;
  for (int key : {72, 74}) {
    std::vector<Played> phrase;
    for (int note : {40, 47, 52, 56, 59, 64}) phrase.push_back(key_down(0, note, 1));
    phrase.push_back(key_down(kStrum, key, 127));
    const auto track = performed(instrument, phrase, 2 * kStrum)[0];
    EXPECT_GT(rms_db(track, kRate, kStrum, kStrum + 0.2), rms_db(track, kRate, 0.3, kStrum) + 20)
        << key;
  }
}

// Every half octave of its range at one velocity: within 12 dB of each other.
TEST_P(Instruments, ItsRangeLiesWithin12Decibels) {
  const Instrument &instrument = GetParam();
  std::vector<double> levels;
  for (int note = instrument.lowest; note <= instrument.highest; note += 6)
    levels.push_back(note_level(instrument, note, 100));
  const auto [quietest, loudest] = std::minmax_element(levels.begin(), levels.end());
  EXPECT_LE(*loudest - *quietest, 12);
}

// Every half octave of its range and its top note, as hard as can be: as loud at every rate a
// host runs as at 44.1 kHz, within 1.5 dB.
TEST_P(Instruments, ItsLevelIsTheSameAtEveryRate) {
  const Instrument &instrument = GetParam();
  std::vector<int> notes;
  for (int note = instrument.lowest; note < instrument.highest; note += 6) notes.push_back(note);
  notes.push_back(instrument.highest);
  for (int note : notes) {
    const double level = note_level(instrument, note, 127);
    for (double rate : kHostRates)
      EXPECT_NEAR(note_level(instrument, note, 127, rate), level, 1.5)
          << "note " << note << " at " << rate << " Hz";
  }
}

// At the default volume eight notes as hard as can be stay below -1 dBFS on
// both channels, in a close and in a wide voicing, at every rate a host runs, and
// one note at velocity 100 peaks above -24 dBFS anywhere.
TEST_P(Instruments, AFullChordKeepsItsHeadroomAndOneNoteIsHeard) {
  const Instrument &instrument = GetParam();
  const int low = std::max(instrument.lowest, 48);
  const std::vector<int> voicings[] = {
      {60, 62, 64, 65, 67, 69, 71, 72},
      {low, low + 7, low + 12, low + 16, low + 19, low + 24, low + 28, low + 31}};
  for (const auto &voicing : voicings) {
    std::vector<Played> chord;
    for (int note : voicing) chord.push_back(key_down(0, note, 127));
    for (double rate : kHostRates)
      for (const auto &channel : performed(instrument, rate, chord, kHeld))
        EXPECT_LT(level_db(peak_level(channel)), -1)
            << "chord from " << voicing[0] << " at " << rate << " Hz";
  }
  for (int note = instrument.lowest; note <= instrument.highest; note += 12)
    EXPECT_GT(level_db(peak_level(performed(instrument, {key_down(0, note, 100)}, kHeld)[0])), -24)
        << note;
}

// Two instances in one process (a project bounced twice, or two tracks of one instrument) play
// a phrase alike: one after the other, and block by block in turn.
TEST_P(Instruments, TwoInstancesInOneProcessPlayTheSameSamples) {
  const Instrument &instrument = GetParam();
  const int note = (instrument.lowest + instrument.highest) / 2;
  const std::vector<Played> phrase = {key_down(0, note, 100), key_up(0.5, note),
                                      key_down(0.6, note + 2, 70), key_up(1.0, note + 2)};
  const Tracks once = performed(instrument, phrase, 1.2);
  EXPECT_GT(level_db(peak_level(once[0])), -40);
  EXPECT_TRUE(once == performed(instrument, phrase, 1.2)) << "one after the other";
  const std::vector<Tracks> inTurn = played_in_turn(folder_of(instrument), kRate, phrase, 1.2, 2);
  EXPECT_TRUE(once == inTurn[0]) << "in turn, the first";
  EXPECT_TRUE(once == inTurn[1]) << "in turn, the second";
}

// A time a control shows is the time to fall by 60 dB: at middle C, measured
// from just after the strike or pluck (whose upper partials die first) over 50
// dB of the fall.
TEST_P(Instruments, TheDecayShownIsTheTimeToFallBy60DecibelsAtMiddleC) {
  const Instrument &instrument = GetParam();
  if (instrument.decay < 0) GTEST_SKIP() << instrument.folder << " has no decay control";
  constexpr int kMiddleC = 60;
  for (double shown : {0.3, 1.2, 5.0}) {
    const double normalized =
        std::log(shown / instrument.shortest) / std::log(instrument.longest / instrument.shortest);
    const double seconds = 1.5 * shown + 0.3;
    const auto track = performed(instrument, {key_down(0, kMiddleC, 100)}, seconds,
                                 {{instrument.decay, static_cast<float>(normalized)}})[0];
    EXPECT_NEAR(decay_time_t60(excerpt(track, kRate, 0.15, seconds), kRate, 50) / shown, 1, 0.1)
        << shown;
  }
  PluginUnderTest plugin(folder_of(instrument));
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.host.text(kPluginGetParameterName, instrument.decay), instrument.decayName);
}

// With no key played, an instance is silent from its first block: fresh at every rate a host
// may run, in small calls and large, and resumed at another rate (which builds its graph anew).
// Silent is below -100 dBFS: the strummed guitar's strings start with the tiny standing bias
// that keeps their loops out of denormal numbers, which its pickups read at some -113 dBFS.
TEST_P(Instruments, IsSilentUntilAKeyAtEveryRateAndAfterAResumeAtANewRate) {
  const Instrument &instrument = GetParam();
  constexpr double kSilentDb = -100, kListen = 0.1;
  const double rates[] = {22050, 44100, 48000, 96000, 192000};
  const auto peak_db = [](const Tracks &tracks) {
    return std::max(level_db(peak_level(tracks[0])), level_db(peak_level(tracks[1])));
  };
  for (int32_t call : {32, 1024})
    for (size_t r = 0; r < std::size(rates); ++r) {
      const double rate = rates[r], resumed = rates[(r + 1) % std::size(rates)];
      PluginUnderTest plugin(folder_of(instrument));
      ASSERT_TRUE(plugin.created());
      plugin.host.start(rate, call);
      EXPECT_LT(peak_db(plugin.host.render(static_cast<int64_t>(kListen * rate), call)), kSilentDb)
          << "fresh at " << rate << " Hz in calls of " << call;
      plugin.host.stop();
      plugin.host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(resumed));
      plugin.host.dispatch(kPluginMainsChanged, 0, 1);
      EXPECT_LT(peak_db(plugin.host.render(static_cast<int64_t>(kListen * resumed), call)),
                kSilentDb)
          << "resumed at " << resumed << " Hz after " << rate << " Hz in calls of " << call;
    }
}

// Saved at a low Volume and restored into an instance that played at the default, it plays a
// phrase as the instance it was saved from: the restored values hold from the first block.
TEST_P(Instruments, ARestoredLowVolumePlaysAsTheInstanceSavedThere) {
  const Instrument &instrument = GetParam();
  constexpr int32_t kCall = 256;
  constexpr double kLeadIn = 0.2, kPhrase = 0.8;
  constexpr float kLowVolume = 0.05f;
  PluginUnderTest saved(folder_of(instrument)), restored(folder_of(instrument));
  ASSERT_TRUE(saved.created() && restored.created());
  const auto lead_in = [](VstTestHost &host) {
    host.render(static_cast<int64_t>(kLeadIn * kRate), kCall);
  };
  for (PluginUnderTest *plugin : {&saved, &restored}) {
    plugin->host.start(kRate, kCall);
    lead_in(plugin->host);
  }
  int32_t volume = 0;
  while (volume < saved.effect()->num_params &&
         saved.host.text(kPluginGetParameterName, volume).find("Volume") == std::string::npos)
    ++volume;
  ASSERT_LT(volume, saved.effect()->num_params);
  saved.host.setParameter(volume, kLowVolume);
  lead_in(saved.host);
  restored.host.setChunk(saved.host.getChunk());
  const int low = instrument.strumKeys ? 52 : 60;
  std::vector<double> levels;
  for (PluginUnderTest *plugin : {&saved, &restored}) {
    VstTestHost &host = plugin->host;
    for (int note : {low, low + 4, low + 7}) {
      host.noteOn(host.position() + 64, note, 100);
      host.noteOff(host.position() + static_cast<int64_t>(kPhrase * kRate), note);
    }
    levels.push_back(rms_db(host.render(static_cast<int64_t>(kPhrase * kRate), kCall)[0], kRate,
                            0, kPhrase));
  }
  EXPECT_NEAR(levels[1], levels[0], 0.5);
}

// The strummed guitar tells each chord it shows on the standard output. A thousand chord changes
// played with that output on a full pipe nobody reads play on (no block waits for the pipe), and
// the lines come once the pipe is read.
TEST(StrummedExample, PlaysOnWithItsStandardOutputOnAFullPipe) {
  const auto strummed = std::find_if(kInstruments.begin(), kInstruments.end(),
                                     [](const Instrument &i) { return i.strumKeys; });
  ASSERT_NE(strummed, kInstruments.end());
  // Chords a detection time (25 ms) and a little apart, at a low rate to keep the run short.
  constexpr int kChanges = 1000;
  constexpr double kApart = 0.03, kLowRate = 22050;
  constexpr int32_t kCall = 256;
  PluginUnderTest plugin(folder_of(*strummed));
  ASSERT_TRUE(plugin.created());
  plugin.host.start(kLowRate, kCall);
  const int keys[] = {48, 50, 52, 53, 55, 57};
  const auto frame = [&](double at) { return static_cast<int64_t>(at * kLowRate); };
  for (int k = 0; k < kChanges; ++k) {
    const int key = keys[k % std::size(keys)];
    plugin.host.noteOn(frame(k * kApart), key, 100);
    plugin.host.noteOff(frame((k + 1) * kApart) - 1, key);
  }
  bool stuck = false;
  std::string told;
  {
    FullOutput output;
    plugin.host.render(frame(kChanges * kApart + 0.1), kCall);
    stuck = output.stuck();
    told = output.drain(0.2);
  }
  EXPECT_FALSE(stuck) << "a block waited for the full standard output";
  EXPECT_NE(told.find("Setting bit pattern to "), std::string::npos) << told.substr(0, 200);
}

// A maker's instrument named by KESTREL_INSTRUMENT is tested as "mine", or the run says why not.
TEST(ExampleInstruments, AMakersOwnInstrumentIsTakenOrRefusedAloud) {
  EXPECT_EQ(kInstrumentVariableError, "");
}

INSTANTIATE_TEST_SUITE_P(Examples, Instruments, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument> &info) {
                           return test_name_of(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(
    Examples, InstrumentsAtRate,
    testing::Combine(testing::ValuesIn(kInstruments), testing::ValuesIn(kHostRates)),
    [](const testing::TestParamInfo<std::tuple<Instrument, double>> &info) {
      return test_name_of(std::get<0>(info.param)) + "_" +
             std::to_string(static_cast<int>(std::get<1>(info.param)));
    });

}  // namespace example_instruments
