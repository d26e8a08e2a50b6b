// Measurements on rendered signals: FFTW spectra with a Hann window, RMS envelopes, decay fits.
#include "tests/support/signal.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/constants.h"

namespace {

// One FFT size's plan and buffers, and the Hann window of one signal length, kept from the last
// spectrum to the next: an analysis takes spectrum after spectrum of one size, and planning (its
// twiddle factors), fresh pages and the window's cosines each time cost more than the transform.
// FFTW_ESTIMATE plans without measuring, so a kept plan is the plan a fresh one would be.
class SpectrumPlan {
 public:
  // Runs when the thread that owns the kept plan ends, since the one instance here is
  // thread_local.
  ~SpectrumPlan() { release(); }

  // The input buffer of `size` points, planned for transform().
  double* input(int size) {
    // Plan and buffers change together or not at all. The returned buffer still holds the last
    // signal, so the caller has to write all `size` points before transform().
    if (size != size_) {
      release();
      size_ = size;
      input_ = fftw_alloc_real(size);
      // A real signal's spectrum mirrors itself, so FFTW gives only the bins from 0 to size / 2,
      // both included.
      output_ = fftw_alloc_complex(size / 2 + 1);
      plan_ = fftw_plan_dft_r2c_1d(size, input_, output_, FFTW_ESTIMATE);
    }
    return input_;
  }
  const fftw_complex* transform() {
    // The plan is bound to input_ and output_, so input() has to come first, and the result lasts
    // only until the next transform or change of size.
    fftw_execute(plan_);
    return output_;
  }
  // The Hann window over n points.
  const std::vector<double>& window(int n) {
    if (static_cast<int>(window_.size()) != n) {
      window_.resize(n);
      // Both ends reach zero: five points give 0, 0.5, 1, 0.5, 0. The max keeps a single point
      // from dividing by zero.
      for (int i = 0; i < n; ++i) window_[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / std::max(1, n - 1));
    }
    return window_;
  }

 private:
  void release() {
    // plan_ also tells whether the buffers exist, so the first input() and the destructor of an
    // unused object pass through here without freeing anything.
    if (!plan_) return;
    fftw_destroy_plan(plan_);
    fftw_free(output_);
    fftw_free(input_);
    plan_ = nullptr;
  }

  int size_ = 0;
  double* input_ = nullptr;
  fftw_complex* output_ = nullptr;
  fftw_plan plan_ = nullptr;
  std::vector<double> window_;
};

// Magnitudes of a spectrum zero-padded to at least `least` points and four times the signal,
// Hann-windowed or not.
std::vector<double> magnitude_spectrum(const std::vector<float>& signal, int& size, bool windowed,
                                       int least = 1) {
  // `size` goes back to the caller, who needs it to turn bins into Hz. It is a power of two: 1000
  // samples need 4000 points and get 4096.
  size = 1;
  while (size < 4 * static_cast<int>(signal.size()) || size < least) size *= 2;
  // One per thread, so that two threads never write into the same buffers.
  thread_local SpectrumPlan kept;
  double* input = kept.input(size);
  const int n = static_cast<int>(signal.size());
  if (windowed) {
    const std::vector<double>& hann = kept.window(n);
    for (int i = 0; i < n; ++i) input[i] = signal[i] * hann[i];
  } else {
    for (int i = 0; i < n; ++i) input[i] = signal[i];
  }
  // Needed on every call, because the buffer is reused: 600 samples after 1000 also take 4096
  // points, and samples 600 to 999 of the earlier signal would otherwise stay in.
  std::fill(input + n, input + size, 0.0);
  const fftw_complex* output = kept.transform();
  std::vector<double> magnitudes(size / 2 + 1);
  for (int i = 0; i <= size / 2; ++i) magnitudes[i] = std::hypot(output[i][0], output[i][1]);
  return magnitudes;
}

// The floor turns silence into -6000 dB instead of minus infinity, so differences of levels stay
// finite.
double to_db(double magnitude) { return 20 * std::log10(std::max(magnitude, 1e-300)); }

}  // namespace

std::vector<SpectralPeak> spectral_peaks(const std::vector<float>& signal, double rate,
                                         int maxPeaks, double floorDb) {
  if (signal.size() < 4) return {};
  int size = 0;
  const std::vector<double> mag = magnitude_spectrum(signal, size, true);
  // The loudest bin, before interpolation and with the first and last bins counted, though these
  // two can never be peaks. A peak's level can thus lie slightly above 0, or the top one below it
  // when a constant offset dominates.
  const double strongest = to_db(*std::max_element(mag.begin(), mag.end()));
  std::vector<SpectralPeak> peaks;
  for (size_t i = 1; i + 1 < mag.size(); ++i) {
    // Strict on the left only, so two equal top bins give one peak, at the left one. A silent
    // signal gives none.
    if (!(mag[i] > mag[i - 1] && mag[i] >= mag[i + 1])) continue;
    const double a = to_db(mag[i - 1]), b = to_db(mag[i]), c = to_db(mag[i + 1]);
    if (b - strongest < floorDb) continue;
    // Parabola through the three log magnitudes for a position between bins.
    const double bend = a - 2 * b + c;
    // The shift leans to the louder neighbour: -6, 0 and -3 dB give a bend of -9, a shift of 1/6
    // bin and a top 0.125 dB above the middle bin.
    const double shift = bend == 0 ? 0 : 0.5 * (a - c) / bend;
    peaks.push_back({(i + shift) * rate / size, b - 0.25 * (a - c) * shift - strongest});
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const SpectralPeak& x, const SpectralPeak& y) { return x.level > y.level; });
  // Cut only after sorting, so that the weakest peaks are the ones dropped.
  if (static_cast<int>(peaks.size()) > maxPeaks) peaks.resize(maxPeaks);
  return peaks;
}

std::vector<double> response_db(const std::vector<float>& impulse, double rate,
                                const std::vector<double>& frequencies) {
  int size = 0;
  // A Hann window would zero the first sample, where an impulse response often has most of its
  // energy.
  const std::vector<double> mag = magnitude_spectrum(impulse, size, false, 1 << 16);
  std::vector<double> levels;
  for (double f : frequencies) {
    // The upper limit keeps bin i + 1 inside the spectrum. At 48000 Hz and 65536 points, 1000 Hz
    // falls on bin 1365.33, a third of the way from 1365 to 1366.
    const double bin = std::clamp(f * size / rate, 0.0, size / 2.0 - 1);
    const int i = static_cast<int>(bin);
    levels.push_back(to_db(mag[i] + (bin - i) * (mag[i + 1] - mag[i])));
  }
  return levels;
}

const SpectralPeak* nearest_peak(const std::vector<SpectralPeak>& peaks, double frequency) {
  const SpectralPeak* best = nullptr;
  for (const SpectralPeak& peak : peaks)
    if (!best || std::fabs(peak.frequency - frequency) < std::fabs(best->frequency - frequency))
      best = &peak;
  return best;
}

double cents_between(double frequency, double reference) {
  return 1200 * std::log2(frequency / reference);
}

double cents_of_peak_near(const std::vector<float>& signal, double rate, double frequency,
                          double bentCents) {
  const auto peaks = spectral_peaks(signal, rate, 30, -50);
  // The bend moves only the place searched; the result still counts from the unbent frequency.
  // With 440 Hz bent by 100, a peak at 466.16 Hz returns about 100, not 0.
  const SpectralPeak* peak = nearest_peak(peaks, frequency * std::pow(2.0, bentCents / 1200));
  return peak ? cents_between(peak->frequency, frequency) : 1e9;
}

double cents_of_strongest_peak_near(const std::vector<float>& signal, double rate,
                                    double frequency, double spanCents) {
  const SpectralPeak* strongest = nullptr;
  const auto peaks = spectral_peaks(signal, rate, 30, -50);
  for (const SpectralPeak& peak : peaks)
    if (std::fabs(cents_between(peak.frequency, frequency)) <= spanCents &&
        (!strongest || peak.level > strongest->level))
      strongest = &peak;
  return strongest ? cents_between(strongest->frequency, frequency) : 1e9;
}

double spectral_centroid(const std::vector<float>& signal, double rate, double floorDb) {
  double sum = 0, weight = 0;
  for (const SpectralPeak& peak : spectral_peaks(signal, rate, 400, floorDb)) {
    // Back from dB to amplitude: 100 Hz at 0 dB and 1000 Hz at -20 dB weigh 1 and 0.1, which puts
    // the centroid near 182 Hz.
    const double amplitude = std::pow(10, peak.level / 20);
    sum += amplitude * peak.frequency;
    weight += amplitude;
  }
  return weight > 0 ? sum / weight : 0;
}

// `b` must be at least as long as `a`, and neither may be all zeros, as the energies form the
// divisor.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

std::vector<double> roughness(const std::vector<float>& signal) {
  std::vector<double> out;
  for (size_t i = 1; i + 1 < signal.size(); ++i)
    out.push_back(signal[i] - 0.5 * (double{signal[i - 1]} + signal[i + 1]));
  return out;
}

std::vector<float> excerpt(const std::vector<float>& signal, double rate, double from, double to) {
  // Times are cut down to whole samples and the end is excluded: 0.5 to 1 s at 48000 Hz is samples
  // 24000 to 47999. Nothing is clamped, so both times must lie within the signal.
  return {signal.begin() + static_cast<long>(from * rate),
          signal.begin() + static_cast<long>(to * rate)};
}

double rms(const std::vector<float>& signal, int begin, int end) {
  begin = std::max(begin, 0);
  end = std::min(end, static_cast<int>(signal.size()));
  if (end <= begin) return 0;
  double sum = 0;
  for (int i = begin; i < end; ++i) sum += static_cast<double>(signal[i]) * signal[i];
  return std::sqrt(sum / (end - begin));
}

std::vector<double> rms_windows(const std::vector<float>& signal, int window) {
  std::vector<double> levels;
  // A tail shorter than a window is left out: 1000 samples in windows of 480 give two levels. The
  // window must be positive for the loop to advance.
  for (int begin = 0; begin + window <= static_cast<int>(signal.size()); begin += window)
    levels.push_back(rms(signal, begin, begin + window));
  return levels;
}

double peak_level(const std::vector<float>& signal) {
  double peak = 0;
  // A not-a-number sample compares false and leaves the peak as it was, so all_finite() has to
  // look for those.
  for (float x : signal) peak = std::max(peak, std::fabs(static_cast<double>(x)));
  return peak;
}

double decay_time_t60(const std::vector<float>& signal, double rate, double rangeDb) {
  const int window = std::max(1, static_cast<int>(rate * 0.01));
  const std::vector<double> levels = rms_windows(signal, window);
  if (levels.empty()) return -1;
  const size_t top = std::max_element(levels.begin(), levels.end()) - levels.begin();
  const double topDb = to_db(levels[top]);
  // Walks to the last window before the first one that lies rangeDb or more down; a later rise is
  // not looked at.
  size_t last = top;
  while (last + 1 < levels.size() && to_db(levels[last + 1]) > topDb - rangeDb) ++last;
  // The envelope ended before falling that far, as silence does too, or fewer than three windows
  // are left for the line.
  if (last + 1 >= levels.size() || last - top < 2) return -1;
  // Least-squares slope of dB over time between the maximum and the end of the range.
  double st = 0, sd = 0, stt = 0, std_ = 0;
  const double count = static_cast<double>(last - top + 1);
  for (size_t i = top; i <= last; ++i) {
    const double t = i * window / rate, d = to_db(levels[i]);
    st += t; sd += d; stt += t * t; std_ += t * d;
  }
  const double slope = (count * std_ - st * sd) / (count * stt - st * st);
  // The slope is in dB per second, so -120 gives a T60 of 0.5 s.
  return slope < 0 ? -60.0 / slope : -1;
}

bool all_finite(const std::vector<float>& signal) {
  return std::all_of(signal.begin(), signal.end(), [](float x) { return std::isfinite(x); });
}

bool is_denormal(double value) { return std::fpclassify(value) == FP_SUBNORMAL; }

int count_denormals(const std::vector<float>& signal) {
  // Tested as float: 1e-40 is denormal there but an ordinary number once widened to double, so
  // is_denormal() would miss it.
  return static_cast<int>(std::count_if(signal.begin(), signal.end(), [](float x) {
    return std::fpclassify(x) == FP_SUBNORMAL;
  }));
}
