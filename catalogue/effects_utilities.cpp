// Effects category, utility family: the debugging repeater, the frequency divider, the
// sample-and-hold, the unfinished holder and the phase inverter.
#include "catalogue/effects_common.h"
#include "modules/analog/control/capture.h"
#include "modules/analog/control/sample_hold.h"

namespace effects {

namespace {
// Describes a family of small signal tools as catalogue entries: their texts, inputs, outputs,
// constants, control labels, creators and panels. The panel helpers turn control ids into layout
// text, and utility_types stores that text in the entry beside the labels for the same module.
// Nothing is kept between calls, so each call builds the whole list afresh. The ids are what tie a
// panel to its labels: the repeater's panel uses named ids while its labels are numbered by
// position, so the two have to be changed together.
std::string repeater_panel() {
  PanelLayout panel(130);
  panel.element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .element("CLEAR_SQUARE_BUTTON", kRepeaterArmId, 0, 3).word("arm")
      .element("SELECTOR3", kRepeaterSourceId, 0, 3).word("source").word("1").word("2")
      .word("trig")
      .knob("MEDIUM_BLUE_KNOB", kRepeaterLevelId).word("threshold")
      .element("MINI_ROUNDED_BUTTON", kRepeaterLevelInvId, 0, 3)
      .element("SELECTOR2", kRepeaterSlopeId, 0, 2).word("polarity").word("up").word("down")
      .knob("MEDIUM_BLUE_KNOB", kRepeaterLengthId).word("length")
      .knob("SMALL_BLACK_KNOB", kRepeaterOffsetId, true).word("offset")
      .element("LED", kRepeaterReplayingId, 0, 1, "red");
  return panel.str();
}

// All controls are placed first and the captions follow, so each caption passes the id of the
// control it belongs to. That also lets two captions, arm and man, share kHolderArmId.
std::string holder_panel() {
  // The layout is a temporary that lives until the end of this statement, so str() has to be the
  // last call in the chain.
  return PanelLayout(88)
      .element("LUMINOUS_SQUARE_BUTTON", kHolderHandId, 0, 1)
      .element("LUMINOUS_SQUARE_BUTTON", kHolderArmId, 0, 2)
      .knob("SMALL_BLACK_KNOB", kHolderLengthId)
      .knob("SMALL_BLACK_KNOB", kHolderOffsetId, true)
      .element("SELECTOR3", kHolderModeId, 0, 0).text("(").text(")")
      .word("trig", kHolderHandId)
      .word("trig_mode", kHolderModeId)
      .word("arm", kHolderArmId)
      .word("man", kHolderArmId)
      .word("length", kHolderLengthId)
      .word("offset", kHolderOffsetId)
      .str();
}

}  // namespace

std::vector<TypeEntry> utility_types() {
  // The on/off row has to go in first: it makes the size 1, which is the id the next row gets.
  std::vector<Message> repeaterMessages = {on_off("On/Off", "")};
  // The size is read before the row is added, so ids follow the order of the names: Arm/Trig gets
  // 1, Source 2 and so on to Repeating with 8. A name inserted in the middle shifts each later id,
  // while the named ids in repeater_panel stay as they are.
  for (const char* name : {"Arm/Trig", "Source", "Level", "Level Inv", "Slope", "Length", "Offset",
                           "Repeating"})
    repeaterMessages.push_back({static_cast<uint32_t>(repeaterMessages.size()), name, ""});
  // A field that an entry leaves out keeps its default. The inverter, for example, sets neither
  // messages nor a panel, in line with its help text.
  return {
      {.key = "repeater",
       .title = "Repeater",
       .help = rtf_help("Repeater", {"A debug module that repeats signals for the oscilloscope."}),
       .inputs = {"Input Signal 1", "Input Signal 2"},
       .outputs = {"Output Signal 1", "Output Signal 2"},
       .constants = standard_constants(),
       .messages = repeaterMessages,
       .creator = create_repeater,
       .panel = repeater_panel()},
      {.key = "divider",
       .title = "Divider",
       .help = rtf_help(
           "Divider",
           {"A three-way clock frequency divider with one input and one output.",
            "The input frequency is halved, quartered and divided by 8, giving three "
            "sub-octaves; the output is the sum of the input and the three sub-octaves."}),
       .inputs = {"input signal"},
       .outputs = {"output signal"},
       .constants = {catalogue::kBufferSize, int_constant("Method", 0, 0, 1, 0)},
       .messages = {{1, "f/2", "set f0/2 amplification"},
                    {2, "f/4", "set f0/4 amplification"},
                    {3, "f/8", "set f0/8 amplification"},
                    {5, "dry", "set input amplification in the mix"}}},
      {.key = "hold",
       .title = "Sample & Hold",
       .help = rtf_help(
           "Sample & Hold",
           {"The second input is sampled at every low-to-high transition of the first one (a "
            "gate) and held on the output until the next one.",
            R"(The {\i hold} control samples the input by hand.)"}),
       .inputs = {"Input Trig Signal", "Input Signal"},
       .outputs = {"Output Signal"},
       .constants = {catalogue::kBufferSize},
       .messages = {{kHoldControlId, "Hold", "Manually sample the input signal"}},
       .creator = create_hold,
       .panel = single_control_panel(58, "REC_ROUNDED_BUTTON", kHoldControlId, 1, "hold")},
      {.key = "holder",
       .title = "Holder",
       .help = kPlaceholderHelp,
       .inputs = {kPlaceholderHelp, kPlaceholderHelp},
       .outputs = {kPlaceholderHelp},
       .constants = standard_constants(),
       .messages = {{kHolderModeId, "Holder", kPlaceholderHelp}},

       .creator = create_holder,
       .panel = holder_panel()},
      {.key = "inverter",
       .title = "Inverter",
       .help = rtf_help("Inverter", {"The output is the input multiplied by -1.",
                                     "This module has no front panel."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_inverter},
  };
}

}  // namespace effects
