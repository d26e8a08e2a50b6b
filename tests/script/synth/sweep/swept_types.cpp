#include "tests/script/synth/sweep/swept_types.h"

#include <algorithm>
#include <cstring>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "catalogue/creator_table.h"
#include "catalogue/reference.h"
#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/wires.h"
#include "modular/type_repository.h"
#include "script/synth/lua_synth_interface.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/stress_play.h"

namespace {

struct SweepRepository {
  SweepRepository() {
    register_all_module_types(repository);
    register_lua_synth_custom_types(repository);
  }
  CTypeRepository repository;
};

// Types whose creation text carries what the catalogue declares no constant for: their port or
// voice counts, which a script passes in its init text.
struct CountedType {
  const char* key;
  const char* text;  // after the rate
};
constexpr CountedType kCountedTypes[] = {{"passthrough", " 1024 2 sweep"},
                                         {"honest_polyvkey", " 1 1 0 4 sweep"}};
constexpr const char* kInnerTypes[] = {"multi_mode", "bowed_multi_mode"};

float input_value(int input, int frame, int held, const SweepDrive& drive) {
  if (drive.rotation == 3) return 1.0f;
  const int role = (input + drive.rotation) % 3;
  const bool driven = frame < 2 * held;
  switch (role) {
    case 0: return frame < held ? 1.0f : 0.0f;
    case 1:
      return driven || !drive.stepsStop ? 0.25f * static_cast<float>((frame / (held / 2)) % 5)
                                        : 0.0f;
    default: return driven ? 0.5f * stress_noise(static_cast<uint32_t>(frame), input) : 0.0f;
  }
}

// The first frame after `frame` where a value but the noise may change: each step of the
// controls, the gates' fall, the end of the drive.
int next_edge(int frame, int held) {
  const int step = held / 2;
  int next = (frame / step + 1) * step;
  for (int edge : {held, 2 * held})
    if (edge > frame) next = std::min(next, edge);
  return next;
}

// The input's values over the block, a run of one value at a time: a value a frame costs as much
// as many a record's own work (under valgrind too, where the sweeps run again).
void fill_input(float* buffer, int input, int offset, int frames, int held,
                const SweepDrive& drive) {
  const bool noise = drive.rotation != 3 && (input + drive.rotation) % 3 == 2;
  for (int i = 0; i < frames;) {
    const int frame = offset + i;
    const int end =
        noise && frame < 2 * held ? i + 1 : std::min(frames, next_edge(frame, held) - offset);
    std::fill(buffer + i, buffer + end, input_value(input, frame, held, drive));
    i = end;
  }
}

// The inputs of a module of the type as the reference names them (its made module's, the
// catalogue's where none is made).
std::vector<std::string> input_names(const ZUBModuleTypeUse& type) {
  std::string error;
  const std::string text = creation_text_at(type, 44100);
  ModuleRecord* record = create_registered_module(sweep_repository(), type.key(), text.c_str(),
                                                  error);
  const uint32_t count = record ? static_cast<uint32_t>(record->input_count) : type.inputCount();
  if (record) module_free(record);
  std::vector<std::string> names;
  for (uint32_t n = 0; n < count; ++n) {
    const char* name = port_name_of(sweep_repository(), type, PortSide::Input, n);
    names.push_back(name ? name : "");
  }
  return names;
}

}  // namespace

const CTypeRepository& sweep_repository() {
  static const SweepRepository shared;
  return shared.repository;
}

bool ports_from_creation_text(const char* key) {
  for (const CountedType& counted : kCountedTypes)
    if (std::strcmp(counted.key, key) == 0) return true;
  return false;
}

bool is_inner_type(const char* key) {
  for (const char* inner : kInnerTypes)
    if (std::strcmp(inner, key) == 0) return true;
  return false;
}

std::string creation_text_at(const ZUBModuleTypeUse& type, int rate) {
  for (const CountedType& counted : kCountedTypes)
    if (std::strcmp(counted.key, type.key()) == 0) return std::to_string(rate) + counted.text;
  return default_creation_text(type, "sweep", rate);
}

void fill_sweep_inputs(RecordRig& rig, int offset, int frames, int rate,
                       const SweepDrive& drive) {
  const int held = drive.held > 0 ? drive.held : rate / 2;
  ModuleRecord* record = rig.record();
  rig.clearOutputs();
  for (int n = 1; n <= record->input_count; ++n) {
    fill_input(rig.input(n), n - 1, offset, frames, held, drive);
    if (!record->inputs[n - 1]->carries_events) continue;
    MidiEventBuffer& events = rig.inputEvents(n);
    events.clear();
    const int noteOff = held;
    if (offset == 0) events.insert(0, 0x90, 60, 100);
    if (drive.rotation != 3 && noteOff >= offset && noteOff < offset + frames)
      events.insert(static_cast<uint32_t>(noteOff - offset), 0x80, 60, 0);
  }
}

std::vector<SweptType> swept_types() {
  const CTypeRepository& repository = sweep_repository();
  std::vector<SweptType> types;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator() || is_inner_type(type->key())) continue;
    const std::vector<std::string> inputs = input_names(*type);
    std::vector<DescribedParameter> described;
    for (uint32_t m = 0; m < type->messageCount(); ++m) {
      const ZUBMessage* message = type->messageAt(m);
      described.push_back({message->id(), message->name() ? message->name() : ""});
    }
    const auto make = [type](int rate, std::string& error) {
      const std::string text = creation_text_at(*type, rate);
      ModuleRecord* record =
          create_registered_module(sweep_repository(), type->key(), text.c_str(), error);
      if (!record) error = "not created from \"" + text + "\": " + error;
      return record;
    };
    types.push_back({type->key(), inputs, described, make});
  }
  // A class no script creates by key (the multi-effect makes it inside itself), from the head
  // its creator reads: rate, block size, name.
  for (const ClassCreatorRow& row : class_creator_table().rows()) {
    if (repository.findModuleType(row.typeKey)) continue;
    const ModuleCreator creator = row.creator;
    const auto make = [creator](int rate, std::string& error) {
      const std::string text =
          std::to_string(rate) + " " + std::to_string(kMaxBlockFrames) + " sweep";
      ModuleRecord* record = creator(text.c_str());
      if (!record) error = "not created from \"" + text + "\"";
      return record;
    };
    types.push_back({row.typeKey, {}, {}, make});
  }
  return types;
}
