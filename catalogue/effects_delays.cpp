// Effects category, delay family: the feedback delay, the plain delay lines and the two
// tempo-synced delays.
#include "catalogue/effects_common.h"
#include "modules/analog/delays/delay_lines.h"
#include "modules/analog/delays/ping_pong_delay.h"

#include "modular/tempo.h"
#include "modules/classes/gain_mixers.h"
#include "modules/classes/utility_creators.h"

namespace effects {

namespace {
// The highest index of a tempo-division selector.
int last_tempo_division() { return static_cast<int>(tempo_division_count()) - 1; }

// The labels and the selector's upper bound both come from the tempo divisions, so a new division
// extends the list and the range of both selectors that use it without a change here.
std::string tempo_selector_list() { return std::string(tempo_division_labels()) + ", 3"; }

// The captions follow as a block and find their elements by id, so the elements can be reordered
// without touching them. The on/off button has the delay's own id, kDelayOnId, not the
// kOnOffParameterId that on_off() would put into a message row.
std::string delay_panel() {
  return PanelLayout(70)
      .knob("MEDIUM_BLUE_KNOB", kDelayTimeId)
      .knob("SMALL_BLACK_KNOB", kDelayFeedbackId)
      .element("CLEAR_SQUARE_BUTTON", kDelayOnId, 0, 3)
      .word("time", kDelayTimeId)
      .word("feedback", kDelayFeedbackId)
      .word("on", kDelayOnId)
      .str();
}

// The selector runs from 0 to last_tempo_division(), so that every position has a label in
// tempo_selector_list(); the two must be changed together. The decoration precedes the selector it
// frames. The lamp is addressed by a report index and has no message row, since it only shows a
// state.
std::string sync_delay_panel() {
  return PanelLayout(70)
      .decoration("SMALL_LCD_DECO3")
      .element("SMALL_LCD_TEXT_SELECTOR", kDelayLineControlId, 0, last_tempo_division(),
               tempo_selector_list())
      .element("LED", kSyncDelayFitIndex, 0, 1, "yellow")
      .word("steps", kDelayLineControlId)
      .word("sync", kSyncDelayFitIndex)
      .str();
}

// Two text selectors share one place: the first sets the delay as a number, the second in steps.
// Which of them counts depends on the sync button, as their message rows say. The overlay call
// names the first selector and has to stand directly before the second, because it concerns the
// element that follows.
std::string sync_ping_pong_delay_panel() {
  // Built in the same form as tempo_selector_list(), a label list with the same suffix, because
  // both strings go to the same kind of selector.
  const std::string numbers = catalogue::panel_label_list(8) + ", 3";
  return PanelLayout(160)
      .knob("MEDIUM_BLUE_KNOB", kPingPongPanId, true).word("pan")
      .knob("MEDIUM_BLUE_KNOB", kPingPongCutoffId).word("cutofffrq")
      .decoration("SMALL_LCD_DECO3")
      .element("SMALL_LCD_TEXT_SELECTOR", kPingPongDelayId, 0, 127, numbers)
      .overlay(kPingPongDelayId)
      .element("SMALL_LCD_TEXT_SELECTOR", kPingPongStepsId, 0, last_tempo_division(),
               tempo_selector_list())
      .knob("SMALL_BLACK_KNOB", kPingPongFeedbackId).word("time").word("feedback")
      .knob("SMALL_BLACK_KNOB", kPingPongMixId, true).word("mix")
      .element("MINI_ROUNDED_BUTTON", kPingPongSyncId, 0, 3).word("sync")
      .str();
}

// Shared by `static_delay` and `micro_delay`, whose single knob is a time in seconds. `sync_delay`
// writes its own row instead: it uses the same kDelayLineControlId as `static_delay`, but there
// the value counts steps.
Message delay_time(uint32_t id) { return {id, "time", "set delay length in seconds"}; }
}  // namespace

// The entries stand in the order they have in kRegistrationOrder, ranks 21 ("delay") to 25
// ("sync_ping_pong_delay"). A type added here needs its key in that table too, or it ends up
// behind all the listed types.
std::vector<TypeEntry> delay_types() {
  // Only `delay` adds creation constants to the standard ones. Their limits, 0.01 to 1.5 s and 0
  // to 1, are repeated in words in its help ("between 10 ms and 1.5 s"), so both have to be edited
  // together. The 5 seconds of `static_delay` appear in its help alone. For the two synced types
  // the sync signal is the first input and the audio comes after it; the input names and the help
  // text both rely on that order.
  return {
      {.key = "delay",
       .title = "Delay",
       .help = rtf_help(
           "Delay",
           {"A variable delay in a feedback loop: the output is the input plus the signal coming "
            "back from the loop.",
            R"(The {\i time} knob sets the delay time between 10 ms and 1.5 s, the )"
            R"({\i feedback} knob the feedback gain between 0 and 1.)"}),
       .inputs = {"Input Signal"},
       .outputs = {"Ouput Signal"},
       .constants = standard_constants({float_constant("Delay Time (s)", 1.0f, 0.01f, 1.5f),
                                        float_constant("Feedback", 0.3f, 0.0f, 1.0f)}),
       .messages = {{kDelayTimeId, "Delay", "Set delay length"},
                    {kDelayFeedbackId, "Feedback", "Set feedback level"},
                    {kDelayOnId, "On/Off", "Enable or disable the echo"}},
       .creator = create_delay,
       .panel = delay_panel()},
      {.key = "static_delay",
       .title = "Static Delay",
       .help = rtf_help("Static Delay", {"A simple delay line without feedback.",
                                         "The longest delay is 5 seconds."}),
       .inputs = {"Input Signal"},
       .outputs = {"Ouput Signal"},
       .constants = standard_constants(),
       .messages = {delay_time(kDelayLineControlId)},
       .creator = create_static_delay,
       .panel = single_control_panel(70, "MEDIUM_BLUE_KNOB", kDelayLineControlId, 127, "time")},
      {.key = "micro_delay",
       .title = "Micro Delay",
       .help = rtf_help("Micro Delay", {"A simple delay line without feedback."}),
       .inputs = {"Input Signal"},
       .outputs = {"Ouput Signal"},
       .constants = standard_constants(),
       .messages = {delay_time(MicroDelay::Delay)},
       .creator = create_micro_delay,
       .panel = single_control_panel(70, "MEDIUM_BLUE_KNOB", MicroDelay::Delay, 127, "time")},
      {.key = "sync_delay",
       .title = "Sync Delay ",
       .help = rtf_help(
           "Sync Delay",
           {"A delay line without feedback that can be synced.",
            R"(The first input is the sync signal of a sync LFO or a sequencer, the second )"
            R"(one the signal to delay.)"}),
       .inputs = {"Sync Input", "Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kDelayLineControlId, "steps", "set delay length in steps"}},
       .creator = create_sync_delay,
       .panel = sync_delay_panel()},
      {.key = "sync_ping_pong_delay",
       .title = "Sync Ping Pong Delay ",
       .help = rtf_help(
           "Sync Ping Pong Delay",
           {"A stereo delay line with feedback that can be synced.",
            R"(The first input is the sync signal of a sync LFO or a sequencer, the second )"
            R"(and third ones the left and right signals.)",
            "The outputs are the delayed left and right signals."}),
       .inputs = {"Sync Input", "Left Input Signal", "Right Input Signal"},
       .outputs = {"Left Output Signal", "Right Output Signal"},
       .constants = standard_constants(),
       .messages = {{kPingPongDelayId, "Delay Time", "Set delay length when not synced"},
                    {kPingPongStepsId, "Delay Steps", "Set delay length in steps when synced"},
                    {kPingPongSyncId, "Sync", "Switch synchronization on or off"},
                    {kPingPongCutoffId, "Cutoff", "Set the cutoff frequency of the delay's filter"},
                    {kPingPongPanId, "Pan", "Set the balance"},
                    {kPingPongFeedbackId, "Feedback", "Set the feedback level"},
                    {kPingPongMixId, "Mix", "Set the dry/wet ratio"}},

       .creator = create_sync_ping_pong_delay,
       .panel = sync_ping_pong_delay_panel()},
  };
}

}  // namespace effects
