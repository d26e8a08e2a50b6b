// The category "Logic": gates on signals, true above 0.1 V, with their help texts.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/control/logic.h"

using namespace catalogue;

namespace {

// The gate's own rule comes first, then an empty line and the two sentences shared by the gates,
// so the one-line rule of Not gives rtf_help four lines. The views only borrow their characters,
// which must last until the call is done.
std::string gate_help(std::string_view title, std::initializer_list<std::string_view> rule) {
  std::vector<std::string_view> lines(rule);
  lines.insert(lines.end(), {"", "An input above 0.1 V is true and an input below is false.",
                             "The output is 1 V for true and 0 V for false."});
  return rtf_help(title, lines);
}

// Inputs and help arrive by value and are moved into the entry, so a caller's named list is copied
// and stays whole. Messages, flags and panel are not set here and keep their defaults.
TypeEntry gate(const char* key, const char* title, std::vector<std::string> inputs,
               std::string help, ModuleCreator creator) {
  return {.key = key,
          .title = title,
          .help = std::move(help),
          .inputs = std::move(inputs),
          .outputs = {"Output Signal"},
          .constants = standard_constants(),
          .creator = creator};
}

// Shared by the six gates from And to Less. It is filled during static initialisation, so
// register_logic_types must not be called from another file's static initialiser, which may run
// first.
const std::vector<std::string> kTwoInputs{"Input Signal #1", "Input Signal #2"};

}  // namespace

void register_logic_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& logic = *repository.category("Logic");
  // The array lasts only for this call, so whatever the repository keeps must not point into it.
  // The key is what findModuleType looks a type up by, so changing one affects whoever names the
  // old key.
  const TypeEntry entries[] = {
      gate("not", "Not", {"Input Signal"},
           gate_help("Not", {"The output is true (1 V) when the input is false."}),
           create_logical_not),
      gate("and", "And", kTwoInputs,
           gate_help("And", {"The output is true (1 V) when both inputs are true."}),
           create_logical_and),
      gate("nand", "Nand", kTwoInputs,
           gate_help("Nand", {"The output is false (0 V) when both inputs are true.",
                              "It is the same as an {\\b And} followed by a {\\b Not}."}),
           create_logical_nand),
      gate("or", "Or", kTwoInputs,
           gate_help("Or", {"The output is false (0 V) when both inputs are false."}),
           create_logical_or),
      gate("nor", "Nor", kTwoInputs,
           gate_help("Nor", {"The output is true (1 V) when both inputs are false.",
                             "It is the same as an {\\b Or} followed by a {\\b Not}."}),
           create_logical_nor),
      gate("xor", "Xor", kTwoInputs,
           gate_help("Xor", {"The output is true (1 V) when exactly one input is true."}),
           create_logical_xor),
      gate("less", "Less", kTwoInputs,
           gate_help("Less", {"The output is true (1 V) when the first input is lower than the",
                              "second one, and false (0 V) otherwise."}),
           create_logical_less),
      gate("toggle", "Toggle", {"Input Signal", "Input Reset"},
           gate_help("Toggle",
                     {"The output toggles between true (1 V) and false (0 V) on each",
                      "leading edge of the first input. The second (gate) input", "resets it."}),
           create_toggle),
  };
  register_types(logic, entries);
}
