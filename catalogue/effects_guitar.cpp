// Effects category, guitar-model family: the two pickups, the guitar body and the two string
// models.
#include "catalogue/effects_common.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/pickups.h"
#include "modules/guitar/soundboard.h"

namespace effects {

namespace {
std::string guitar_pickup_panel() {
  return PanelLayout(210)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .element("MINI_ROUNDED_BUTTON", 1, 0, 3).label("humbucker")
      .element("MINI_CHICKEN_HEAD", 40, 0, 2).label("switch")
      .marks({"1", "2"}, 3)
      .knob("SMALL_BLACK_KNOB", 16).label("position1")
      .knob("MEDIUM_BLUE_KNOB", 17).label("frequency1")
      .knob("MEDIUM_BLUE_KNOB", 18).label("Q1")
      .knob("SMALL_BLACK_KNOB", 32).label("position2")
      .knob("MEDIUM_BLUE_KNOB", 33).label("frequency2")
      .knob("MEDIUM_BLUE_KNOB", 34).label("Q2")
      .knob("SMALL_BLACK_KNOB", 35, true).label("trim")
      .str();
}

std::string pick_up_panel() {
  return PanelLayout(85)
      .knob("SMALL_BLACK_KNOB", 3).word("ampin")
      .knob("SMALL_BLACK_KNOB", 7).word("ampout")
      .knob("MEDIUM_BLUE_KNOB", 1, true).word("symetry")
      .knob("MEDIUM_BLUE_KNOB", 2).word("distance")
      .str();
}

// A four-position chicken head with its marks.
PanelLayout& four_positions(PanelLayout& panel, int id, const char* caption) {
  panel.element("MINI_CHICKEN_HEAD", id, 0, 3).label(caption);
  return panel.marks({"1", "2", "3", "4"}, 4);
}

std::string guitar_soundboard_panel() {
  PanelLayout panel(248);
  return four_positions(panel, 1, "size")
      .knob("SMALL_BLACK_KNOB", 5, true).label("plate decay0")
      .knob("MEDIUM_BLUE_KNOB", 4, true).label("plate decay")
      .knob("SMALL_BLACK_KNOB", 3, true).label("body decay0")
      .element("CLEAR_SQUARE_BUTTON", 30, 0, 1).label("apply offset")
      .str();
}

struct Knob {
  const char* kind;
  int id;
  const char* caption;
};

void knobs(PanelLayout& panel, std::initializer_list<Knob> list) {
  for (const Knob& k : list) panel.knob(k.kind, k.id).label(k.caption);
}

constexpr const char* kSmall = "SMALL_BLACK_KNOB";
constexpr const char* kMedium = "MEDIUM_BLUE_KNOB";

// Both string panels; the electric string adds its pickup position and hardness and has no
// offset knob.
std::string string_panel(bool electric) {
  PanelLayout panel(electric ? 460 : 440);
  knobs(panel, {{kSmall, 5, "s1_decay"},     {kMedium, 6, "s1_timbre"}, {kSmall, 7, "s1_inharm"},
                {kSmall, 8, "s2_decay"},     {kMedium, 9, "s2_timbre"}, {kSmall, 10, "s2_inharm"},
                {kMedium, 18, "s1/s2"},      {kSmall, 50, "coupling"},  {kSmall, 22, "switch time"},
                {kSmall, 23, "mute time"},   {kSmall, 30, "Z mute"},    {kSmall, 40, "protr"},
                {kSmall, 41, "stiff"},       {kSmall, 43, "damp"},      {kSmall, 42, "speed"},
                {kSmall, 45, "velo"},        {kSmall, 44, "velo"}});
  four_positions(panel, 39, "plectrum");
  if (electric) knobs(panel, {{kSmall, 46, "position"}, {kSmall, 47, "soft_hard"}});
  knobs(panel, {{kSmall, 56, "nut amplitude"}, {kSmall, 57, "nut frequency"},
                {kSmall, 66, "ham amp"},       {kSmall, 67, "ham freq"},
                {kSmall, 72, "pm freq"},       {kSmall, 68, "velo_mod"},
                {kSmall, 69, "velo_mod"},      {kSmall, 71, "pm amp"}});
  if (!electric) knobs(panel, {{kMedium, 4, "offset"}});
  panel.element("CLEAR_SQUARE_BUTTON", 90, 0, 1).label("apply offset");
  return panel.str();
}

std::vector<Constant> semitone_offset() {
  return standard_constants({int_constant("Semiton offset/C3", 0, -20, 4)});
}

std::vector<std::string> string_inputs() {
  return {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
          "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
          "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
          "Input Velocity Signal"};
}
}  // namespace

std::vector<TypeEntry> guitar_types() {
  std::vector<std::string> soundboardInputs = {"Input Signal"};
  for (const std::string& name : catalogue::numbered("Input Compensation Signal #%d", 6))
    soundboardInputs.push_back(name);
  return {
      {.key = "guitar_pickup",
       .title = "Guitar Pickup",
       .help = rtf_help("Guitar Pickup", {"A resonant lowpass filter that models a guitar pickup."}),
       .inputs = {"Input Signal +", "Input Signal -"},
       .outputs = {"Output Signal"},
       .constants = semitone_offset(),
       .messages = {on_off(),
                    {4, "Cutoff frequency", "Set Cutoff Frequency"},
                    {10, "Q factor", "Set the Q factor"}},
       .creator = create_guitar_pickup,
       .panel = guitar_pickup_panel()},
      {.key = "pick_up",
       .title = "Pickup",
       .help = rtf_help(
           "Pickup",
           {"A magnetic pickup coil, as in electric guitars and electric pianos: its output "
            "waveform depends on its position against the vibrating object.",
            R"(The {\i symmetry} sets the vertical position, between -2 and 2 (0 is right in )"
            R"(front of the object).)",
            R"(The {\i distance} is proportional to the horizontal distance and runs from 0.1 )"
            R"(to 2.)",
            R"(The {\i ampin} and {\i ampout} knobs set the gains of the amplifiers before and )"
            R"(after the pickup.)",
            "The input is any oscillating signal; there is one output."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({float_constant("Symetry", 0.0f, -2.0f, 2.0f),
                                        float_constant("Distance (m)", 1.0f, 0.1f, 2.0f),
                                        float_constant("Input gain", 1.0f, 0.1f, 10.0f),
                                        float_constant("Output gain", 1.0f, 0.1f, 10.0f)}),
       .messages = {{1, "Symmetry", "Set the symetry"},
                    {2, "Distance", "Set the tine-coil distance"},
                    {3, "Amp In", "Set the input amplification"},
                    {7, "Amp Out", "Set the output amplification"}},
       .creator = create_pick_up,
       .panel = pick_up_panel()},
      {.key = "guitar_soundboard",
       .title = "Guitar Soundboard",
       .help = rtf_help("Guitar Soundboard",
                        {R"(Table d'harmonie de guitare, faite pour un autre produit.)"}),
       .inputs = soundboardInputs,
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{1, "Soundboard size", "Set guitar soundboard size"},
                    {4, "Plate Decay", "Set the plate decay time"}},
       .creator = create_guitar_soundboard,
       .panel = guitar_soundboard_panel()},
      {.key = "guitar_string",
       .title = "Guitar String",
       .help = rtf_help("Guitar String", {"Corde de guitare."}),
       .inputs = string_inputs(),
       .outputs = {"Output Signal", "Output Compensation Signal"},
       .constants = semitone_offset(),
       .creator = create_guitar_string,
       .panel = string_panel(false)},
      {.key = "electric_guitar_string",
       .title = "Electric Guitar String",
       .help = rtf_help("Electric Guitar String", {R"(Corde de guitare \'e9lectrique.)"}),
       .inputs = string_inputs(),
       .outputs = {"Output +", "Output -"},
       .constants = semitone_offset(),
       .creator = create_electric_guitar_string,
       .panel = string_panel(true)},
  };
}

}  // namespace effects
