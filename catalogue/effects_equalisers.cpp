// Effects category, equaliser family: the three-band equaliser, the `zub_` equalisers and the
// class-based single-band types.
#include "catalogue/effects_common.h"
#include "modules/analog/equalisers/big_eq.h"
#include "modules/analog/equalisers/eq_3band.h"
#include "modules/analog/equalisers/parametric_eq.h"
#include "modules/classes/partner_creators.h"

namespace effects {

namespace {
std::string eq_3band_panel() {
  return PanelLayout(210)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", 3).label("Low")
      .knob("MEDIUM_BLUE_KNOB", 2).label("Cutoff")
      .knob("MEDIUM_BLUE_KNOB", 5).label("Mid")
      .knob("MEDIUM_BLUE_KNOB", 4).label("Cutoff")
      .knob("SMALL_BLACK_KNOB", 6).label("Q")
      .knob("MEDIUM_BLUE_KNOB", 8).label("High")
      .knob("MEDIUM_BLUE_KNOB", 7).label("Cutoff")
      .str();
}

// One band of `zub_equalizer`: gain, frequency and, for the middle bands, Q.
void zub_band(PanelLayout& panel, int base, const char* caption, bool withQ) {
  panel.knob("MEDIUM_BLUE_KNOB", base).label(caption);
  panel.knob("SMALL_BLACK_KNOB", base + (withQ ? 2 : 4)).label("freq");
  if (withQ) panel.knob("SMALL_BLACK_KNOB", base + 4).label("Q");
}

std::string zub_equalizer_panel() {
  PanelLayout panel(220);
  zub_band(panel, 10, "Low", false);
  zub_band(panel, 20, "Mid1", true);
  zub_band(panel, 30, "Mid2", true);
  zub_band(panel, 40, "High", false);
  return panel.str();
}

// A row of five small buttons from `first` on, each with its own positioned caption.
void button_row(PanelLayout& panel, int first, const char* const (&captions)[5]) {
  for (int i = 0; i < 5; ++i)
    panel.element("MINI_ROUNDED_BUTTON", first + i, 0, 3).placed_label(captions[i]);
}

std::string zub_big_eq_panel() {
  static const char* const kShapes[5] = {"ls", "hp", "pd", "lp", "hs"};
  static const char* const kPresets[5] = {"1", "2", "3", "4", "5"};
  PanelLayout panel(570);
  for (int k = 1; k <= 6; ++k) {
    const int b = 20 * k - 10;
    panel.knob("MEDIUM_BLUE_KNOB", b).label("Filter " + std::to_string(k));
    panel.knob("SMALL_BLACK_KNOB", b + 1).label("freq");
    panel.knob("SMALL_BLACK_KNOB", b + 2).label("Q");
    panel.element("MINI_ROUNDED_BUTTON", b + 4, 0, 3).label("on");
    button_row(panel, b + 10, kShapes);
  }
  panel.knob("MEDIUM_BLUE_KNOB", 130).label("Main Gain");
  panel.element("MINI_ROUNDED_BUTTON", 140, 0, 3).label("manuel");
  button_row(panel, 141, kPresets);
  return panel.str();
}

std::string eq_band_panel() {
  return PanelLayout(140)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 2)
      .element("TEXT_DROP_DOWN", 5, 0, 5, "100")
      .element("TEXT_DROP_DOWN", 6, 0, 5, "100")
      .dynamic_label("\"0 Hz\"", 7, true)
      .knob("MEDIUM_BLUE_KNOB", 2).label("coarse")
      .knob("SMALL_BLACK_KNOB", 3, true).label("fine")
      .knob("MEDIUM_BLUE_KNOB", 1, true).label("gain")
      .knob("SMALL_BLACK_KNOB", 4, true).label("Q")
      .str();
}

std::string magic_eq_panel() {
  return PanelLayout(100)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 2).label("On/Off")
      .element("MINI_ROUNDED_BUTTON", 2, 0, 2).label("12dB/oct")
      .knob("MEDIUM_BLUE_KNOB", 1, true).label("magic")
      .str();
}

Message band_on_off() { return on_off("On/Off", "Turn module on or off"); }
Message band_gain() { return {1, "Gain", "Set the filter gain"}; }
Message band_q() { return {4, "Q", "Set the filter Q"}; }
Message band_order() { return {6, "Order", "Set the filter order"}; }
}  // namespace

std::vector<TypeEntry> equaliser_types() {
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
                    {2, "Low cutoff frequency", "Set the low cutoff frequency"},
                    {3, "Low gain", "Set the low gain"},
                    {4, "Mid cutoff frequency", "Set the middle cutoff frequency"},
                    {5, "Mid gain", "Set the middle gain"},
                    {6, "Mid Q", "Set the middle Q"},
                    {7, "High cutoff frequency", "Set the high cutoff frequency"},
                    {8, "High gain", "Set the high gain"}},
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
                    {2, "Freq Coarse", "Set the filter's frequency"},
                    {3, "Freq Fine", "Fine tune the filter frequency"},
                    band_q(),
                    {5, "Type", "Set the filter type"},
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
