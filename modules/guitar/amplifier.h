// The guitar amplifier records: the tone stack ("tone_stack": a leaky integrator, a fixed
// high-pass and a dry path, summed) and the amplifier ("gtr_amp": the tone stack, a speaker's
// high-pass and resonant low-pass, an output level).
#pragma once

struct ModuleRecord;

ModuleRecord* create_tone_stack(const char* text);
ModuleRecord* create_gtr_amp(const char* text);

// Parameter ids; the tone stack has the first three only.
constexpr int kAmpIntegratorFrequencyId = 1;
constexpr int kAmpHighpassGainId = 12;
constexpr int kAmpDryGainId = 24;
constexpr int kAmpOutputLevelId = 30;
constexpr int kAmpSpeakerLowFrequencyId = 40;
constexpr int kAmpSpeakerHighFrequencyId = 42;
constexpr int kAmpSpeakerHighQId = 44;
constexpr int kAmpToneOnOffId = 46;
constexpr int kAmpSpeakerOnOffId = 48;
