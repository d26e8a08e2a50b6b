// A phrase of MIDI messages played on an instance of the plug-in as a musician
// plays it, for the tests of the example instruments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/vst/plugin_under_test.h"

// A MIDI message of a phrase, at a time in seconds from the phrase's start.
struct Played {
  double at;
  uint8_t status, data1, data2;
};

Played key_down(double at, int note, int velocity);
Played key_up(double at, int note);
// The wheel from 0 (full down) through 8192 (rest) to 16383 (full up).
Played wheel_at(double at, int value);
Played sustain_pedal(double at, bool down);
// The mod wheel (controller 1) from 0 to 127.
Played mod_wheel_at(double at, int value);

// The tracks of a phrase played on an instance of its own with the support
// folder, after the parameters got the host's normalized values and glided
// there.
Tracks played_tracks(const std::string &supportFolder, double rate,
                     const std::vector<Played> &phrase, double seconds,
                     const std::vector<std::pair<int, float>> &settings = {});
// The same on several instances at once in one process, each block played on each in turn.
std::vector<Tracks> played_in_turn(const std::string &supportFolder, double rate,
                                   const std::vector<Played> &phrase, double seconds,
                                   int instances,
                                   const std::vector<std::pair<int, float>> &settings = {});

double level_db(double level);
// The level in dB of a track's RMS from `from` to `to` seconds of it at the rate.
double rms_db(const std::vector<float>& track, double rate, double from, double to);
