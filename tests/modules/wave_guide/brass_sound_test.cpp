// The brass voice as sound: silence until a note, notes at their pitch, release to silence.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/signal.h"

namespace {

TEST(BrassSound, Explore) {
  BrassPlayer p;
  p.rest(0.1);
  EXPECT_EQ(peak_level(p.sound()), 0.0);
  for (int midi : {48, 55, 60, 64, 67, 72}) {
    p.rig().clearTracks();
    p.note(midi, 0.8);
    const std::vector<float> t = p.tail(16384);
    std::vector<SpectralPeak> peaks = spectral_peaks(t, 44100, 8);
    printf("note %d rms %g peak %g finite %d\n", midi, rms(t, 0, t.size()), peak_level(t), all_finite(t));
    for (auto& k : peaks) printf("   %.2f Hz %.1f dB (%.1f cents to note)\n", k.frequency, k.level,
                                 cents_between(k.frequency, 440 * std::exp2((midi - 69) / 12.0)));
    p.rest(0.3);
  }
}

}  // namespace
