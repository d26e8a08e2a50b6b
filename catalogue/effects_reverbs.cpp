// Effects category, reverb family: the waveguide tube reverb, the stereo reverberator and the
// soundboard body reverb.
#include "catalogue/effects_common.h"
#include "modules/analog/reverbs/reverberator.h"
#include "modules/guitar/soundboard_reverb.h"
#include "modules/wave_guide/network_module.h"
#include "modules/wave_guide/reverb.h"

namespace effects {

namespace {
// The room controls `reverberator` and `soundboard` share, under the reverberator's ids.
PanelLayout room_controls(int width) {
  // The caller picks the width because the two panels differ: 165 for the reverberator and 200 for
  // the soundboard, which carries one knob more.
  PanelLayout panel(width);
  panel.element("MINI_CHICKEN_HEAD", kReverbSizeId, 0, 3).word("size");
  // Each caption directly follows its control, and a caption such as low damp takes two word()
  // calls. No id is passed to word() here, so only the place in the chain ties a caption to its
  // control. Move the two together.
  panel.marks({"1", "2", "3", "4"}, 4)
      .knob("MEDIUM_BLUE_KNOB", kReverbDecayId, true).word("decay")
      .knob("SMALL_BLACK_KNOB", kReverbLowDampId).word("low").word("damp")
      .knob("SMALL_BLACK_KNOB", kReverbHighDampId).word("high").word("damp")
      .knob("MEDIUM_BLUE_KNOB", kReverbDiffusionId, true).word("diffusion")
      .knob("SMALL_BLACK_KNOB", kReverbMixId, true).word("mix");
  // The layout goes back open, not yet turned into text, so that soundboard_panel can add to it
  // before str() ends the chain.
  return panel;
}

std::string reverberator_panel() { return room_controls(165).str(); }

std::string soundboard_panel() {
  // The stereo knob comes after the shared controls and has an id of its own, since the
  // reverberator's set has none for it.
  return room_controls(200)
      .knob("SMALL_BLACK_KNOB", kSoundboardReverbStereoId)
      .word("stereo")
      .str();
}

// Both room modules take these rows, whose ids are the ones room_controls puts on the panel. A
// shared control that is added or removed has to change in both places.
std::vector<Message> room_messages() {
  return {{kReverbSizeId, "Room size", "Set the room size"},
          {kReverbDecayId, "Decay", "Set the decay time"},
          {kReverbLowDampId, "Low Freq Damp", "Set the decay time at low frequencies"},
          {kReverbHighDampId, "High freq Damp", "Set the high frequency decay time"},
          {kReverbDiffusionId, "Diffusion", "Set the diffusion"},
          {kReverbMixId, "Mix", "Set the ratio of Dry and Wet signal"}};

}

// The numbers are default, minimum and maximum: a radius starts at 1 cm and may run from 1 mm to 1
// m.
Constant tube_radius(const char* name) { return float_constant(name, 0.01f, 0.001f, 1.0f); }
// Only the default is a parameter, because the three tubes start at 3, 5 and 7 m within one common
// range of 1 cm to 1 km.
Constant tube_length(const char* name, float value) {
  return float_constant(name, value, 0.01f, 1000.0f);
}
}  // namespace

// The entries use designated initializers, which must keep the order in which TypeEntry declares
// its fields.
std::vector<TypeEntry> reverb_types() {
  return {
      {.key = "reverb",
       .title = "Tube Reverb",
       .help = rtf_help(
           "Tube Reverb",
           {"Three tubes joined at one end, with the source at the junction.",
            "Each tube filters the source by its resonances and hands its output on to the other "
            "tubes.",
            "The input is the source; the output is a microphone at the junction.",
            "The length and radius of each tube are set when the module is created: the longer "
            "the tube, the longer the reverb; the smaller the radius, the lower the absorption.",
            "Tube lengths of the size of the imagined room are a good start."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({tube_radius("Radius Tube 1 (m)"),
                                        tube_length("Length Tube 1 (m)", 3.0f),
                                        tube_radius("Radius Tube 2 (m)"),
                                        tube_length("Length Tube 2 (m)", 5.0f),
                                        tube_radius("Radius Tube 3 (m)"),
                                        tube_length("Length Tube 3 (m)", 7.0f)}),
       .messages = {{kNetworkDecayId, "decay", "changes the damping coefficient"}},
       .creator = create_reverb,
       .panel = single_control_panel(70, "MEDIUM_BLUE_KNOB", kNetworkDecayId, 127, "decay")},
      {.key = "reverberator",
       .title = "Reverberator",
       .help = kPlaceholderHelp,
       .inputs = {"Input Left Signal", "Input Right Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       .messages = room_messages(),
       .creator = create_reverberator,
       .panel = reverberator_panel()},
      {.key = "soundboard",
       .title = "Soundboard",
       .help = rtf_help("Soundboard", {"Joli bois."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       .messages = room_messages(),
       .creator = create_soundboard,
       .panel = soundboard_panel()},
  };
}

}  // namespace effects
