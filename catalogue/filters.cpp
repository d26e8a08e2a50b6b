// The category "Filters": low-, high- and band-pass filters, variable and static, and the comb.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/filters/comb.h"
#include "modules/analog/filters/filter_ids.h"
#include "modules/analog/filters/fixed_filters.h"
#include "modules/analog/filters/multimode_filter.h"
#include "modules/analog/filters/vc_filters.h"

using namespace catalogue;

namespace {
// Describes the filter modules and registers them under one category. Each entry starts from
// filter(), which supplies one input, one output and the standard constants, and is then adjusted
// field by field before all are copied into an array and registered. Related filters share
// constants, label rows and panel builders, so a change to a shared item reaches several modules.
// The labels and the panel of a module must use the same ids, and edits to an entry have to be
// made before it is copied into the array.
constexpr Constant kCutoff = float_constant("Cutoff Frequency (Hz)", 500.0f, 1.0f, 20000.0f);
// Has the same default and range as kCutoff and differs only in its label; the band-pass filters
// use it.
constexpr Constant kCentre = float_constant("Center Frequency (Hz)", 500.0f, 1.0f, 20000.0f);

// The default is fixed at 1, so the limits passed in must enclose it. The lower limit is 0.001 for
// the three variable low- and high-pass filters and 0.01 for the others; lowpass2 alone lowers the
// upper limit, to 20.
constexpr Constant resonance(float minimum, float maximum = 50.0f) {
  return float_constant("Resonance", 1.0f, minimum, maximum);
}

// Some entries take this row whole, and others borrow only its name or help text under another id
// or label.
const Message kCutoffMessage{kFilterCutoffId, "Cutoff Frequency", "Set the cutoff frequency"};
const Message kResonanceMessage{kFilterResonanceId, "Resonance",
                                "Set the resonance of the filter"};

// Gives the five rows that match the controls of variable_panel. The inverter's help is a
// parameter because vlowpass4 words it differently.
std::vector<Message> variable_messages(const char* inverterHelp) {
  return {kCutoffMessage,
          kResonanceMessage,
          {kFilterDepth1Id, "Mod #1", "Set the rate of modulation input #1"},
          {kFilterDepth2Id, "Mod #2", "Set the rate of modulation input #2"},
          {kFilterInverterId, "Inverter", inverterHelp}};
}

// Four entries use these labels, the multimode filter among them. The vbandpass2 entry has its
// own, since its inputs move a center frequency.
const std::vector<std::string> kVariableInputs{"Input Signal", "Cutoff Modulation Input #1",
                                               "Cutoff Modulation Input #2"};

// Serves four filters, vbandpass2 included, which works because they all use the same five control
// ids. A control added here needs a row in variable_messages and in the vbandpass2 list as well.
std::string variable_panel() {
  return PanelLayout(94)
      .element("BIG_BLACK_KNOB", kFilterCutoffId)
      .word("cutofffrq")
      .element("BIG_BLACK_KNOB", kFilterResonanceId)
      .word("resonance")
      .element("SMALL_BLACK_KNOB", kFilterDepth1Id)
      .word("mod1")
      .element("SMALL_BLACK_KNOB", kFilterDepth2Id)
      .word("mod2")
      .element("MINI_ROUNDED_BUTTON", kFilterInverterId, 0, 3)
      .word("inv")
      .str();
}

// The multimode filter has its own ids for cutoff and resonance, so variable_panel cannot be
// reused for it.
std::string multimode_panel() {
  PanelLayout panel(94);
  panel.element("BIG_BLACK_KNOB", kMultimodeCutoffId)
      .element("BIG_BLACK_KNOB", kMultimodeResonanceId);
  for (const char* word : {"cutofffrq", "resonance", "mod1", "mod2", "inv"}) panel.word(word);
  return panel.str();
}

// Places the controls first and the captions after them. The captions do not follow the order of
// the controls: range is the first control but the third caption.
std::string comb_panel() {
  PanelLayout panel(150);
  panel.element("SELECTOR5", kCombRangeId, 0, 5);
  // These five texts label the positions of the range selector and have to come straight after it,
  // before the next element is added.
  for (const char* position : {"32", "16", "8", "4", "2"}) panel.text(position);
  panel.element("BIG_BLACK_KNOB", kCombCoarseId).element("MEDIUM_BLUE_KNOB", kCombFineId);
  for (int id : {kCombDepth1Id, kCombDepth2Id, kCombFeedbackId})
    panel.element("SMALL_BLACK_KNOB", id);
  // This id appears on the panel only; the comb entry lists no message row for it.
  panel.element("MINI_DIGIT", kCombFrequencyId, 0, 99999);
  for (const char* word : {"coarse", "fine", "range", "feedback", "hz", "mod1", "mod2"})
    panel.word(word);
  return panel.str();
}

// Shared by the four filters that use kVariableInputs, so the wording has to stay true to the
// order of those inputs.
const char* const kVariableModulation =
    "The second and third inputs modulate the cutoff frequency.";

// Gives the fields that the filters have in common. Messages, panel and creator stay at their
// defaults until the caller sets them, and a filter with more inputs or constants replaces those
// fields as a whole.
TypeEntry filter(const char* key, const char* title, std::vector<std::string_view> help) {
  return {.key = key,
          .title = title,
          .help = rtf_help(title, help),
          .inputs = {"Input Signal"},
          .outputs = {"Output Signal"},
          .constants = standard_constants()};
}
}  // namespace

void register_filter_types(ZUBTypeRepositoryFill& repository) {
  // As the result is dereferenced at once, category() must return a non-null pointer for this
  // name.
  ZUBCategoryFill& category = *repository.category("Filters");

  TypeEntry vlowpass2 = filter("vlowpass2", "VLowpass 2",
                               {"This module is a variable second-order low-pass filter",
                                "(-12 db/octave).", kVariableModulation});
  TypeEntry vhighpass2 = filter("vhighpass2", "VHighpass 2",
                                {"This module is a variable second-order high-pass filter",
                                 "(-12 db/octave).", kVariableModulation});
  TypeEntry vlowpass4 = filter("vlowpass4", "VLowpass 4",
                               {"This module is a variable fourth-order low-pass filter",
                                "(-24 db/octave).", kVariableModulation});
  // The list holds pointers because a braced list of the entries themselves would hold copies, and
  // the changes would never reach the local variables.
  for (TypeEntry* entry : {&vlowpass2, &vhighpass2, &vlowpass4}) {
    entry->inputs = kVariableInputs;
    // This replaces the list set by filter(), so standard_constants() is called again with the
    // cutoff and resonance added.
    entry->constants = standard_constants({kCutoff, resonance(0.001f)});
    entry->messages = variable_messages("Invert the modulation signal");
    entry->panel = variable_panel();
  }
  // Creators differ from filter to filter and so are set outside the loop.
  vlowpass2.creator = create_vlowpass2;
  vhighpass2.creator = create_vhighpass2;
  vlowpass4.creator = create_vlowpass4;
  vlowpass4.outputs = {"Output Filtered Signal"};
  // This must stay after the loop, which assigns the other wording to the same field and would
  // overwrite it.
  vlowpass4.messages = variable_messages("Inverts the modulation signal");

  // Its constants are left as filter() set them, so there is none for cutoff or resonance, unlike
  // in the three filters above.
  TypeEntry multimode = filter("vn_multimode_filter", "VN Multimode Filter",
                               {"This module is a variable fourth-order low-pass filter",
                                "(-24 db/octave).", kVariableModulation});
  multimode.inputs = kVariableInputs;
  multimode.outputs = {"Output Filtered Signal"};
  // Name and help come from the shared rows, but the ids are the multimode filter's own, so the
  // rows cannot be used whole.
  multimode.messages = {{kMultimodeCutoffId, kCutoffMessage.name, kCutoffMessage.help},
                        {kMultimodeResonanceId, kResonanceMessage.name, kResonanceMessage.help}};
  multimode.panel = multimode_panel();
  multimode.creator = create_vn_multimode_filter;

  TypeEntry bandpass2 = filter("bandpass2", "Bandpass 2",
                               {"This module is a second-order band-pass filter (-6 db/octave).",
                                "Its bandwidth narrows as the resonance rises."});
  bandpass2.constants = standard_constants({kCentre, resonance(0.01f)});
  // The center frequency travels under the cutoff id, so only the label tells it apart from a
  // cutoff.
  bandpass2.messages = {{kFilterCutoffId, "Center Frequency", "Set the cutoff frequency"},
                        {kFilterResonanceId, "Resonance", "Set the bandwidth"}};
  bandpass2.panel = knob_row_panel(
      70, "BIG_BLACK_KNOB", {{kFilterCutoffId, "cutofffrq"}, {kFilterResonanceId, "resonance"}});
  bandpass2.creator = create_bandpass2;

  TypeEntry lowpass1 = filter("lowpass1", "Lowpass 1",
                              {"This module is a first-order low-pass filter (-6 db/octave)",
                               "whose cutoff frequency is set by the panel knob."});
  TypeEntry highpass1 = filter("highpass1", "Highpass 1",
                               {"This module is a first-order high-pass filter (-6 db/octave)",
                                "whose cutoff frequency is set by the panel knob."});
  // A first-order filter has no resonance, so both entries get a single constant, a single row and
  // a single knob.
  for (TypeEntry* entry : {&lowpass1, &highpass1}) {
    entry->constants = standard_constants({kCutoff});
    entry->messages = {{kFilterCutoffId, "Cutoff Frequency", kCutoffMessage.help}};
    entry->panel = knob_row_panel(70, "BIG_BLACK_KNOB", {{kFilterCutoffId, "cutofffrq"}});
  }
  lowpass1.creator = create_lowpass1;
  highpass1.creator = create_highpass1;

  TypeEntry lowpass2 = filter("lowpass2", "Lowpass 2",
                              {"This module is a second-order low-pass filter (-12 db/octave)."});
  // The upper limit is 20 here instead of the default 50.
  lowpass2.constants = standard_constants({kCutoff, resonance(0.01f, 20.0f)});
  lowpass2.messages = {{kFilterCutoffId, "Cutoff Frequency", kCutoffMessage.help},
                       {kFilterResonanceId, "Resonance", "Set the Q-factor"}};
  lowpass2.panel = knob_row_panel(
      70, "BIG_BLACK_KNOB", {{kFilterCutoffId, "cutofffrq"}, {kFilterResonanceId, "resonance"}});
  lowpass2.creator = create_lowpass2;

  // With neither rows nor a panel, this filter has its center frequency and resonance set through
  // the constants alone.
  TypeEntry sbandpass2 =
      filter("sbandpass2", "SBandpass 2",
             {"This module is a static second-order band-pass filter", "without a control panel."});
  sbandpass2.constants = standard_constants({kCentre, resonance(0.01f)});
  sbandpass2.creator = create_sbandpass2;

  TypeEntry vbandpass2 = filter("vbandpass2", "VBandpass 2",
                                {"This module is a second-order band-pass filter (-6 db/octave).",
                                 "Its bandwidth narrows as the resonance rises.",
                                 "The second and third inputs modulate the center frequency."});
  vbandpass2.inputs = {"Input Signal", "Center Frequency Modulation #1",
                       "Center Frequency Modulation #2"};
  vbandpass2.constants = standard_constants({kCentre, resonance(0.01f)});
  // The five ids are those of variable_panel, which is why that panel can be used below; only the
  // texts are specific to this filter.
  vbandpass2.messages = {
      {kFilterCutoffId, "Center Frequency", "Set the center frequency"},
      {kFilterResonanceId, "Resonance", "Set the bandwidth"},
      {kFilterDepth1Id, "Mod #1", "Set the gain for the first frequency modulation"},
      {kFilterDepth2Id, "Mod #2", "Set the gain for the second frequency modulation"},
      {kFilterInverterId, "Inverter", "Invert the modulation signal"}};
  vbandpass2.panel = variable_panel();
  vbandpass2.creator = create_vbandpass2;

  TypeEntry comb = filter("comb", "Comb",
                          {"This filter resonates at the multiples of a fundamental frequency,",
                           "colouring the sound with an apparent pitch.",
                           "The second and third inputs modulate that tuning."});
  comb.inputs = {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"};
  // The rows follow an order of their own; it is the id, not the position, that ties each one to
  // its control in comb_panel.
  comb.messages = {{kCombCoarseId, "Coarse", "Set coarse tuning of the base frequency"},
                   {kCombFineId, "Fine", "Set fine tuning of the base frequency"},
                   {kCombRangeId, "Range", "Set the range of the base frequenc"},
                   {kCombDepth1Id, "Mod #1", "Set the modulation amplitude #1"},
                   {kCombDepth2Id, "Mod #2", "Set the modulation amplitude #2"},
                   {kCombFeedbackId, "Feedback", "Change the feedback in the delay line"}};

  comb.panel = comb_panel();
  comb.creator = create_comb;

  // The entries are copied here, so a change made to one of the variables after this line would
  // not be registered. The order is not that of construction: highpass1, for instance, comes after
  // sbandpass2.
  const TypeEntry entries[] = {vlowpass2, vhighpass2, vlowpass4,  multimode,  bandpass2, lowpass1,
                               lowpass2,  sbandpass2, highpass1, vbandpass2, comb};
  register_types(category, entries);
}
