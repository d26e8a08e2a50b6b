// WAV files through libsndfile, written under the build tree.
#include "tests/support/wav.h"
#include "tests/support/tree_paths.h"

#include <sndfile.h>

#include <filesystem>

// Moves sound between memory and files for the tests: writing takes interleaved samples (left,
// right, left, right), and reading splits them into one vector per channel. An error in creating
// the output folder is not reported here; it shows when a file there cannot be opened.
std::string test_output_path(const std::string& fileName) {
  const std::filesystem::path folder(KESTREL_TEST_OUTPUT);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return (folder / fileName).string();
}

bool write_wav(const std::string& path, const std::vector<float>& interleaved, int rate,
               int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  // Clip rather than wrap anything louder than full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Counts whole frames only: 7 samples in 2 channels write 3 frames.
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  const bool complete = sf_writef_float(file, interleaved.data(), frames) == frames;
  // The close comes first in the condition, so it runs even after a short write.
  return sf_close(file) == 0 && complete;
}

bool read_wav(const std::string& path, std::vector<std::vector<float>>& channels, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return false;
  std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  channels.assign(static_cast<size_t>(info.channels), std::vector<float>());
  for (sf_count_t i = 0; i < frames; ++i)
    for (int c = 0; c < info.channels; ++c)
      channels[c].push_back(interleaved[static_cast<size_t>(i * info.channels + c)]);
  // After a short read the channels still hold the frames that arrived, though the result is
  // false.
  return frames == info.frames;
}
