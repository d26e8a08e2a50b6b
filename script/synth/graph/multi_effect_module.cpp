// The multi-effect module: its parameters, the inner synth it wraps, and how the generic
// controls, the tempo division and the labels follow the chosen effect.
#include "script/synth/graph/multi_effect_module.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "modular/class_bridge/class_creators.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/tempo.h"
#include "platform/numbers.h"

namespace {

// A row's position is the Effect parameter's choice index, and its kind is the slot in the inner
// graph. The two agree in this table, but selection, controls and labels go by kind, so a row can
// move without changing the sound it picks, though stored choice values would then name another
// effect.
constexpr MultiEffectModuleBase::EffectRow kEffects[] = {
    {0, "Chorus (Mono)"},    {1, "Chorus (Stereo)"},  {2, "Flanger (Mono)"},
    {3, "Flanger (Stereo)"}, {4, "Vibrato"},          {5, "Ping Pong Delay"},
    {6, "Digital Delay"},    {7, "Tape Delay"},       {8, "Phaser"},
    {9, "Auto Wah"},         {10, "Wah Wah"},         {11, "Notch Filter"},
    {12, "Distortion"},      {13, "Tremolo (Mono)"},  {14, "Tremolo (Stereo)"},
    {15, "Auto Wah 2"},      {16, "Wah Wah 2"},       {17, "Auto Wah 3"},
    {18, "3 Band Eq"},       {19, "Distortion 2"},    {20, "Distortion 3"},
    {21, "Distortion 4"},    {22, "Club Reverb"},     {23, "Hall Reverb"},
    {24, "Large Hall Reverb"},
};
// Ties the table to the inner graph's slot count. It checks the number of rows, not that the kinds
// are distinct or within 0..24.
static_assert(std::size(kEffects) == MultiEffectModuleBase::kEffectCount);

// What the three controls do, by effect kind; a kind without names leaves the labels as they
// are.
using Labels = const char* const[MultiEffectImp::kControls];
constexpr Labels kModulation = {"mix", "depth", "rate"};
constexpr Labels kDelay = {"wet", "feedback", "time"};
constexpr Labels kFilter = {"freq", "depth", "rate"};
constexpr Labels kShaper = {"pre", "tone", "post"};
constexpr Labels kTremolo = {"unused", "depth", "rate"};
// Indexed by kind, not by row position. Kinds 18 and 20 to 24 have no names, so relabel leaves the
// texts alone for them.
constexpr const char* const* kLabels[] = {
    kModulation, kModulation, kModulation, kModulation, kModulation, kDelay,   kDelay,
    kDelay,      kModulation, kFilter,     kFilter,     kFilter,     kShaper,  kTremolo,
    kTremolo,    kFilter,     kFilter,     kFilter,     nullptr,     kShaper,  nullptr,
    nullptr,     nullptr,     nullptr,     nullptr,
};
static_assert(std::size(kLabels) == MultiEffectModuleBase::kEffectCount);

constexpr const char* kControlNames[] = {"Param1", "Param2", "Param3"};
constexpr const char* kInitialLabels[] = {"param 1", "param 2", "param 3"};
constexpr int kLabelCapacity = 50;
// Not loaded, not saved, not set by messages.
constexpr int kLabelFlags = kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;

// Keeps the table's order, so that index_of(effect_) can index kEffects directly.
std::vector<std::string> effect_names() {
  std::vector<std::string> names;
  for (const auto& row : kEffects) names.emplace_back(row.name);
  return names;
}

std::vector<std::string> division_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kTempoDivisions; ++i) names.emplace_back(tempo_division_name(i));
  return names;
}

// Holds the result within the choices, so callers may index tables with it unchecked: with 25
// effects, 30 gives 24 and -3 gives 0. The choice list must not be empty, or the upper bound would
// be -1, below the lower one.
int index_of(const EnumParameter& parameter) {
  return std::clamp(int_toward_zero(parameter.getValue()), 0,
                    static_cast<int>(parameter.choices.size()) - 1);
}

}  // namespace

// The inner synth is made before the parameters are set up, because ownParameterChanged ignores
// changes while imp_ is null.
void MultiEffectModuleBase::initialize(std::istream&) {
  effectMode = true;
  leftInput = leftOutput = 1;
  rightInput = rightOutput = 2;
  imp_ = std::make_unique<MultiEffectImp>();
  // Without its graph (the delay lines' memory) there is no module.
  if (!imp_->initialize(static_cast<int>(samplingRate), this, &noOpQueue, nullptr, nullptr))
    throw std::bad_alloc();
  // A borrowed pointer; imp_ keeps ownership, and release clears both.
  innerSynth = imp_.get();
  // The order of the choices matters: process takes index 1, "On", as running.
  onOff_.init(OnOff, 1, "OnOff", std::vector<std::string>{"Off", "On"});
  effect_.init(Effect, 0, "Effect", effect_names());
  sync_.init(Sync, 0, "Sync", division_names());
  // Gives ids 3, 4 and 5. The range -1..1 is the amount setEffectParam takes, so applyParam passes
  // values on unscaled.
  for (int n = 0; n < MultiEffectImp::kControls; ++n)
    params_[n].init(Param1 + n, -1.0f, 1.0f, 0.0f, kControlNames[n],
                    parameter_unit::Midi);  // code 0: no unit
  for (Parameter* parameter : {static_cast<Parameter*>(&onOff_), static_cast<Parameter*>(&effect_),
                               static_cast<Parameter*>(&sync_)})
    addParameter(parameter, 0);
  for (auto& parameter : params_) addParameter(&parameter, 0);
  // Made after "Effect" is added: a new module shows the initial texts until an effect is chosen.
  for (int n = 0; n < MultiEffectImp::kControls; ++n) {
    // Gives ids 6, 7 and 8, straight after the three controls.
    labels_[n].init(Label1 + n, kLabelCapacity, kInitialLabels[n], nullptr);
    addParameter(&labels_[n], kLabelFlags);
  }
}

// Clears innerSynth before the base class releases, so the base never sees a pointer to the
// destroyed synth. Works too when initialize never made one.
void MultiEffectModuleBase::release() {
  if (imp_) imp_->destroyGraph();
  imp_.reset();
  innerSynth = nullptr;
  SynthWrapperModule::release();
}

// When switched off, or without an inner synth, the input is copied to the output and the inner
// synth is not run.
void MultiEffectModuleBase::process(int frames) {
  if (index_of(onOff_) == 1 && innerSynth) {
    SynthWrapperModule::process(frames);
    return;
  }
  for (int port = 1; port <= 2; ++port) {
    const float* in = inputBuffer(port);
    std::copy(in, in + frames, outputBuffer(port));
  }
}

// Covers all 25 slots, not just the selected one, since a slot that ran earlier may still hold
// sound from that time.
void MultiEffectModuleBase::reset() {
  SynthWrapperModule::reset();
  if (imp_)
    for (int slot = 0; slot < MultiEffectImp::kSlots; ++slot) imp_->resetEffect(slot);
}

std::span<const MultiEffectModuleBase::EffectRow> MultiEffectModuleBase::effectTable() const {
  return kEffects;
}

int MultiEffectModuleBase::kind() const { return kEffects[index_of(effect_)].kind; }

// Uses imp_ unchecked; ownParameterChanged has tested it before calling.
void MultiEffectModuleBase::applyParam(int control, int effectKind) {
  imp_->setEffectParam(effectKind, control, params_[control].getValue());
}

void MultiEffectModuleBase::applySync(int effectKind) {
  imp_->setEffectSync(effectKind, index_of(sync_));
}

void MultiEffectModuleBase::ownParameterChanged(int parameterId, Parameter*, bool) {
  if (!imp_) return;
  const int k = kind();
  switch (parameterId) {
    case Effect:
      imp_->selectEffect(k);
      for (int n = 0; n < MultiEffectImp::kControls; ++n) applyParam(n, k);
      applySync(k);
      // Clears what the slot kept from the last time it was selected.
      imp_->resetEffect(k);
      relabel();
      break;
    case Sync: applySync(k); break;
    // The id's distance from Param1 is the control number: id 5 gives control 2.
    case Param1:
    case Param1 + 1:
    case Param1 + 2: applyParam(parameterId - Param1, k); break;
    default: break;
  }
}

// After a kind without names the previous texts stay: going from kind 5 to kind 18 still shows
// "wet", "feedback" and "time".
void MultiEffectModuleBase::relabel() {
  const char* const* names = kLabels[kind()];
  if (!names) return;
  for (int n = 0; n < MultiEffectImp::kControls; ++n) {
    // Within the reserved room: no allocation on the audio thread.
    labels_[n].setText(names[n]);
    reportParameter(&labels_[n]);
  }
}

ModuleRecord* create_multi_effect(const char* creation_text) {
  return StandardModuleBridge<MultiEffectModuleBase>::create(creation_text);
}

ClassCreatorRows multi_effect_class_creator_rows() {
  // Static, so the rows outlive the call that returns them.
  static constexpr ClassCreatorRow rows[] = {
      class_creator_row<MultiEffectModuleBase>("MultiEffectModuleBase", 7, kReachEffects)};
  return class_creator_rows(rows);
}
