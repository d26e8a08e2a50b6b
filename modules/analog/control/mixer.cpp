// The mixer record: block sums formed input by input in port order onto the first input plus the
// denormal offset; the single-frame tick sums from 0 without the offset.
#include "modules/analog/control/mixer.h"

#include "dsp/denormal_guard.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/wires.h"
#include "modules/analog/analog_support.h"

namespace {

struct t_plus : ModuleRecord {
  float sampling_rate;
};

// Reads frame 0 of each input buffer. Ports count from 1, hence the inclusive upper bound.
void tick_plus(ModuleRecord* record) {
  float sum = 0.0f;
  for (int k = 1; k <= record->input_count; ++k) sum += module_input_buffer(record, k)[0];
  module_output_buffer(record, 1)[0] = sum;
}

void process_plus(ModuleRecord* record, int frames) {
  float* out = module_output_buffer(record, 1);
  const float* first = module_input_buffer(record, 1);
  // Assigning rather than adding discards the previous block, so the output needs no clearing. The
  // loop below must therefore start at port 2, or the first input would count twice.
  for (int i = 0; i < frames; ++i) out[i] = first[i] + kDenormalOffset;
  for (int k = 2; k <= record->input_count; ++k) {
    const float* in = module_input_buffer(record, k);
    for (int i = 0; i < frames; ++i) out[i] += in[i];
  }
}

}  // namespace

ModuleRecord* create_plus(const char* creation_text) {
  CreationHead head;
  float count = 0.0f;
  if (!parse_creation_fields(creation_text, head, &count, 1)) return nullptr;
  // Written as a negated range so that a count that is not a number is refused too. The check must
  // precede the cast below, which drops any fraction: 2.7 makes two inputs, while 0.5 is refused
  // here.
  if (!(count >= 1.0f && count <= kMaxPortCount)) return nullptr;
  t_plus* plus = create_module_record<t_plus>(static_cast<int>(count), 1);
  if (!plus) return nullptr;
  plus->sampling_rate = head.rate;
  plus->tick = tick_plus;
  plus->process = process_plus;
  plus->set_parameter = accept_every_message;
  plus->save_state = write_nothing;
  plus->load_state = load_state_skipping;
  module_set_names(plus, "plus", head.name);
  return plus;
}
