// The time-saver wake walk and the silence analyzer module.
#include "modular/time_saver.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/wires.h"

namespace {

// Puts a group to sleep once its inputs have stayed quiet long enough, and wakes groups up through
// their parents. The analyzer record scans its inputs block by block while its group is active; a
// sleeping group is woken through TimeSaverChain::wake. Both sides share the group's active flag
// and hold count, and each change of the flag is matched in the counter above. The group arrives
// by special request after creation.
const char kAnalyzerTypeKey[] = "cpu_time_saver_analyzer";

struct t_time_saver_analyzer {
  // Must stay first: the casts from ModuleRecord* to this struct rely on it.
  ModuleRecord head;
  TimeSaverChain* group;
};

void count_member_awake(TimeSaverCounter* counter) {
  if (counter->awake_count < counter->member_count) ++counter->awake_count;
}

void count_member_asleep(TimeSaverCounter* counter) {
  if (counter && counter->awake_count > 0) --counter->awake_count;
}

// Steps 3 onward of the walk: the group wakes and counts itself into the group above.
void activate_upward(TimeSaverChain* group) {
  // Set before climbing, so a group that is already awake ends the walk.
  group->active = true;
  TimeSaverChain::wake(group->counter);
}

bool keeps_awake(const TimeSaverChain* group) {
  return group->keep_awake && group->keep_awake->awake_count != 0;
}

// Scans one input up to its first loud sample; true when one was found.
bool scan_for_signal(TimeSaverChain* group, const float* samples, int frames) {
  for (int i = 0; i < frames; ++i) {
    // The smoothed level carries over between inputs and blocks. From 0 with threshold 0.01,
    // samples of 0.1 give 0.005, 0.00975, then 0.0143, which is loud.
    group->level = 0.05f * samples[i] + 0.95f * group->level;
    if (group->threshold > std::fabs(group->level)) {
      // Each quiet sample of each input uses up one count; with 2 left, the third puts the group
      // to sleep.
      if (group->hold_count > 0) {
        --group->hold_count;
      } else if (group->active) {
        group->active = false;
        count_member_asleep(group->counter);
      }
      continue;
    }
    // A later loud sample, even on another input, can undo a sleep begun earlier in this block.
    if (!group->active) activate_upward(group);
    group->hold_count = group->hold_reload;
    return true;
  }
  return false;
}

void analyzer_process(ModuleRecord* record, int frames) {
  TimeSaverChain* group = reinterpret_cast<t_time_saver_analyzer*>(record)->group;
  if (!group || !group->active || record->input_count == 0 || !record->ports) return;
  for (int input = 0; input < record->input_count; ++input) {
    // While that counter is nonzero nothing is scanned, so the hold count stands still.
    if (keeps_awake(group)) break;
    if (scan_for_signal(group, record->ports[2 * input], frames)) break;
  }
  if (group->active) return;
  // The silenced part's records stop writing these buffers; they must read as silence, whole.
  for (int input = 0; input < record->input_count; ++input) {
    std::memset(record->ports[2 * input], 0, kMaxBlockFrames * sizeof(float));
  }
}

int analyzer_supports_request(ModuleRecord*, int code) {
  return code == kCapabilityCpuTimeSaver ? 1 : 0;
}

int analyzer_special_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityCpuTimeSaver) return 0;
  va_list arguments;
  va_start(arguments, code);
  // The caller must pass exactly a TimeSaverChain*; only the pointer is kept, and null leaves the
  // analyzer idle.
  reinterpret_cast<t_time_saver_analyzer*>(record)->group = va_arg(arguments, TimeSaverChain*);
  va_end(arguments);
  return 1;
}

}  // namespace

void TimeSaverChain::wake(TimeSaverChain* group) {
  if (!group) return;
  // Refilled even when already awake, so every wake postpones sleep.
  group->hold_count = group->hold_reload;
  // An active group is already counted above; climbing again would count it twice.
  if (group->active) return;
  activate_upward(group);
}

void TimeSaverChain::wake(TimeSaverCounter* counter) {
  if (!counter) return;
  count_member_awake(counter);
  wake(counter->parent);
}

ModuleRecord* create_cpu_time_saver_analyzer(const char* creation_text) {
  std::istringstream stream = creation_text_stream(creation_text);
  float rate = 0;
  int block_size = 0, inputs = 0;
  std::string word, name;
  if (!(stream >> rate >> block_size >> inputs >> word) || !port_count_supported(inputs) ||
      !creation_rate_supported(rate) || !creation_name_of(word, name))
    return nullptr;
  auto* analyzer =
      static_cast<t_time_saver_analyzer*>(std::malloc(sizeof(t_time_saver_analyzer)));
  if (!analyzer) return nullptr;
  ModuleRecord* record = &analyzer->head;
  module_init(record, inputs, 0);
  record->type_key = module_copy_text(kAnalyzerTypeKey);
  record->name = module_copy_text(name);
  // malloc leaves this unset, and analyzer_process tests it for null.
  analyzer->group = nullptr;
  record->process = analyzer_process;
  record->supports_request = analyzer_supports_request;
  record->special_request = analyzer_special_request;
  return record;
}

TimeSaverChain* cpu_time_saver_analyzer_group(const ModuleRecord* record) {
  // The file-local handler's address identifies records made here, which makes the cast below
  // valid.
  if (!record || record->special_request != analyzer_special_request) return nullptr;
  return reinterpret_cast<const t_time_saver_analyzer*>(record)->group;
}
