// The GUI's view size from the plug-in's editor rectangle, and the editor opened in and closed
// with the host's view.
#include "aax/vst_aax_wrapper_gui.h"

#include "aax/vst_aax_wrapper.h"

void* VSTAAXWrapperGUI::Create() { return static_cast<AAX_CEffectGUI*>(new VSTAAXWrapperGUI); }

t_vst_effect* VSTAAXWrapperGUI::hostedEffect() const {
  // The cast gives null both for missing parameters and for an object of another class, so callers
  // need one check.
  const auto* wrapper = dynamic_cast<const VSTAAXWrapper*>(GetEffectParameters());
  return wrapper ? wrapper->hostedEffect() : nullptr;
}

AAX_Result VSTAAXWrapperGUI::GetViewSize(AAX_Point* size) const {
  t_vst_effect* effect = hostedEffect();
  if (!effect || !size) return kAAXErrorNullObject;
  // The plug-in sets this pointer to a rectangle of its own; if it stays null, there is no size to
  // report.
  t_vst_rect* rect = nullptr;
  effect->dispatcher(effect, kPluginEditorGetRect, 0, 0, &rect, 0);
  if (!rect) return kAAXErrorNullObject;
  // Only the extent counts: edges at 10 and 810 give a width of 800.
  size->horz = static_cast<float>(rect->right - rect->left);
  size->vert = static_cast<float>(rect->bottom - rect->top);
  return kAAXSuccess;
}

void VSTAAXWrapperGUI::CreateViewContainer() {
  t_vst_effect* effect = hostedEffect();
  const AAX_IViewContainer* view = GetViewContainer();
  if (!effect || !view) return;
  const int32_t type = view->GetType();
  void* native = view->GetPtr();
  // The editor needs a native parent window, so other container types and a null handle leave it
  // unopened.
  if ((type == kAAXViewContainerNSView || type == kAAXViewContainerHWND) && native)
    effect->dispatcher(effect, kPluginEditorOpen, 0, 0, native, 0);
}

void VSTAAXWrapperGUI::DeleteViewContainer() {
  if (t_vst_effect* effect = hostedEffect())
    effect->dispatcher(effect, kPluginEditorClose, 0, 0, nullptr, 0);
}
