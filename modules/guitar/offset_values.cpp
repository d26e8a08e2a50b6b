// Effective values of offset parameters as the records' state texts keep them.
#include "modules/guitar/offset_values.h"

#include <memory>

float offset_parameter_saved_value(const Parameter& base, const Parameter& offset) {
  const std::unique_ptr<Parameter> read_base(base.clone()), read_offset(offset.clone());
  read_base->setStateText(base.getStateText());
  read_offset->setStateText(offset.getStateText());
  return offset_parameter_value(*read_base, *read_offset);
}
