// The parameter manager and the fixed-decimals text of the number display.
#include "platform/aax/aax_parameter.h"

#include <locale>
#include <sstream>

std::string aax_fixed_number_text(double value, int32_t decimals) {
  std::ostringstream out;
  // The classic locale keeps the point as decimal sign and adds no digit grouping, whatever the
  // global locale: 1234.5 with two decimals gives "1234.50".
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

AAX_IParameter* AAX_CParameterManager::AddParameter(std::unique_ptr<AAX_IParameter> parameter) {
  if (!parameter || GetParameterByID(parameter->Identifier().c_str())) return nullptr;
  // Null until SetController has run; that call then links the parameters added so far, so either
  // order works.
  parameter->SetController(controller);
  parameters.push_back(std::move(parameter));
  return parameters.back().get();
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(const char* identifier) const {
  if (!identifier) return nullptr;
  // A linear search that compares the text, not the pointer, so callers may pass their own copy of
  // an identifier.
  for (const auto& parameter : parameters)
    if (parameter->Identifier() == identifier) return parameter.get();
  return nullptr;
}

AAX_IParameter* AAX_CParameterManager::GetParameterByIndex(int32_t index) const {
  if (index < 0 || index >= NumParameters()) return nullptr;
  return parameters[static_cast<size_t>(index)].get();
}

void AAX_CParameterManager::SetController(AAX_IController* host) {
  controller = host;
  for (const auto& parameter : parameters) parameter->SetController(host);
}
