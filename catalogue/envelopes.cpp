// The category "Envelopes": gains, the voice amplifier with pan, envelope generators, the RMS
// follower, the polar-to-rectangular converter, portamento and the voltage-controlled amplifier.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/analog/control/basic_modules.h"
#include "modules/analog/control/gain.h"
#include "modules/analog/control/lin_gain.h"
#include "modules/analog/control/vn_amp.h"
#include "modules/analog/control/volume.h"
#include "modules/analog/envelopes/envelopes.h"
#include "modules/analog/envelopes/vn_vadsr.h"
#include "modules/midi_io/portamento.h"

using namespace catalogue;

namespace {
// From 0: the envelopes read a time of 0 as a segment that takes no time (the examples' attack).
constexpr Constant seconds(const char* name) { return float_constant(name, 0.1f, 0.0f, 10.0f); }

// Shared by adsr, vn_vadsr and vadsr. Sustain is a level from 0 to 1, not a time, so it does not
// go through seconds(). The vector is filled during static initialization, so registration must
// not be started from another file's static initializer, where it might still be empty.
const std::vector<Constant> kAdsrConstants =
    standard_constants({seconds("Attack (s)"), seconds("Decay (s)"),
                        float_constant("Sustain (v)", 1.0f, 0.0f, 1.0f), seconds("Release (s)")});
// Shared by adar and vadar, which have no decay time or sustain level of their own. The same rule
// on static initialization applies as for kAdsrConstants.
const std::vector<Constant> kAdarConstants =
    standard_constants({seconds("Attack (s)"), seconds("Release (s)")});

// The envelopes' rows, which `vn_vadsr` shares: its first five ids are theirs.
const Message kAttack{kEnvelopeAttackId, "Attack", "Set attack parameter"};
// Decay and sustain rows go only to the three envelopes built on kAdsrConstants; attack and
// release go to all five.
const Message kDecay{kEnvelopeDecayId, "Decay", "Set decay parameter"};
const Message kSustain{kEnvelopeSustainId, "Sustain", "Set sustain parameter"};
const Message kRelease{kEnvelopeReleaseId, "Release", "Set release parameter"};
// The curve control has one id but two wordings. The entries for adsr, vn_vadsr and adar use this
// one, and vadsr and vadar use kLinExp. One entry must not list both, or the same id would appear
// twice.
const Message kCurve{kEnvelopeCurveId, "Linear / Exponential", "Set the curve type"};
const Message kLinExp{kEnvelopeCurveId, "Lin/Exp", "Switch between linear and exponential curve"};
// Only adar and vadar list this row, since they alone offer the choice between attack-decay and
// attack-release.
const Message kMode{kEnvelopeModeId, "Mode", "Switch the mode of operation between AD and AR"};
// The attack and release modulation rows are shared by vadsr and vadar. The decay and sustain ones
// are written out inside vadsr, the only entry that has them.
const Message kAttackModulation{kEnvelopeAttackModId, "Attack Modulation",
                                "Set the attack modulation gain"};
const Message kReleaseModulation{kEnvelopeReleaseModId, "Release Modulation",
                                 "Set the release modulation gain"};

// One label serves the output of all five envelopes, so an edit here shows in each of them.
const char* const kEnvelopeOutput = "Ouput Envelope Signal";
// This is the first input of each envelope; modulation inputs, where there are some, come after
// it. The help texts count on that order when they speak of inputs 2 to 5 or 2 and 3.
const char* const kTrigInput = "Input Trig Signal";

// A gain of 2 is 20 * log10(2), about 6.02 dB. The doubled backslash leaves a single one in the
// string, which starts the RTF code for italics. The upper limit is repeated as a number in
// volume_like, so the two must agree.
const char* const kGainLine =
    "The output is the input multiplied by a {\\i gain} from 0 to 2 (+6 dB).";

// Builds the entries for volume, slider and knob, which differ only in key, title, closing help
// line and creator. They share the amplitude id and a Gain constant that starts at 0 and may go up
// to 2.
TypeEntry volume_like(const char* key, const char* title, std::string_view note,
                      ModuleCreator creator) {
  return {.key = key,
          .title = title,
          .help = rtf_help(title, {kGainLine, note}),
          .inputs = {"Input Signal"},
          .outputs = {"Output Signal"},
          .constants = standard_constants({float_constant("Gain", 0.0f, 0.0f, 2.0f)}),
          .messages = {{kVolumeAmplitudeId, "Volume", "Set the volume"}},
          .creator = creator};
}

// Builds the entry for one to four parallel gains. The argument is not checked and indexes the
// creator table, so it must stay within 1 to 4. With 2 the key and title become gain2 and Gain2,
// and the rows are named Gain #1 and Gain #2.
TypeEntry gain(int channels) {
  // The order is by channel count, with one channel at index 0. A wider gain needs its creator
  // appended here before gain() is called with the new count.
  constexpr ModuleCreator creators[] = {create_gain, create_gain2, create_gain3, create_gain4};
  // One channel gets no number at all, so its key is gain and not gain1.
  std::string suffix = channels == 1 ? "" : std::to_string(channels);
  std::vector<Message> messages;
  // Only the two-channel entry has its help in lower case; the choice affects that text alone.
  const char* set = channels == 2 ? "set" : "Set";
  // Channels count from 1, both in the visible number and in the argument to gain_channel_id.
  for (int c = 1; c <= channels; ++c) {
    std::string number = channels == 1 ? "" : " #" + std::to_string(c);
    // The cast is needed because a braced initializer does not allow a signed int variable to
    // narrow into an unsigned id.
    messages.push_back(
        {uint32_t(gain_channel_id(c)), "Gain" + number, std::string(set) + " the gain" + number});
  }
  std::string title = "Gain" + suffix;
  // The title is read again for the help after it fills its own field, so it is copied and not
  // moved. The messages have no later use and can be moved.
  return {.key = "gain" + suffix,
          .title = title,
          .help = rtf_help(title, {kGainLine}),
          .inputs = channels == 1 ? std::vector<std::string>{"Input Signal"}
                                  : numbered("Input Signal #%d", channels),
          .outputs = channels == 1 ? std::vector<std::string>{"Output Signal"}
                                   : numbered("Output Signal #%d", channels),
          .constants = standard_constants({int_constant("Smooth", 0, 0, 1)}),
          .messages = std::move(messages),
          .creator = creators[channels - 1]};
}

// Ids count up from the level's in registration order.
std::vector<Message> vn_amp_messages() {
  // Level has to be the first row, because the ids below are computed from the size of the list.
  // With it in place the next id is 2.
  std::vector<Message> messages{{kVnAmpLevelId, "Level", "Set the volume"}};
  // Adds six rows for one target: an amount and an invert switch for each of three sources. The
  // prefix goes into the names and the target into the help texts. The list is captured by
  // reference, so the rows land in the caller's vector.
  auto add_modulations = [&messages](const char* prefix, const char* target) {
    // Each pair holds the short word for the name and the full word for the help, which differ
    // only for env and envelope. The first pair spells out its type because the bare braces after
    // it cannot supply one.
    for (auto [source, from] : {std::pair{"pitch", "pitch"}, {"env", "envelope"}, {"LFO", "LFO"}}) {
      std::string name = std::string(prefix) + " " + source + " modulation";
      // For the envelope on the amplitude this gives " from the envelope on the amplitude", with a
      // leading space so that it can be appended to either help text.
      std::string path = std::string(" from the ") + from + " on the " + target;
      // The size is read before the row is added, so the id is one more than the number of rows so
      // far. The name is copied because the invert row still needs it.
      messages.push_back(
          {uint32_t(messages.size() + 1), name, "Set the amount of modulation" + path});
      // The list has grown by one since the row above, so an invert switch gets the id right after
      // its amount: 2 and 3 for the amplitude's pitch modulation.
      messages.push_back(
          {uint32_t(messages.size() + 1), name + " invert", "Invert the modulation" + path});
    }
  };
  // The order of these three steps fixes the ids. The amplitude rows take 2 to 7, Pan takes 8 and
  // the balance rows take 9 to 14; swapping steps would give controls other ids.
  add_modulations("Amp", "amplitude");
  messages.push_back({uint32_t(messages.size() + 1), "Pan", "Set the average balance"});
  add_modulations("Pan", "balance");
  return messages;
}

// Builds one help text for the three four-stage envelopes. The flag selects the closing lines on
// inputs 2 to 5, which fit only vadsr with its five inputs; adsr and vn_vadsr pass false.
std::string adsr_help(std::string_view title, bool controlled) {
  return rtf_help(
      title,
      with_lines(
          {"This module is an envelope started by a gate at its input. It rises to a peak",
           "within the {\\i attack} time, falls to the {\\i sustain} level within the "
           "{\\i decay}",
           "time, holds that level while the gate stays positive, then falls to zero within",
           "the {\\i release} time."},
          controlled,
          {"", "Inputs 2 to 5 modulate the four parameters: a positive value",
           "shortens the stage or raises the sustain level."}));
}

// Works as adsr_help does for the two-stage envelopes. Only vadar passes true, since its inputs 2
// and 3 are the ones the extra lines describe.
std::string adar_help(std::string_view title, bool controlled) {
  return rtf_help(
      title,
      with_lines({"Attack then decay, or attack then release: the envelope rises to a peak within",
                  "the {\\i attack} time and falls to zero within the {\\i release} time."},
                 controlled,
                 {"", "Inputs 2 and 3 modulate attack and release: a positive value",
                  "shortens the stage."}));
}
}  // namespace

void register_envelope_types(ZUBTypeRepositoryFill& repository) {
  // The result is dereferenced at once, so category() has to return a non-null pointer for this
  // name.
  ZUBCategoryFill& category = *repository.category("Envelopes");
  // The entries are handed over in this order. The array is local and ends with the function, so
  // whatever registration keeps has to be its own copy.
  const TypeEntry entries[] = {
      volume_like("volume", "Volume",
                  "It is the equivalent of the {\\b Gain} module, its panel showing a slider "
                  "instead of a knob.",
                  create_volume),
      volume_like("slider", "Slider",
                  "It is the equivalent of the {\\b Volume} module and is still part of the "
                  "Halvrin library for historical reasons.",
                  create_volume),
      volume_like("knob", "Knob",
                  "It is the equivalent of the {\\b Gain} module and is still part of the "
                  "Halvrin library for historical reasons.",
                  create_knob),
      {.key = "vn_amp",
       .title = "VN Amp",
       .shortTitle = "Grottel Amp",
       .help = "{{\\b Grottel Amp} \\par TO DO \\par} ",
       .inputs = {"Input Signal", "Amplitude Pitch Modulation Signal",
                  "Amplitude Envelope Modulation Signal", "Amplitude LFO Modulation Signal",
                  "Pan Pitch Modulation Signal", "Pan Envelope Modulation Signal",
                  "Pan LFO Modulation Signal"},
       .outputs = {"Left Output Signal", "Right Output Signal"},
       .constants = standard_constants(),
       .messages = vn_amp_messages(),
       .creator = create_vn_amp},
      {.key = "lin_gain",
       .title = "Lin Gain",
       .help = rtf_help("Lin Gain", {"The output is the input multiplied by a {\\i gain} between "
                                     "the minimum and the",
                                     "maximum set in the module's dialog."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({float_constant("Min", 0.0f, -100.0f, 100.0f),
                                        float_constant("Max", 1.0f, -100.0f, 100.0f)}),
       .messages = {{kLinGainId, "Gain", "Set the gain"}},
       .creator = create_lin_gain},
      gain(1),
      gain(2),
      gain(3),
      gain(4),
      {.key = "adsr",
       .title = "Adsr",
       .help = adsr_help("Adsr", false),
       .inputs = {kTrigInput},
       .outputs = {kEnvelopeOutput},
       .constants = kAdsrConstants,
       .messages = {kAttack, kDecay, kSustain, kRelease, kCurve},
       .creator = create_adsr},
      // Its creator takes one integer more than these constants give and must do without it.
      {.key = "vn_vadsr",
       .title = "Vn_Vadsr",
       .help = adsr_help("Vn_Vadsr", false),
       .inputs = {kTrigInput, "Input Modulation Signal"},
       .outputs = {kEnvelopeOutput},
       .constants = kAdsrConstants,
       .messages = {kAttack, kDecay, kSustain, kRelease, kCurve},
       .creator = create_vn_vadsr},
      {.key = "vadsr",
       .title = "Vadsr",
       .help = adsr_help("Vadsr", true),
       .inputs = {kTrigInput, "Input Attack Modulation Signal", "Input Decay Modulation Signal",
                  "Input Sustain Modulation Signal", "Input Release Modulation Signal"},
       .outputs = {kEnvelopeOutput},
       .constants = kAdsrConstants,
       .messages = {kAttack,
                    kDecay,
                    kSustain,
                    kRelease,
                    kAttackModulation,
                    {kEnvelopeDecayModId, "Decay  Modulation", "Set the decay modulation gain"},
                    {kEnvelopeSustainModId, "Sustain Modulation",
                     "Set the sustain modulation gain"},

                    kReleaseModulation,
                    kLinExp},
       .creator = create_vadsr},
      {.key = "adar",
       .title = "Adar",
       .help = adar_help("Adar", false),
       .inputs = {kTrigInput},
       .outputs = {kEnvelopeOutput},
       .constants = kAdarConstants,
       .messages = {kAttack, kRelease, kMode, kCurve},
       .creator = create_adar},
      {.key = "vadar",
       .title = "Vadar",
       .help = adar_help("Vadar", true),
       .inputs = {kTrigInput, "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
       .outputs = {kEnvelopeOutput},
       .constants = kAdarConstants,
       .messages = {kAttack, kRelease, kMode, kAttackModulation, kReleaseModulation, kLinExp},
       .creator = create_vadar},
      {.key = "rms",
       .title = "Rms",
       .help = rtf_help("Rms",
                        {"The output is the root mean square of the input: an envelope follower",
                         "for extracting the volume of a signal. The {\\i cutoff frequency} (the",
                         "inverse of the integration time) is set when the module is built and",
                         "sets its response time. There is no panel control."}),
       .inputs = {"Input Signal"},
       .outputs = {"Output Signal"},
       .constants =
           standard_constants({float_constant("Cutoff Frequency (Hz)", 10.0f, 0.2f, 100.0f)}),
       .creator = create_rms},
      {.key = "pr",
       .title = "Pr",
       .shortTitle = "Polar to rectangular",
       .help = rtf_help("Polar to rectangular",
                        {"This module gives the cosine and the sine of an angle, mostly for",
                         "spatialization. Its one input is the angle; its two outputs are the",
                         "cosine and the sine."}),
       .inputs = {"Input Signal"},
       .outputs = {"Cos of Input Signal", "Sin of Input Signal"},
       .constants = standard_constants()},
      {.key = "portamento",
       .title = "Portamento",
       .help = rtf_help("Portamento",
                        {"This module is an integrator that smooths a signal, usually for a",
                         "glissando between two notes. A gate input turns it on or off and a",
                         "second input carries the signal. The {\\i glide} time ranges from",
                         "0.01 s to 10 s; a longer time gives a slower response."}),
       .inputs = {"Trig Signal", "Input Signal", "Legato Gate Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants({seconds("Glide Time (s)")}),
       .messages = {{kPortamentoOnOffId, "On/Off", "Switch the portamento on/off"},
                    {kPortamentoGlideId, "Glide", "Set the portamento integration time"}},
       .creator = create_portamento},
      {.key = "vca",
       .title = "Vca",
       .help = rtf_help("Vca", {"This module is a voltage-controlled amplifier: the output is the",
                                "product of its two inputs, whose order does not matter, so a zero",
                                "on either input gives a zero output. There is no panel control."}),
       .inputs = {"Input Signal #1", "Input Signal #2"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_vca},
  };
  register_types(category, entries);
}
