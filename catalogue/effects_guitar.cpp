// Effects category, guitar-model family: the two pickups, the guitar body and the two string
// models.
#include "catalogue/effects_common.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/pickups.h"
#include "modules/guitar/soundboard.h"

namespace effects {

namespace {
// A coil's position, frequency and Q knobs, captioned with the coil's number.
PanelLayout& coil_knobs(PanelLayout& panel, int first_id, const std::string& number) {
  // Each id is the coil's first id plus a fixed offset, so the neck and bridge blocks must lay out
  // position, frequency and Q in the same way. The reference returned is the panel passed in,
  // which lets a caller continue the chain after the coil.
  return panel.knob("SMALL_BLACK_KNOB", first_id + kGuitarPickupPositionOffset)
      .label("position" + number)
      .knob("MEDIUM_BLUE_KNOB", first_id + kGuitarPickupFrequencyOffset)
      .label("frequency" + number)
      .knob("MEDIUM_BLUE_KNOB", first_id + kGuitarPickupQOffset)
      .label("Q" + number);
}

std::string guitar_pickup_panel() {
  // A named object is needed because coil_knobs takes a non-const reference, to which a temporary
  // cannot bind.
  PanelLayout panel(210);
  panel.element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .element("MINI_ROUNDED_BUTTON", kGuitarPickupTypeId, 0, 3).label("humbucker")
      .element("MINI_CHICKEN_HEAD", kGuitarPickupSwitchId, 0, 2).label("switch")
      .marks({"1", "2"}, 3);
  // The return value is dropped here since the knobs are already in the panel; the bridge call
  // below uses it to append the trim knob.
  coil_knobs(panel, kGuitarPickupNeckId, "1");
  return coil_knobs(panel, kGuitarPickupBridgeId, "2")
      .knob("SMALL_BLACK_KNOB", kGuitarPickupTrimId, true).label("trim")
      .str();
}

std::string pick_up_panel() {
  // Captions here are words and not labels. The "symetry" knob is kPickUpAId and the "distance"
  // knob kPickUpBId; the messages of the `pick_up` entry pair the ids in the same way.
  return PanelLayout(85)
      .knob("SMALL_BLACK_KNOB", kPickUpAmpInId).word("ampin")
      .knob("SMALL_BLACK_KNOB", kPickUpAmpOutId).word("ampout")
      .knob("MEDIUM_BLUE_KNOB", kPickUpAId, true).word("symetry")
      .knob("MEDIUM_BLUE_KNOB", kPickUpBId).word("distance")
      .str();
}

// A four-position chicken head with its marks.
PanelLayout& four_positions(PanelLayout& panel, int id, const char* caption) {
  // The range 0 to 3 gives four positions, which has to agree with the four marks and the count of
  // 4 passed below. Changing the number of positions means changing all three.
  panel.element("MINI_CHICKEN_HEAD", id, 0, 3).label(caption);
  return panel.marks({"1", "2", "3", "4"}, 4);
}

std::string guitar_soundboard_panel() {
  PanelLayout panel(248);
  // Go by the id and not the caption when wiring these: "plate decay" is the knob of
  // kGuitarBoardPlateToneId, as in the message list, while kGuitarBoardPlateDecayId is the one
  // captioned "plate decay0".
  return four_positions(panel, kGuitarBoardSizeId, "size")
      .knob("SMALL_BLACK_KNOB", kGuitarBoardPlateDecayId, true).label("plate decay0")
      .knob("MEDIUM_BLUE_KNOB", kGuitarBoardPlateToneId, true).label("plate decay")
      .knob("SMALL_BLACK_KNOB", kGuitarBoardBodyDecayId, true).label("body decay0")
      .element("CLEAR_SQUARE_BUTTON", kGuitarBoardCommitId, 0, 1).label("apply offset")
      .str();
}

// A row of the tables below. It holds bare pointers and owns no text, so kind and caption must
// outlive it; string literals do.
struct Knob {
  const char* kind;
  int id;
  const char* caption;
};

// Knobs appear in list order. This uses the two-argument form of knob(), so a knob that needs the
// extra flag seen in other panels cannot go through this table and has to be added directly.
void knobs(PanelLayout& panel, std::initializer_list<Knob> list) {
  for (const Knob& k : list) panel.knob(k.kind, k.id).label(k.caption);
}

// Short names for the two knob kinds keep each row of the string table on one line; both point to
// literals and can be used in any Knob.
constexpr const char* kSmall = "SMALL_BLACK_KNOB";
constexpr const char* kMedium = "MEDIUM_BLUE_KNOB";

// Both string panels; the electric string adds its pickup position and hardness and has no
// offset knob.
std::string string_panel(bool electric) {
  // The electric string is 20 wider because it has one knob more: 17 + 2 + 8 = 27, against 17 + 8
  // + 1 = 26 for the other model.
  PanelLayout panel(electric ? 460 : 440);
  // The S1 and S2 groups repeat the order decay, timbre, inharmonicity. The last two rows are both
  // captioned "velo" and differ only by id, stiffness first and damping second, in the same order
  // as the "stiff" and "damp" knobs.
  knobs(panel, {{kSmall, kStringDelta0S1Id, "s1_decay"},
                {kMedium, kStringGammaS1Id, "s1_timbre"},
                {kSmall, kStringInharmonicityS1Id, "s1_inharm"},
                {kSmall, kStringDelta0S2Id, "s2_decay"},
                {kMedium, kStringGammaS2Id, "s2_timbre"},
                {kSmall, kStringInharmonicityS2Id, "s2_inharm"},
                {kMedium, kStringBalanceS1S2Id, "s1/s2"},
                {kSmall, kStringModeCouplingId, "coupling"},
                {kSmall, kStringSwitchingTimeId, "switch time"},
                {kSmall, kStringMutingTimeId, "mute time"},
                {kSmall, kStringZMuteId, "Z mute"},
                {kSmall, kStringPlectrumProtrusionId, "protr"},
                {kSmall, kStringPlectrumStiffnessId, "stiff"},
                {kSmall, kStringPlectrumDampingId, "damp"},
                {kSmall, kStringPlectrumSpeedId, "speed"},
                {kSmall, kStringPlectrumStiffnessModId, "velo"},
                {kSmall, kStringPlectrumDampingModId, "velo"}});
  // Splits the table in two: the selector is not a knob, and it belongs directly after the
  // plectrum knobs.
  four_positions(panel, kStringPlectrumTypeId, "plectrum");
  // Added at this point, and not at the end, so that the electric string's extra knobs stay next
  // to the plectrum controls and ahead of the nut and harmonic ones.
  if (electric)
    knobs(panel, {{kSmall, kStringPlectrumPositionId, "position"},
                  {kSmall, kStringPlectrumSoftHardId, "soft_hard"}});
  knobs(panel, {{kSmall, kStringNutAmplitudeId, "nut amplitude"},
                {kSmall, kStringNutFrequencyId, "nut frequency"},
                {kSmall, kStringHamAmplitudeId, "ham amp"},
                {kSmall, kStringHamFrequencyId, "ham freq"},
                {kSmall, kStringPmFrequencyId, "pm freq"},
                {kSmall, kStringHamAmplitudeModId, "velo_mod"},
                {kSmall, 69, "velo_mod"},  // no parameter of the string answers this knob
                {kSmall, kStringPmAmplitudeId, "pm amp"}});
  // The counterpart of the electric branch above: exactly one of the two runs, so a knob wanted in
  // both models belongs in the unconditional tables.
  if (!electric) knobs(panel, {{kMedium, kStringVelocityModOffsetId, "offset"}});
  // Outside both branches, so the button closes the panel of either model.
  panel.element("CLEAR_SQUARE_BUTTON", kStringCommitAllId, 0, 1).label("apply offset");
  return panel.str();
}

// Adds one integer to the standard constants: default 0, then the limits -20 and 4, following the
// argument order of the float constants below. The pickup and both strings share it, so a changed
// range applies to all three.
std::vector<Constant> semitone_offset() {
  return standard_constants({int_constant("Semiton offset/C3", 0, -20, 4)});
}

// Both string models take these seven inputs in this order. Sharing the list keeps the two
// interchangeable on the input side; their outputs are declared separately because they differ.
std::vector<std::string> string_inputs() {
  return {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
          "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
          "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
          "Input Velocity Signal"};
}
}  // namespace

std::vector<TypeEntry> guitar_types() {
  // Assembled before the table because it joins a fixed name with generated ones, which a braced
  // list inside the entry cannot do.
  std::vector<std::string> soundboardInputs = {"Input Signal"};
  // Six numbered names follow the main signal, for seven inputs in total. The audio input stays
  // first because it is already in the vector when the loop starts.
  for (const std::string& name : catalogue::numbered("Input Compensation Signal #%d", 6))
    soundboardInputs.push_back(name);
  // soundboardInputs is copied into its entry, so the local vector may end with this function. The
  // two string entries call the same panel function with opposite flags: false must stay with
  // create_guitar_string and true with create_electric_guitar_string, or a model would show the
  // other's knobs. Neither string lists messages. In the pickup's constants the arguments run
  // default, lowest, highest: the distance starts at 1.0 and is held between 0.1 and 2.0, the
  // limits its help text gives.
  return {
      {.key = "guitar_pickup",
       .title = "Guitar Pickup",
       .help = rtf_help("Guitar Pickup", {"A resonant lowpass filter that models a guitar pickup."}),
       .inputs = {"Input Signal +", "Input Signal -"},
       .outputs = {"Output Signal"},
       .constants = semitone_offset(),
       // No parameter of the pickup answers these two messages.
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
       .messages = {{kPickUpAId, "Symmetry", "Set the symetry"},
                    {kPickUpBId, "Distance", "Set the tine-coil distance"},
                    {kPickUpAmpInId, "Amp In", "Set the input amplification"},
                    {kPickUpAmpOutId, "Amp Out", "Set the output amplification"}},
       .creator = create_pick_up,
       .panel = pick_up_panel()},
      {.key = "guitar_soundboard",
       .title = "Guitar Soundboard",
       .help = rtf_help("Guitar Soundboard",
                        {R"(Table d'harmonie de guitare, faite pour un autre produit.)"}),
       .inputs = soundboardInputs,
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kGuitarBoardSizeId, "Soundboard size", "Set guitar soundboard size"},
                    {kGuitarBoardPlateToneId, "Plate Decay", "Set the plate decay time"}},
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
