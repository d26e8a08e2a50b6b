// The parameter proxy: a physical-value message to the target, then its parameter-changed call.
#include "modules/classes/param_proxy.h"

#include <cmath>

#include "dsp/constants.h"
#include "modular/module_record.h"

namespace {

// Turns a change of the input, or of either own parameter, into one value for another module's
// parameter. Binding stores the target and its parameter id and sends at once; after that a block
// update sends only when the first input sample differs from the last one used. All sends go
// through parameterChanged, which reads lastInput_, so update has to store the new input before
// calling it.
void init_open(DirectParameter& p, int id, const char* name, float value) {
  p.id = id;
  p.name = name;
  p.value = value;
  p.minimum = -kOpenBound;
  p.maximum = kOpenBound;
}

}  // namespace

void DirectParamProxy::initialize(std::istream&) {
  lastInput_ = 0;
  target_ = nullptr;
  targetParameter_ = 0;
  init_open(value_, ParamValue, "ParamValue", 0);
  init_open(factor_, InputFactor, "InputFactor", 1);
  addParameter(&value_, 0);
  addParameter(&factor_, 0);
  enableSleepProcess(true);
  awake_ = false;
}

void DirectParamProxy::bind(ModuleRecord* target, int parameterId) {
  target_ = target;
  targetParameter_ = parameterId;
  parameterChanged(ParamValue, 1);
}

bool DirectParamProxy::request(int code, va_list* args) {
  if (code != kCapabilityModuleProxyDeclaration) return false;
  ModuleRecord* target = va_arg(*args, ModuleRecord*);
  const int parameterId = va_arg(*args, int);
  bind(target, parameterId);
  // A null target still counts as handled: bind has already stored it, and parameterChanged then
  // returns early.
  if (!target || !hostRecord) return true;
  const t_module_node* own = hostRecord->slaves;
  const t_module_node* theirs = target->slaves;
  // Pairs the copies by position and stops at the end of the shorter list.
  for (; own && theirs; own = own->next, theirs = theirs->next) {
    if (own->record && own->record->special_request) {
      own->record->special_request(own->record, kCapabilityModuleProxyDeclaration,
                                   theirs->record, parameterId);
    }
  }
  return true;
}

// A value that overflowed is not sent, and a target that leads back here (the proxy bound to
// its own parameters) is not driven again while a send is under way.
void DirectParamProxy::parameterChanged(int, int reason) {
  if (!target_ || sending_) return;
  // ParamValue 0.2, InputFactor 0.5 and input 0.6 send 0.5.
  const float v = factor_.value * lastInput_ + value_.value;
  if (!std::isfinite(v)) return;
  sending_ = true;
  t_parameter_message message{};
  message.kind = kMessagePhysical;
  message.parameter_id = targetParameter_;
  message.module_id = target_->module_id;
  message.value.as_float = v;
  if (target_->set_parameter) target_->set_parameter(target_, &message);
  if (target_->parameter_changed) {
    // Until process has run, awake_ is false and the reason passed on is 1.
    target_->parameter_changed(target_, targetParameter_, awake_ ? reason : 1);
  }
  sending_ = false;
}

void DirectParamProxy::update(bool awake) {
  awake_ = awake;
  if (!target_ || !isInputConnected(1)) return;
  const float x = inputBuffer(1)[0];
  if (x == lastInput_) return;
  lastInput_ = x;
  parameterChanged(ParamValue, awake ? 2 : 1);
}
