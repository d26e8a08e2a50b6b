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
using MultiEffect = MultiEffectModuleBase;

// Renders the narrowest layout of this family, a single knob for the balance and one for the
// modulation amount. Each word() without an id belongs to the control added just before it, so the
// "pan" and "mod" calls cannot be moved apart from their knobs.
std::string panpot_panel() {

  return PanelLayout(58)
      .knob("MEDIUM_BLUE_KNOB", kPanpotAngleId, true).word("pan")
      .knob("SMALL_BLACK_KNOB", kPanpotModulationId, true).word("mod")
      .str();
}

std::string tremolo_panel() {
  // Each two-way selector is followed by two captions, one per position, so the pairs must stay
  // together and in order. The wave selector uses text() where the other uses word(). The heart
  // LED takes the indicator's id and not a parameter that the user sets; it is the only element
  // here without a caption.
  return PanelLayout(100)
      .knob("MEDIUM_BLUE_KNOB", kTremoloSpeedId).word("speed")
      .knob("MEDIUM_BLUE_KNOB", kTremoloDepthId).word("depth")
      .element("SELECTOR2", kTremoloMonoStereoId, 0, 1).word("stereo").word("mono")
      .element("SELECTOR2", kTremoloWaveTypeId, 0, 1).text("!").text("/")
      .element("SWITCH", kOnOffParameterId, 0, 3).word("on")
      .element("HEART_LED", kTremoloIndicatorIndex, 0, 1, "red")
      .str();
}

// The only panel in this family whose knobs have no captions, so their order is all that tells
// them apart on screen: rate, amount, error, delay, fade. The messages list the same five ids in
// another order, which does no harm because they are matched by id and not by position.
std::string vibrato_panel() {
  PanelLayout panel(140);
  // Looping over a braced list requires the ids to share one type, as the list is deduced as a
  // single std::initializer_list. To add a sixth knob, put its id here and give it a message in
  // the `vn_voltage_vibrato` entry.
  for (int id : {kVnVibratoRateId, kVnVibratoAmountId, kVnVibratoErrorId, kVnVibratoDelayId,
                 kVnVibratoFadeId})
    panel.knob("MEDIUM_BLUE_KNOB", id);
  return panel.str();
}

// Both wahs: the on/off button and four captioned knobs; the speed and sync knobs differ.
std::string wah_panel(int speedId, int syncId) {
  // Cutoff and depth use the same two ids for both modules, so a change to either id affects `wah`
  // and `auto_wah` together. Only the last two knobs depend on the arguments: `wah` passes
  // separate speed and sync ids, while `auto_wah` passes kAutoWahFollowId twice and so gets two
  // knobs with one id.
  return PanelLayout(90)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", kWahCutoffId).label("cutoff")
      .knob("MEDIUM_BLUE_KNOB", kWahDepthId).label("depth")
      .knob("MEDIUM_BLUE_KNOB", speedId).label("speed")
      .knob("MEDIUM_BLUE_KNOB", syncId).label("sync")
      .str();
}

std::string multi_effect_panel() {
  // The three parameters are addressed as Param1, Param1 + 1 and Param1 + 2, and their captions as
  // Label1 plus the same step, so both sets of ids must be consecutive and run in parallel. Each
  // dynamic label has its own id, separate from its knob, which lets the caption be addressed
  // apart from the value; that suits knobs whose meaning depends on the chosen effect.
  return PanelLayout(140)
      .element("MINI_ROUNDED_BUTTON", MultiEffect::OnOff, 0, 3)
      .element("TEXT_DROP_DOWN", MultiEffect::Effect, 0, 5, "70").label("effect")
      .element("TEXT_DROP_DOWN", MultiEffect::Sync, 0, 5, "25").label("sync")
      .knob("MEDIUM_BLUE_KNOB", MultiEffect::Param1, true)
      .dynamic_label("param1", MultiEffect::Label1)
      .knob("MEDIUM_BLUE_KNOB", MultiEffect::Param1 + 1, true)
      .dynamic_label("param2", MultiEffect::Label1 + 1)
      .knob("MEDIUM_BLUE_KNOB", MultiEffect::Param1 + 2, true)
      .dynamic_label("param3", MultiEffect::Label1 + 2)
      .str();
}

std::string shifter_panel() {
  // Kept in a variable because the loop over the marks interrupts the chain; the return statement
  // then picks it up again.
  PanelLayout panel(150);
  panel.element("SELECTOR5", kShifterRangeId, 0, 5).word("range");
  // The marks must directly follow the selector and its "range" caption, since text() takes no id.
  // They halve at each step, from 32 down to 2, so their order is part of the scale and cannot be
  // changed by itself.
  for (const char* mark : {"32", "16", "8", "4", "2"}) panel.text(mark);
  // The upper limit 99999 gives the frequency display five digits. Like the tremolo's indicator,
  // this element has no entry in the message list, unlike the four knobs after it and the range
  // selector before it.
  return panel.element("MINI_DIGIT", kShifterFrequencyId, 0, 99999).word("hz")
      .knob("MEDIUM_BLUE_KNOB", kShifterFineId).word("fine")
      .knob("SMALL_BLACK_KNOB", kShifterModulation1Id, true).word("mod1")
      .knob("SMALL_BLACK_KNOB", kShifterModulation2Id, true).word("mod2")
      .knob("BIG_BLACK_KNOB", kShifterCoarseId, true).word("coarse")
      .str();
}

// These three rows are shared by both wahs, so their wording is kept in one place. The speed and
// sync rows are written out in the entries because their ids and texts differ: the speed of `wah`
// applies only when it is not synchronised to the master clock, while `auto_wah` has no such
// condition.
Message wah_on_off() { return on_off("On/off", "Turn the module on or off"); }
// The id is the one wah_panel gives to the "cutoff" knob; message and knob are tied only through
// it, so both must change together.
Message wah_cutoff() {
  return {kWahCutoffId, "Cutoff frequency", "Set the wah wah cutoff frequency"};
}
// Like the cutoff row, this relies on both wah modules answering the same id, because neither
// entry can pass one of its own.
Message wah_depth() { return {kWahDepthId, "Depth", "Set the wah wah depth"}; }
}  // namespace

// The result is a self-contained list: each entry joins the texts, connections, message rows and
// finished panel string of one type with the function that creates it. To add a type, write its
// panel function above and append an entry here; no other function in this namespace block needs
// to know about it.
std::vector<TypeEntry> modulator_types() {
  // The constants put the default before the limits: the panpot's angle starts at 0.5, the middle
  // of 0 to 1, and its range starts at 0.5, which is also its upper limit. Input order differs
  // between types and has to be read from each entry: `wah` takes sync and reset before the audio,
  // whereas `auto_wah` has audio alone. The multi-effect's messages repeat the Param1 + 1 and
  // Param1 + 2 arithmetic of its panel, so renumbering the parameters affects both places. The two
  // wahs and the multi-effect share kPlaceholderHelp instead of a text of their own.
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
       .messages = {{kPanpotAngleId, "Pan", "Set the average balance"},
                    {kPanpotModulationId, "Mod", "Set the amount of modulation"}},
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
       .messages = {{kTremoloSpeedId, "Speed", "Set the tremolo speed"},
                    {kTremoloDepthId, "Depth", "Set the effect depth"},
                    {kTremoloWaveTypeId, "Wave Type", "Set the wave type (tri/rhodes)"},
                    on_off("On/Off", "Set the effect on or off"),
                    {kTremoloMonoStereoId, "Stereo", "Set the tremolo mono or stereo"},
                    {kTremoloSyncIndexId, "Sync",
                     "Set the tremolo synchronization to the master clock"}},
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
       .messages = {{kVnVibratoErrorId, "Error",
                     "Control the amount of error in the vibrato rate and depth"},
                    {kVnVibratoDelayId, "Delay",
                     "Delay before the vibrato starts after the gate goes from 0 to 1"},
                    {kVnVibratoFadeId, "Fade",
                     "Set the duration of the fade-in for the vibrato effect"},
                    {kVnVibratoRateId, "Rate", "Set the speed of the vibrato"},
                    {kVnVibratoAmountId, "Amount", "Set the depth of the vibrato"}},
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
                    {kWahSpeedId, "Speed",
                     "Set the wah wah speed when not synchronized to the master clock"},
                    {kWahSyncIndexId, "Sync",
                     "Set the wah wah synchronization to the master clock"}},
       .creator = create_wah,
       .panel = wah_panel(kWahSpeedId, kWahSyncIndexId)},
      {.key = "auto_wah",
       .title = "Auto Wah",
       .help = kPlaceholderHelp,
       .inputs = {"Audio Input"},
       .outputs = {"Audio Output"},
       .constants = standard_constants(),
       .messages = {wah_on_off(),
                    wah_cutoff(),
                    wah_depth(),
                    {kAutoWahFollowId, "Speed", "Set the wah wah speed"}},
       .creator = create_auto_wah,
       .panel = wah_panel(kAutoWahFollowId, kAutoWahFollowId)},
      {.key = "multi_effect",
       .title = "Multi Effect",
       .help = kPlaceholderHelp,
       .inputs = {"Left Audio Input", "Right Audio Input"},
       .outputs = {"Left Audio Output", "Right Audio Output"},
       .constants = standard_constants(),
       .messages = {on_off("On/off", "Turn the module on or off"),
                    {MultiEffect::Effect, "Effect Type", "Choose the effect"},
                    {MultiEffect::Sync, "Sync", "Set the synchronization rate"},
                    {MultiEffect::Param1, "Param 1", "First effect parameter"},
                    {MultiEffect::Param1 + 1, "Param 2", "Second effect parameter"},
                    {MultiEffect::Param1 + 2, "Param 3", "Third effect parameter"}},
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
       .messages = {{kShifterCoarseId, "Coarse", "set the coarse frequency"},
                    {kShifterFineId, "Fine", "set the fine frequency"},
                    {kShifterRangeId, "Range", "set the frequency range"},
                    {kShifterModulation1Id, "Mod #1",
                     "change the amount of modulation by the modulation entry #1"},
                    {kShifterModulation2Id, "Mod #2",
                     "change the amount of modulation by the modulation entry #2"}},

       .creator = create_shifter,
       .panel = shifter_panel()},
  };
}

}  // namespace effects
