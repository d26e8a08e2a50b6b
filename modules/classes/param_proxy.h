// DirectParamProxy ("direct_param_proxy"): drives one parameter of another module, in every
// voice, from "ParamValue" + "InputFactor" x its input, sent at block rate on change. Bound by
// the proxy-declaration request; keeps working while its time-saver group sleeps.
#pragma once

#include "modular/class_bridge/standard_module.h"
#include "parameters/special_parameters.h"

class DirectParamProxy : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;
  static constexpr const char* typeKey = "direct_param_proxy";
  enum Id { ParamValue = 1, InputFactor };

  void initialize(std::istream& creationText) override;
  void process(int) override { update(true); }
  void preProcess(int) override { update(false); }
  void parameterChanged(int id, int reason) override;
  bool handlesRequest(int code) override { return code == kCapabilityModuleProxyDeclaration; }
  // Binds this record and each voice copy to the matching copy of the target.
  bool request(int code, va_list* args) override;

private:
  void bind(ModuleRecord* target, int parameterId);
  void update(bool awake);

  DirectParameter value_;
  DirectParameter factor_;
  ModuleRecord* target_ = nullptr;
  int targetParameter_ = 0;
  float lastInput_ = 0;
  bool awake_ = false;
  bool sending_ = false;
};
