// The categories "Mixers" and "Routing": signal mixers, the voice mixer of polyphonic patches,
// selectors and on/off switches.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/control/mixer.h"
#include "modules/analog/control/on_off.h"
#include "modules/analog/control/selector.h"

using namespace catalogue;

namespace {
// The constant has n as its default, minimum and maximum, which pins the number of inputs:
// mixer(3) makes mix3, whose constant has the range 3 to 3. That, not the creator, sets it apart
// from plus, which uses create_plus too.
TypeEntry mixer(int n) {
  const std::string count = std::to_string(n);
  return {
      .key = "mix" + count,
      .title = "Mix" + count,
      .help = "{{\\b Mix" + count + "} \\par This module adds " + count +
              " signals with no relative gain. \\par The output is the sum of the inputs. "
              "\\par There is no panel control. \\par} ",
      .inputs = numbered("Input Signal #%d", n),
      .outputs = {"signal output"},
      .constants = standard_constants({int_constant("Number of Input", n, n, n, 0)}),
      .creator = create_plus};
}

// Meant for 2 to 4 positions, the range of its constant. The knob counts from 0, so selector(3)
// has a knob from 0 to 2 and three dots. The knob and the message use one id, so both set the same
// position.
TypeEntry selector(int positions) {
  // Copied into the entry and not moved, because the help initialiser, which runs after the
  // title's, reads it again.
  std::string title = "Selector " + std::to_string(positions);
  PanelLayout panel(67);
  panel.element("CHICKEN_HEAD", kSelectorPositionId, 0, positions - 1);
  for (int p = 0; p < positions; ++p) panel.element("BIG_DOT", 0, 0, 0);
  panel.word("1").word("2").word("selector");
  return {.key = "selector" + std::to_string(positions),
          .title = title,
          .help = rtf_help(
              title, {"This module has " + std::to_string(positions) + " inputs and one output.",
                      "It connects the input chosen by the panel knob to the output."}),
          .inputs = numbered("Input Signal #%d", positions),
          .outputs = {"Output Signal"},
          .constants = standard_constants({int_constant("Num Positon", positions, 2, 4, 0)}),
          .messages = {{kSelectorPositionId, "Position",
                        "Select between " + std::to_string(positions) + " entries"}},
          .creator = create_selector,
          .panel = panel.str()};
}

// Buttons for 1..channels, lamps showing the ids from `firstLamp` on.
std::string switches_panel(int channels, int firstLamp, bool words) {
  PanelLayout panel(68);
  for (int c = 0; c < channels; ++c) {
    // Switch ids are asked for from channel 1 but lamps are counted from 0: with two channels the
    // buttons are on_off_switch_id(1) and on_off_switch_id(2), the lamps firstLamp and firstLamp +
    // 1. A module's lamp ids must therefore be consecutive.
    panel.element("CLEAR_SQUARE_BUTTON", on_off_switch_id(c + 1), 0, 3)
        .element("LED", firstLamp + c, 0, 1, "red");
    if (words) panel.word("on");
  }
  return panel.str();
}

// Indexed by the channel count itself; the two empty entries only fill places 0 and 1, so
// kChannelWords[3] is "three".
const char* const kChannelWords[] = {"", "", "two", "three", "four"};

// Takes 2, 3 or 4 channels only: creators[channels - 2] maps these to places 0 to 2, and another
// count would read outside the table. A fifth channel needs a creator and a word in kChannelWords
// added together. The single switch has its own entry in register_routing_types.
TypeEntry switches(int channels, std::vector<std::string> inputs, std::vector<std::string> outputs,
                   int firstLamp) {
  constexpr ModuleCreator creators[] = {create_on_off2, create_on_off3, create_on_off4};
  std::vector<Message> messages;
  // Each message takes the id that the panel button of its channel has, so both address the same
  // switch.
  for (int c = 1; c <= channels; ++c)
    messages.push_back({uint32_t(on_off_switch_id(c)), "On/Off #" + std::to_string(c),
                        "Switch on or off channel #" + std::to_string(c)});
  std::string title = "On/Off " + std::to_string(channels);
  return {.key = "on_off" + std::to_string(channels),
          .title = title,
          .help = rtf_help(title, {std::string("This module has ") + kChannelWords[channels] +
                                   " channels, each of which can be switched on or off."}),
          .inputs = std::move(inputs),
          .outputs = std::move(outputs),
          .constants = standard_constants(),
          .messages = std::move(messages),
          .creator = creators[channels - 2],
          .panel = switches_panel(channels, firstLamp, channels == 2)};
}
}  // namespace

// plus, mix2 to mix5 and polymixer are all made by create_plus and differ in constants, flags and
// texts. plus names two inputs but its constant allows up to 32; port_name_of finds names for
// ports past those the catalogue names.
void register_mixer_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& category = *repository.category("Mixers");
  register_type(category,
                {.key = "plus",
                 .title = "",
                 .help = "",
                 .inputs = {"plus input #1", "plus input #2"},
                 .outputs = {"mix output"},
                 .constants = standard_constants({int_constant("Number Of Inputs", 2, 2, 32)}),
                 .creator = create_plus,
                 .flags = VariablePorts});
  for (int n = 2; n <= 5; ++n) register_type(category, mixer(n));
  register_type(category,
                {.key = "polymixer",
                 .title = "Polymixer",
                 .help = rtf_help(
                     "Polymixer",
                     {"This module mixes the outputs of the voices of a polyphonic patch.",
                      "It is always used with a {\\b Polykey} or a {\\b Polyvkey}: the modules",
                      "between the keyboard and the {\\b Polymixer} form the polyphonic patch."}),
                 .inputs = {"Input Polyphonic Signal"},
                 .outputs = {"Output Signal"},
                 // From 1, as the keyboards it sums.
                 .constants = standard_constants({int_constant("Number of Voices", 2, 1, 32, 0)}),
                 .creator = create_plus,
                 .flags = VoiceMixer});
}

void register_routing_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& category = *repository.category("Routing");
  for (int positions = 2; positions <= 4; ++positions) register_type(category, selector(positions));
  register_type(
      category,
      {.key = "on_off",
       .title = "On/Off",
       .help = rtf_help("On/Off", {"This module switch on or off its input (without click)."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{on_off_switch_id(1), "On/Off", "Switch on or off"}},
       .creator = create_on_off,
       .panel = switches_panel(1, kOnOffFirstLamp, true)});
  // Port names are passed in because the variants spell them differently, and each variant has its
  // own first lamp id.
  register_type(category, switches(2, {"input signal #1", "input signal #2"},
                                   {"output signal #1", "output signal #2"}, kOnOff2FirstLamp));
  register_type(category, switches(3, numbered("input %d signal", 3),
                                   numbered("output %d signal", 3), kOnOff3FirstLamp));
  // All four inputs share one name, and so do the outputs, so only the port number tells them
  // apart.
  register_type(category, switches(4, std::vector<std::string>(4, "Input Signal"),
                                   std::vector<std::string>(4, "Output Signal"), kOnOff4FirstLamp));

}
