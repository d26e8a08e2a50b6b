// The flute's bore cut for its rate and each note's tuning all-passes: the loop of the mouth and
// the bore, worked out in the frequency domain from the junctions' scattering, at the voicing
// rate and at the flute's own.
#include "modules/wave_guide/flute_tuning.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/constants.h"
#include "dsp/fractional_allpass.h"
#include "modules/wave_guide/flute_common.h"

namespace {

using Complex = std::complex<double>;

// One way along each section and each hole, in whole samples.
struct BoreDelays {
  int section[kBoreSections];
  int hole;
};

int one_way(float length, float rate) { return cylinder_cell_count(length, rate) / 2 - 1; }

BoreDelays voiced_delays(const FluteBoreGeometry& g) {
  BoreDelays d{};
  for (int i = 0; i < kBoreSections; ++i) d.section[i] = one_way(g.section_lengths[i], kVoicingRate);
  d.hole = std::max(one_way(g.hole_length, kVoicingRate), 1);
  return d;
}

// The voiced times at the rate: the sections' ends rounded as a run, the holes alike.
BoreDelays delays_at(const BoreDelays& voiced, double rate) {
  const double scale = rate / kVoicingRate;
  BoreDelays d{};
  double run = 0;
  long end = 0;
  for (int i = 0; i < kBoreSections; ++i) {
    run += voiced.section[i] * scale;
    const long next = std::lround(run);
    d.section[i] = static_cast<int>(next - end);
    end = next;
  }
  d.hole = static_cast<int>(std::lround(voiced.hole * scale));
  return d;
}

Complex delay(int samples, double angle) { return std::polar(1.0, -angle * samples); }

// The reflection the mouth sees from the bore fingered for the note, at an angle of the rate.
Complex bore_response(const FluteBoreGeometry& g, int note, const BoreDelays& d, float rate,
                      double angle) {
  const double a = circle_area(g.section_radius);
  const auto& closed = g.closed[note - kFluteLowestNote];
  Complex x = delay(2 * d.section[kBoreSections - 1], angle) *
              radiation_response(radiation_filter(g.section_radius, rate), angle);
  for (int j = kBoreHoles - 1; j >= 0; --j) {
    const double ac = circle_area(g.hole_radii[j]);
    const double k = 2 / (2 * a + ac);
    const Complex hole =
        delay(2 * d.hole, angle) *
        (closed[j] ? Complex(kChimneyClosedReflection)
                   : radiation_response(radiation_filter(g.hole_radii[j], rate), angle));
    const Complex share = a * k * x / (1.0 + x) + ac * k * hole / (1.0 + hole);
    x = delay(2 * d.section[j], angle) * (a * k / (1.0 - share) - 1.0);
  }
  return x;
}

double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The fraction of its loop, in samples of the rate, that a note lacks there against the voicing
// rate (with the bore cut to whole samples both times): the phase of the one loop over the
// other, a few samples at most, so well within half a period.
double missing_delay(const t_flute& f, const FluteBoreGeometry& g, int note,
                     const BoreDelays& voiced, const BoreDelays& here) {
  t_flute_control entry{};
  entry.pipe_area = circle_area(g.section_radius);
  entry.distance = f.flue_labium_dist;
  entry.jet_width = f.jet_width;
  const double hz = note_frequency(note);
  const double at_voicing = kTwoPi * hz / kVoicingRate, angle = kTwoPi * hz / f.fs;
  const Complex then = mouth_response(note_mouth(f, entry, kVoicingRate), at_voicing) *
                       bore_response(g, note, voiced, kVoicingRate, at_voicing);
  const Complex now = mouth_response(note_mouth(f, entry, f.fs), angle) *
                      bore_response(g, note, here, f.fs, angle);
  return std::arg(now / then) / angle;
}

// The all-passes' span: each takes an equal share of the fraction.
constexpr double kChainShortest = kFluteTuningChain * kFractionalAllpassShortest;
constexpr double kChainLongest = kFluteTuningChain * kFractionalAllpassLongest;

}  // namespace

FluteBoreTuning tune_flute_bore(const t_flute& f, const FluteBoreGeometry& g) {
  FluteBoreTuning tuning;
  if (f.fs == kVoicingRate) return tuning;
  const BoreDelays voiced = voiced_delays(g);
  BoreDelays here = delays_at(voiced, f.fs);
  double missing[kFluteFingeredNotes];
  double least = 1e9;
  for (int n = 0; n < kFluteFingeredNotes; ++n) {
    missing[n] = missing_delay(f, g, kFluteLowestNote + n, voiced, here);
    least = std::min(least, missing[n]);
  }
  // The first section gives up whole samples each way so that every note's fraction is one
  // the chain can add.
  const int shorter = std::max(0, static_cast<int>(std::ceil((kChainShortest - least) / 2)));
  here.section[0] -= shorter;
  if (*std::min_element(here.section, here.section + kBoreSections) < 1 || here.hole < 1)
    return tuning;
  tuning.retuned = true;
  for (int i = 0; i < kBoreSections; ++i) tuning.section_cells[i] = 2 * here.section[i] + 2;
  tuning.hole_cells = 2 * here.hole + 2;
  for (int n = 0; n < kFluteFingeredNotes; ++n) {
    const double chain = std::min(missing[n] + 2 * shorter, kChainLongest);
    const double angle = kTwoPi * note_frequency(kFluteLowestNote + n) / f.fs;
    tuning.eta[n] = fractional_allpass_eta(chain / kFluteTuningChain, angle);
  }
  return tuning;
}
