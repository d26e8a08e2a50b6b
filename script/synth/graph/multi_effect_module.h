// MultiEffectModuleBase ("multi_effect"): one stereo effect unit with 25 selectable effects, a
// synth wrapper in effect mode around the inner MultiEffectImp. Three generic controls and a
// tempo division are mapped per effect onto that effect's own parameters; three text parameters
// name what the controls do for the chosen effect.
#pragma once

#include <memory>
#include <span>

#include "modular/class_bridge/class_creators.h"
#include "modular/module_record.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"
#include "script/synth/graph/multi_effect_graph.h"
#include "script/synth/graph/synth_wrapper_module.h"

class MultiEffectModuleBase : public SynthWrapperModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "multi_effect";
  static constexpr int kEffectCount = MultiEffectImp::kSlots;
  enum Id { OnOff = kOnOffParameterId, Effect = 1, Sync = 2, Param1 = 3, Label1 = 6 };

  struct EffectRow {
    int kind;  // the inner graph's slot
    const char* name;
  };

  void initialize(std::istream& creationText) override;
  void release() override;
  void process(int frames) override;
  void reset() override;
  void ownParameterChanged(int parameterId, Parameter* parameter, bool notSet) override;

  std::span<const EffectRow> effectTable() const;
  // Writes the chosen effect's control names into the label parameters and reports them.
  void relabel();

  // The inner synth, null until initialized.
  MultiEffectImp* imp() const { return imp_.get(); }

private:
  int kind() const;
  void applyParam(int control, int kind);
  void applySync(int kind);

  std::unique_ptr<MultiEffectImp> imp_;
  EnumParameter onOff_;
  EnumParameter effect_;
  EnumParameter sync_;
  Parameter_T<LinearDriver, ParameterFloatValue> params_[MultiEffectImp::kControls];
  StringParameter labels_[MultiEffectImp::kControls];
};

ModuleRecord* create_multi_effect(const char* creation_text);
// The creator table's row of the multi-effect.
ClassCreatorRows multi_effect_class_creator_rows();
