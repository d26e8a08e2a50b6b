// The parameter ids the fixed and the voltage-controlled filters share.
#pragma once

constexpr int kFilterCutoffId = 1;
constexpr int kFilterResonanceId = 2;
constexpr int kFilterDepth1Id = 3;
constexpr int kFilterDepth2Id = 4;
constexpr int kFilterInverterId = 5;
