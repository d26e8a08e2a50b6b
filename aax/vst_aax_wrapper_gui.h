// The AAX GUI of a hosted plug-in: the plug-in's own editor, sized by its rectangle and opened
// inside the native view the host gives.
#pragma once

#include "platform/aax/aax_instrument.h"
#include "platform/vst2/vst2_abi.h"

class VSTAAXWrapperGUI : public AAX_CEffectGUI {
 public:
  // The factory the description registers for the GUI.
  static void* Create();

  AAX_Result GetViewSize(AAX_Point* size) const override;

 protected:
  void CreateViewContents() override {}
  void CreateViewContainer() override;
  void DeleteViewContainer() override;

 private:
  // The instance's plug-in, or null when there is no wrapper or no plug-in.
  t_vst_effect* hostedEffect() const;
};
