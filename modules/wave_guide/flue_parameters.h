// The message ids the flute and the organ share: their flue excitation answers the same ids.
#pragma once

enum FlueParameterId {
  kFlueSamplingRateId = 0,
  kFlueVortexId = 1,
  kFlueNoiseId = 2,
  kFlueCanalLengthId = 3,
  kFlueLabiumId = 4,
  kFlueDeltaDId = 7,
  kFlueJetWidthId = 9,
  kFlueJetAmplitudeId = 11,
  kFlueDistanceId = 12,
  kFlueSpare13Id = 13,
  kFlueSpare14Id = 14,
};
