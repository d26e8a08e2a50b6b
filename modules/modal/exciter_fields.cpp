// The exciters' shared creation text and state block: both store their five fields as plain
// numbers under the same keys.
#include "modules/modal/exciter_fields.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

#include "modular/message_queue.h"
#include "modular/state_text.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_core.h"
#include "platform/numbers.h"

// Turns creation text and saved lines into the numbers of a t_exciter_fields and back again.
// Creation reads only cutoff and strength, so the three mod depths stay as the caller's struct had
// them, while a load may change all five. Both ways in use the same limits, 1 to 100000 for cutoff
// and -16 to 16 for strength.
float exciter_cutoff_held(float cutoff) {
  return std::clamp(cutoff, kLowestExciterCutoff, kHighestExciterCutoff);
}

bool exciter_read_creation(const char* text, CreationHead& head, t_exciter_fields& fields) {
  if (!text) return false;
  std::istringstream in = creation_text_stream(text);
  std::string word;
  if (!(in >> head.rate >> head.blockSize >> fields.cutoff >> fields.strength >> word))
    return false;
  // Must come before the clamps: a NaN compares false with both limits, so std::clamp would hand
  // it on unchanged.
  if (!std::isfinite(fields.cutoff) || !std::isfinite(fields.strength)) return false;
  fields.cutoff = exciter_cutoff_held(fields.cutoff);
  fields.strength = std::clamp(fields.strength, -kLargestExciterStrength, kLargestExciterStrength);
  return creation_rate_supported(head.rate) && creation_name_of(word, head.name);
}

void exciter_save(const t_exciter_fields& f, std::ostream& stream, const char* indentation) {
  modal_core_save_line(stream, indentation, "cutoff", f.cutoff, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "strength", f.strength, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "mod1", f.mod1, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "mod2", f.mod2, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "mod3", f.mod3, kExciterKeyWidth);
}

int exciter_load(ModuleRecord* record, t_exciter_fields& f, std::istream& stream) {
  // Values go straight into f as their lines arrive. A key missing from the text keeps its old
  // value, an unknown key matches no test, and a text that ends early leaves the values already
  // read in place.
  const int result = state_read_pairs(stream, [&f](const std::string& key, const std::string& v) {
    if (key == "cutoff") modal_state_value(v, kLowestExciterCutoff, kHighestExciterCutoff, f.cutoff);
    if (key == "strength")
      modal_state_value(v, -kLargestExciterStrength, kLargestExciterStrength, f.strength);
    if (key == "mod1") modal_state_value(v, -kLargestExciterDepth, kLargestExciterDepth, f.mod1);
    if (key == "mod2") modal_state_value(v, -kLargestExciterDepth, kLargestExciterDepth, f.mod2);
    if (key == "mod3") modal_state_value(v, -kLargestExciterDepth, kLargestExciterDepth, f.mod3);
  });
  if (result != 0) return -1;
  for (int id : {kExciterCutoffId, kExciterStrengthId, kExciterMod1Id, kExciterMod2Id,
                 kExciterMod3Id})
    module_report_read_back(record, id);
  return 0;
}
