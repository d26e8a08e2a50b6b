// The figures the guitar family's notes print, played: the strings' plucks, pitches and wolf
// notes, the soundboard's levels, the strummer's fret intonation and the string machine's top
// keys.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRates[] = {44100, 48000, 96000};
constexpr double kMiddleC = 261.62;
constexpr int kLowE = 40, kHighE = 64;
// The open strings of a guitar, low to high.
constexpr int kOpenStrings[] = {40, 45, 50, 55, 59, 64};
// guitar_string's physical id of mode_coupling, and every string's plectrum type.
constexpr int kModeCouplingId = 50, kPlectrumTypeId = 39;

double db(double level) { return 20 * std::log10(std::max(level, 1e-30)); }
double frequency_of(int key) { return kMiddleC * std::pow(2.0, (key - 60) / 12.0); }

std::unique_ptr<RecordRig> made(const char* type, const std::string& creation) {
  std::string error;
  return std::make_unique<RecordRig>(
      create_registered_module(script_repository(), type, creation.c_str(), error));
}

// One pluck of a string type: the string opened on a key (`open`), fretted at `key`, palm and
// finger open, its plectrum type, at a rate; mode_coupling left at its default when negative.
struct Pluck {
  const char* type;
  int rate, open, key;
  int plectrum = 0;
  float coupling = -1;
  double cents = 0;  // the fret pitch this far off the key
};

// The pluck's outputs over `seconds`, the pluck rising at frame 256 at velocity 0.8.
std::unique_ptr<RecordRig> plucked(const Pluck& p, double seconds) {
  auto rig = made(p.type, std::to_string(p.rate) + " 1024 " + std::to_string(p.open - 60) + " s");
  rig->setPhysical(kPlectrumTypeId, static_cast<float>(p.plectrum));
  if (p.coupling >= 0) rig->setPhysical(kModeCouplingId, p.coupling);
  rig->render(static_cast<int>(seconds * p.rate), 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      for (int n = 1; n <= rig->record()->input_count; ++n) rig->input(n)[i] = 0;
      rig->input(1)[i] = rig->input(2)[i] = 1;  // neither palm nor finger mutes
      rig->input(3)[i] = offset + i >= 256 ? 1.0f : 0.0f;
      rig->input(5)[i] = static_cast<float>((p.key - 60 + p.cents / 100) / 12);
      rig->input(7)[i] = 0.8f;
    }
  });
  return rig;
}

// Cents from the key's pitch of the strongest peak within `span` of it, from one time to another.
double strongest_cents(const std::vector<float>& track, int rate, double from, double to, int key,
                       double span = 50) {
  return cents_of_strongest_peak_near(excerpt(track, rate, from, to), rate, frequency_of(key),
                                      span);
}

// The string types by name, for the rows' templates.
enum StringType { kGuitar, kGuitarTx3, kElectric };
constexpr const char* kStringTypes[] = {"guitar_string", "guitar_string_tx3",
                                        "electric_guitar_string"};

// The peak in dBFS of every output of a pluck of the plectrum type, on every fourth key of the
// creation range opened on itself, at a rate (0: every rate); guitar_string's output 2 is silent.
template <StringType Type, int Plectrum, int Rate = 0>
std::vector<double> pluck_peak_dbfs() {
  std::vector<double> peaks;
  for (int rate : kRates) {
    if (Rate && rate != Rate) continue;
    for (int key = kLowE; key <= kHighE; key += 4) {
      const auto rig = plucked({kStringTypes[Type], rate, key, key, Plectrum}, 0.25);
      for (int out = 1; out <= (Type == kGuitar ? 1 : 2); ++out)
        peaks.push_back(db(peak_level(rig->track(out))));
    }
  }
  return peaks;
}

// Every key of the creation range but the wolf notes, open and fretted on the low E, at every
// rate with mode_coupling 0.1: the worst cents off from 0.4 to 1 s, in whole cents rounded up.
std::vector<double> worst_cents_beside_wolves() {
  double worst = 0;
  for (int rate : kRates)
    for (int key = kLowE; key <= kHighE; ++key)
      for (int open : {key, kLowE}) {
        if (key == 43 || key == 54) continue;
        const auto rig = plucked({"guitar_string", rate, open, key, 0, 0.1f}, 1.0);
        worst = std::max(worst, std::fabs(strongest_cents(rig->track(1), rate, 0.4, 1.0, key)));
      }
  return {std::ceil(worst)};
}

// The steepest loss in dB a period of a pluck of a frequency, as the mean over ten periods of its
// output from 0.02 s on.
double steepest_loss_db(const std::vector<float>& track, int rate, double frequency) {
  const int period = static_cast<int>(rate / frequency);
  std::vector<double> levels;
  for (size_t at = rate / 50; at + period <= track.size(); at += period)
    levels.push_back(db(rms(track, at, at + period)));
  double steepest = 0;
  for (size_t k = 10; k < levels.size(); ++k)
    steepest = std::max(steepest, (levels[k - 10] - levels[k]) / 10);
  return steepest;
}

// The wolf notes plucked open and fretted on the low E at every rate: the steepest loss of any,
// over 0.6 s.
std::vector<double> wolf_loss_db_a_period() {
  double steepest = 0;
  for (int rate : kRates)
    for (int key : {43, 54})
      for (int open : {key, kLowE}) {
        const auto rig = plucked({"guitar_string", rate, open, key, 0, 0.1f}, 0.6);
        steepest = std::max(steepest, steepest_loss_db(rig->track(1), rate, frequency_of(key)));
      }
  return {steepest};
}

// guitar_string fretted on the low E at 44.1 kHz, its fret pitch moved in eighths of a semitone
// up to two semitones either side of a key: the fret pitch in Hz where a pluck loses the most a
// period, the body's in-loop peak taking most from it.
template <int Key>
std::vector<double> in_loop_peak_hz() {
  double steepest = -1, at = 0;
  for (double cents = -200; cents <= 200; cents += 12.5) {
    const auto rig = plucked({"guitar_string", 44100, kLowE, Key, 0, 0.1f, cents}, 0.6);
    const double frequency = frequency_of(Key) * std::pow(2.0, cents / 1200);
    const double loss = steepest_loss_db(rig->track(1), 44100, frequency);
    if (loss > steepest) steepest = loss, at = frequency;
  }
  return {at};
}

// guitar_string's MIDI 43 at 44.1 kHz, open and fretted on the low E, from 0.05 to 0.35 s.
std::vector<double> early_wolf_cents() {
  std::vector<double> cents;
  for (int open : {43, kLowE}) {
    const auto rig = plucked({"guitar_string", 44100, open, 43, 0, 0.1f}, 0.5);
    cents.push_back(strongest_cents(rig->track(1), 44100, 0.05, 0.35, 43));
  }
  return cents;
}

// guitar_string_tx3 on its own open MIDI 54 string at every rate: its strongest peak within a
// semitone of the key from 0.05 to 0.35 s.
std::vector<double> open_tx3_wolf_cents() {
  std::vector<double> cents;
  for (int rate : kRates) {
    const auto rig = plucked({"guitar_string_tx3", rate, 54, 54, 0, 0.1f}, 0.5);
    cents.push_back(strongest_cents(rig->track(1), rate, 0.05, 0.35, 54, 100));
  }
  return cents;
}

// guitar_string's output over its first second, with the soundboard's (its defaults).
struct Bodied {
  std::vector<float> string, body;
};

Bodied through_board(int rate, const std::vector<int>& keys) {
  Bodied b{std::vector<float>(rate, 0.0f), {}};
  for (int key : keys) {
    const auto rig = plucked({"guitar_string", rate, key, key}, 1.0);
    for (int i = 0; i < rate; ++i) b.string[i] += rig->track(1)[i];
  }
  const auto board = made("guitar_soundboard", std::to_string(rate) + " 1024");
  board->render(rate, 1024, [&](int offset, int count) {
    for (int n = 1; n <= board->record()->input_count; ++n)
      std::fill(board->input(n), board->input(n) + count, 0.0f);
    std::copy(b.string.begin() + offset, b.string.begin() + offset + count, board->input(1));
  });
  b.body = board->track(1);
  return b;
}

// guitar_soundboard's own ring at 44.1 kHz, a click on input 1: the frequency of its strongest
// peak between two frequencies, in Hz.
template <int From, int To>
std::vector<double> board_peak_hz() {
  const auto board = made("guitar_soundboard", "44100 1024");
  board->render(44100, 1024, [&](int offset, int count) {
    for (int n = 1; n <= board->record()->input_count; ++n)
      std::fill(board->input(n), board->input(n) + count, 0.0f);
    if (offset == 0) board->input(1)[0] = 1;
  });
  double level = -1e9, at = 0;
  for (const SpectralPeak& p : spectral_peaks(board->track(1), 44100, 200, -120))
    if (p.frequency > From && p.frequency < To && p.level > level) level = p.level, at = p.frequency;
  return {at};
}

// How many dB lower in level (RMS over the first second) the body leaves a string plucked open
// on a key (0: on every key of the creation range, one at a time), or the guitar's six open
// strings summed, at every rate.
template <int Key, bool Summed = false>
std::vector<double> board_drop_db() {
  std::vector<std::vector<int>> plays;
  if (Summed) plays.emplace_back(std::begin(kOpenStrings), std::end(kOpenStrings));
  for (int key = kLowE; key <= kHighE && !Summed; ++key)
    if (Key == 0 || key == Key) plays.push_back({key});
  std::vector<double> drops;
  for (int rate : kRates) {
    for (const std::vector<int>& keys : plays) {
      const Bodied b = through_board(rate, keys);
      drops.push_back(db(rms(b.string, 0, rate)) - db(rms(b.body, 0, rate)));
    }
  }
  return drops;
}

// drevik_midi_to_cv's fret pitch for a note on the first fret of each string, in cents above
// the note's tempered pitch.
std::vector<double> first_fret_cents() {
  std::vector<double> cents;
  for (int s = 0; s < 6; ++s) {
    const auto rig = made("drevik_midi_to_cv", "44100 1024");
    const int key = kOpenStrings[5 - s] + 1;  // string 1 is the high E
    MidiEventBuffer& in = rig->inputEvents(1);
    in.clear();
    in.insert(0, static_cast<uint8_t>(0x90 + s), static_cast<uint8_t>(key), 100);
    rig->process(256);
    const float pitch = rig->output(7 * s + 5)[255];
    cents.push_back((pitch - (key - 60) / 12.0) * 1200);
  }
  return cents;
}

// string_machine holding a key for a second at a rate: its output.
std::vector<float> held_string_machine(int rate, int key) {
  const auto rig = made("string_machine", std::to_string(rate) + " 1024");
  rig->render(rate, 1024, [&](int, int count) {
    std::fill(rig->input(1), rig->input(1) + count, 1.0f);  // the gate
    std::fill(rig->input(2), rig->input(2) + count, 0.8f);  // the velocity
    std::fill(rig->input(3), rig->input(3) + count, (key - 60) / 12.0f);
    std::fill(rig->input(4), rig->input(4) + count, (key - 60) / 12.0f);
  });
  return rig->track(1);
}

// Each key from MIDI 86 up held at every rate: how far under the strongest peak its fundamental
// (the strongest peak within 50 cents of the key) lies from 0.05 to 0.35 s; the least of them.
std::vector<double> top_keys_fundamental_under_db() {
  double least = 1e9;
  for (int rate : kRates)
    for (int key = 86; key <= 96; ++key) {
      double under = 1e9;
      for (const SpectralPeak& p : spectral_peaks(
               excerpt(held_string_machine(rate, key), rate, 0.05, 0.35), rate, 60, -150))
        if (std::fabs(cents_between(p.frequency, frequency_of(key))) < 50)
          under = std::min(under, -p.level);
      least = std::min(least, under);
    }
  return {least};
}

// Each key from MIDI 86 up held at every rate: the seconds until its level (RMS over 10 ms) has
// fallen 40 dB under its loudest, for good.
std::vector<double> top_keys_die_s() {
  std::vector<double> died;
  for (int rate : kRates)
    for (int key = 86; key <= 96; ++key) {
      const std::vector<float> note = held_string_machine(rate, key);
      const size_t window = rate / 100;
      std::vector<double> levels;
      for (size_t at = 0; at + window <= note.size(); at += window)
        levels.push_back(db(rms(note, at, at + window)));
      const double loudest = *std::max_element(levels.begin(), levels.end());
      size_t last = levels.size();
      while (last > 0 && levels[last - 1] < loudest - 40) --last;
      died.push_back(static_cast<double>(last * window) / rate);
    }
  return died;
}

const ToldFigures kGuitarFigures{
    {"guitar_string", "a pluck peaks near -11.5 dBFS", "-11.5 dBFS", 0.25,
     pluck_peak_dbfs<kGuitar, 0>},
    {"guitar_string", "(type 3 -7 to -9)", "-7 to -9", 0.1, pluck_peak_dbfs<kGuitar, 3>},
    {"guitar_string", "plays within 6 cents at 44.1, 48 and 96 kHz", "6 cents", 0,
     worst_cents_beside_wolves},
    {"guitar_string", "they lose up to 1 dB a period over ten periods", "1 dB", 0.1,
     wolf_loss_db_a_period},
    {"guitar_string", "from 0.05 to 0.35 s MIDI 43 lies 40 cents sharp, open or fretted",
     "40 cents", 1.0, early_wolf_cents},
    {"guitar_string", "strongest peak within a semitone of the key from 0.05 to 0.35 s lies "
                      "87.5 cents sharp", "87.5 cents", 0.5, open_tx3_wolf_cents},
    {"guitar_string_tx3", "a pluck peaks near -2 dBFS", "-2 dBFS", 0.5,
     pluck_peak_dbfs<kGuitarTx3, 0>},
    {"guitar_string_tx3", "(type 3 +0.5 to +3)", "+0.5 to +3", 0.1,
     pluck_peak_dbfs<kGuitarTx3, 3>},
    {"electric_guitar_string", "peaks near +11 dBFS on both outputs at 44.1 kHz", "+11 dBFS", 0.25,
     pluck_peak_dbfs<kElectric, 0, 44100>},
    {"electric_guitar_string", "(+10.2 to +11.3 at 48 kHz)", "+10.2 to +11.3", 0.05,
     pluck_peak_dbfs<kElectric, 0, 48000>},
    {"electric_guitar_string", "type 1 -28 to -30 dBFS", "-28 to -30 dBFS", 0.3,
     pluck_peak_dbfs<kElectric, 1>},
    {"guitar_soundboard", "two body resonances at 97 and 187 Hz times the size factor", "97", 1,
     board_peak_hz<70, 130>},
    {"guitar_soundboard", "two body resonances at 97 and 187 Hz times the size factor", "187 Hz",
     1, board_peak_hz<150, 230>},
    {"guitar_string", "near 97 and 192 Hz at 44.1 kHz", "97", 1, in_loop_peak_hz<43>},
    {"guitar_string", "near 97 and 192 Hz at 44.1 kHz", "192 Hz", 1.5, in_loop_peak_hz<54>},
    {"guitar_soundboard", "comes out 8 to 25.5 dB lower in level", "8 to 25.5 dB", 0.5,
     board_drop_db<0>},
    {"guitar_soundboard", "12 dB the low E, MIDI 40", "12 dB", 0.5, board_drop_db<kLowE>},
    {"guitar_soundboard", "22.5 dB the high E, MIDI 64", "22.5 dB", 0.5, board_drop_db<kHighE>},
    {"guitar_soundboard", "the six open strings summed 15 dB", "15 dB", 0.5,
     board_drop_db<0, true>},
    {"drevik_midi_to_cv", "7 cents sharp at the first fret", "7 cents", 0.05, first_fret_cents},
    {"string_machine",
     "the fundamental lies 36 dB or more under a stronger partial from 0.05 to 0.35 s", "36 dB",
     0.5, top_keys_fundamental_under_db},
    {"string_machine", "which die within 0.4 s", "within 0.4 s", 0, top_keys_die_s},
};

}  // namespace
