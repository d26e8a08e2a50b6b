// The category "In/Out": keyboards and MIDI controllers, audio inputs and outputs, the meter,
// the transport signals and the inlets and outlets of sub-patches, all in sub-categories.
#include <cstdio>
#include <utility>

#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/control/basic_modules.h"
#include "modules/midi_io/audio_ports.h"
#include "modules/midi_io/controllers.h"
#include "modules/midi_io/keyboard_parameters.h"
#include "modules/midi_io/mono_keyboard.h"
#include "modules/midi_io/polykey.h"
#include "modules/midi_io/vn_arpeggiator.h"
#include "modules/midi_io/vn_polyvkey.h"
#include "modules/sequencers/transport.h"

using namespace catalogue;

namespace {
// These constants are constexpr and so exist before the dynamic initialisation of the vectors
// below, which copy them into the lists of the keyboards and controllers.
constexpr Constant kChannelHandling = int_constant("New MIDI Channel Handling", 1, 0, 4096, 0);
// Counted in volts, as the keyboard help says. At 1 V per octave the default of 1 bends by one
// octave, or 12 semitones of 1/12 V, and the limit of 2 by two octaves. The "at most 2 V" in
// keyboard_help() repeats this limit and has to change with it.
constexpr Constant kPitchWheelRange = float_constant("Pitch Wheel Range", 1.0f, -2.0f, 2.0f);
// Chosen when the module is built, for keyboards and controllers alike; it is not a panel control.
constexpr Constant kMidiChannel = int_constant("MIDI Channel", 0, 0, 16);
// From 1: the keyboards play one voice as well as 32 (a monophonic voice graph).
constexpr Constant kVoiceCount = int_constant("Number of Voices", 2, 1, 32);

// The first four constants are those of kMonoConstants in the same order, with the voice count
// added at the end. Keeping the addition last leaves the shared constants at the same positions
// for both kinds of keyboard.
const std::vector<Constant> kPolyConstants{kSamplingRate, kChannelHandling, kPitchWheelRange,
                                           kMidiChannel, kVoiceCount};
const std::vector<Constant> kMonoConstants{kSamplingRate, kChannelHandling, kPitchWheelRange,
                                           kMidiChannel};
// The controllers have no pitch wheel range, not even pitch_wheel, whose output is always -1 to 1.
// The MIDI channel is therefore third here but fourth in the keyboard lists, which matters to code
// that reads the constants by position.
const std::vector<Constant> kControllerConstants{kSamplingRate, kChannelHandling, kMidiChannel};

// The three messages here are paired with the three knobs below through their ids. A keyboard that
// lists a message should pass the matching knob to knob_row_panel(), so that the control can be
// seen and has a name and help.
const Message kStretch{kKeyboardStretchId, "Stretch", "Stretches octaves"};
const Message kError{kKeyboardErrorId, "Error", "Adds a random error to the pitch"};
// Given only to keyboards with a velocity output. The In-Tune Polyvkey has a velocity curve too,
// but under its own id, kItVelocityCurveId.
const Message kVelocity{kKeyboardVelocityCurveId, "Velocity", "Makes the velocity curve sharper"};

// Id and caption of a knob, in the form that knob_row_panel() takes. The caption is the short text
// on the panel, separate from the message name.
constexpr std::pair<int, const char*> kStretchKnob{kKeyboardStretchId, "stretch"};
constexpr std::pair<int, const char*> kErrorKnob{kKeyboardErrorId, "error"};
constexpr std::pair<int, const char*> kVelocityKnob{kKeyboardVelocityCurveId, "velo"};

// Gate first and pitch second in both lists, with the velocity only ever added behind them. This
// is the order in which keyboard_help() describes the outputs as first, second and third.
const std::vector<std::string> kGatePitch{"Output Gate Signal", "Output Pitch Signal"};
const std::vector<std::string> kGatePitchVelocity{"Output Gate Signal", "Output Pitch Signal",
                                                  "Output Velocity Signal"};

// Selects three things that belong together: the opening paragraph of the help, the list of
// constants and the VoiceSource flag, which only the polyphonic keyboards carry.
enum class Keys { Poly, Mono };

// Assembles the help from an opening that depends on keys, the part common to all keyboards, an
// optional velocity line and a closing part on the knobs. The lines are appended in reading order,
// so the order of the statements is the order of the text.
std::string keyboard_help(std::string_view title, Keys keys, bool velocityOutput) {
  // Holds views, not strings. That works because each line is a literal; a line composed at run
  // time would need a string that outlives the call to rtf_help() below.
  std::vector<std::string_view> lines;
  if (keys == Keys::Poly)
    lines = {"This module is a polyphonic keyboard. It must be used with a {\\b Polymixer}:",
             "the modules between the keyboard and the {\\b Polymixer} form the polyphonic",
             "patch. The number of voices is a constant set when the module is built.", ""};
  else
    lines = {"This module is a monophonic keyboard with high-note priority.", ""};
  // Worked example of the pitch rule: C3 gives 0 V, the G above it lies 7 semitones higher and
  // gives 7/12 V, about 0.583 V, and C4 gives 1 V.
  lines.insert(lines.end(),
               {"The first output is a gate: 0 V when no key is played, 1 V otherwise.",
                "The second output is the pitch: 1 V per octave, 1/12 V per semitone,",
                "0 V at the C3 key."});
  // Has to come right after the two other outputs and before the knobs. The same flag selects the
  // output list in keyboard(), so the text mentions a third output exactly when there is one.
  if (velocityOutput) lines.push_back("The third output is the velocity of the note.");
  lines.insert(lines.end(),
               {"", "The {\\i stretch} knob stretches the octaves and the {\\i error} knob adds",
                "a random error to the pitch of each note. The pitch wheel range is at most",
                "2 V. The MIDI channel is set when the module is built."});
  return rtf_help(title, lines);
}

// Builds the entry of a keyboard so that help, outputs, constants and flags all follow from the
// two choices keys and velocityOutput and cannot drift apart. The caller supplies what differs
// freely: messages, panel and creator. No inputs are set, so a keyboard that has one must add it
// to the returned entry, as vn_polyvkey does.
TypeEntry keyboard(const char* key, const char* title, Keys keys, bool velocityOutput,
                   std::vector<Message> messages, std::string panel,
                   ModuleCreator creator = nullptr) {
  // The messages and the panel arrive by value and are moved into the entry. The output and
  // constant lists are copied, because they are shared constants.
  return {.key = key,
          .title = title,
          .help = keyboard_help(title, keys, velocityOutput),
          .outputs = velocityOutput ? kGatePitchVelocity : kGatePitch,
          .constants = keys == Keys::Poly ? kPolyConstants : kMonoConstants,
          .messages = std::move(messages),
          .creator = creator,
          .flags = keys == Keys::Poly ? VoiceSource : 0u,
          .panel = std::move(panel)};
}

// Describes a panel too varied for knob_row_panel(). Controls of the same kind are grouped in
// loops, and the elements are added in the order of the calls.
std::string vn_polyvkey_panel() {
  PanelLayout panel(240);
  // All names in such a braced list must have one type, or the loop will not compile; an id of a
  // different enum type needs a loop or a cast of its own.
  for (int id : {kKeyboardStretchId, kKeyboardErrorId, kKeyboardVelocityCurveId,
                 kVnUnisonDetuneId, kVnUnisonDelayId, kVnArpLengthId, kVnArpOctaveRangeId,
                 kVnArpOrderId, kVnArpSyncId})
    panel.element("SMALL_BLACK_KNOB", id);
  panel.element("SELECTOR2", kVnMonoPolyId, 0, 1);
  for (int id : {kVnVoiceModeId, kVnUnisonModeId, kVnArpOctaveSpanId})
    panel.element("SELECTOR3", id, 0, 2);
  panel.element("MINI_ROUNDED_BUTTON", kVnArpActiveId, 0, 3);
  // The arpeggiator steps use consecutive ids, from kVnArpFirstStepId up to that id plus kArpSteps
  // minus 1. That whole run must stay free of other ids when kArpSteps grows.
  for (int step = 0; step < kArpSteps; ++step)
    panel.element("MINI_ROUNDED_BUTTON", kVnArpFirstStepId + step, 0, 3);
  return panel.str();
}

// The panel of the In-Tune Polyvkey has twelve controls: four on/off buttons, two big knobs and
// six small ones. It uses ids of its own and none of the common keyboard knobs.
std::string itpolyvkey_panel() {
  PanelLayout panel(250);
  for (int id : {kItTuningOnOffId, kItLowestTemperedId, kItLowestMutedId, kItVibratoOnOffId})
    panel.element("CLEAR_SQUARE_BUTTON", id, 0, 3);
  // The two depths, of tuning and of vibrato, get the big knobs; the times, errors, speed, delay
  // and velocity curve follow as small ones.
  for (int id : {kItTuningDepthId, kItVibratoDepthId}) panel.element("BIG_BLACK_KNOB", id);
  for (int id : {kItTuningTimeId, kItTuningErrorId, kItVibratoSpeedId, kItVibratoErrorId,
                 kItVibratoDelayId, kItVelocityCurveId})
    panel.element("SMALL_BLACK_KNOB", id);
  return panel.str();
}

// Builds the entry of a module that turns one MIDI controller into one output signal. The caller's
// sentence on the source is followed by a fixed one saying that there is no input and no panel
// control, so an entry made here must not be given either afterwards without changing that text.
TypeEntry controller(const char* key, const char* title, const char* output,
                     std::string_view source, ModuleCreator creator) {
  return {.key = key,
          .title = title,
          .help = rtf_help(title, {source, "It has no input and no panel control."}),
          .outputs = {output},
          .constants = kControllerConstants,
          .creator = creator};
}

// Registers the keyboards and the single-signal controllers in one table. The two builder
// functions supply what is common, so each row shows only what is particular to its type.
void register_midi_keyboards(ZUBCategoryFill& midi) {
  const Message mono_poly{kVnMonoPolyId, "Mono/Poly",
                          "Switches keyboard between monophonic and polyphonic mode"};
  // Built ahead of the table because it is the one keyboard with an input, which keyboard() has no
  // parameter for. It is not const, so that the input can be added.
  TypeEntry vn_polyvkey = keyboard("vn_polyvkey", "VN Polyvkey", Keys::Poly, true,
                                   {kStretch, kError, kVelocity, mono_poly}, vn_polyvkey_panel(),
                                   create_vn_polyvkey);
  // Must happen before the table is built: the table takes a copy of the entry, and a later change
  // to this variable would not reach it.
  vn_polyvkey.inputs = {"Input Sync Signal"};
  // In each keyboard row the velocity flag, the messages and the knobs have to agree. Polykey, for
  // example, passes false and leaves out both kVelocity and kVelocityKnob, while Polyvkey passes
  // true and lists both.
  const TypeEntry entries[] = {
      keyboard("polyvkey", "Polyvkey", Keys::Poly, true, {kStretch, kError, kVelocity},
               knob_row_panel(70, "SMALL_BLACK_KNOB", {kStretchKnob, kErrorKnob, kVelocityKnob}),
               create_polyvkey),
      keyboard("polykey", "Polykey", Keys::Poly, false, {kStretch, kError},
               knob_row_panel(70, "SMALL_BLACK_KNOB", {kStretchKnob, kErrorKnob}),
               create_polykey),
      vn_polyvkey,
      keyboard("itpolyvkey", "In-Tune Polyvkey", Keys::Poly, true,
               {{kItTuningDepthId, "Tuning Depth", "Depth of auto-tuning effect."},
                {kItTuningTimeId, "Tuning Time",
                 "Time before notes are retuned when the chord changes."},
                {kItTuningErrorId, "Tuning Error",
                 "Amount of tuning error at the beginning of a new note."},
                {kItTuningOnOffId, "Tuning On-Off", "Activate/deactivate automatic tuning"},
                {kItLowestTemperedId, "Tempered Lowest",
                 "Temperament will be determined by lowest note played"},
                {kItLowestMutedId, "Lowest Muted", "Lowest note pressed will not be heard."},
                {kItVelocityCurveId, "Velocity", "Makes the velocity curve sharper"}},
               itpolyvkey_panel(), create_itpolyvkey),
      keyboard("keyboard", "Keyboard", Keys::Mono, false, {kStretch, kError},
               knob_row_panel(70, "SMALL_BLACK_KNOB", {kStretchKnob, kErrorKnob}),
               create_keyboard),
      keyboard("vkeyboard", "VKeyboard", Keys::Mono, true, {kStretch, kError, kVelocity},
               knob_row_panel(70, "SMALL_BLACK_KNOB", {kStretchKnob, kErrorKnob, kVelocityKnob}),
               create_vkeyboard),
      controller("damper", "Damper", "Output Gate Signal",
                 "This module follows the sustain pedal (controller 64): its output is 1 when "
                 "the pedal is pressed and 0 otherwise.",
                 create_damper),
      controller("mod_wheel", "Modulation Wheel", "Output Signal",
                 "This module follows the modulation wheel (controller 1): its output runs "
                 "from 0 to 1.",
                 create_mod_wheel),
      controller("breath_ctrl", "Breath Controller", "Output Signal",
                 "This module follows the breath controller (controller 2): its output runs "
                 "from 0 to 1.",
                 create_breath_ctrl),
      controller("pitch_wheel", "Pitch Wheel", "Output Signal",
                 "This module follows the pitch wheel: its output runs from -1 to 1 and is 0 "
                 "at rest.",
                 create_pitch_wheel),
      controller("after_touch", "After Touch", "Output Signal",
                 "This module follows the channel after touch: its output runs from 0 to 1.",
                 create_after_touch),
  };
  register_types(midi, entries);
}

// Shared by the mono and stereo outputs, so that both describe the level behaviour in the same
// words. By that text, 0.5 V goes through unchanged while 0.9 V is bent but stays within 1 V. Only
// the text is made here; the numbers have to follow the curve in the modules.
std::string audio_out_help(std::string_view title, std::string_view what) {
  return rtf_help(title, {what, "Samples between -0.7 V and +0.7 V pass linearly; higher levels",
                          "are bent into -1 V to +1 V by a saturation curve."});
}

// Takes the whole In/Out category and not one sub-category, because it fills two of them, "Inputs"
// and "Outputs".
void register_audio_ports(ZUBCategoryFill& inOut) {
  const std::vector<Constant> constants = standard_constants();
  // The AudioInput flag marks both types that take sound from the host, as AudioOutput marks the
  // two that send it. The meter below has neither, since its signal does not leave the patch.
  register_type(*inOut.subcategory("Inputs"),
                {.key = "audio_in",
                 .title = "Audio In",
                 .help = rtf_help("Audio In", {"This module takes a mono signal from the host."}),
                 .outputs = {"Output Signal"},
                 .constants = constants,
                 .creator = create_audio_in,
                 .flags = AudioInput});
  // Asks for "Inputs" a second time by name, which relies on subcategory() giving the same
  // sub-category for the same name.
  register_type(
      *inOut.subcategory("Inputs"),
      {.key = "stereo_audio_in",
       .title = "Stereo Audio In",
       .help = rtf_help("Stereo Audio In", {"This module takes a stereo signal from the host."}),
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = constants,
       .creator = create_stereo_audio_in,
       .flags = AudioInput});
  ZUBCategoryFill& outputs = *inOut.subcategory("Outputs");
  // The meter has an input but no output and no messages: its two panel elements, the bar and the
  // clip LED, only display. They are addressed by index constants. The chained calls work on a
  // temporary layout that lives until the end of the full expression, so str() must close the
  // chain.
  register_type(outputs,
                {.key = "level",
                 .title = "Level",
                 .help = rtf_help("Level", {"This module is a meter of the RMS value of its input,",
                                            "at 1 V full scale."}),
                 .inputs = {"Input Signal"},
                 .constants = constants,
                 .creator = create_level,
                 .panel = PanelLayout(106)
                              .element("VU_METER", kLevelBarIndex)
                              .element("LED", kLevelClipIndex, 0, 1, "red")
                              .str()});
  // The on switch of the panel and the message kAudioOutOnId describe the same control.
  register_type(
      outputs, {.key = "audio_out",
                .title = "Audio Out",
                .help = audio_out_help("Audio Out", "This module sends a mono signal to the host."),
                .inputs = {"Input Signal"},
                .constants = constants,
                .messages = {{kAudioOutOnId, "On", "Switch the audio_out"}},
                .creator = create_audio_send,
                .flags = AudioOutput,
                .panel = on_switch_panel()});
  // Uses the same switch id as the mono output. The left channel is the first input, as it is the
  // first output of stereo_audio_in.
  register_type(outputs, {.key = "stereo_audio_out",
                          .title = "Stereo Audio Out",
                          .help = audio_out_help("Stereo Audio Out",
                                                 "This module sends a stereo signal to the host."),
                          .inputs = {"Input Left Signal", "Input Right Signal"},
                          .constants = constants,
                          .messages = {{kAudioOutOnId, "On", "Switch the stereo_audio_out"}},
                          .creator = create_stereo_audio_out,
                          .flags = AudioOutput});
}

// The two types work in opposite directions: the first brings the state of the transport into the
// patch and has outputs only, the second sends a gate out of the patch and has an input only.
void register_sync_ports(ZUBCategoryFill& sync) {
  register_type(sync,
                {.key = "master_sync_input",
                 .title = "Master Sync Input",
                 .help = rtf_help("Master Sync Input",
                                  {"This module follows the master transport. Its first output is",
                                   "a clock for the modules with a sync input, its second output a",
                                   "gate that is high while the transport plays, and its third",
                                   "output a reset signal."}),
                 .outputs = {"Sync Signal", "Start / Stop Signal", "Reset Signal"},
                 .constants = standard_constants(),
                 .creator = create_transport_slave});
  // The OR means that with two such modules, one gate high and one low, the combined gate is high;
  // it falls only when both are low.
  register_type(
      sync, {.key = "master_recorder_trig",
             .title = "Master Recorder Trig",
             .help = rtf_help(
                 "Master Recorder Trig",
                 {"This module drives a recorder with its gate input: the recorder",
                  "starts on a rising edge and stops on a falling one, only starts,",
                  "or ignores the gate. The gates of several such modules are", "combined by OR."}),
             .inputs = {"Start / Stop Signal"},
             .constants = standard_constants(),
             .creator = create_start_stop_send});
}

// The inlets give a sub-patch its inputs through their outputs, the outlets the other way round.
struct PortFamily {
  const char* category;
  // A printf pattern for one int. The result serves as both the key and the short title.
  const char* key;
  // Takes a string and then an int; the string is the padding for numbers of one digit.
  const char* title;
  const char* port;
  // Takes an int, an int, a string, an int and a string, in that order: the number, the count with
  // its plural ending, and the count with its plural ending once more.
  const char* help;
  // Stored in the entry and also used to decide whether the ports become outputs or inputs.
  unsigned flag;
};

// For n = 1 the text reads "creates 1 input for a sub-patch" and "the 1 output of this module";
// for n = 3 it reads "3 inputs" and "the 3 outputs". The conversions must stay in this order,
// because both families go through the same snprintf calls.
const PortFamily kInlets{
    "Inlets",
    "inlet_%d",
    "Inlet %s%d",
    "inlet #%d",
    "{{\\b Inlet %d} \\par This module creates %d input%s for a sub-patch. \\par Sub-patches have "
    "0 to 12 inputs and 0 to 12 outputs, but at least one of them. \\par A patch that holds an "
    "inlet counts as a sub-patch; the %d output%s of this module are its inputs. \\par} ",
    Inlet};
const PortFamily kOutlets{
    "Outlets",
    "outlet_%d",
    "Outlet %s%d",
    "outlet #%d",
    "{{\\b Outlet %d} \\par This module creates %d output%s for a sub-patch. \\par Sub-patches "
    "have 0 to 12 inputs and 0 to 12 outputs, but at least one of them. \\par A patch that holds "
    "an outlet counts as a sub-patch; the %d input%s of this module are its outputs. \\par} ",
    Outlet};

// Registers twelve types for one family, with 1 to 12 ports each. Everything that differs between
// inlets and outlets comes from the table passed in, so the two cannot diverge in their logic.
void register_port_family(ZUBCategoryFill& inOut, const PortFamily& family) {
  ZUBCategoryFill& category = *inOut.subcategory(family.category);
  // The upper limit of 12 is also written in the help of both families and has to change together
  // with it.
  for (int n = 1; n <= 12; ++n) {
    // The buffers are ample for the present patterns: the longest key, "outlet_12", needs 10
    // characters with its terminator, and the helps stay under 300. A longer text would be cut off
    // silently by snprintf, so the sizes must be checked when a pattern grows.
    char key[32], title[32], help[512];
    const char* plural = n > 1 ? "s" : "";
    // The patterns are not literals at the point of the call, so the compiler may be unable to
    // check them against the arguments. A change to a conversion in kInlets or kOutlets needs the
    // same change here.
    std::snprintf(key, sizeof key, family.key, n);
    // Pads one-digit numbers with an extra space so that titles have equal length: "Inlet  9" and
    // "Inlet 10" both have 8 characters. This keeps them in numerical order when sorted as text,
    // where "Inlet 10" would otherwise come before "Inlet 9".
    std::snprintf(title, sizeof title, family.title, n <= 9 ? " " : "", n);
    std::snprintf(help, sizeof help, family.help, n, n, plural, n, plural);
    // The ports are added right after the entry is built. The conditional expression yields one of
    // the two members itself, not a copy, so the assignment fills either outputs or inputs and
    // leaves the other empty. An inlet gets outputs, because inside the sub-patch it is a source
    // of signals. No creator is set for these types.
    TypeEntry entry{
        .key = key, .title = title, .shortTitle = key, .help = help, .flags = family.flag};
    (family.flag == Inlet ? entry.outputs : entry.inputs) = numbered(family.port, n);
    // Must stay inside the loop, since the text buffers last for one pass only. For n = 3 the
    // inlet family registers the key "inlet_3" with three outputs and the flag Inlet.
    register_type(category, entry);
  }
}
}  // namespace

// Splits the category among the functions above. Those that fill one sub-category receive it
// directly, while the audio ports and the port families receive In/Out and look up their own.
void register_in_out_types(ZUBTypeRepositoryFill& repository) {
  // As with the sub-categories below, the pointer is dereferenced at once, so the repository must
  // have a category to return under this name.
  ZUBCategoryFill& inOut = *repository.category("In/Out");
  register_midi_keyboards(*inOut.subcategory("MIDI"));
  register_audio_ports(inOut);
  register_sync_ports(*inOut.subcategory("Sync"));
  register_port_family(inOut, kInlets);
  register_port_family(inOut, kOutlets);
}
