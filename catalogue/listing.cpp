// The catalogue listing: categories, then per type its texts, flags, ports, constants and
// parameter descriptions, one field a line.
#include "catalogue/listing.h"

#include "modular/type_repository.h"
#include "platform/numbers.h"

namespace {
// A null text prints as a bare (none) and an empty one as a pair of quotes, so the listing tells a
// text that was not given from one given as empty.
std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "(none)"; }

// The names come out in the order of the table: an outlet that is also a voice mixer reads "outlet
// voice_mixer". Reordering the rows would make new listings differ from stored ones.
std::string flags_of(const ZUBModuleTypeUse& type) {
  const std::pair<bool, const char*> flags[] = {
      {type.isOutlet(), "outlet"},          {type.isInlet(), "inlet"},
      {type.isTypeFlag3(), "flag3"},        {type.isVoiceSource(), "voice_source"},
      {type.isVoiceMixer(), "voice_mixer"}, {type.isAudioOutput(), "audio_output"},
      {type.isAudioInput(), "audio_input"}, {type.isTypeFlag8(), "flag8"},
      {type.isTypeFlag9(), "flag9"},        {type.hasVariablePorts(), "variable_ports"}};
  std::string text;
  for (auto [set, name] : flags)
    if (set) text += std::string(text.empty() ? "" : " ") + name;
  return text.empty() ? "none" : text;
}

// Both kinds share one layout: an int constant with default 2 and range 1 to 32 ends in "default 2
// range 1 32" and its flag. Floats go through number_text because std::to_string would follow the
// C locale.
std::string constant_line(const ZUBParameter& c) {
  if (c.isFloat())
    return "float " + quoted(c.name()) + " default " + number_text(c.floatDefault()) + " range " +
           number_text(c.floatMinimum()) + " " + number_text(c.floatMaximum()) + " flag " +
           std::to_string(c.flag());
  return "int " + quoted(c.name()) + " default " + std::to_string(c.intDefault()) + " range " +
         std::to_string(c.intMinimum()) + " " + std::to_string(c.intMaximum()) + " flag " +
         std::to_string(c.flag());
}

void list_type(std::string& out, const ZUBModuleTypeUse& type, const std::string& pad) {
  out += pad + "type " + type.key() + "\n";
  const std::string in = pad + "  ";
  out += in + "title " + quoted(type.title()) + "\n";
  out += in + "short title " + quoted(type.shortTitle()) + "\n";
  out += in + "help " + quoted(type.help()) + "\n";
  out += in + "flags " + flags_of(type) + "\n";
  // Only the presence of a creator is told, as a function's address can differ from build to build
  // and would spoil a comparison.
  out += in + "creator " + (type.creator() ? "set" : "none") + "\n";
  // Ports are indexed from 0 but printed from 1, so inputName(0) stands on the line "input 1".
  for (uint32_t i = 0; i < type.inputCount(); ++i)
    out += in + "input " + std::to_string(i + 1) + " " + quoted(type.inputName(i)) + "\n";
  for (uint32_t i = 0; i < type.outputCount(); ++i)
    out += in + "output " + std::to_string(i + 1) + " " + quoted(type.outputName(i)) + "\n";
  for (uint32_t i = 0; i < type.constantCount(); ++i)
    out += in + "constant " + constant_line(*type.constantAt(i)) + "\n";
  for (uint32_t i = 0; i < type.messageCount(); ++i) {
    const ZUBMessage& m = *type.messageAt(i);
    out += in + "message " + std::to_string(m.id()) + " " + quoted(m.name()) + " " +
           quoted(m.help()) + "\n";
  }
}

// A category's own types come before its sub-categories, and each level of the recursion adds two
// blanks: a type directly in a top category stands at two blanks and its fields at four.
void list_category(std::string& out, const ZUBCategoryUse& category, const std::string& pad) {
  out += pad + "category " + quoted(category.name()) + "\n";
  for (uint32_t i = 0; i < category.moduleTypeCount(); ++i)
    list_type(out, *category.moduleTypeAt(i), pad + "  ");
  for (uint32_t i = 0; i < category.subcategoryCount(); ++i)
    list_category(out, *category.subcategoryAt(i), pad + "  ");
}
}  // namespace

std::string catalogue_listing(const ZUBTypeRepositoryUse& repository) {
  std::string out = "types " + std::to_string(repository.moduleTypeCount()) + "\n";
  for (uint32_t i = 0; i < repository.categoryCount(); ++i)
    list_category(out, *repository.categoryAt(i), "");
  return out;
}
