// The category "Resonators": waveguide tubes, the spring reverb, the modal cores, the fork, the
// struck and bowed geometry resonators and the partner and dual resonators.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "dsp/constants.h"
#include "modular/type_repository.h"
#include "modules/analog/reverbs/spring_reverb.h"
#include "modules/modal/fork.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/mv_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "modules/wave_guide/network_module.h"
#include "modules/wave_guide/tube.h"

using namespace catalogue;

namespace resonators {
namespace {
// The cast fits the float fields of Constant. kFrequency takes this value as its default, so every
// body that lists that constant starts out tuned to middle C.
constexpr float kMiddleC = static_cast<float>(kMiddleCHzTwoPlaces);

// Only the default differs from body to body, 1.0 or 1.2 here. The lower bound of 0.01 keeps a
// body from having no length at all.
constexpr Constant length(float value) {
  return float_constant("Length (m)", value, 0.01f, 1000.0f);
}
// Only kSurfaceConstants lists a width; the string, beam and marimba lists leave it out, because
// their help texts derive the width from the frequency.
constexpr Constant kWidth = float_constant("Width (m)", 1.0f, 0.01f, 1000.0f);
// The help texts derive a body's stiffness from this value, which is why no stiffness constant
// appears in these lists. The range starts at 1 Hz, so zero is outside it.
constexpr Constant kFrequency = float_constant("Frequency (Hz)", kMiddleC, 1.0f, 10000.0f);
// The default sits in the geometric middle of the range: 0.1 times 100 is 10, and 10 times 100 is
// 1000.
constexpr Constant kDecay = float_constant("Decay", 10.0f, 0.1f, 1000.0f);
// The default 0 stands for a perfect string, as kStringBody puts it. line_constants adds this
// constant for the plucked and the bowed string alone.
constexpr Constant kInharmonicity = float_constant("Inharmonicity", 0.0f, 0.0f, 0.1f);
// The name is a parameter because the lists spell it in two ways: kBeamConstants has "Number Of
// Modes", the others "Number of Modes". At least one mode is required, and the upper bound of 50
// limits the computing load, which grows with the modes.
constexpr Constant modes(const char* name, int32_t value) {
  return int_constant(name, value, 1, 50);
}
// A coordinate in metres, measured from an end or a corner of the body. The range is fixed and
// does not follow the length constant, so a default has to be chosen to lie on its body.
constexpr Constant point(const char* name, float value) {
  return float_constant(name, value, 0.0f, 1000.0f);
}

// Builds the list for a body with one coordinate. `points` is the default of both the excitation
// and the listening point. With `inharmonic` set the list holds nine constants, otherwise eight,
// and the number of modes moves from index 5 to index 6, so a creator that reads by position must
// know which form its type was registered with.
std::vector<Constant> line_constants(float bodyLength, bool inharmonic, float points) {
  // The sampling rate and the buffer size come first, then the length at index 2, the frequency at
  // 3 and the decay at 4.
  std::vector<Constant> constants =
      standard_constants({length(bodyLength), kFrequency, kDecay});
  // This has to come before the modes are appended, since the order of the vector is the order of
  // the list.
  if (inharmonic) constants.push_back(kInharmonicity);
  // Both points get the same default, so excitation and listening coincide until the creation text
  // says otherwise: 0.2 m on a 1 m string, for example.
  for (Constant c : {modes("Number of Modes", 11), point("Excitation Point (m)", points),
                     point("Listening Point (m)", points)})
    constants.push_back(c);
  return constants;
}

// Eleven constants, shared by the struck and the bowed membrane and plate. The default points lie
// a quarter of the way along each side: 0.3 of 1.2 m and 0.25 of 1 m. Like the other vectors here
// it is filled during static initialisation, so registration must not be called from another
// file's static initialiser, which could run first and find it empty.
const std::vector<Constant> kSurfaceConstants = standard_constants(
    {length(1.2f), kWidth, kFrequency, kDecay, modes("Number of Modes", 25),
     point("Excitation Point-x (m)", 0.3f), point("Excitation Point-y (m)", 0.25f),
     point("Listening Point-x (m)", 0.3f), point("Listening Point-y (m)", 0.25f)});

// Used by the struck beam alone; the bowed beam takes line_constants. The differences are the
// length of 1.2 m, the 25 modes instead of 11 and the "-x" in the names of the points, so one list
// cannot stand in for the other.
const std::vector<Constant> kBeamConstants = standard_constants(
    {length(1.2f), kFrequency, kDecay, modes("Number Of Modes", 25),
     point("Excitation Point-x (m)", 0.3f), point("Listening Point-x (m)", 0.3f)});

// Every tube defaults to a radius of 1 cm. Only the minimum differs: 0.0001 m for the single tube,
// 0.001 m for each of the four tubes in series.
constexpr Constant tube_radius(const char* name, float minimum) {
  return float_constant(name, 0.01f, minimum, 1.0f);
}
// 0 is a closed end and 1, the default, an open one. In tube4 it describes the far end of the
// fourth tube only.
constexpr Constant kEndingType = int_constant("Ending Type", 1, 0, 1);

// The spring reverb lists this row too, though its id 1 is its delay.
const Message kTubeDecay{kNetworkDecayId, "decay", "changes the damping coefficient in tubes"};

// The four runtime parameters of a struck body. The ids are the same ones that multi_mode
// registers, so just the wording varies: the string and the beam call the first a decay time,
// while the marimba, membrane and plate call it filter damping.
std::vector<Message> struck_messages(const char* decayHelp, const char* dampHelp) {
  // A new vector is returned on each call, so an entry can take it over by move without touching
  // the rows of another type.
  return {{kMultiModeDampingId, "Decay", decayHelp},
          {kMultiModeDampFreqId, "Damp/Freq", dampHelp},
          {kMultiModeAmplitudeId, "Amp", "Set the amplitude"},
          {kMultiModeModulationId, "Mod", "Set the pitch modulation"}};
}

// Used for struck and bowed bodies alike, so the wording has to suit both.
const char* const kDampHelp = "Set the augmentation of the damping versus frequency";
// Describes the same parameter id as "Set the decay time" does for the string and the beam.
const char* const kFilterDamping = "Set the damping of the filters";

// The four struck parameters plus the bow's force, velocity and noise, shared by the five bowed
// geometry bodies. bowed_multi_mode writes out its own rows for the same seven ids in lower case,
// so a new bow parameter needs an edit in both places.
const std::vector<Message> kBowedMessages{
    {kMultiModeDampingId, "Decay", kFilterDamping},
    {kMultiModeDampFreqId, "Damp/Freq", kDampHelp},
    {kMultiModeAmplitudeId, "Amp", "Set the amplitude"},
    {kBowedForceId, "Force", "Set the bow force"},
    {kBowedVelocityId, "Velocity", "Set the bow velocity"},
    {kMultiModeModulationId, "Mod", "Set the pitch modulation"},
    {kBowedNoiseId, "Noise", "Set the amount of noise"}};

// The order is the port order that kStruckPorts explains by number: input 1 is the damper gate,
// input 2 the force, input 3 the pitch. Change the two together.
const std::vector<std::string> kStruckInputs{"Input Damper Signal", "Input Force Signal",
                                             "Input Pitch Signal"};
// Velocity comes before force here, as kBowedPorts numbers them, although kBowedMessages lists the
// force first.
const std::vector<std::string> kBowedInputs{"Input Bow Velocity Signal", "Input Bow Force Signal",
                                            "Input Pitch Signal"};

// The help texts of the geometry resonators: one paragraph on the body, then the ports.
const char* const kStruckPorts[] = {
    "Input 1 is a gate that lifts the dampers while above 0.1 (at 0 the body is",
    "damped), input 2 the force at the impact point, input 3 a pitch modulation.",
    "The output is what a microphone at the listening point picks up."};
// The body texts are shared with the struck types and say that the body is hit, so this paragraph
// opens by saying that this one is bowed. It must keep as many lines as kStruckPorts, three each:
// geometry_help picks between the two arrays with a conditional expression, and arrays of
// different length would decay to pointers there, which a range-for cannot walk.
const char* const kBowedPorts[] = {
    "This one is bowed: input 1 is the bow velocity in the direction of the body's",
    "motion, input 2 the bow force, input 3 a pitch modulation. The output is what a",
    "microphone at the listening point picks up."};

// Joins the paragraph on the body, an empty line and the paragraph on the ports under one heading.
// The views refer to string literals, and rtf_help returns a string of its own, so nothing in the
// result depends on the local vector.
std::string geometry_help(std::string_view title, std::initializer_list<std::string_view> body,
                          bool bowed) {
  // Copied because an initializer_list is read-only and cannot take the lines that follow.
  std::vector<std::string_view> lines(body);
  // rtf_help turns the empty line into an empty paragraph, which separates the body from the
  // ports.
  lines.push_back("");
  for (const char* line : bowed ? kBowedPorts : kStruckPorts) lines.push_back(line);
  return rtf_help(title, lines);
}

// The list only refers to its array. At namespace scope that array lives as long as the list
// itself, so geometry can be handed copies by value. Each element is one displayed line, and each
// italic group closes in the line that opens it; an unclosed brace would carry the italics into
// the lines after it.
const std::initializer_list<std::string_view> kStringBody{
    "This module is a string of given length that is hit or plucked. The",
    "{\\i excitation} and {\\i listening} x-coordinates are measured from the end of the",
    "string; its width and stiffness follow from the fundamental {\\i frequency}. The",
    "{\\i decay} sets the absorption. The {\\i inharmonicity} (0 to 1, 0 for a perfect",
    "string) detunes the partials upwards. The {\\i number of modes} sets how many",
    "partials sound, and so the computing load."};
// Serves the struck and the bowed beam. It does not mention inharmonicity, since neither of their
// constant lists has it.
const std::initializer_list<std::string_view> kBeamBody{
    "This module is a beam of given length that is hit. The {\\i excitation} and",
    "{\\i listening} x-coordinates are measured from the end of the beam; its width and",
    "stiffness follow from the fundamental {\\i frequency}. The {\\i decay} sets the",
    "absorption. The {\\i number of modes} sets how many partials sound, and so the",
    "computing load."};
const std::initializer_list<std::string_view> kMarimbaBody{
    "This module is a marimba bar of given length that is hit. The {\\i excitation}",
    "and {\\i listening} x-coordinates are measured from the end of the bar; its width",
    "and stiffness follow from the fundamental {\\i frequency}. The {\\i decay} sets the",
    "absorption. The {\\i number of modes} sets how many partials sound, and so the",
    "computing load."};
// Explains x and y coordinates, so it belongs with kSurfaceConstants, the one list that has both.
const std::initializer_list<std::string_view> kMembraneBody{
    "This module is a square membrane of given length and width that is hit. The x",
    "and y coordinates of the points are measured from the lower left corner; its",
    "thickness and stiffness follow from the fundamental {\\i frequency}. The {\\i decay}",
    "sets the absorption. The {\\i number of modes} sets how many partials sound, and",
    "so the computing load."};
const std::initializer_list<std::string_view> kPlateBody{
    "This module is a square plate of given length and width that is hit. The x and",
    "y coordinates of the points are measured from the lower left corner; its",
    "thickness and stiffness follow from the fundamental {\\i frequency}. The {\\i decay}",
    "sets the absorption. The {\\i number of modes} sets how many partials sound, and",
    "so the computing load."};

// Builds the entry of one geometry body. `bowed` selects the input names and the paragraph on the
// ports, but the messages and the creator are passed separately, so the caller has to give a
// matching set: kBowedMessages and a bowed creator go with true.
TypeEntry geometry(const char* key, const char* title, bool bowed, std::vector<Constant> constants,
                   std::vector<Message> messages, std::initializer_list<std::string_view> body,
                   ModuleCreator creator) {
  // Designated initialisers must follow the order of the fields in TypeEntry. The fields left out
  // keep their defaults: no short title, so the title is used, no flags and no panel.
  return {.key = key,
          .title = title,
          .help = geometry_help(title, body, bowed),
          .inputs = bowed ? kBowedInputs : kStruckInputs,
          .outputs = {"Output Signal"},
          .constants = std::move(constants),
          .messages = std::move(messages),
          .creator = creator};
}

// The two outputs of the partner and dual resonators; every geometry body has a single output
// instead.
const std::vector<std::string> kStereoOutputs{"Output Left Signal", "Output Right Signal"};
// A 0 or 1 switch, off by default. The last argument gives it flag 0, as the sampling rate and the
// buffer size have, where the other constants of this table carry flag 1.
const Constant kInvertListening = int_constant("Invert Listening Points", 0, 0, 1, 0);

// The texts of the tubes and the spring reverb end without the closing paragraph mark.
std::string open_help(std::string_view title, std::string_view body) {
  // Unlike rtf_help this adds no paragraph marks between lines: the body is one string that
  // carries its own "\par" wherever a line is to break.
  std::string text = "{{\\b ";
  text.append(title).append("}  \\par ").append(body);
  return text + ' ';
}

// Builds all entries of the category and hands them over in one call. It reads the shared vectors
// above, which must have been initialised by then.
void register_resonator_types(ZUBTypeRepositoryFill& repository) {
  // The result is dereferenced at once, so category() has to yield a category for this name.
  ZUBCategoryFill& category = *repository.category("Resonators");
  // The order here is the order in which the types are added. A key must be unique, because a
  // later entry with a key already taken is skipped. The two multi-mode types list no ports and no
  // constants and set VariablePorts; the fork sets that flag too but does name its ports. The
  // array is local, so it is rebuilt on each call and gone when the function returns.
  const TypeEntry entries[] = {
      {.key = "tube",
       .title = "Tube",
       .help = open_help("Tube",
                         "This module simulates sound propagation in a cylindrical tube of given "
                         "length and \\par radius, which colours its input by passing the "
                         "frequencies around its resonances \\par (an echo when the tube is very "
                         "long). The source sits at one end; the output is \\par what a "
                         "microphone at the other end picks up. \\par The {\\i length} and the "
                         "termination set the resonances: a closed end gives a \\par fundamental "
                         "an octave lower and only odd harmonics, an open end (value 1) even "
                         "\\par and odd harmonics."),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants =
           standard_constants({tube_radius("Radius (m)", 0.0001f),
                               float_constant("Length (m)", 1.0f, 0.01f, 1000.0f), kEndingType}),
       .messages = {kTubeDecay},
       .creator = create_tube},
      {.key = "tube4",
       .title = "Tube4",
       .help = open_help("Tube4",
                         "This module simulates sound propagation in four tubes in series, each "
                         "with its own \\par length and radius. The discontinuities scatter "
                         "energy and give a filtering that \\par depends on the relative lengths "
                         "and radii. The source sits at the start of the \\par first tube, the "
                         "output at the end of the fourth. The termination of the fourth \\par "
                         "tube is closed (0) or open (1)."),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({tube_radius("Radius Tube 1 (m)", 0.001f),
                                        float_constant("Length Tube 1 (m)", 0.5f, 0.1f, 1000.0f),
                                        tube_radius("Radius Tube 2 (m)", 0.001f),
                                        float_constant("Length Tube 2 (m)", 0.5f, 0.01f, 1000.0f),
                                        tube_radius("Radius Tube 3 (m)", 0.001f),
                                        float_constant("Length Tube 3 (m)", 0.5f, 0.01f, 1000.0f),
                                        tube_radius("Radius Tube 4 (m)", 0.001f),
                                        float_constant("Length Tube 4 (m)", 0.5f, 0.01f, 1000.0f),
                                        kEndingType}),
       .messages = {kTubeDecay},
       .creator = create_tube4},
      {.key = "spring_reverb",
       .title = "Spring Reverb",
       .help = open_help("Spring Reverb", "Propagation of torsional waves in a tube."),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {kTubeDecay},
       .creator = create_spring_reverb},
      {.key = "multi_mode",
       .title = "",
       .help = "",
       .messages = {{kMultiModeDampingId, "decay", "set the damping of the filters"},
                    {kMultiModeDampFreqId, "damp/freq",
                     "set the augmentation of the damping versus frequency"},
                    {kMultiModeAmplitudeId, "amp", "set the amplitude"},
                    {kMultiModeModulationId, "mod", "set the pitch modulation"}},
       .creator = create_multi_mode,
       .flags = VariablePorts},
      {.key = "fork",
       .title = "Fork",
       .help = "{{\\b Fork}  \\par Saffrel only...\\par} ",
       .inputs = {"input damper signal", "input force signal", "input pitch signal",
                  "input fine pitch signal", "input noise pitch signal"},
       .outputs = {"output signal"},
       .constants = standard_constants(),
       .creator = create_fork,
       .flags = VariablePorts},
      geometry("string", "String", false, line_constants(1.0f, true, 0.2f),
               struck_messages("Set the decay time", kDampHelp), kStringBody, create_string),
      geometry("beam", "Beam", false, kBeamConstants,
               struck_messages("Set the decay time", kDampHelp), kBeamBody, create_beam),
      geometry("marimba", "Marimba", false, line_constants(1.0f, false, 0.3f),
               struck_messages(kFilterDamping, kDampHelp), kMarimbaBody,
               create_marimba),
      geometry("membrane", "Membrane", false, kSurfaceConstants,
               struck_messages(kFilterDamping, kDampHelp), kMembraneBody,
               create_membrane),
      geometry(
          "plate", "Plate", false, kSurfaceConstants,
          struck_messages(kFilterDamping, "set the augmentation of the damping versus frequency"),
          kPlateBody, create_plate),
      {.key = "bowed_multi_mode",
       .title = "Bowed Multi Mode",
       .help = rtf_help("Bowed Multi mode", {"Please write a meaningful message here."}),
       .messages = {{kMultiModeDampingId, "decay", "set the damping of the filters"},
                    {kMultiModeDampFreqId, "damp/freq",
                     "set the augmentation of the damping versus frequency"},
                    {kMultiModeAmplitudeId, "amp", "set the amplitude"},
                    {kBowedForceId, "force", "set the bow force"},
                    {kBowedVelocityId, "velocity", "set the bow velocity"},
                    {kMultiModeModulationId, "mod", "set the pitch modulation"},
                    {kBowedNoiseId, "noise", "set the amount of noise"}},
       .creator = create_bowed_multi_mode,
       .flags = VariablePorts},
      geometry("bowed_string", "Bowed String", true, line_constants(1.0f, true, 0.2f),
               kBowedMessages, kStringBody, create_bowed_string),
      geometry("bowed_beam", "Bowed Beam", true, line_constants(1.0f, false, 0.2f), kBowedMessages,
               kBeamBody, create_bowed_beam),
      geometry("bowed_marimba", "Bowed Marimba", true, line_constants(1.0f, false, 0.2f),
               kBowedMessages, kMarimbaBody, create_bowed_marimba),
      geometry("bowed_membrane", "Bowed Membrane", true, kSurfaceConstants, kBowedMessages,
               kMembraneBody, create_bowed_membrane),
      geometry("bowed_plate", "Bowed Plate", true, kSurfaceConstants, kBowedMessages, kPlateBody,
               create_bowed_plate),
      {.key = "mv_resonator",
       .title = "Mv Resonator",
       .help = rtf_help("Mv Resonator", {"Le r\\'e9sonateur fait pour la firme Merovia."}),
       .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                  "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal",
                  "Input Gate Signal"},
       .outputs = kStereoOutputs,
       .constants = standard_constants({kInvertListening}),
       .creator = create_mv_resonator},
      {.key = "mv_reso_ks",
       .title = "Mv Reso Ks",
       .help = rtf_help("Mv Reso Ks", {"Le r\\'e9sonateur fait pour Kaspin."}),
       .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                  "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal",
                  "Input Gate Signal", "Input Radius Modulation Signal",
                  "Input Opening Modulation Signal", "Input Decay Modulation Signal",
                  "Input Damp_Freq Modulation Signal"},
       .outputs = kStereoOutputs,
       .constants = standard_constants({kInvertListening}),
       .creator = create_mv_reso_ks},
      {.key = "zub_resonator",
       .title = "Zub Resonator",
       .help = rtf_help("Zub Resonator", {"Le r\\'e9sonateur du maillet ZUB."}),
       .inputs = {"Input Damper Signal", "Input Force Signal", "Input Pitch A Signal",
                  "Input Pitch A Modulation Signal", "Input Velocity A Signal",
                  "Input Pitch B Signal", "Input Pitch B Modulation Signal",
                  "Input Velocity B Signal", "Input Decay Modulation Signal",
                  "Input Damp_Freq Modulation Signal"},
       .outputs = kStereoOutputs,
       .constants = standard_constants(),
       .creator = create_zub_resonator},
  };
  // The array converts to a span that knows its own length, so a new row needs no count to be
  // changed. Going by the header, a second run would add nothing, since each key would be taken.
  register_types(category, entries);
}

}  // namespace
}  // namespace resonators

// The entry point with external linkage; the function that does the work sits in an unnamed
// namespace and cannot be reached from other files.
void register_resonator_types(ZUBTypeRepositoryFill& repository) {
  // The qualification is needed: both functions have the same name and parameter, and an
  // unqualified call would find this one and recurse without end.
  resonators::register_resonator_types(repository);
}
