// The matrix reads each gain once per block and skips the zero ones, so an unrouted pair
// costs nothing per sample.
#include "modules/classes/modulation_matrix.h"

#include <algorithm>
#include <istream>
#include <string>

#include "modular/wires.h"

namespace {

constexpr float kGainLimit = 1.7e38f;

// Two unsigned counts, each at most the side limit and their product at most the entry limit.
bool read_sides(std::istream& text, unsigned& in, unsigned& out) {
  long long i = -1, o = -1;
  if (!(text >> i >> o)) return false;
  using M = DirectModulationMatrixModule;
  if (i < 0 || o < 0 || i > M::kMaxSide || o > M::kMaxSide || i * o > M::kMaxEntries) return false;
  in = static_cast<unsigned>(i);
  out = static_cast<unsigned>(o);
  return true;
}

}  // namespace

// A count that is missing, negative or too large leaves an empty matrix: no ports, no
// parameters, nothing to run.
void DirectModulationMatrixModule::initialize(std::istream& creationText) {
  if (!read_sides(creationText, inputs_, outputs_)) {
    inputs_ = outputs_ = 0;
    return;
  }
  module_set_port_counts(hostRecord, static_cast<int>(inputs_), static_cast<int>(outputs_));
  gains_.reserve(static_cast<size_t>(inputs_) * outputs_);
  for (unsigned i = 1; i <= inputs_; ++i) {
    for (unsigned j = 1; j <= outputs_; ++j) {
      const std::string name = "mod_" + std::to_string(i) + "_to_" + std::to_string(j);
      const int id = static_cast<int>((i - 1) * outputs_ + (j - 1));
      gains_.push_back(make_direct_parameter(id, name.c_str(), 0, -kGainLimit, kGainLimit));
    }
  }
  for (DirectParameter& gain : gains_) addParameter(&gain, 0);
}

void DirectModulationMatrixModule::release() {
  gains_.clear();
  gains_.shrink_to_fit();
}

void DirectModulationMatrixModule::process(int frames) {
  for (unsigned j = 0; j < outputs_; ++j) {
    float* out = outputBuffer(static_cast<int>(j) + 1);
    std::fill(out, out + frames, 0.0f);
    for (unsigned i = 0; i < inputs_; ++i) {
      const float m = gains_[i * outputs_ + j].value;
      if (m == 0) continue;
      const float* in = inputBuffer(static_cast<int>(i) + 1);
      for (int k = 0; k < frames; ++k) out[k] += in[k] * m;
    }
  }
}
