// The dual resonator's record: its Parameter_T table, selector messages for topology and object
// types, and the block process that hands changed settings to the processing core.
#include "modules/modal/zub_resonator.h"

#include <cmath>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/modal/bessel.h"
#include "modules/modal/dual_resonator.h"
#include "parameters/parameter_table.h"

namespace zub_resonator {
namespace {

// The twenty parameters of one resonator in registration order; b's ids are offset.
struct ResonatorSpec {
  int id;
  const char* name;
  ParameterKind kind;
  float minimum, maximum, defaultValue;
  int ramp;        // index into the ramped settings, or -1
  int excitation;  // index into the excitation settings, or -1
};

// These markers share the ramp column with real ramp indexes, so they are negative and differ from
// the plain -1. `settings_of` tests for an index of 0 or more first and for the markers
// afterwards. `kStoredOnly` matches no branch there: the ratio is kept and reported as a parameter
// but never enters the core's settings.
enum Field { kTypeField = -2, kQualityField = -3, kStoredOnly = -4 };

// A row's position fixes its place in the parameter table through `table_index`, so inserting or
// moving a row shifts the registration order of both resonators. Ids, ranges and defaults are
// those of resonator a; `parameter_specs` adjusts the two rows that differ for b.
constexpr ResonatorSpec kResonatorSpecs[] = {
    {kResonatorFrequencyId, "frequency", ParameterKind::Linear, -4, 4, 0, dual::kFrequency, -1},
    {kResonatorFrequencyModId, "frequency_mod", ParameterKind::Linear, -1, 1, 1,
     dual::kFrequencyMod, -1},
    {kResonatorImpedanceId, "impedance", ParameterKind::Linear, -6, 6, 0, dual::kImpedance, -1},
    {kResonatorImpFreqId, "imp_freq", ParameterKind::Linear, -2, 2, 0, dual::kImpFreq, -1},
    {kResonatorImpModId, "imp_mod", ParameterKind::Linear, -1.5f, 1.5f, 0, dual::kImpMod, -1},
    {kResonatorDecayId, "decay", ParameterKind::Exponential, 0.005f, 100, 1, dual::kDecay, -1},
    {kResonatorDecay0DampedId, "decay0_damped", ParameterKind::Exponential, 0.001f, 1, 1,
     dual::kDecay0Damped, -1},
    {kResonatorDecay0ModId, "decay0_mod", ParameterKind::Linear, -2, 2, 0, dual::kDecay0Mod, -1},
    {kResonatorToneId, "tone", ParameterKind::Linear, -3, 1, -1, dual::kTone, -1},
    {kResonatorExciXId, "exci_x", ParameterKind::Exponential, 0.03f, 0.5f, 0.29f, -1,
     dual::kExciX},
    {kResonatorExciErrorId, "exci_error", ParameterKind::Exponential, 0.01f, 0.99f, 0.01f, -1,
     dual::kExciError},
    {kResonatorExciModVId, "exci_mod_v", ParameterKind::Linear, -1, 1, 0, -1, dual::kExciModV},
    {kResonatorExciModKId, "exci_mod_k", ParameterKind::Linear, -1, 1, 0, -1, dual::kExciModK},
    {kResonatorRatioId, "ratio", ParameterKind::Exponential, 1, 20, 1.5f, kStoredOnly, -1},
    {kResonatorTypeAId, "type", ParameterKind::Integer, kResonatorTypeASelectorId,
     kResonatorTypeASelectorId + kResonatorObjectTypes - 1, kResonatorTypeASelectorId, kTypeField,
     -1},
    {kResonatorQualityId, "quality", ParameterKind::Integer, 0, 1024, 0, kQualityField, -1},
    {kResonatorManualF1Id, "manual_f1", ParameterKind::Exponential, 1, 100, 1, dual::kManual1, -1},
    {kResonatorManualF2Id, "manual_f2", ParameterKind::Exponential, 1, 100, 1, dual::kManual2, -1},
    {kResonatorManualF3Id, "manual_f3", ParameterKind::Exponential, 1, 100, 1, dual::kManual3, -1},
    {kResonatorManualF4Id, "manual_f4", ParameterKind::Exponential, 1, 100, 1, dual::kManual4, -1},
};
constexpr int kPerResonator = sizeof(kResonatorSpecs) / sizeof(kResonatorSpecs[0]);
// The topology comes first, then the twenty rows of a and the twenty of b: 1 + 2 * 20 = 41.
constexpr int kParameterCount = 1 + 2 * kPerResonator;

// One choice parameter with the inclusive id range of its selectors. A selector's id is also the
// value its parameter stores, which is why ids and values are compared directly below.
struct SelectorGroup {
  int parameterId;
  int first;
  int last;
};
constexpr SelectorGroup kGroups[] = {
    {kResonatorTopologyId, dual::kAlone, dual::kCoupled},
    {kResonatorTypeAId, kResonatorTypeASelectorId,
     kResonatorTypeASelectorId + kResonatorObjectTypes - 1},
    {kResonatorTypeBId, kResonatorTypeBSelectorId,
     kResonatorTypeBSelectorId + kResonatorObjectTypes - 1},
};
// The stored topology goes to the core unconverted, so the core's constants must equal the
// selector ids 310 to 313.
static_assert(dual::kAlone == kResonatorTopologySelectorId &&
              dual::kCoupled == kResonatorTopologySelectorId + kResonatorTopologyChoices - 1);

struct t_zub_resonator : ModuleRecord {
  // Raised by parameter writes and lowered by the next block, so several writes between two blocks
  // reach the core as one handover.
  bool changed;
  // Stays raised until that handover, even when ordinary changes follow the one that asked for it.
  bool reset_pending;
  ParameterTable parameters;
  // The specs carry bare pointers into these strings, so they live in the record and are not
  // touched once the table is built.
  std::string names[kParameterCount];
  dual::DualResonator dsp;
};

// The cast is unchecked: it holds only for records made by `create_zub_resonator`, whose callbacks
// are the ones using it.
t_zub_resonator* resonator_of(ModuleRecord* record) { return static_cast<t_zub_resonator*>(record); }

// Index 0 is the topology, so a's rows start at 1 and b's at 21. The decay is row 5, which gives 6
// for a and 26 for b.
int table_index(int resonator, int field) { return 1 + resonator * kPerResonator + field; }

// Builds the list in table order and fills `names` on the way. The returned specs point into
// `names`, so the array has to outlive them.
std::vector<ParameterSpec> parameter_specs(std::string (&names)[kParameterCount]) {
  std::vector<ParameterSpec> specs;
  // The selectors' values are the only ones that play (MIDI steps count from the first): held
  // to them, a value a state text or a script gives beyond them takes the nearest.
  specs.push_back({kResonatorTopologyId, "topologie", ParameterKind::Integer, dual::kAlone,
                   dual::kCoupled, kResonatorTopologySelectorId});
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < kPerResonator; ++k) {
      // A copy, because the changes for resonator b must not reach the shared constant table.
      ResonatorSpec s = kResonatorSpecs[k];
      std::string& name = names[table_index(r, k)];
      name = std::string(s.name) + (r == 0 ? "_a" : "_b");
      // Resonator b decays over a shorter range than a; the default of 1 lies inside both ranges
      // and stays.
      if (r == 1 && s.id == kResonatorDecayId) s.minimum = 0.0005f, s.maximum = 35;
      // The row still carries a's id here, as the offset is added only when the spec is pushed.
      // The object types of b become 250 to 258, with 250 as the default.
      if (r == 1 && s.id == kResonatorTypeAId) {
        s.minimum = s.defaultValue = kResonatorTypeBSelectorId;
        s.maximum = kResonatorTypeBSelectorId + kResonatorObjectTypes - 1;
      }
      // The decay, id 20, is registered as 20 for a and as 220 for b.
      specs.push_back({s.id + kResonatorBIdOffset * r, name.c_str(), s.kind, s.minimum, s.maximum,
                       s.defaultValue});
    }
  return specs;
}

int int_value(const Parameter& parameter) { return static_cast<int>(parameter.getValue()); }

// Rebuilds the complete settings from the table each time, so the core needs no record of which
// parameter moved.
dual::Settings settings_of(const t_zub_resonator* z) {
  dual::Settings settings;
  settings.topology = int_value(z->parameters[0]);
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < kPerResonator; ++k) {
      const ResonatorSpec& s = kResonatorSpecs[k];
      const Parameter& p = z->parameters[table_index(r, k)];
      dual::ResonatorSettings& out = settings.resonator[r];
      // The order of the tests matters: excitation rows have -1 in the ramp column and fall
      // through to the second test, and the markers are looked at last.
      if (s.ramp >= 0) out.ramped[s.ramp] = p.getValue();
      else if (s.excitation >= 0) out.excitation[s.excitation] = p.getValue();
      else if (s.ramp == kTypeField) out.type = int_value(p);
      else if (s.ramp == kQualityField) out.quality = int_value(p);
    }
  return settings;
}

void process_zub_resonator(ModuleRecord* record, int frames) {
  t_zub_resonator* z = resonator_of(record);
  // The handover comes before the frame check, so even a block of no frames passes pending
  // settings on, and the audio below runs with the new ones.
  if (z->changed) {
    z->dsp.takeSettings(settings_of(z), z->reset_pending);
    z->changed = z->reset_pending = false;
  }
  if (frames <= 0) return;
  // Ports count from 1. The core takes seven of the ten inputs: 1 to 6, then 8.
  const dual::Inputs in = {module_input_buffer(record, 1), module_input_buffer(record, 2),
                           module_input_buffer(record, 3), module_input_buffer(record, 4),
                           module_input_buffer(record, 5), module_input_buffer(record, 6),
                           module_input_buffer(record, 8)};
  z->dsp.beginNoise(record);
  z->dsp.process(in, module_output_buffer(record, 1), module_output_buffer(record, 2), frames);
}

const SelectorGroup* group_of_selector(int id) {
  for (const SelectorGroup& g : kGroups)
    if (id >= g.first && id <= g.last) return &g;
  return nullptr;
}

const SelectorGroup* group_of_parameter(int id) {
  for (const SelectorGroup& g : kGroups)
    if (g.parameterId == id) return &g;
  return nullptr;
}

// Without an observer the report is dropped.
void notify(ModuleRecord* record, int id, int value) {
  if (record->observer) record->observer->writeInt(record, id, value);
}

// A group's own value on the MIDI scale is either a step from its first selector or, from the
// first selector's value up, the value itself: what a get answers, so that it sends back as it
// was (and what a script wrote before the range was the selectors').
bool set_group_value(ModuleRecord* record, t_parameter_message* message) {
  const SelectorGroup* group = group_of_parameter(message->parameter_id);
  float value = 0;
  // A false return passes the message on to the later handlers. That covers physical values,
  // messages without a number and steps below the first selector: topology 312 is stored here,
  // while topology 2 is left to the default handler. The negated comparison also turns NaN away.
  if (!group || message->kind == kMessagePhysical || !message_number(message, value) ||
      !(value >= group->first))
    return false;
  module_find_parameter(record, group->parameterId)->setValue(value);
  resonator_of(record)->changed = true;
  return true;
}

// Tries the message as a group's own value, then as a selector, then as an ordinary parameter. The
// first must come before the last, because the group parameters are in the default handler's reach
// too.
int set_parameter_zub_resonator(ModuleRecord* record, t_parameter_message* message) {
  if (set_group_value(record, message)) return 0;
  const SelectorGroup* group = group_of_selector(message->parameter_id);
  if (!group) return module_set_parameter_default(record, message);
  float value = 0;
  // A selector message without a number is taken as handled and changes nothing.
  if (!message_number(message, value)) return 0;
  const int id = message->parameter_id;
  // A selector cannot be switched off, only replaced by choosing another one.
  if (value == 0 || std::isnan(value)) {
    notify(record, id, 1);
    return 0;
  }
  Parameter* parameter = module_find_parameter(record, group->parameterId);
  const int current = int_value(*parameter);
  // Choosing the active selector again neither reports nor marks the settings as changed.
  if (current == id) return 0;
  // `current` was read before the parameter moves, or the old selector could not be named. With
  // topology 310 active, a message to 312 reports 310 as 0 and then stores 312.
  notify(record, current, 0);
  parameter->setValue(static_cast<float>(id));
  resonator_of(record)->changed = true;
  return 0;
}

// Selector groups report their real value: a report clamped to 127 would, sent back, silence
// the module (topology 127) or turn resonator b into a string.
int get_parameter_zub_resonator(ModuleRecord* record, int id, t_parameter_message* message) {
  if (const SelectorGroup* group = group_of_parameter(id)) {
    const int value = int_value(*module_find_parameter(record, id));
    message_fill_midi_int(record, id, value, message);
    // The whole group is reported, so a set of buttons ends with just one lit: type 51 sends 1 for
    // selector 51 and 0 for 50 and 52 to 58.
    for (int selector = group->first; selector <= group->last; ++selector)
      notify(record, selector, selector == value ? 1 : 0);
    return 0;
  }
  if (module_get_parameter_default(record, id, message) != 0)
    message_fill_midi_int(record, id, midi_limited(message->value.as_int), message);
  return 0;
}

// A loaded value asks for a reset along with the new settings; other reasons only mark the change
// and leave an earlier reset request standing.
void parameter_changed_zub_resonator(ModuleRecord* record, int, int reason) {
  t_zub_resonator* z = resonator_of(record);
  z->changed = true;
  if (reason == kParameterLoaded) z->reset_pending = true;
}

// The rate goes to the core at once, unlike the parameters, which wait for the next block.
void set_sampling_rate_zub_resonator(ModuleRecord* record, int rate) {
  resonator_of(record)->dsp.setRate(static_cast<float>(rate));
}

// Both flags go up after the core's reset, so the next block hands it the full settings again with
// a reset request.
void reset_zub_resonator(ModuleRecord* record) {
  t_zub_resonator* z = resonator_of(record);
  z->dsp.reset();
  z->changed = z->reset_pending = true;
}

ModuleRecord* create_zub_resonator(const char* creation_text) {
  CreationHead head;
  // Rejected before anything is allocated, so there is nothing to release.
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // A circular membrane chosen later builds its mode set in a block: its zeros must be there.
  bessel_zero_table_prepare();
  t_zub_resonator* z = create_module_record<t_zub_resonator>(10, 2);
  if (!z) return nullptr;
  z->process = process_zub_resonator;
  z->set_parameter = set_parameter_zub_resonator;
  z->get_parameter = get_parameter_zub_resonator;
  z->set_sampling_rate = set_sampling_rate_zub_resonator;
  z->reset = reset_zub_resonator;
  z->parameter_changed = parameter_changed_zub_resonator;
  module_set_names(z, "zub_resonator", head.name);
  // The spec vector is needed only until this function ends; the names it points to stay in the
  // record.
  const std::vector<ParameterSpec> specs = parameter_specs(z->names);
  z->parameters.build(specs.data(), static_cast<int>(specs.size()));
  z->parameters.registerWith(z);
  // The core gets its rate before the reset below, which also raises the flags that make the first
  // block take the default settings.
  z->dsp.init(head.rate);
  reset_zub_resonator(z);
  return z;
}

}  // namespace
}  // namespace zub_resonator

ModuleRecord* create_zub_resonator(const char* creation_text) {
  // The qualifier is needed: a bare call would find this outer function itself and recurse without
  // end.
  return zub_resonator::create_zub_resonator(creation_text);
}
