// What the families of the Effects category share: their tables of entries and the registration
// order of the whole category.
#pragma once

#include "catalogue/registration.h"

#include <string>
#include <vector>

namespace effects {

using catalogue::Constant;
using catalogue::Message;
using catalogue::TypeEntry;
using catalogue::float_constant;
using catalogue::int_constant;
using catalogue::PanelLayout;
using catalogue::rtf_help;
using catalogue::single_control_panel;
using catalogue::standard_constants;

// The help of the types whose text was never written, in place of an RTF group.
constexpr const char* kPlaceholderHelp = "*** TO BE COMPLETED ***";

inline Message on_off(std::string name = "On/Off", std::string help = "Set module on/off") {
  return {kOnOffParameterId, std::move(name), std::move(help)};
}

// The entries of each family, in their order within the family.
std::vector<TypeEntry> distortion_types();
std::vector<TypeEntry> dynamics_types();
std::vector<TypeEntry> equaliser_types();
std::vector<TypeEntry> delay_types();
std::vector<TypeEntry> chorus_types();
std::vector<TypeEntry> modulator_types();
std::vector<TypeEntry> reverb_types();
std::vector<TypeEntry> guitar_types();
std::vector<TypeEntry> utility_types();

// Every entry of the category, in registration order.
std::vector<TypeEntry> effect_entries();

}  // namespace effects
