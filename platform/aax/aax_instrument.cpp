// The instrument parameters and effect GUI bases: parameter access for host and plug-in,
// the one-chunk default, the instrument description and the GUI's view life.
#include "platform/aax/aax_instrument.h"

#include <atomic>

namespace {

// Instances and GUIs share this one count: each constructor adds one, each destructor takes one
// away. ACFCanUnloadNow answers 0 only while it is zero. It is atomic, so a change made on one
// thread is not lost to a change on another.
std::atomic<int32_t> liveObjects{0};

}  // namespace

int32_t aax_live_objects() { return liveObjects.load(); }

AAX_CInstrumentParameters::AAX_CInstrumentParameters() { ++liveObjects; }

AAX_CInstrumentParameters::~AAX_CInstrumentParameters() { --liveObjects; }

AAX_Result AAX_CInstrumentParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                     const AAX_SInstrumentSetupInfo& setup) {
  if (!descriptor) return kAAXErrorNullObject;
  return descriptor->AddInstrumentSetup(setup);
}

AAX_Result AAX_CInstrumentParameters::Initialize(AAX_IController* host) {
  if (!host) return kAAXErrorNullObject;
  // An instance is initialised once; a repeated call leaves it as it is.
  if (controller) return kAAXSuccess;
  // The controller goes to the manager before EffectInit runs, so a parameter that EffectInit adds
  // is linked to the host as it is added.
  controller = host;
  parameterManager.SetController(host);
  return EffectInit();
}

const AAX_IParameter* AAX_CInstrumentParameters::GetParameterByIndex(int32_t index) const {
  return parameterManager.GetParameterByIndex(index);
}

AAX_Result AAX_CInstrumentParameters::UpdateParameterNormalizedValue(const char* parameterId,
                                                                     double normalized) {
  return applyValue(parameterId, normalized, &AAX_IParameter::UpdateNormalizedValue);
}

AAX_Result AAX_CInstrumentParameters::GetNumberOfChunks(int32_t* count) const {
  if (!count) return kAAXErrorNullObject;
  *count = 1;
  return kAAXSuccess;
}

// The base counts one chunk but has no identifier for it, and the three calls below refuse every
// identifier. A class that saves state overrides all four together.
AAX_Result AAX_CInstrumentParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const {
  return kAAXErrorInvalidChunkIndex;
}

AAX_Result AAX_CInstrumentParameters::GetChunkSize(AAX_CTypeID, uint32_t*) {
  return kAAXErrorInvalidChunkID;
}

AAX_Result AAX_CInstrumentParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) {
  return kAAXErrorInvalidChunkID;
}

AAX_Result AAX_CInstrumentParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*) {
  return kAAXErrorInvalidChunkID;
}

AAX_Result AAX_CInstrumentParameters::SetParameterNormalizedValue(const char* parameterId,
                                                                  double normalized) {
  // With a controller this only posts a request: a parameter at 0.2 that is set to 0.7 still reads
  // 0.2 until the host calls UpdateParameterNormalizedValue. Before Initialize the value is stored
  // at once.
  return applyValue(parameterId, normalized, &AAX_IParameter::SetNormalizedValue);
}

// The member pointer names a virtual function, so the call reaches the typed parameter's own
// override. The value is passed on without a range check. Success says that the identifier was
// found, not that the host accepted a posted request.
AAX_Result AAX_CInstrumentParameters::applyValue(const char* parameterId, double normalized,
                                                 void (AAX_IParameter::*apply)(double)) {
  AAX_IParameter* parameter = parameterManager.GetParameterByID(parameterId);
  if (!parameter) return kAAXErrorNullObject;
  (parameter->*apply)(normalized);
  return kAAXSuccess;
}

AAX_Result AAX_CInstrumentParameters::TouchParameter(const char* parameterId) {
  // A gesture needs a host, so before Initialize it is refused, whereas a value change is then
  // applied locally.
  if (!controller || !parameterManager.GetParameterByID(parameterId)) return kAAXErrorNullObject;
  return controller->PostTouchRequest(parameterId);
}

AAX_Result AAX_CInstrumentParameters::ReleaseParameter(const char* parameterId) {
  if (!controller || !parameterManager.GetParameterByID(parameterId)) return kAAXErrorNullObject;
  return controller->PostReleaseRequest(parameterId);
}

AAX_CEffectGUI::AAX_CEffectGUI() { ++liveObjects; }

AAX_CEffectGUI::~AAX_CEffectGUI() { --liveObjects; }

AAX_Result AAX_CEffectGUI::Initialize(AAX_CInstrumentParameters* parameters) {
  if (!parameters) return kAAXErrorNullObject;
  // Stored before CreateViewContents, which can then reach the instance through
  // GetEffectParameters.
  effectParameters = parameters;
  CreateViewContents();
  return kAAXSuccess;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container) {
  // The old view is taken down while viewContainer still points to it, so DeleteViewContainer can
  // use GetViewContainer. Null ends here with no new view; passing the same container again
  // rebuilds the view.
  if (viewContainer) DeleteViewContainer();
  viewContainer = container;
  if (viewContainer) CreateViewContainer();
  return kAAXSuccess;
}
