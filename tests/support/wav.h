// WAV output of rendered sound, so that a test's result can be listened to, and WAV input of
// what another program rendered.
#pragma once

#include <string>
#include <vector>

// The folder under the build tree where tests write their sound files (created on demand).
std::string test_output_path(const std::string& fileName);
// Writes interleaved float frames as a 24-bit WAV file; false when it could not be written.
bool write_wav(const std::string& path, const std::vector<float>& interleaved, int rate,
               int channels);
// Every channel of a sound file as floats; false when it cannot be read.
bool read_wav(const std::string& path, std::vector<std::vector<float>>& channels, int& rate);
