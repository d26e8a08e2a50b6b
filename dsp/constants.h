// Named numbers that module formulas share: pi and 2 pi in the precisions the formulas use them,
// ln 2, pi / 2, middle C as the families tune from it, and the bound that leaves a parameter open
// on one side.
#pragma once

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// pi and 2 pi rounded to single precision; formulas that widen it keep its float value.
constexpr float kPiF = 3.14159274f;
constexpr float kTwoPiF = 6.2831855f;
constexpr double kLn2 = 0.6931471805599453;
// ln 2 and pi / 2 rounded to single precision, for formulas computed in float.
constexpr float kLn2F = 0.6931472f;
constexpr float kHalfPiF = 1.5707964f;
// The same ln 2, widened, for the formulas that multiply by it in double.
constexpr double kLn2FAsDouble = kLn2F;
// pi cut to five decimals, as the bilinear designs of the string models and the Bessel zeros'
// fallback take it.
constexpr double kPiFivePlaces = 3.14159;
constexpr float kPiFivePlacesF = 3.14159f;

// Middle C (MIDI note 60, pitch 0 of the octave inputs) in Hz: the tempered value, and cut to two
// and to three decimals, as the modal and the guitar families tune from it.
constexpr double kMiddleCHz = 261.6255653;
constexpr double kMiddleCHzTwoPlaces = 261.62;
constexpr float kMiddleCHzThreePlacesF = 261.625f;
// 2 pi times middle C cut to two decimals, in rad/s to seven digits: a ratio-1 mode at pitch 0.
constexpr double kMiddleCRadiansPerSecond = 1643.807;
// One cycle of middle C cut to two decimals, in seconds (1 / 261.62 in single precision): the
// VCOs' period at creation, in frames per Hz of rate.
constexpr float kMiddleCPeriodTwoPlacesF = 0.0038223378f;
// Middle C in octaves above 1 Hz, as the analog oscillators and the pitch shifter tune from it:
// log2 of the tempered value to five decimals, and of the two-decimal value to six decimals and
// rounded to five.
constexpr float kMiddleCOctavesF = 8.03136f;
constexpr float kMiddleCTwoPlacesOctavesF = 8.031329f;
constexpr float kMiddleCTwoPlacesOctavesRoundedF = 8.03133f;
// One semitone in octaves: 1/12 rounded to single precision.
constexpr float kOctavePerSemitone = 0.083333336f;

// Near the largest float, so a range with it stays finite and its MIDI integer stays defined.
constexpr float kOpenBound = 1.7e38f;

// A product of open-bounded settings held to the open bound instead of overflowing.
constexpr float within_open_bound(float x) {
  return x > kOpenBound ? kOpenBound : (x < -kOpenBound ? -kOpenBound : x);
}

// The rate at which a struck body's input gain is its design gain. A body rings from the sum of
// the force samples it takes, which grows with the rate for the same force in time: its input is
// scaled by this over its rate, so a strike sounds alike at every rate.
constexpr float kForceReferenceRate = 44100.0f;
