// Effects category, equaliser family: the three-band equaliser, the `zub_` equalisers and the
// class-based single-band types.
#include "catalogue/effects_common.h"
#include "modules/analog/equalisers/big_eq.h"
#include "modules/analog/equalisers/eq_3band.h"
#include "modules/analog/equalisers/parametric_eq.h"
#include "modules/classes/equalisers.h"
#include "modules/classes/partner_creators.h"


namespace effects {

namespace {
std::string eq_3band_panel() {
  // label() takes no id, so each call has to stand right after the control it captions. The three
  // "Cutoff" knobs look alike and are told apart only by following the Low, Mid or High gain knob
  // of their band.
  return PanelLayout(210)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", kEq3LowGainId).label("Low")
      .knob("MEDIUM_BLUE_KNOB", kEq3LowCutoffId).label("Cutoff")
      .knob("MEDIUM_BLUE_KNOB", kEq3PeakGainId).label("Mid")
      .knob("MEDIUM_BLUE_KNOB", kEq3PeakCutoffId).label("Cutoff")
      .knob("SMALL_BLACK_KNOB", kEq3PeakQId).label("Q")
      .knob("MEDIUM_BLUE_KNOB", kEq3HighGainId).label("High")
      .knob("MEDIUM_BLUE_KNOB", kEq3HighCutoffId).label("Cutoff")
      .str();
}

// One band of `zub_equalizer`: gain and frequency, and for the middle bands Q.
void zub_band(PanelLayout& panel, const char* caption, int gain, int freq) {
  // The caption names the band and goes on the gain knob alone; the frequency knob has the same
  // text in each band, so the gain must come first for the panel to read correctly.
  panel.knob("MEDIUM_BLUE_KNOB", gain).label(caption);
  panel.knob("SMALL_BLACK_KNOB", freq).label("freq");
}

// Chosen by argument count: passing a fifth argument adds a Q knob after the two common ones, and
// leaving it out gives a band without Q.
void zub_band(PanelLayout& panel, const char* caption, int gain, int freq, int q) {
  // Delegating keeps gain and frequency identical in look and order for the outer and the middle
  // bands.
  zub_band(panel, caption, gain, freq);
  panel.knob("SMALL_BLACK_KNOB", q).label("Q");
}

// The helpers need a named layout because they take it by non-const reference. Two outer bands of
// two knobs and two middle bands of three give ten knobs in all.
std::string zub_equalizer_panel() {
  PanelLayout panel(220);
  zub_band(panel, "Low", kEqLowGainId, kEqLowFreqId);
  zub_band(panel, "Mid1", kEqMid1GainId, kEqMid1FreqId, kEqMid1QId);
  zub_band(panel, "Mid2", kEqMid2GainId, kEqMid2FreqId, kEqMid2QId);
  zub_band(panel, "High", kEqHighGainId, kEqHighFreqId);
  return panel.str();
}

// A row of five small buttons from `first` on, each with its own positioned caption.
void button_row(PanelLayout& panel, int first, const char* const (&captions)[5]) {
  // The five ids must be consecutive, since each is computed as first + i. The array-reference
  // parameter fixes the caption count at five, so a list of another length fails to compile
  // instead of being read past its end.
  for (int i = 0; i < 5; ++i)
    panel.element("MINI_ROUNDED_BUTTON", first + i, 0, 3).placed_label(captions[i]);
}

std::string zub_big_eq_panel() {
  // Caption order is id order: "ls" belongs to the first type button of a band and "hs" to the
  // fifth. Reordering the text without the ids would mislabel the filter shapes.
  static const char* const kShapes[5] = {"ls", "hp", "pd", "lp", "hs"};
  // These go with the memory buttons that follow the "manuel" one, so preset "1" is memory button
  // 1, not 0.
  static const char* const kPresets[5] = {"1", "2", "3", "4", "5"};
  PanelLayout panel(570);
  // Bands count from 1, both in the id functions and in the visible caption; starting at 0 would
  // ask for ids of a band that the panel does not have.
  for (int k = 1; k <= 6; ++k) {
    panel.knob("MEDIUM_BLUE_KNOB", big_eq_gain_id(k)).label("Filter " + std::to_string(k));
    panel.knob("SMALL_BLACK_KNOB", big_eq_freq_id(k)).label("freq");
    panel.knob("SMALL_BLACK_KNOB", big_eq_q_id(k)).label("Q");
    panel.element("MINI_ROUNDED_BUTTON", big_eq_on_id(k), 0, 3).label("on");
    // Only the id of the band's first type button is looked up, and button_row adds 0 to 4 to it.
    // Each band's five type ids therefore have to stay contiguous.
    button_row(panel, big_eq_type_button(k, 1), kShapes);
  }
  panel.knob("MEDIUM_BLUE_KNOB", kBigEqMainGainId).label("Main Gain");
  // Memory button 0 is drawn separately because it has an ordinary label, while the row after it
  // uses placed ones. Together they take six consecutive ids, kBigEqMemoryButton0 to
  // kBigEqMemoryButton0 + 5.
  panel.element("MINI_ROUNDED_BUTTON", kBigEqMemoryButton0, 0, 3).label("manuel");
  button_row(panel, kBigEqMemoryButton0 + 1, kPresets);
  return panel.str();
}

std::string eq_band_panel() {
  // The two drop-downs get no caption here. The escaped quotes around 0 Hz are part of the text
  // passed to the dynamic label, which is tied to its own id, EqBand::FrequencyText, and not to
  // either frequency knob.
  return PanelLayout(140)
      .element("MINI_ROUNDED_BUTTON", EqBand::OnOff, 0, 2)
      .element("TEXT_DROP_DOWN", EqBand::Type, 0, 5, "100")
      .element("TEXT_DROP_DOWN", EqBand::Order, 0, 5, "100")
      .dynamic_label("\"0 Hz\"", EqBand::FrequencyText, true)
      .knob("MEDIUM_BLUE_KNOB", EqBand::FreqCoarse).label("coarse")
      .knob("SMALL_BLACK_KNOB", EqBand::FreqFine, true).label("fine")
      .knob("MEDIUM_BLUE_KNOB", EqBand::DbGain, true).label("gain")
      .knob("SMALL_BLACK_KNOB", EqBand::Q, true).label("Q")
      .str();
}

// A much reduced panel: the order is a two-step button instead of a drop-down, and a single knob,
// the gain, carries the "magic" caption.
std::string magic_eq_panel() {
  return PanelLayout(100)
      .element("MINI_ROUNDED_BUTTON", MagicEq::OnOff, 0, 2).label("On/Off")
      .element("MINI_ROUNDED_BUTTON", MagicEq::Order, 0, 2).label("12dB/oct")
      .knob("MEDIUM_BLUE_KNOB", MagicEq::DbGain, true).label("magic")
      .str();
}

// Overrides the default wording of on_off(), which `eq_3band` uses without arguments. Both
// single-band types call this, so an edit here changes the text of both.
Message band_on_off() { return on_off("On/Off", "Turn module on or off"); }
// The rows of `eq_band`, which `magic_eq` lists too with the band's ids.
Message band_gain() { return {EqBand::DbGain, "Gain", "Set the filter gain"}; }
// A function and not a shared constant, so each type's message list gets a fresh value of its own.
Message band_q() { return {EqBand::Q, "Q", "Set the filter Q"}; }
Message band_order() { return {EqBand::Order, "Order", "Set the filter order"}; }
}  // namespace

std::vector<TypeEntry> equaliser_types() {
  // The vector is built anew on each call, and every panel is rendered to its string at that
  // moment. Entries are copied out of the initialiser list, so TypeEntry has to stay copyable. The
  // help texts are RTF, where \'e9 stands for an accented letter; the raw literals keep those
  // backslashes intact. The two `zub_` types list no messages, although their panels do have
  // controls.
  return {
      {.key = "eq_3band",
       .title = "3-Band Equalizer",
       .help = rtf_help("3-Band Equalizer",
                        {"A three-band equalizer made of a low-shelf filter, a peak filter and a "
                         "high-shelf filter.",
                         R"(Each band has its {\i gain} and its {\i cutoff} frequency; the middle )"
                         R"(band also has a {\i Q}.)"}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {on_off(),
                    {kEq3LowCutoffId, "Low cutoff frequency", "Set the low cutoff frequency"},
                    {kEq3LowGainId, "Low gain", "Set the low gain"},
                    {kEq3PeakCutoffId, "Mid cutoff frequency", "Set the middle cutoff frequency"},
                    {kEq3PeakGainId, "Mid gain", "Set the middle gain"},
                    {kEq3PeakQId, "Mid Q", "Set the middle Q"},
                    {kEq3HighCutoffId, "High cutoff frequency", "Set the high cutoff frequency"},
                    {kEq3HighGainId, "High gain", "Set the high gain"}},
       .creator = create_eq_3band,
       .panel = eq_3band_panel()},
      {.key = "zub_equalizer",
       .title = "Zub Equalizer",
       .help = rtf_help("Zub Equalizer", {R"(Le nouvel \'e9galiseur.)"}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_zub_equalizer,
       .panel = zub_equalizer_panel()},
      {.key = "zub_big_eq",
       .title = "Zub Big EQ",
       .help = rtf_help("Zub Big EQ", {R"(Le gros \'e9galiseur \'e0 six bandes avec un peigne, )"
                                       R"(taill\'e9 pour les courbes d'une seule personne.)"}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_zub_big_eq,
       .panel = zub_big_eq_panel()},
      {.key = "eq_band",
       .title = "Eq Band",
       .help = rtf_help("Eq Band", {"Single eq band."}),
       .inputs = {"Input Signal"},
       .outputs = {"Ouput Signal"},
       .constants = standard_constants(),
       .messages = {band_on_off(),
                    band_gain(),
                    {EqBand::FreqCoarse, "Freq Coarse", "Set the filter's frequency"},
                    {EqBand::FreqFine, "Freq Fine", "Fine tune the filter frequency"},
                    band_q(),
                    {EqBand::Type, "Type", "Set the filter type"},
                    band_order()},
       .creator = create_eq_band,
       .panel = eq_band_panel()},
      {.key = "magic_eq",
       .title = "Magic Eq",
       .help = rtf_help("Magic Eq", {"Et hop, c'est magique !"}),
       .inputs = {"Input Signal"},
       .outputs = {"Ouput Signal"},
       .constants = standard_constants(),
       .messages = {band_on_off(), band_gain(), band_q(), band_order()},
       .creator = create_magic_eq,
       .panel = magic_eq_panel()},
  };
}

}  // namespace effects
