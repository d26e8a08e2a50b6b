// Effects category, chorus, flanger and phaser family: the older modulated delays with their
// creation constants, the synced chorus and the `zub_` flanger and chorus types.
#include "catalogue/effects_common.h"
#include "modules/analog/modulation/choruses.h"
#include "modules/analog/modulation/modulated_delays.h"
#include "modules/analog/modulation/phaser.h"
#include "modules/analog/modulation/sync_chorus.h"

namespace effects {

namespace {
// Places the elements first and the captions afterwards, each caption naming the id of its
// element. Mind the ids: "depth" belongs to kPhaserModulationId and "mix" to kPhaserDepthId, the
// same pairing that the phaser's message rows use. Going by the constants' names would swap the
// two captions.
std::string phaser_panel() {
  return PanelLayout(115)
      .knob("MEDIUM_BLUE_KNOB", kPhaserFrequencyId)
      .knob("MEDIUM_BLUE_KNOB", kPhaserFeedbackId)
      .knob("SMALL_BLACK_KNOB", kPhaserModulationId)
      .knob("SMALL_BLACK_KNOB", kPhaserDepthId, true)
      .element("MINI_DIGIT", kPhaserFrequencyReadoutId, 0, 9999)
      .element("MINI_ROUNDED_BUTTON", kPhaserInverterId, 0, 2)
      .word("freq", kPhaserFrequencyId)
      .word("feedback", kPhaserFeedbackId)
      .word("depth", kPhaserModulationId)
      .word("mix", kPhaserDepthId)
      .word("hz", kPhaserFrequencyReadoutId)
      .word("inv", kPhaserInverterId)
      .str();
}

// `flanger` and `zub_flanger`: the same controls; the display's unit differs.
PanelLayout flanger_controls() {
  // A named local, because the result of the chain below is dropped: the calls have to act on this
  // object for the controls to reach the caller.
  PanelLayout panel(100);
  // As on the phaser's panel, the Modulation id carries the caption "depth" and the Depth id
  // carries "mix". The readout gets no caption here, since its unit is the part each caller adds.
  panel.knob("MEDIUM_BLUE_KNOB", kFlangerDelayId)
      .knob("MEDIUM_BLUE_KNOB", kFlangerFeedbackId)
      .knob("SMALL_BLACK_KNOB", kFlangerModulationId)
      .knob("SMALL_BLACK_KNOB", kFlangerDepthId, true)
      .element("MINI_DIGIT", kFlangerDelayReadoutId, 0, 99)
      .word("delay", kFlangerDelayId)
      .word("feedback", kFlangerFeedbackId)
      .word("depth", kFlangerModulationId)
      .word("mix", kFlangerDepthId);
  // Hands back the composer and not its text, so that a caller can still append its unit caption
  // before calling str(). A control added above appears on both flanger panels.
  return panel;
}

// This readout counts whole milliseconds, so its range of 0 to 99 covers the 90 ms that the "Delay
// (s)" constant allows at most.
std::string flanger_panel() { return flanger_controls().word("ms", kFlangerDelayReadoutId).str(); }

// Here the display counts tenths of a millisecond, as the caption says: a reading of 38 stands for
// 3.8 ms, and the highest one, 99, for 9.9 ms. Whoever changes the readout's range in
// flanger_controls changes it for both units.
std::string zub_flanger_panel() {
  return flanger_controls().placed_label("x0.1ms", kZubMonoReportIndex).str();
}

// Each delay knob gets two captions on the same id, "delay" and then its side. The three feedback
// knobs all read just "feedback", so their order on the panel (left, right, cross) is what tells
// them apart; the message rows in chorus_types spell out which is which. The Modulation id is
// again "depth" and the Depth id "mix".
std::string stereo_chorus_panel() {
  return PanelLayout(151)
      .knob("MEDIUM_BLUE_KNOB", kChorusLeftDelayId)
      .knob("MEDIUM_BLUE_KNOB", kChorusRightDelayId)
      .knob("SMALL_BLACK_KNOB", kChorusLeftFeedbackId)
      .knob("SMALL_BLACK_KNOB", kChorusRightFeedbackId)
      .knob("SMALL_BLACK_KNOB", kChorusCrossFeedbackId)
      .knob("SMALL_BLACK_KNOB", kChorusModulationId)
      .knob("SMALL_BLACK_KNOB", kChorusDepthId, true)
      .element("MINI_DIGIT", kChorusLeftReadoutId, 0, 99)
      .element("MINI_DIGIT", kChorusRightReadoutId, 0, 99)
      .element("MINI_ROUNDED_BUTTON", kChorusInvertId, 0, 2)
      .word("delay", kChorusLeftDelayId).word("left", kChorusLeftDelayId)
      .word("delay", kChorusRightDelayId).word("right", kChorusRightDelayId)
      .word("depth", kChorusModulationId)
      .word("feedback", kChorusLeftFeedbackId)
      .word("feedback", kChorusRightFeedbackId)
      .word("feedback", kChorusCrossFeedbackId)
      .word("inv", kChorusInvertId)
      .word("ms", kChorusLeftReadoutId).word("ms", kChorusRightReadoutId)
      .word("mix", kChorusDepthId)
      .str();
}

// In contrast to the panels above, the captions carry no id and stand directly behind the element
// they name, so an element and its word must be moved together. The tempo knob has no caption, and
// "delay" appears twice, once for the delay knob and once for the mode selector.
std::string vn_sync_chorus_panel() {
  return PanelLayout(151)
      .knob("MEDIUM_BLUE_KNOB", kSyncChorusTempoId)
      .knob("SMALL_BLACK_KNOB", kSyncChorusDelayId).word("delay")
      .knob("SMALL_BLACK_KNOB", kSyncChorusDepthId).word("depth")
      .knob("SMALL_BLACK_KNOB", kSyncChorusMixId).word("mix")
      .element("SELECTOR4", kSyncChorusModeId, 0, 127).word("delay")
      .knob("SMALL_BLACK_KNOB", kSyncChorusFeedbackId).word("feedback")
      .knob("SMALL_BLACK_KNOB", kSyncChorusSpreadId).word("spread")
      .str();
}

// The mono variant: its mix knob and its readout use kZubMixId and kZubMonoReportIndex, where the
// stereo panel below uses kZubStereoMixId and kZubStereoReportIndex. The delay, "2-4" and depth
// controls share their ids with that panel, so these four constants are what to check when copying
// rows between the two.
std::string zub_chorus_panel() {
  return PanelLayout(100)
      .knob("MEDIUM_BLUE_KNOB", kZubDelayId)
      .element("MINI_ROUNDED_BUTTON", kZubTwoFourId, 0, 2).placed_label("2-4")
      .knob("SMALL_BLACK_KNOB", kZubDepthId)
      .knob("SMALL_BLACK_KNOB", kZubMixId, true)
      .element("MINI_DIGIT", kZubMonoReportIndex, 0, 99)
      .word("delay", kZubDelayId)
      .word("depth", kZubDepthId)
      .word("mix", kZubMixId)
      .word("ms", kZubMonoReportIndex)
      .str();
}

// Serves both `zub_stereo_chorus` and `zub_cvo_chorus`, so a change here shows on both modules,
// and both have to understand the same parameter ids and the same report index. Compared with the
// mono panel it adds the spread knob.
std::string zub_stereo_chorus_panel() {
  return PanelLayout(100)
      .knob("MEDIUM_BLUE_KNOB", kZubDelayId)
      .element("MINI_ROUNDED_BUTTON", kZubTwoFourId, 0, 2).label("2-4")
      .knob("MEDIUM_BLUE_KNOB", kZubSpreadId).placed_label("spread")
      .knob("SMALL_BLACK_KNOB", kZubDepthId)
      .knob("SMALL_BLACK_KNOB", kZubStereoMixId, true)
      .element("MINI_DIGIT", kZubStereoReportIndex, 0, 99)
      .word("delay", kZubDelayId)
      .word("depth", kZubDepthId)
      .word("mix", kZubStereoMixId)
      .word("ms", kZubStereoReportIndex)
      .str();
}

// The creation constants `flanger` and `stereo_chorus` share.
std::vector<Constant> delay_modulation_constants() {
  // The three numbers are the default, the lowest and the highest value. The delay is in seconds,
  // so it starts at 3.8 ms and runs from 1 to 90 ms, which still fits the two-digit millisecond
  // readouts. Feedback stops at 0.99: with a loop gain below 1 each pass through the delay line
  // comes back weaker, so the echoes die away.
  return standard_constants({float_constant("Delay (s)", 0.0038f, 0.001f, 0.09f),
                             float_constant("Feedback", 0.0f, 0.0f, 0.99f),
                             float_constant("Depth", 0.0f, 0.0f, 1.0f),
                             float_constant("Mix", 0.0f, 0.0f, 1.0f)});
}

// The id is a parameter because every module numbers its own controls; callers pass their
// Modulation id, not their Depth id.
Message depth_message(uint32_t id) { return {id, "Depth", "Set the amount of modulation"}; }
// The counterpart of depth_message: the phaser, the flanger and the stereo chorus pass their Depth
// id here, since that is the knob captioned "mix".
Message mix_message(uint32_t id) { return {id, "Mix", "Set the dry/wet ratio"}; }
// The text speaks of the left line only, so it suits a control that leaves the right delay line
// alone.
Message left_inverter(uint32_t id) {
  return {id, "Inverter", "Inverts the modulation signal on the left delay line"};
}

// The compiler joins the adjacent literals into one string, which is why each piece but the last
// ends in a space: without it "mix} " and "coefficient" would run together. They are raw literals
// so that the backslash of the RTF italic group `{\i mix}` reaches the text unchanged; its braces
// have to stay balanced.
constexpr const char* kFlanging =
    R"(Flanging adds to the signal a copy of itself whose delay varies. The {\i mix} )"
    R"(coefficient sets how much of the delayed copy is added, the {\i feedback} coefficient )"
    R"(how much of it is fed back into the delay line.)";
// A paragraph of its own, handed to rtf_help as the second list item. `flanger` and `zub_flanger`
// both show it, so it must stay true of both.
constexpr const char* kFlangerInputs =
    R"(The second input modulates the delay, scaled by the {\i depth}.)";
}  // namespace

// Builds the table anew on each call, panel texts included. The keys must match those in
// kRegistrationOrder, where this family holds the ranks 31 ("phaser") to 38 ("zub_cvo_chorus") in
// the same order as here. A key spelled differently there falls behind all the listed ones.
std::vector<TypeEntry> chorus_types() {
  // The phaser spells out its constants because they differ from the shared set: it has a
  // frequency in place of the delay, and it lists Mix before Depth while
  // delay_modulation_constants lists Depth before Mix. Message rows and panel elements need not
  // match one to one: the four `zub_` types give no rows at all, although their panels have knobs.
  return {
      {.key = "phaser",
       .title = "Phaser",
       .help = rtf_help(
           "Phaser",
           {"Phasing removes frequency bands from the signal by adding to it a copy filtered by "
            "an all-pass filter.",
            R"(The filter output is mixed with the dry signal by the {\i mix} coefficient and fed )"
            R"(back by the {\i feedback} coefficient; the {\i frequency} tunes the filter.)",
            "The first input is the audio signal, the second one the modulation that varies the "
            "phase shift; the output is the phased signal."}),
       .inputs = {"Input Signal", "Input Modulation Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({float_constant("Frequency (s)", 500.0f, 20.0f, 20000.0f),
                                        float_constant("Feedback", 0.0f, 0.0f, 0.99f),
                                        float_constant("Mix", 0.0f, 0.0f, 1.0f),
                                        float_constant("Depth", 0.0f, 0.0f, 1.0f)}),
       .messages = {{kPhaserFrequencyId, "Frequency", "Set the center frequency"},
                    {kPhaserFeedbackId, "Feedback", "Set the feedback level"},
                    mix_message(kPhaserDepthId),
                    depth_message(kPhaserModulationId),
                    on_off("On/Off", "Switches the phaser on or off"),
                    {kPhaserInverterId, "Inverter", "Invert the modulation signal"}},
       .creator = create_phaser,
       .panel = phaser_panel()},
      {.key = "flanger",
       .title = "Flanger",
       .help = rtf_help("Flanger", {kFlanging, kFlangerInputs}),
       .inputs = {"Input Signal", "Input Modulation Signal"},
       .outputs = {"output signal"},
       .constants = delay_modulation_constants(),
       .messages = {{kFlangerDelayId, "Delay", "Set the delay line length"},
                    {kFlangerFeedbackId, "Feedback", "Set the feedback in the delay line"},
                    depth_message(kFlangerModulationId),
                    mix_message(kFlangerDepthId)},
       .creator = create_flanger,
       .panel = flanger_panel()},
      {.key = "stereo_chorus",
       .title = "Stereo Chorus",
       .help = rtf_help(
           "Stereo Chorus",
           {"Two delay lines, left and right, whose delays vary, with cross feedback between "
            "them.",
            R"(The {\i mix} and {\i feedback} settings act on both lines.)",
            R"(The first and second inputs are the left and right signals, the third one the )"
            R"(modulation, scaled by the {\i depth}; the outputs are left and right.)"}),
       .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = delay_modulation_constants(),
       .messages = {{kChorusLeftDelayId, "Left Delay", "Set the left delay line length"},
                    {kChorusRightDelayId, "Right Delay", "Set the right delay line length"},
                    {kChorusLeftFeedbackId, "Left Feddback",
                     "Set the feedback in the left delay line"},
                    {kChorusRightFeedbackId, "Right Feddback",
                     "Set the feedback in the right delay line"},
                    {kChorusCrossFeedbackId, "Cross Feddback",
                     "Set the cross feedback between delay lines"},
                    depth_message(kChorusModulationId),
                    mix_message(kChorusDepthId),

                    left_inverter(kChorusInvertId)},
       .creator = create_stereo_chorus,
       .panel = stereo_chorus_panel()},
      {.key = "vn_sync_chorus",
       .title = "VN Sync Chorus",
       .help = kPlaceholderHelp,
       .inputs = {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       // The row the stereo chorus's shares; here its id is the tempo knob's.
       .messages = {left_inverter(kSyncChorusTempoId)},

       .creator = create_vn_sync_chorus,
       .panel = vn_sync_chorus_panel()},
      {.key = "zub_flanger",
       .title = "Zub Flanger",
       .help = rtf_help("Zub Flanger", {kFlanging, kFlangerInputs}),
       .inputs = {"Input Signal", "Input Modulation Signal"},
       .outputs = {"Output signal"},
       .constants = standard_constants(),
       .creator = create_zub_flanger,
       .panel = zub_flanger_panel()},
      {.key = "zub_chorus",
       .title = "Zub Chorus",
       .help = rtf_help("Zub Chorus", {"This module implements chorusing."}),
       .inputs = {"Input Signal", "Input Modulation Signal"},
       .outputs = {"Output signal"},
       .constants = standard_constants(),
       .creator = create_zub_chorus,
       .panel = zub_chorus_panel()},
      {.key = "zub_stereo_chorus",
       .title = "Zub Stereo Chorus",
       .help = rtf_help("Zub Stereo Chorus", {"This module implements stereo chorusing."}),
       .inputs = {"Input Signal", "Input Modulation Signal"},
       .outputs = {"Output left Signal", "Output right Signal"},
       .constants = standard_constants(),
       .creator = create_zub_stereo_chorus,
       .panel = zub_stereo_chorus_panel()},
      {.key = "zub_cvo_chorus",
       .title = "Zub Cvo Chorus",
       .help = rtf_help("Zub Cvo Chorus", {"This module implements stereo chorusing."}),
       .inputs = {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       .creator = create_zub_cvo_chorus,
       .panel = zub_stereo_chorus_panel()},
  };
}

}  // namespace effects
