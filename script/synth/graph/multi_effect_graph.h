// MultiEffectImp: the multi-effect's inner synth. It builds, once, a graph holding all 25 effects
// side by side, each preset to its own sound, behind a 25-input selector pair, and runs only the
// selected effect with the audio ports, the clock and the selectors around it.
#pragma once

#include "dsp/delay_line.h"
#include "script/synth/graph/simple_synth.h"

class MultiEffectImp : public SimpleSynth {
public:
  static constexpr int kSlots = 25;
  static constexpr int kControls = 3;  // Param1..Param3

  MultiEffectImp();
  ~MultiEffectImp() override;

  bool buildGraph() override;
  void destroyGraph() override;
  // Runs the selected slot's chain in place of the processing list.
  bool handleChunk(int frames) override;

  // Control n (0..2) at amount v (-1..1): -1 sends 0, 0 the slot's preset value, +1 sends 127.
  void setEffectParam(int slot, int control, float amount);
  void setEffectParam1(int slot, float amount) { setEffectParam(slot, 0, amount); }
  void setEffectParam2(int slot, float amount) { setEffectParam(slot, 1, amount); }
  void setEffectParam3(int slot, float amount) { setEffectParam(slot, 2, amount); }
  // The division index, unchanged, to the slot's sync parameter; nothing for a slot without one.
  void setEffectSync(int slot, int index);
  void resetEffect(int slot);
  // Routes the selectors to the slot.
  void selectEffect(int slot);
  // The slot the selector routes, always one of 0..24.
  int selectedSlot();

  // The slot's effect module (its first voice), null before the graph is built.
  ModuleRecord* effectModule(int slot) const;
  // Frames in each of the delays' two shared lines.
  int delayLineLength() const { return lines_[0].length; }

private:
  struct Slot {
    ModuleRecord* effect = nullptr;
    int targets[kControls] = {};
    int syncId = 0;
    float references[kControls] = {};  // the targets' preset values, MIDI scale
  };

  bool addEffect(int design);
  void feedSelector(int slot);
  bool loadPresets();

  Slot slots_[kSlots];
  ModuleRecord* audioIn_ = nullptr;
  ModuleRecord* clock_ = nullptr;
  ModuleRecord* selector_ = nullptr;
  ModuleRecord* audioOut_ = nullptr;
  DelayRing lines_[2];
  ClearMark linesMark_;
};
