// Effects category, the types that move a signal in level, stereo position, pitch or timbre:
// panpot, tremolo, vibrato, the two wahs, the multi-effect and the pitch shifter.
#include "catalogue/effects_common.h"
#include "modules/analog/control/panpot.h"
#include "modules/analog/modulation/modulated_delays.h"
#include "modules/analog/modulation/tremolo.h"
#include "modules/analog/modulation/wahs.h"
#include "modules/analog/oscillators/vn_vibrato.h"
#include "script/synth/graph/multi_effect_module.h"

namespace effects {

namespace {
std::string panpot_panel() {
  return PanelLayout(58)
      .knob("MEDIUM_BLUE_KNOB", 1, true).word("pan")
      .knob("SMALL_BLACK_KNOB", 2, true).word("mod")
      .str();
}

std::string tremolo_panel() {
  return PanelLayout(100)
      .knob("MEDIUM_BLUE_KNOB", 9).word("speed")
      .knob("MEDIUM_BLUE_KNOB", 2).word("depth")
      .element("SELECTOR2", 5, 0, 1).word("stereo").word("mono")
      .element("SELECTOR2", 3, 0, 1).text("!").text("/")
      .element("SWITCH", kOnOffParameterId, 0, 3).word("on")
      .element("HEART_LED", 6, 0, 1, "red")
      .str();
}

std::string vibrato_panel() {
  PanelLayout panel(140);
  for (int id : {5, 7, 2, 3, 4}) panel.knob("MEDIUM_BLUE_KNOB", id);
  return panel.str();
}

// Both wahs: the on/off button and four captioned knobs; the speed and sync knobs differ.
std::string wah_panel(int speedId, int syncId) {
  return PanelLayout(90)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", 1).label("cutoff")
      .knob("MEDIUM_BLUE_KNOB", 3).label("depth")
      .knob("MEDIUM_BLUE_KNOB", speedId).label("speed")
      .knob("MEDIUM_BLUE_KNOB", syncId).label("sync")
      .str();
}

std::string multi_effect_panel() {
  return PanelLayout(140)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .element("TEXT_DROP_DOWN", 1, 0, 5, "70").label("effect")
      .element("TEXT_DROP_DOWN", 2, 0, 5, "25").label("sync")
      .knob("MEDIUM_BLUE_KNOB", 3, true).dynamic_label("param1", 6)
      .knob("MEDIUM_BLUE_KNOB", 4, true).dynamic_label("param2", 7)
      .knob("MEDIUM_BLUE_KNOB", 5, true).dynamic_label("param3", 8)
      .str();
}

std::string shifter_panel() {
  PanelLayout panel(150);
  panel.element("SELECTOR5", 3, 0, 5).word("range");
  for (const char* mark : {"32", "16", "8", "4", "2"}) panel.text(mark);
  return panel.element("MINI_DIGIT", 9, 0, 99999).word("hz")
      .knob("MEDIUM_BLUE_KNOB", 2).word("fine")
      .knob("SMALL_BLACK_KNOB", 5, true).word("mod1")
      .knob("SMALL_BLACK_KNOB", 6, true).word("mod2")
      .knob("BIG_BLACK_KNOB", 1, true).word("coarse")
      .str();
}

Message wah_on_off() { return on_off("On/off", "Turn the module on or off"); }
Message wah_cutoff() { return {1, "Cutoff frequency", "Set the wah wah cutoff frequency"}; }
Message wah_depth() { return {3, "Depth", "Set the wah wah depth"}; }
}  // namespace

std::vector<TypeEntry> modulator_types() {
  return {
      {.key = "panpot",
       .title = "Panpot",
       .help = rtf_help(
           "Panpot",
           {"The panoramic potentiometer positions a source in the stereo field by the relative "
            "amplitude it sends to the left and right outputs.",
            "The first input is the signal, the second one a modulation of the left/right "
            "distribution; the outputs are left and right."}),
       .inputs = {"Input signal", "Input Modulation Signal"},
       .outputs = {"Output Left  Signal", "Output Right Signal"},
       .constants = standard_constants({float_constant("Angle", 0.5f, 0.0f, 1.0f),
                                        float_constant("Range", 0.5f, 0.0f, 0.5f)}),
       .messages = {{1, "Pan", "Set the average balance"},
                    {2, "Mod", "Set the amount of modulation"}},
       .creator = create_panpot,
       .panel = panpot_panel()},
      {.key = "tremolo",
       .title = "Tremolo",
       .help = rtf_help(
           "Tremolo",
           {"A stereo tremolo made from a mono signal.",
            R"(The {\i speed} and {\i depth} knobs set the rate and amount of the effect; the )"
            R"(wave type selector chooses a triangular or a rectangular wave, and the )"
            R"({\i stereo}/{\i mono} selector a stereo or a mono tremolo.)"}),
       .inputs = {"Audio Input Signal"},
       .outputs = {"Ouput Left Signal", "Ouput Right Signal"},
       .constants = standard_constants(),
       .messages = {{9, "Speed", "Set the tremolo speed"},
                    {2, "Depth", "Set the effect depth"},
                    {3, "Wave Type", "Set the wave type (tri/rhodes)"},
                    on_off("On/Off", "Set the effect on or off"),
                    {5, "Stereo", "Set the tremolo mono or stereo"},
                    {10, "Sync", "Set the tremolo synchronization to the master clock"}},
       .creator = create_tremolo,
       .panel = tremolo_panel()},
      {.key = "vn_voltage_vibrato",
       .title = "Grottel Voltage Vibrato",
       .help = rtf_help(
           "Grottel Voltage Vibrato",
           {"A vibrato for a pitch signal: the first input is the gate, the second one the pitch "
            "to modulate; the output is the modulated pitch.",
            R"(The vibrato starts once the gate rises, after the {\i delay}, and fades in over )"
            R"(the {\i fade} time.)",
            R"({\i Rate} and {\i amount} set its speed and depth, {\i error} the amount of )"
            R"(random variation of both.)"}),
       .inputs = {"Input Gate Signal", "Input Pitch Signal"},
       .outputs = {"Ouput Pitch Signal"},
       .constants = standard_constants({int_constant("MIDI Channel", 0, 0, 16)}),
       .messages = {{2, "Error", "Control the amount of error in the vibrato rate and depth"},
                    {3, "Delay", "Delay before the vibrato starts after the gate goes from 0 to 1"},
                    {4, "Fade", "Set the duration of the fade-in for the vibrato effect"},
                    {5, "Rate", "Set the speed of the vibrato"},
                    {7, "Amount", "Set the depth of the vibrato"}},
       .creator = create_vn_voltage_vibrato,
       .panel = vibrato_panel()},
      {.key = "wah",
       .title = "Wah",
       .help = kPlaceholderHelp,
       .inputs = {"Sync Input", "Reset Input", "Audio Input"},
       .outputs = {"Audio Output"},
       .constants = standard_constants(),
       .messages = {wah_on_off(),
                    wah_cutoff(),
                    wah_depth(),
                    {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
                    {4, "Sync", "Set the wah wah synchronization to the master clock"}},
       .creator = create_wah,
       .panel = wah_panel(5, 4)},
      {.key = "auto_wah",
       .title = "Auto Wah",
       .help = kPlaceholderHelp,
       .inputs = {"Audio Input"},
       .outputs = {"Audio Output"},
       .constants = standard_constants(),
       .messages = {wah_on_off(), wah_cutoff(), wah_depth(), {4, "Speed", "Set the wah wah speed"}},
       .creator = create_auto_wah,
       .panel = wah_panel(4, 4)},
      {.key = "multi_effect",
       .title = "Multi Effect",
       .help = kPlaceholderHelp,
       .inputs = {"Left Audio Input", "Right Audio Input"},
       .outputs = {"Left Audio Output", "Right Audio Output"},
       .constants = standard_constants(),
       .messages = {on_off("On/off", "Turn the module on or off"),
                    {1, "Effect Type", "Choose the effect"},
                    {2, "Sync", "Set the synchronization rate"},
                    {3, "Param 1", "First effect parameter"},
                    {4, "Param 2", "Second effect parameter"},
                    {5, "Param 3", "Third effect parameter"}},
       .creator = create_multi_effect,
       .panel = multi_effect_panel()},
      {.key = "shifter",
       .title = "Pitch Shifter",
       .help = rtf_help(
           "Pitch Shifter",
           {"Shifts the pitch of a signal without changing its duration, in the manner of a tape "
            "passing two heads.",
            "The first input is the audio signal.",
            R"(The second input is an estimate of the incoming pitch, in octaves with 0 at C3 )"
            R"((middle C); it is usually fed by a {\b constant} module, or a {\b constant} )"
            R"(followed by a {\b lin_gain} to tune it.)",
            "The third and fourth inputs are two modulation inputs; the output is the shifted "
            "signal."}),
       .inputs = {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1",
                  "Input Modulation Signal #2"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{1, "Coarse", "set the coarse frequency"},
                    {2, "Fine", "set the fine frequency"},
                    {3, "Range", "set the frequency range"},
                    {5, "Mod #1", "change the amount of modulation by the modulation entry #1"},
                    {6, "Mod #2", "change the amount of modulation by the modulation entry #2"}},
       .creator = create_shifter,
       .panel = shifter_panel()},
  };
}

}  // namespace effects
