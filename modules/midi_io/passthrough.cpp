// `passthrough`: input n to output n, unchanged, for any number of channels.
#include <algorithm>

#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/midi_io/audio_ports.h"

namespace {

// More than any graph routes through one record; a larger count is a damaged text.
constexpr int kMaxChannels = 1024;

void copy_channels(ModuleRecord* record, int frames) {
  for (int n = 1; n <= record->input_count; ++n) {
    const float* in = module_input_buffer(record, n);
    float* out = module_output_buffer(record, n);
    if (in && out) std::copy(in, in + frames, out);
  }
}

void process_passthrough(ModuleRecord* record, int frames) {
  copy_channels(record, std::clamp(frames, 0, kMaxBlockFrames));
}

}  // namespace

ModuleRecord* create_passthrough(const char* creation_text) {
  std::istringstream stream = creation_text_stream(creation_text);
  float rate = 0;
  int blockSize = 0, channels = 0;
  if (!(stream >> rate >> blockSize >> channels) || !creation_rate_supported(rate) || channels < 0 ||
      channels > kMaxChannels)
    return nullptr;
  std::string word, name;
  stream >> word;
  if (!creation_name_of(word, name)) return nullptr;
  ModuleRecord* record = create_module_record<ModuleRecord>(channels, channels);
  if (!record) return nullptr;
  record->process = process_passthrough;
  // In a ticked container it passes its one frame through as well.
  record->tick = [](ModuleRecord* self) { copy_channels(self, 1); };
  module_set_names(record, "passthrough", name);
  return record;
}
