// The category "MIDI": class-based modules whose ports carry MIDI events: the MIDI input, the
// merger and the string-instrument MIDI processors of the Drevik family.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/midi_io/midi_processing.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/chord_detector.h"
#include "modules/strumming/keyswitch_module.h"
#include "modules/strumming/string_midi_to_cv.h"
#include "modules/strumming/string_mixers.h"
#include "modules/strumming/strummer.h"

using namespace catalogue;

namespace {
// Gives 6 x 7 = 42 names, all seven of one channel before the next channel. Names belong to ports
// by position, so the order matters: "Channel 2 Fret Pitch" is at index 7 + 4 = 11 and is listed
// as output 12.
std::vector<std::string> midi_to_cv_outputs() {
  const char* per_string[] = {"Palm Mute",  "Left Hand Mute",   "Right Hand Trig", "Left Hand Trig",
                              "Fret Pitch", "Pitch Modulation", "Velocity"};
  std::vector<std::string> outputs;
  for (int channel = 1; channel <= 6; ++channel)
    for (const char* name : per_string)
      outputs.push_back("Channel " + std::to_string(channel) + " " + name);
  return outputs;
}

// The chord diagram: fret position, then the strings from the last (its start) to the first.
PanelLayout& chord_diagram(PanelLayout& panel) {
  // The strings have consecutive ids, so the last is the first plus the count less one: with six
  // strings, kLast is kFirst + 5.
  constexpr int kFirst = strings::kFirstStringDisplayId;
  constexpr int kLast = kFirst + strings::kStringCount - 1;
  panel.sprite("GuitarChordFretPos", strings::kLowestFretDisplayId, 25)
      .sprite("GuitarChordStart", kLast, 4);
  // Both ends are left out because the start and end sprites show them. With six strings this adds
  // kFirst + 4 down to kFirst + 1, four middles, and each string appears once.
  for (int id = kLast - 1; id > kFirst; --id) panel.sprite("GuitarChordMiddle", id, 4);
  return panel.sprite("GuitarChordEnd", kFirst, 4);
}

// chord_diagram hands back the panel it was given, so str() reads the controls and the diagram
// together while the local layout still exists.
std::string midi_to_cv_panel() {
  PanelLayout panel(170);
  panel.element("TEXT_DROP_DOWN", DrevikMidiToCvModule::kBendRangeId, 0, 12, "30")
      .label("Pitch Bend Range");
  panel.element("MINI_CHICKEN_HEAD", DrevikMidiToCvModule::kWheelModeId, 0, 1)
      .label("Pitch Wheel Mode")
      .label("Bend - Slide");
  return chord_diagram(panel).str();
}

std::string chord_detector_panel() {
  PanelLayout panel(230);
  using Detector = DrevikChordDetectorModule;
  // The knob is given no bounds, unlike the two controls after it, so it takes the defaults of
  // element().
  panel.element("SMALL_BLACK_KNOB", Detector::kDetectionTimeId).label("Time");
  // From 0 to 2 is three settings, to match Off, Strum and Pluck; a word added to the label needs
  // a higher upper bound.
  panel.element("MINI_CHICKEN_HEAD", Detector::kAutoStrumId, 0, 2)
      .label("Auto Strum")
      .label("Off - Strum - Pluck");
  panel.element("LUMINOUS_SQUARE_BUTTON", Detector::kAutoHammerOnId, 0, 1).label("Hammer On");
  return chord_diagram(panel).str();
}

}  // namespace

// By their port names, the chord detector, the strummer and the MIDI To CV module can follow one
// another: the detector puts the chord on channels 1 to 6 and events on channel 7, and the other
// two take channels 1 to 7. A change to the channels of one therefore concerns its neighbours.
void register_midi_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& category = *repository.category("MIDI");
  // Five entries wrap a module class through StandardModuleBridge, whose create is a separate
  // function for each class; the MIDI input and the merger have plain creator functions. Fields
  // left out of an entry keep their defaults: midi_input names no inputs, so the listing prints no
  // input line for it.
  const TypeEntry entries[] = {
      {.key = "midi_input",
       .title = "MIDI Input",
       .help = rtf_help("MIDI Input", {"This module takes the events of one MIDI channel and puts",
                                       "them on a MIDI wire. It has no input and no panel."}),
       .outputs = {"MIDI Output"},
       .constants = standard_constants({int_constant("MIDI Channel", 1, 0, 16)}),
       .creator = create_midi_input},
      {.key = "drevik_string_mapper",
       .title = "Drevik String Mapper",
       .help =
           rtf_help("Drevik String Mapper",
                    {"Maps the notes of a keyboard onto the six strings of the Drevik guitar."}),
       .inputs = {"MIDI on any channel"},
       .outputs = {"MIDI on channels 1 to 6"},
       .constants = standard_constants(),
       .creator = &StandardModuleBridge<DrevikStringMapperModule>::create},
      {.key = "drevik_midi_to_cv",
       .title = "Drevik MIDI To CV",
       .help = rtf_help("Drevik MIDI To CV",
                        {"Turns the string MIDI of the Drevik guitar into control signals."}),
       .inputs = {"MIDI on channels 1 to 7"},
       .outputs = midi_to_cv_outputs(),
       .constants = standard_constants(),
       .creator = &StandardModuleBridge<DrevikMidiToCvModule>::create,
       .panel = midi_to_cv_panel()},
      {.key = "drevik_chord_detector",
       .title = "Drevik Chord Detector",
       .help =
           rtf_help("Drevik Chord Detector", {"Detects the chord played for the Drevik guitar."}),
       .inputs = {"MIDI on channel 1"},
       .outputs = {"Guitar chord on channels 1 to 6, guitar events on channel 7"},
       .constants = standard_constants(),
       .creator = &StandardModuleBridge<DrevikChordDetectorModule>::create,
       .panel = chord_detector_panel()},
      {.key = "drevik_strummer",
       .title = "Drevik Strummer",
       .help = rtf_help("Drevik Strummer", {"Strums the chords of the Drevik guitar."}),
       .inputs = {"MIDI on channel 1 to 7, with strumming messages"},
       .outputs = {"MIDI on channel 1 to 7, without strumming messages"},
       .constants = standard_constants(),
       .creator = &StandardModuleBridge<DrevikStrummerModule>::create,
       .panel = PanelLayout(80).str()},
      {.key = "midi_merger",
       .title = "MIDI Merger",
       .help = rtf_help("MIDI Merger", {"This module merges two MIDI streams into one."}),
       .inputs = {"MIDI Input 1", "MIDI Input 2"},
       .outputs = {"Merged MIDI Output"},
       .constants = standard_constants(),
       .creator = create_midi_merger},
      {.key = "drevik_keyswitch",
       .title = "Drevik Keyswitch",
       .help = rtf_help("Drevik Keyswitch",
                        {"Turns the keyswitches of the Drevik guitar into actions."}),
       .inputs = {"MIDI Input"},
       .outputs = {"Filtered MIDI Output on channel 1", "Keyswitch actions on channel 7"},
       .constants = standard_constants(),
       .creator = &StandardModuleBridge<DrevikKeyswitchModule>::create,
       .panel = PanelLayout(80)
                    .element("MINI_ROUNDED_BUTTON", kOnOffParameterId, 0, 3)
                    .label("On")
                    .element("LUMINOUS_SQUARE_BUTTON", DrevikKeyswitchModule::kOctaveId, 0, 1)
                    .label("8va")
                    .str()},
  };
  // Registration starts only after the whole array is built, so an exception while a text or panel
  // is being made leaves none of these types registered by this call.
  register_types(category, entries);
}
