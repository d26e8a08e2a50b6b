// Effects category, distortion and amplifier family: distortion, waveshaper, tone stacks, the
// guitar amplifier and its cabinet.
#include "catalogue/effects_common.h"
#include "modules/analog/dynamics/distortion.h"
#include "modules/classes/dist_waveshaper.h"
#include "modules/classes/guitar_amplifier.h"
#include "modules/classes/guitar_cabinets.h"
#include "modules/guitar/amplifier.h"

namespace effects {

namespace {
// Each label directly follows the element it names and carries no id, so the two must be moved as
// a pair. The button comes first and has no label; its id is the one on_off() puts into the
// message row. Bank and Type are separate selectors with the same range, 0 to 5. The clip lamp is
// addressed by a report index, not by a parameter the user sets.
std::string distortion_panel() {
  return PanelLayout(140)
      .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", kDistortionDriveId).label("Drive")
      .knob("SMALL_BLACK_KNOB", kDistortionToneId).label("Tone")
      .knob("MEDIUM_BLUE_KNOB", kDistortionLevelId).label("Output")
      .element("SELECTOR2", kDistortionBankId, 0, 5).label("Bank")
      .element("SELECTOR5", kDistortionTypeId, 0, 5).label("Type")
      .element("LED", kDistortionClipLampIndex, 0, 1, "red").label("Clip")
      .str();
}

// The ids are enumerators of the module's own class, so the panel follows when the module
// renumbers its parameters. The entry lists no message rows, which leaves this panel as the only
// place in the family's table where these controls are described. The curve is drawn by a plotter
// of 200 by 100, to which the panel's width of 350 has to leave room.
std::string waveshaper_panel() {
  return PanelLayout(350)
      .element("MINI_ROUNDED_BUTTON", DistWaveshaperModule::OnOff, 0, 2)
      .knob("SMALL_BLACK_KNOB", DistWaveshaperModule::PreGain).label("Pre")
      .knob("SMALL_BLACK_KNOB", DistWaveshaperModule::PostGain).label("Post")
      .element("TEXT_DROP_DOWN", DistWaveshaperModule::Shape, 0, 5, "60")
      .element("TEXT_DROP_DOWN", DistWaveshaperModule::Oversampling, 0, 0, "30")
      .knob("SMALL_BLACK_KNOB", DistWaveshaperModule::Bias)
      .plotter(DistWaveshaperModule::CurveText, 200, 100)
      .str();
}

// The three tone knobs that `tone_stack` and `gtr_amp` open with.
PanelLayout tone_stack_controls(int width) {
  // A named local, because the chain below drops its result and the calls must act on this object.
  // The captions are the guide to the knobs, not the constants: "Low" is
  // kAmpIntegratorFrequencyId, "Mid" is kAmpDryGainId and "High" is kAmpHighpassGainId.
  PanelLayout panel(width);
  panel.element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
      .knob("MEDIUM_BLUE_KNOB", kAmpIntegratorFrequencyId).label("Low")
      .knob("MEDIUM_BLUE_KNOB", kAmpDryGainId).label("Mid")
      .knob("MEDIUM_BLUE_KNOB", kAmpHighpassGainId).label("High");
  // Returns the composer unfinished: tone_stack_panel() turns it into text at once, while
  // gtr_amp_panel() first appends its speaker controls. An element added above therefore comes
  // before the speaker section there.
  return panel;
}

std::string tone_stack_panel() { return tone_stack_controls(210).str(); }

std::string guitar_amplifier_panel() {
  using Amp = GuitarAmplifierModule;
  // Named for the same reason as in tone_stack_controls, and also because the loop below keeps
  // adding to it.
  PanelLayout panel(340);
  panel.element("MINI_ROUNDED_BUTTON", Amp::OnOff, 0, 3)
      .element("TEXT_DROP_DOWN", Amp::Channel, 0, 5, "70").label("channel")
      .element("CLEAR_RECTANGULAR_BUTTON", Amp::Channel1Bite, 0, 2).label("bite");
  // The order of the rows is the order on the panel: drive, character and level of channel 1, the
  // same for channel 2, then the two equalizer knobs. The channels differ in the middle one,
  // "punch" on the first and "growl" on the second. Captions repeat between the channels, so only
  // the position separates them.
  const std::pair<int, const char*> knobs[] = {
      {Amp::Channel1Drive, "drive"}, {Amp::Channel1Punch, "punch"}, {Amp::Channel1Level, "level"},
      {Amp::Channel2Drive, "drive"}, {Amp::Channel2Growl, "growl"}, {Amp::Channel2Level, "level"},
      {Amp::EqLow, "low"},           {Amp::EqHigh, "high"}};
  // All eight knobs get the same kind and the same flag; one that needs something else has to
  // leave the table. The label must follow its knob within the same pass.
  for (const auto& [id, caption] : knobs) panel.knob("MEDIUM_BLUE_KNOB", id, true).label(caption);
  return panel.str();
}

// The button takes its id from GuitarCabinetModule::OnOff, whereas the entry's message row comes
// from on_off() with kOnOffParameterId. The two have to be equal for row and button to mean one
// parameter; the same holds for the guitar amplifier.
std::string guitar_cabinet_panel() {
  return PanelLayout(50)
      .element("CLEAR_RECTANGULAR_BUTTON", GuitarCabinetModule::OnOff, 0, 2).label("on")
      .knob("MEDIUM_BLUE_KNOB", GuitarCabinetModule::AirMix, true).label("Air")
      .str();
}

// Continues the panel of `tone_stack` with the speaker and the output level. Three buttons with
// ids of their own result: kOnOffParameterId from the shared part, kAmpToneOnOffId for the tone
// section and kAmpSpeakerOnOffId for the speaker.
std::string gtr_amp_panel() {
  return tone_stack_controls(210)
      .element("MINI_ROUNDED_BUTTON", kAmpToneOnOffId, 0, 3).label("Tone_On")
      .knob("MEDIUM_BLUE_KNOB", kAmpSpeakerLowFrequencyId).label("Spkr_Low")
      .knob("MEDIUM_BLUE_KNOB", kAmpSpeakerHighFrequencyId).label("Spkr_High")
      .knob("SMALL_BLACK_KNOB", kAmpSpeakerHighQId).label("Q")
      .element("MINI_ROUNDED_BUTTON", kAmpSpeakerOnOffId, 0, 3).label("Tone_On")
      .knob("MEDIUM_BLUE_KNOB", kAmpOutputLevelId).label("Amp")
      .str();
}

// `tone_stack` and `gtr_amp` share this row. Its id is that of the knob captioned "Low" in
// tone_stack_controls, so the knob and the row describe one parameter under two names.
Message cutoff_message() {
  return {kAmpIntegratorFrequencyId, "Cutoff frequency", "Set Cutoff Frequency"};
}
}  // namespace

// The order here is only the order within the family. In the category these types are scattered:
// effect_entries() sorts them to the ranks 0, 3, 4, 19, 20 and 39 of kRegistrationOrder, with
// other families in between. Moving a row here therefore changes nothing in the category, but
// renaming a key without changing that table sends the type to the end.
std::vector<TypeEntry> distortion_types() {
  // Message rows cover only some of the controls: `distortion` has none for its bank selector, and
  // `tone_stack` and `gtr_amp` describe just the switch and the first knob. A row finds its
  // control by id, so rows may stand in another order than the elements on the panel.
  return {
      {.key = "distortion",
       .title = "Distortion",
       .help = kPlaceholderHelp,
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {on_off(),
                    {kDistortionDriveId, "Drive", "Set the input gain"},
                    {kDistortionToneId, "Tone", "Set the tone of the distortion"},
                    {kDistortionLevelId, "Level", "Set the output gain"},
                    {kDistortionTypeId, "Type", "Set the distortion type"}},
       .creator = create_distortion,
       .panel = distortion_panel()},
      {.key = "dist_waveshaper",
       .title = "Distortion Waveshaper",
       .help = rtf_help("Distortion Waveshaper",
                        {"Dedicated to every guitarist who ever melted a fuse."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_dist_waveshaper,
       .panel = waveshaper_panel()},
      {.key = "tone_stack",
       .title = "tone_stack",
       .help = rtf_help("tone_stack",
                        {"A guitar preamp tone stack of the Fender kind.",
                         R"(The {\i Low}, {\i Mid} and {\i High} knobs set the three bands.)"}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {on_off(), cutoff_message()},
       .creator = create_tone_stack,
       .panel = tone_stack_panel()},
      {.key = "guitar_amplifier",
       .title = "Guitar Amplifier",
       .help = rtf_help("Guitar Amplifier",
                        {"A two-channel guitar amplifier.",
                         R"(The {\i channel} selector chooses the channel; each channel has its )"
                         R"(own {\i drive}, {\i punch} and {\i level}.)",
                         R"(The {\i low} and {\i high} knobs set the equalizer.)"}),
       .inputs = {"Audio Input"},
       .outputs = {"Audio Output"},
       .constants = standard_constants(),
       .messages = {on_off("On/off", "Turn the module on or off"),
                    {GuitarAmplifierModule::Channel, "Channel", "Choose the channel"},
                    {GuitarAmplifierModule::Channel1Bite, "Ch1 Bite", "Channel 1 Bite"},
                    {GuitarAmplifierModule::Channel1Drive, "Ch1 Drive", "Channel 1 Drive"},
                    {GuitarAmplifierModule::Channel1Punch, "Ch1 Punch", "Channel 1 Punch"},
                    {GuitarAmplifierModule::Channel1Level, "Ch1 Level", "Channel 1 Level"},
                    {GuitarAmplifierModule::Channel2Drive, "Ch2 Drive", "Channel 2 Drive"},
                    {GuitarAmplifierModule::Channel2Growl, "Ch2 Punch", "Channel 2 Punch"},
                    {GuitarAmplifierModule::Channel2Level, "Ch2 Level", "Channel 2 Level"},
                    {GuitarAmplifierModule::EqLow, "Low", "Low Eq"},
                    {GuitarAmplifierModule::EqHigh, "High", "High Eq"}},
       .creator = create_guitar_amplifier,
       .panel = guitar_amplifier_panel()},
      {.key = "guitar_cabinet",
       .title = "Guitar Cabinet",
       .help = rtf_help("Guitar Cabinet",
                        {"A simple guitar cabinet with one speaker.",
                         R"(The {\i Air} knob sets the amount of early reflections.)"}),
       .inputs = {"Audio Input"},
       .outputs = {"Audio Output"},
       .constants = standard_constants(),
       .messages = {on_off("On/off", "Turn the module on or off"),
                    {GuitarCabinetModule::AirMix, "Air", "Amount of early reflections"}},

       .creator = create_guitar_cabinet,
       .panel = guitar_cabinet_panel()},
      {.key = "gtr_amp",
       .title = "Gtr Amp",
       .help = rtf_help("Gtr Amp", {"A guitar preamp tone stack of the Fender kind, followed by a "
                                    "speaker."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {on_off(), cutoff_message()},
       .creator = create_gtr_amp,
       .panel = gtr_amp_panel()},
  };
}

}  // namespace effects
