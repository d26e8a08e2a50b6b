// Signal measurements for tests that judge sound as sound: spectral peaks, levels over windows,
// decay times, and checks for not-a-number and denormal samples.
#pragma once

#include <vector>

struct SpectralPeak {
  double frequency;  // Hz, interpolated between bins
  double level;      // dB relative to the strongest peak
};

// Local maxima of the windowed magnitude spectrum, strongest first, down to floorDb below the
// strongest; at most maxPeaks.
std::vector<SpectralPeak> spectral_peaks(const std::vector<float>& signal, double rate,
                                         int maxPeaks, double floorDb = -60.0);
// The peak nearest to a frequency, or null when there is none. It points into `peaks`, so a
// temporary list (a direct spectral_peaks result) is refused at compile time.
const SpectralPeak* nearest_peak(const std::vector<SpectralPeak>& peaks, double frequency);
const SpectralPeak* nearest_peak(const std::vector<SpectralPeak>&& peaks, double frequency) = delete;
double cents_between(double frequency, double reference);
// Cents from `frequency` of the spectral peak nearest to it bent by `bentCents`, among the 30
// strongest down to 50 dB below the strongest; 1e9 when there is none.
double cents_of_peak_near(const std::vector<float>& signal, double rate, double frequency,
                          double bentCents = 0);
// Cents from `frequency` of the strongest spectral peak within `spanCents` of it: a note's
// fundamental, never one of its window's side lobes (about 30 dB down, some 2.4 bins out), which
// the nearest peak is once the note lies more than about a bin off; 1e9 when there is none.
double cents_of_strongest_peak_near(const std::vector<float>& signal, double rate,
                                    double frequency, double spanCents = 50);
// Where a sound's brightness lies: the mean frequency of its spectral peaks down to floorDb below
// the strongest, each weighted by its amplitude.
double spectral_centroid(const std::vector<float>& signal, double rate, double floorDb = -40.0);

// The magnitude response in dB of a system at each frequency, from its impulse response's FFTW
// spectrum (no window, zero-padded to at least 65536 points), interpolated between bins.
std::vector<double> response_db(const std::vector<float>& impulse, double rate,
                                const std::vector<double>& frequencies);

// The samples of a signal from one time to another, in seconds.
std::vector<float> excerpt(const std::vector<float>& signal, double rate, double from, double to);
double rms(const std::vector<float>& signal, int begin, int end);
// RMS of consecutive windows of the given length.
std::vector<double> rms_windows(const std::vector<float>& signal, int window);
double peak_level(const std::vector<float>& signal);
// The normalised correlation of two signals over the length of the first (no mean removed).
double correlation(const std::vector<double>& a, const std::vector<double>& b);
// What each sample adds to the mean of its neighbours: a signal's noise, without the smooth part
// that voices played together share.
std::vector<double> roughness(const std::vector<float>& signal);
// T60 in seconds from a line fitted to the RMS envelope (dB) between its maximum and
// rangeDb below it; negative when the envelope never falls that far.
double decay_time_t60(const std::vector<float>& signal, double rate, double rangeDb = 30.0);

bool all_finite(const std::vector<float>& signal);
int count_denormals(const std::vector<float>& signal);
bool is_denormal(double value);
