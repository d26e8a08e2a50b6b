// The category "Generators": modules with a signal of their own: a constant, LFOs and
// oscillators, noise, the exciters of the resonators and three self-sounding wind instruments.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/control/basic_modules.h"
#include "modules/analog/oscillators/lfo.h"
#include "modules/analog/oscillators/noise.h"
#include "modules/analog/oscillators/sine_vco.h"
#include "modules/analog/oscillators/sync_lfo.h"
#include "modules/analog/oscillators/tone_wheel.h"
#include "modules/analog/oscillators/vco.h"
#include "modules/analog/oscillators/vn_vco.h"
#include "modules/classes/utility_creators.h"
#include "modules/modal/mallet.h"
#include "modules/modal/noise_exciters.h"
#include "modules/modal/plectre.h"
#include "modules/modal/stiff_mallet.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"

using namespace catalogue;

namespace {
// The four exciters plectre, noise_mallet, mallet and noise_damper share this list, so one edit
// here changes the default and range of all four. Each float_constant gives the default, then the
// lowest and highest value: stiffness starts at 500 within 1 to 20000, strength at 1 within 0 to
// 2. The helps of mallet and noise_mallet quote the same ranges as plain text, so a new limit has
// to be written there as well. The list is built during static initialisation, hence
// standard_constants() must not depend on a dynamically initialised global of another source file.
const std::vector<Constant> kExciterConstants =
    standard_constants({float_constant("Stiffness", 500.0f, 1.0f, 20000.0f),
                        float_constant("Strength", 1.0f, 0.0f, 2.0f)});

// Builds the three messages common to the struck or plucked exciters. The ids and names are fixed,
// only the helps vary: with what "mallet" and trig "trig" they become "Set the stiffness of the
// mallet", "Set the strength of the mallet" and "trig the mallet". The caller picks the capital of
// the third help through trig. noise_damper has a trigger input but no trigger message, so it
// spells out its two messages itself instead of calling this.
std::vector<Message> strike_messages(const char* what, const char* trig) {
  // The leading space belongs to the suffix, so it can be appended directly to a help text that
  // ends in a word. One operand has to be a std::string, because two character pointers cannot be
  // added.
  std::string of = std::string(" of the ") + what;
  // The cutoff id carries the label "Stiffness": the control is called stiffness in the interface
  // and cutoff in the id. The order here is also the order at the head of the final list, since
  // with() appends the modulation messages behind these three.
  return {{kExciterCutoffId, "Stiffness", "Set the stiffness" + of},
          {kExciterStrengthId, "Strength", "Set the strength" + of},
          {kExciterTriggerId, "Trig", std::string(trig) + " the " + what}};
}

// Joins a common message list with the ones special to a type, so that the lists can be written as
// expressions inside the entries table. The first list is taken by value and extended in place,
// which leaves the caller's own list untouched if it passes a named one. The second is an
// initializer_list so that a call can give it as plain braces.
std::vector<Message> with(std::vector<Message> messages, std::initializer_list<Message> more) {
  // Appending at the end keeps both orders: mallet gets its three strike messages followed by Mod
  // #1 to Mod #3, six in all, and noise_mallet gets five. An empty second list leaves the first as
  // it was. No check for repeated ids is made, so a caller must not pass an id that
  // strike_messages() has already used.
  messages.insert(messages.end(), more);
  // A by-value parameter is moved out on return, so the joined list is not copied again.
  return messages;
}

// Shared by plectre and mallet. The position is the input number used in their helps: 1 triggers,
// 2 modulates the stiffness, 3 modulates it inversely, 4 modulates the strength. The modulation
// amounts follow one behind, so kExciterMod1Id belongs to input 2 and kExciterMod3Id to input 4.
// noise_mallet has no inverse input and therefore keeps its own list of three, in which the
// strength is input 3 and its amount is kExciterMod2Id.
const std::vector<std::string> kMalletInputs{"Trig Signal", "Stiffness Modulation Signal",
                                             "Inverse Stiffness Modulation Signal",
                                             "Strength Modulation Signal"};
// Shared by mv_mallet and zub_mallet. It has four ports like kMalletInputs but in another order:
// here strength comes second and stiffness third, and there is no inverse stiffness. The two lists
// cannot be exchanged, although their lengths agree. The two types that use it take only the
// standard constants, without a stiffness or strength of their own.
const std::vector<std::string> kForceMalletInputs{
    "Input Trig Signal", "Input Strenght Modulation Signal", "Input Stiffness Modulation Signal",
    "Input Noise Amount Modulation Signal"};

// Returns twelve messages: the three controls written out below, then one for each of the nine
// stops, whose ids are computed instead of being named one by one.
std::vector<Message> tone_wheel_messages() {
  // These three have ids of their own and stay outside the counted run, so more controls can be
  // added here without moving the ids of the stop buttons.
  std::vector<Message> messages{
      {kToneWheelFineId, "Fine", "Set the fine frequency offset"},
      {kToneWheelWaveId, "Wave Type", "Set the Tone Wheel waveform"},
      {kToneWheelSwitchId, "Switch Quality", "Set the quality of the note switch"}};
  // The stop buttons use consecutive ids from this one on: 16' gets the first id, 8' the first
  // plus 2 and 1' the first plus 8. All nine values must stay reserved for the stops in the id
  // list, or a stop would share its id with another control.
  uint32_t id = kToneWheelFirstButtonId;
  // The position in this list decides the id, so the order is part of the module's interface. A
  // stop inserted in the middle would shift the id of each one behind it, and those buttons would
  // then send a neighbour's message; a new stop belongs at the end. The post-increment hands out
  // the current id before moving on. The text of the stop serves both as the name and as the tail
  // of the help, as in "Set tone wheel to 8'".
  for (const char* stop : {"16'", "5' 1/3", "8'", "4'", "2' 2/3", "2'", "1' 2/3", "1' 1/3", "1'"})
    messages.push_back({id++, stop, std::string("Set tone wheel to ") + stop});
  return messages;
}

// Names and helps are the same text for most of the brass parameters.
std::vector<Message> brass_messages() {
  // A plain local record that keeps the table below short: a row whose help equals its name leaves
  // the help null, and the loop after the table fills it in. It holds only pointers to string
  // literals, which live as long as the program.
  struct Row {
    // The id is what ties a row to a control; the position of the row has no influence on it,
    // unlike the stops of the tone wheel.
    uint32_t id;
    // Must not be null, because it is also the fallback for the help.
    const char* name;
    const char* help;  // null: the name
  };
  // The array takes its size from its rows, so a new parameter needs one more row and nothing else
  // in this function. Example of the two forms: the row "Interpolation" has a null help and ends
  // up with the help "Interpolation", while the row "Tune" keeps its own text "Tune the
  // instrument".
  const Row rows[] = {
      {kBrassResetInstrumentId, "Reset", "Reset the instrument"},
      {kBrassTuneInstrumentId, "Tune", "Tune the instrument"},
      {kBrassInterpolationTimeId, "Interpolation", nullptr},
      {kBrassHoleClosingTimeId, "Hole closing time", nullptr},
      {kBrassDumpInstrumentId, "dump", nullptr},
      {kBrassNoiseGainId, "Noise gain", nullptr},
      {kBrassNoiseColorId, "Noise color", nullptr},
      {kBrassTubeRadiusId, "Tube Radius", "Set the radius of the tube"},
      {kBrassTubeThetaId, "Tube Conicity", "Set the conicity of the tube"},
      {kBrassTubeLossesGainId, "Tube Loss gain", "Tube loss gain"},
      {kBrassOverblowNoteId, "Tube overblow note", nullptr},
      {kBrassBurgerCoefId, "Burger coef", "Burger "},
      {kBrassTubeExtremityId, "Tube Conicity", "Set the conicity of the tube"},
      {kBrassRadiationLossesId, "radiation losses", "radiation at the end of the tube"},
      {kBrassTubeRadiusRadId, "radius radiation", "radius at the end of the tube"},
      {kBrassReedHId, "reed height", nullptr},
      {kBrassReedFrequencyId, "reed frequency", nullptr},
      {kBrassReedQualityId, "reed quality factor", nullptr},
      {kBrassReedWId, "reed width", nullptr},
      {kBrassReedMuId, "reed mass", nullptr},
      {kBrassZCorId, "z cor", nullptr},
      {kBrassChocId, "choc", nullptr},
      {kBrassReedGainId, "gain", nullptr},
      {kBrassPsiId, "friction - double reed", nullptr},
      {kBrassReedOpeningId, "reed viscosity", nullptr},
      {kBrassReedViscosityId, "reed viscosity", nullptr},
      {kBrassUaId, "reed flow", nullptr},
      {kBrassReedFlowInertiaId, "reed flow inertia", nullptr},
      {kBrassReedPhaseLagId, "reed dephasage", nullptr},
      {kBrassModeId, "reed mode", nullptr},
      {kBrassZetaId, "reed mode", "zeta"},
      {kBrassEmbouchureLengthId, "embouchre length", "embouchure length"},
      {kBrassEmbouchureRadiusId, "embouchre radius", "embouchure radius"},
      {kBrassEmbouchureConicityId, "embouchre conicity", "embouchure conicity"},
      {kBrassCupRadiusId, "cup radius", nullptr},
      {kBrassLossEmbouchureId, "losses emb", nullptr},
      {kBrassLossEmbouchureRadId, "losses emb acu", nullptr},
      {kBrassEmbouchureGainId, "losses emb gain", nullptr},
      {kBrassLocalizedId, "localized variables", nullptr},
      {kBrassImpedanceId, "dump impedance curve", nullptr},
      {kBrassStrongReedId, "strong reed", nullptr},
      {kBrassCorrespTableId, "print note corespondance table", "print note correspondance table"},
      {kBrassNoteCorrespTableId, "choose instrument type", nullptr},
      {kBrassPitchTrackingId, "print filter response", nullptr},
  };
  // Built afresh at each call; the only caller is the brass entry, which takes the result as its
  // message list.
  std::vector<Message> messages;
  // Turns the rows into messages in table order. The null test has to happen here, before the help
  // becomes a string, because constructing a std::string from a null pointer is undefined
  // behaviour.
  for (const Row& row : rows)
    messages.push_back({row.id, row.name, row.help ? row.help : row.name});
  return messages;
}

// Passed as one line among the help lines of plectre. It is a pointer to a literal, so it stays
// valid for any view taken of it while the help is put together.
const char* const kTrigLine =
    "Input 1 triggers on every low-to-high transition (usually a keyboard gate).";
}  // namespace

// Fills the category in three steps: it fetches the category, builds a table with one TypeEntry
// per module, and hands the whole table to register_types(). The table is a local variable and is
// gone when the function returns, so nothing may keep a pointer or reference into it. The helper
// functions above are called while the table is being built, which means that their lists exist in
// full before the first type is registered.
void register_generator_types(ZUBTypeRepositoryFill& repository) {
  // The pointer is dereferenced without a test, so the repository has to return a category for
  // exactly this name before the function can do anything.
  ZUBCategoryFill& category = *repository.category("Generators");
  // Designated initialisers must follow the order in which TypeEntry declares its members, and a
  // member left out takes its default: constant and noise, for example, have no inputs and no
  // messages. Port order is meaningful, since the helps number the inputs. The flag VariablePorts
  // is set for noise_damper alone. The constant module lists its own constants in place of the
  // standard ones. An id may serve several types: flute_resonator and organ share kFlueNoiseId and
  // kFlueLabiumId, but their "Tone" knobs use different ids, kFlueDeltaDId and
  // kFlueJetAmplitudeId.
  const TypeEntry entries[] = {
      {.key = "constant",
       .title = "Constant",
       .help = rtf_help("Constant",
                        {"This module has one output carrying a constant (DC) value set when the",
                         "module is built. It has no input and no panel control. For a variable",
                         "constant, combine it with a {\\b Lin Gain} module."}),
       .outputs = {"Output Signal"},
       .constants = {int_constant("Number of Const", 1, 1, 10, 0), kBufferSize,
                     float_constant("Ouput Value", 1.0f, -100000.0f, 100000.0f)},
       .creator = create_constant},
      {.key = "lfo",
       .title = "Lfo",
       .help = rtf_help("Lfo", {"This module is a low-frequency oscillator from 0.1 to 35 Hz with",
                                "sine, sawtooth, square and random waveforms chosen on the panel.",
                                "It has no input."}),
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kLfoFrequencyId, "Frequency", "Set the Lfo frequency"},
                    {kLfoWaveId, "Wave Type", "Select the waveform"}},
       .creator = create_lfo},
      {.key = "sync_lfo",
       .title = "Sync Lfo",
       .help = rtf_help("Sync Lfo",
                        {"This module is a low-frequency oscillator (0.1 to 35 Hz). Its first",
                         "output is a clock for the modules with a sync input (sequencers, the",
                         "{\\b Sync Delay}), its second output a reset signal for re-syncing",
                         "modules, and its last output the sawtooth, random, triangle, square",
                         "or sine wave chosen on the panel."}),
       .inputs = {"Sync Input", "Reset Input"},
       .outputs = {"Sync Output", "Reset Output", "Signal Output"},
       .constants = standard_constants(),
       .messages = {{kSyncLfoCoarseId, "Tempo Coarse", "Set the tempo coarse value"},
                    {kSyncLfoFineId, "Tempo Fine", "Set the tempo fine value"},
                    {kSyncLfoTempoId, "Tempo", "Set the tempo value"},
                    {kSyncLfoClockId, "Clock Source", "Select the clock source"},
                    {kSyncLfoWaveId, "Wave Type", "Set the wave type"},
                    {kSyncLfoPulseWidthId, "Pulse Width", "Set the pulse width"},
                    {kSyncLfoStepsId, "Rate", "Set Lfo rate in steps"},
                    {kSyncLfoPolarityId, "Polarity", "Set polarity of signal"},
                    {kSyncLfoResetId, "Reset", "Reset Signal"}},
       .creator = create_sync_lfo},
      {.key = "vn_vco",
       .title = "VN VCO",
       .shortTitle = "Brennix VCO",
       .help = rtf_help("Brennix VCO", {"For Brennix."}),
       .inputs = {"Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
                  "Pulse Width Modulation Input"},
       .outputs = {"Output Signal #1", "Output Signal #2"},
       .constants = standard_constants(),
       .creator = create_vn_vco},
      {.key = "mv_stereo_lfo",
       .title = "Merovia Stereo LFO",
       .shortTitle = "Merovia Stero LFO",
       .help = rtf_help("Merovia Stereo LFO", {"For Drevik."}),
       .outputs = {"Left LFO Signal", "Right LFO Signal"},
       .constants = standard_constants(),
       .creator = create_mv_stereo_lfo},
      {.key = "plectre",
       .title = "Plectrum",
       .help = rtf_help("Plectrum",
                        {"This module simulates plucking a string with a finger or a pick. The",
                         "output is the force the plectrum applies while it holds the string",
                         "before releasing it, sharper for a stiffer plectrum (the {\\i stiffness}",
                         "parameter) and scaled by the {\\i strength} knob.", "", kTrigLine,
                         "Input 2 modulates the stiffness, input 3 modulates it inversely",
                         "(usually a velocity, so the plectrum softens with velocity), input 4",
                         "modulates the amplitude (usually a velocity)."}),
       .inputs = kMalletInputs,
       .outputs = {"Output Signal"},
       .constants = kExciterConstants,
       .messages =
           with(strike_messages("plectre", "Trig"),
                {{kExciterMod1Id, "Mod1", "Set the amount of variation of the stiffness"},
                 {kExciterMod2Id, "Mod2", "Set the amount of variation of the inverse stiffness"},
                 {kExciterMod3Id, "Mod3", "Set the amount of variation of the strength"}}),
       .creator = create_plectre},
      {.key = "noise_mallet",
       .title = "Noise Mallet",
       .help =
           rtf_help("Noise Mallet",
                    {"This module simulates the force of a mallet striking a structure, plus",
                     "white noise, for playing the {\\b Beam}, {\\b Membrane}, {\\b String} and",
                     "{\\b Plate} modules. The default impact force is the {\\i strength } (0 to",
                     "2) and the material stiffness the {\\i stiffness } (1 to 20000).", "",
                     "Input 1 triggers on a low-to-high transition, input 2 modulates the",
                     "stiffness, input 3 the strength. The output is the impact signal."}),
       .inputs = {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"},
       .outputs = {"Output signal"},
       .constants = kExciterConstants,
       .messages = with(strike_messages("Noise Mallet", "Trig"),
                        {{kExciterMod1Id, "Mod #1", "Set amount of variation of the stiffness"},
                         {kExciterMod2Id, "mod #2", "Set amount of variation of the strength"}}),
       .creator = create_noise_mallet},
      {.key = "mallet",
       .title = "Mallet",
       .help = rtf_help(
           "Mallet",
           {"This module simulates the force of a mallet striking a structure, for",
            "playing the {\\b Beam}, {\\b Membrane}, {\\b String} and {\\b Plate} modules.",
            "The default impact force is the {\\i strength } (0 to 2) and the",
            "material stiffness the {\\i stiffness } (1 to 20000).", "",
            "Input 1 triggers, input 2 modulates the stiffness, input 3 modulates it",
            "inversely (so the mallet softens as velocity grows), input 4 modulates",
            "the strength."}),
       .inputs = kMalletInputs,
       .outputs = {"Output Signal"},
       .constants = kExciterConstants,
       .messages =
           with(strike_messages("mallet", "trig"),
                {{kExciterMod1Id, "Mod #1", "Set amount of variation of the stiffness"},
                 {kExciterMod2Id, "Mod #2", "Set amount of variation of the inverse stiffness"},
                 {kExciterMod3Id, "Mod #3", "Set amount of variation of the strength"}}),
       .creator = create_mallet},
      {.key = "noise_damper",
       .title = "Noise Damper",
       .help = "{{\\b Noise Damper} \\par TODO. \\par} ",
       .inputs = {"Trig Signal"},
       .outputs = {"Output signal"},
       .constants = kExciterConstants,
       .messages = {{kExciterCutoffId, "Stiffness", "Set the stiffness of the Noise Damper"},
                    {kExciterStrengthId, "Strength", "Set the strength of the Noise Damper"}},
       .creator = create_noise_damper,
       .flags = VariablePorts},
      {.key = "vco",
       .title = "Vco",
       .help =
           rtf_help("Vco", {"This module is a voltage-controlled oscillator with sine, sawtooth,",
                            "square and noise waveforms. The sum of inputs 1 and 2 sets the pitch,",
                            "input 3 modulates the pulse width of the square wave. Waveform and",
                            "frequency are set on the panel."}),
       .inputs = {"Frequency Modulation Input #1", "Frequency Modulation Input #2",
                  "Pulse Width Modulation Input"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kVcoCoarseId, "Coarse", "Set the coarse frequency offset"},
                    {kVcoFineId, "Fine", "Set the fine frequency offset"},
                    {kVcoRangeId, "Range", "Set the frequency range"},
                    {kVcoWaveId, "Wave Type", "Set the vco waveform"},
                    {kVcoMod1Id, "Mod #1", "Set the amount of modulation #1"},
                    {kVcoMod2Id, "Mod #2", "Set the amount of modulation #2"},
                    {kVcoPulseWidthId, "Pulse Width", "Set the pulse width"},
                    {kVcoPulseModId, "Pulse Width Modulation", "Set the pulse width modulation"}},
       .creator = create_vco},
      {.key = "tone_wheel",
       .title = "Tone Wheel",
       .help = rtf_help("Tone Wheel",
                        {"This module is a tone-wheel oscillator for building combo organs, with",
                         "tone colours from flute-like to reed-like. Its inputs are a gate and a",
                         "pitch (1 volt per octave); it has one output."}),
       .inputs = {"Gate Signal", "Pitch Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = tone_wheel_messages(),
       .creator = create_tone_wheel},
      {.key = "vcs",
       .title = "Vcs",
       .help =
           rtf_help("Vcs", {"This module is a voltage-controlled sine oscillator like the",
                            "{\\b Vco} but with sine waves only. Input 1 sets the pitch, input 2",
                            "performs frequency modulation."}),
       .inputs = {"Frequency Modulation Input", "FM Input"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kVcsCoarseId, "Coarse", "Set the coarse frequency "},
                    {kVcsFineId, "Fine", "Set the fine frequency "},
                    {kVcsRangeId, "Range", "Set the harmonic range"},
                    {kVcsModId, "Mod", "Set the amount of frequency modulation"},
                    {kVcsFmId, "FM Mod", "Set the amount of FM modulation"}},
       .creator = create_vcs},
      {.key = "brass",
       .title = "Brass",
       .help = rtf_help("Brass", {"Brass model.", "To be documented."}),
       .inputs = {"Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel",
                  "breath", "pitch_bend"},
       .outputs = {"Output Signal", "Fundamemental Signal"},
       .constants = standard_constants(),
       .messages = brass_messages(),
       .creator = create_brass},
      {.key = "noise",
       .title = "Noise",
       .help = "{{\\b Noise} \\par This module generates white noise.\\par} ",
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_noise},
      {.key = "flute_resonator",
       .title = "Flute",
       .help = "{{\\b Flute} \\par This module is a flute with the geometry of a recorder: flow in "
               "the embouchure, \\par wave propagation in the body, note changes by open and "
               "closed keyholes. \\par It plays from C3 to C5. \\par Input 1 is a gate (usually a "
               "keyboard's), input 2 the driving pressure \\par (an {\\b Adsr}, a breath "
               "controller or a keyboard gate), input 3 the pitch. \\par The output is the sound "
               "of the instrument. ",
       .inputs = {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kFlueVortexId, "Sharpness", "Changes the vortex strength at the labium"},
                    {kFlueNoiseId, "Noise", "Changes the turbulence noise source strength"},
                    {kFlueLabiumId, "Labium", "Changes the horizontal labium position"},
                    {kFlueDeltaDId, "Tone", "Changes the tone"}},
       .creator = create_flute_resonator},
      {.key = "organ",
       .title = "Organ",
       .help = "{{\\b Organ} \\par This module is a simple polyphonic street pipe organ in which "
               "each note \\par excites a pipe of its own length. Its inputs are gate, driving "
               "pressure and pitch. \\par It is made for a polyphonic keyboard and clicks when "
               "played from a monophonic one. ",
       .inputs = {"gate signal", "input driving pressure", "input pitch signal"},
       .outputs = {"output signal"},
       .constants = standard_constants(),
       .messages = {{kFlueNoiseId, "Noise", "Changes the turbulence noise source strength"},
                    {kFlueLabiumId, "Labium", "Changes the horizontal labium position"},
                    {kFlueJetAmplitudeId, "Tone", "Changes the tone"}},
       .creator = create_organ},
      {.key = "mv_mallet",
       .title = "Mv Mallet",
       .help = rtf_help("Mv Mallet", {"C'est le maillet fait pour la firme Merovia."}),
       .inputs = kForceMalletInputs,
       .outputs = {"Output Force Signal"},
       .constants = standard_constants(),
       .creator = create_mv_mallet},
      {.key = "zub_mallet",
       .title = "Zub Mallet",
       .help = rtf_help("Zub Mallet", {"C'est le maillet ZUB."}),
       .inputs = kForceMalletInputs,
       .outputs = {"Output Force Signal"},
       .constants = standard_constants(),
       .creator = create_zub_mallet},
  };
  // Registration takes the array as a whole, so a new generator needs only another element above,
  // plus the header that declares its creator and ids. This must stay the last step, as it is the
  // point where the finished table reaches the category.
  register_types(category, entries);
}
