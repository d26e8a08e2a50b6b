// Jury's test on cubics built from known poles: inside, on and outside the unit circle, a cluster
// near 1 and a complex pair.
#include <gtest/gtest.h>

#include <complex>

#include "dsp/pole_radius.h"

namespace {

struct Cubic {
  const char* what;
  std::complex<double> pair;  // a pole and its conjugate (a real pole twice when real)
  double real;
  bool inside;
};

TEST(PoleRadius, CubicPolesInsideTheUnitCircle) {
  const Cubic cases[] = {{"three small real poles", {0.5, 0}, -0.3, true},
                         {"a cluster just inside 1", {0.9995, 0}, 0.9999, true},
                         {"a real pole on 1", {0.5, 0}, 1.0, false},
                         {"a real pole past -1", {0.2, 0}, -1.0162, false},
                         {"a complex pair at radius 0.99", std::polar(0.99, 0.3), 0.1, true},
                         {"a complex pair at radius 1.001", std::polar(1.001, 2.0), 0.1, false}};
  for (const Cubic& c : cases) {
    // (z^2 - 2 Re p z + |p|^2)(z - r)
    const double s = 2 * c.pair.real(), p = std::norm(c.pair), r = c.real;
    const double a1 = -s - r, a2 = p + s * r, a3 = -p * r;
    EXPECT_EQ(cubic_poles_inside(a1, a2, a3), c.inside) << c.what;
  }
}

}  // namespace
