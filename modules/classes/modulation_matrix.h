// DirectModulationMatrixModule ("DirectModulationMatrixModule"): I inputs mixed into O outputs
// through an I x O matrix of plain gains the scripts set directly; the port counts come from
// the creation arguments.
#pragma once

#include <vector>

#include "modular/class_bridge/standard_module.h"
#include "parameters/special_parameters.h"

class DirectModulationMatrixModule : public StandardModule {
public:
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 0;
  static constexpr const char* typeKey = "DirectModulationMatrixModule";
  // Beyond these no graph has ports to offer; the matrix would only cost memory.
  static constexpr unsigned kMaxSide = 1024;
  static constexpr unsigned kMaxEntries = 65536;

  void initialize(std::istream& creationText) override;
  void release() override;
  void process(int frames) override;

  int inputs() const { return static_cast<int>(inputs_); }
  int outputs() const { return static_cast<int>(outputs_); }

private:
  unsigned inputs_ = 0, outputs_ = 0;
  std::vector<DirectParameter> gains_;  // input-major: (i - 1) O + (j - 1)
};
