// The Effects category: its types in order, their titles, ports, creation constants, parameter
// descriptions, help and panel texts.
#include "catalogue/categories.h"
#include "catalogue/effects_common.h"
#include "modular/module_record.h"
#include "modular/tempo.h"
#include "modular/type_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The keys in the order of registration, which is the order that lookups by index must give back.
// Its size, 48, also serves as the expected count for the category, the repository and the list of
// entries, so a new effect type has to be added here at its exact place, not just at the end.
const std::vector<std::string> kExpectedOrder = {
    "distortion",   "eq_3band",          "guitar_pickup",     "dist_waveshaper",
    "tone_stack",   "repeater",          "reverb",            "compressor",
    "zub_compressor", "zub_st_compressor", "zub_equalizer",   "zub_big_eq",
    "zub_limiter",  "panpot",            "tremolo",           "vn_voltage_vibrato",
    "wah",          "auto_wah",          "multi_effect",      "guitar_amplifier",
    "guitar_cabinet", "delay",           "static_delay",      "micro_delay",
    "sync_delay",   "sync_ping_pong_delay", "divider",        "shifter",
    "pick_up",      "eq_band",           "magic_eq",          "phaser",
    "flanger",      "stereo_chorus",     "vn_sync_chorus",    "zub_flanger",
    "zub_chorus",   "zub_stereo_chorus", "zub_cvo_chorus",    "gtr_amp",
    "hold",         "holder",            "inverter",          "reverberator",
    "soundboard",   "guitar_soundboard", "guitar_string",     "electric_guitar_string"};

// Each test gets a fixture of its own with the Effects types freshly registered, so a test that
// registers more, as the one for repeated registration does, leaves the others untouched.
class EffectsCategory : public ::testing::Test {
protected:
  void SetUp() override { register_effect_types(repository); }

  // Looks a type up and always returns something that can be read. An unknown key is recorded as a
  // failure, but the caller goes on with a placeholder type instead of dereferencing null, so one
  // missing key does not end a loop over the others.
  const ZUBModuleTypeUse& type(const char* key) {
    const ZUBModuleTypeUse* found = repository.findModuleType(key);
    EXPECT_NE(found, nullptr) << key;
    // Static because the function returns a reference, which has to stay valid after the call.
    static CModuleType missing("missing", nullptr);
    return found ? *found : missing;
  }

  CTypeRepository repository;
};

// The same order is checked through the category and through the repository as a whole. The
// indices agree only because Effects is the sole category registered here; with another one
// registered before it, the repository's indices would be shifted.
TEST_F(EffectsCategory, ListsTheFortyEightTypesInRegistrationOrder) {
  const ZUBCategoryUse* effects = repository.findCategory("Effects");
  ASSERT_NE(effects, nullptr);
  EXPECT_EQ(repository.categoryCount(), 1u);
  EXPECT_EQ(effects->subcategoryCount(), 0u);
  // Both sizes are asserted before the loop, since it indexes the two lists by the positions of
  // kExpectedOrder.
  ASSERT_EQ(effects->moduleTypeCount(), kExpectedOrder.size());
  ASSERT_EQ(repository.moduleTypeCount(), kExpectedOrder.size());
  for (uint32_t i = 0; i < kExpectedOrder.size(); ++i) {
    EXPECT_EQ(effects->moduleTypeAt(i)->key(), kExpectedOrder[i]) << i;
    EXPECT_EQ(repository.moduleTypeAt(i)->key(), kExpectedOrder[i]) << i;
  }
}

// The pointer taken before the second registration must still be the one found after it, so
// entries are neither replaced nor moved. Had the second pass appended its types, the count would
// be 96 instead of 48.
TEST_F(EffectsCategory, RegisteringAgainAddsNothingAndKeepsTheFirstEntries) {
  const ZUBModuleTypeUse* delay = repository.findModuleType("delay");
  register_effect_types(repository);
  EXPECT_EQ(repository.categoryCount(), 1u);
  EXPECT_EQ(repository.moduleTypeCount(), kExpectedOrder.size());
  EXPECT_EQ(repository.findModuleType("delay"), delay);
  // The four are the standard Sampling Rate and Buffer Size, then Delay Time and Feedback. A
  // second pass that added constants to the existing entry would raise this number even though the
  // pointer stayed the same.
  EXPECT_EQ(delay->constantCount(), 4u);
  // The synth builder's later attempt at this key is the one that is skipped.
  EXPECT_EQ(register_custom_module_type(repository, "zub_st_compressor", nullptr), nullptr);
  EXPECT_STREQ(type("zub_st_compressor").title(), "Zub Stereo Compressor");
}

// A type can be described in full and still have no creator. The text "1024 0 d" follows the
// divider's own constants, Buffer Size 1024 and Method 0, followed by a name, so the null result
// comes from the absent creator and not from a text of the wrong shape.
TEST_F(EffectsCategory, DividerIsListedButNotCreatable) {
  const ZUBModuleTypeUse& divider = type("divider");
  EXPECT_EQ(divider.creator(), nullptr);
  EXPECT_EQ(divider.create("1024 0 d"), nullptr);
  EXPECT_EQ(divider.inputCount(), 1u);
  EXPECT_EQ(divider.constantCount(), 2u);
  EXPECT_EQ(divider.messageCount(), 4u);
}

// The repository gives no panel layout for these types, which is why the panel tests further down
// read the entries from effects::effect_entries() instead of going through this fixture.
TEST_F(EffectsCategory, NoTypeSetsAFlagOrKeepsAPanelAndTitleEqualsShortTitle) {
  for (const std::string& key : kExpectedOrder) {
    const ZUBModuleTypeUse& t = type(key.c_str());
    EXPECT_EQ(t.panelLayout(), nullptr) << key;
    EXPECT_FALSE(t.isOutlet() || t.isInlet() || t.isVoiceSource() || t.isVoiceMixer() ||
                 t.isAudioOutput() || t.isAudioInput() || t.hasVariablePorts())
        << key;
    EXPECT_STREQ(t.title(), t.shortTitle()) << key;
  }
}

// The expected title and port names of one type, the names in port order. The length of each list
// is also the expected port count.
struct PortCase {
  const char* key;
  const char* title;
  std::vector<const char*> inputs;
  std::vector<const char*> outputs;
};

// Collects the names of one side of a type, inputs when the flag is true and outputs otherwise.
// The list holds the pointers the type hands out, not copies of the characters.
std::vector<const char*> names(const ZUBModuleTypeUse& t, bool inputs) {
  std::vector<const char*> list;
  const uint32_t count = inputs ? t.inputCount() : t.outputCount();
  for (uint32_t i = 0; i < count; ++i) list.push_back(inputs ? t.inputName(i) : t.outputName(i));
  return list;
}

// Compares text, not pointers. The size assertion guards the indexing below it, and as it sits in
// a helper it leaves only this helper: the calling test goes on with its next case. The index is
// printed right after the key, so "delay0" means the first port of "delay".
void expect_names(const std::vector<const char*>& actual, const std::vector<const char*>& expected,
                  const char* key) {
  ASSERT_EQ(actual.size(), expected.size()) << key;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(actual[i], expected[i]) << key << i;
}

// The comparison is exact to the character, so spelling, case and spacing are all part of what is
// expected: "Sync Delay " ends in a space and panpot's "Output Left  Signal" has two in the
// middle. Tidying a text in the catalogue makes this test fail until the table is changed with it.
TEST_F(EffectsCategory, TitlesAndPortNamesAreTheSystemsOwnTexts) {
  // Shared by the two string types, whose seven inputs are the same; they differ in their outputs.
  const std::vector<const char*> stringInputs = {
      "Input Palm Mute Signal",       "Input Left Hand Mute Signal",
      "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
      "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
      "Input Velocity Signal"};
  const PortCase cases[] = {
      {"tone_stack", "tone_stack", {"Input Signal"}, {"Output Signal"}},
      {"guitar_cabinet", "Guitar Cabinet", {"Audio Input"}, {"Audio Output"}},
      {"zub_st_compressor", "Zub Stereo Compressor",
       {"Input Left Signal", "Input Right Signal", "Input Left Control Signal",
        "Input Right Control Signal"},
       {"Output Left Signal", "Output Right Signal"}},
      {"eq_band", "Eq Band", {"Input Signal"}, {"Ouput Signal"}},
      {"delay", "Delay", {"Input Signal"}, {"Ouput Signal"}},
      {"sync_delay", "Sync Delay ", {"Sync Input", "Input Signal"}, {"Output Signal"}},
      {"sync_ping_pong_delay", "Sync Ping Pong Delay ",
       {"Sync Input", "Left Input Signal", "Right Input Signal"},
       {"Left Output Signal", "Right Output Signal"}},
      {"flanger", "Flanger", {"Input Signal", "Input Modulation Signal"}, {"output signal"}},
      {"vn_sync_chorus", "VN Sync Chorus",
       {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
       {"Output Left Signal", "Output Right Signal"}},
      {"zub_stereo_chorus", "Zub Stereo Chorus", {"Input Signal", "Input Modulation Signal"},
       {"Output left Signal", "Output right Signal"}},
      {"panpot", "Panpot", {"Input signal", "Input Modulation Signal"},
       {"Output Left  Signal", "Output Right Signal"}},
      {"tremolo", "Tremolo", {"Audio Input Signal"}, {"Ouput Left Signal", "Ouput Right Signal"}},
      {"vn_voltage_vibrato", "Grottel Voltage Vibrato", {"Input Gate Signal", "Input Pitch Signal"},
       {"Ouput Pitch Signal"}},
      {"wah", "Wah", {"Sync Input", "Reset Input", "Audio Input"}, {"Audio Output"}},
      {"shifter", "Pitch Shifter",
       {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1",
        "Input Modulation Signal #2"},
       {"Output Signal"}},
      {"reverb", "Tube Reverb", {"Input Signal"}, {"Output Signal"}},
      {"soundboard", "Soundboard", {"Input Signal"}, {"Output Left Signal", "Output Right Signal"}},
      {"guitar_pickup", "Guitar Pickup", {"Input Signal +", "Input Signal -"}, {"Output Signal"}},
      {"guitar_soundboard", "Guitar Soundboard",
       {"Input Signal", "Input Compensation Signal #1", "Input Compensation Signal #2",
        "Input Compensation Signal #3", "Input Compensation Signal #4",
        "Input Compensation Signal #5", "Input Compensation Signal #6"},
       {"Output Signal"}},
      {"guitar_string", "Guitar String", stringInputs,
       {"Output Signal", "Output Compensation Signal"}},
      {"electric_guitar_string", "Electric Guitar String", stringInputs, {"Output +", "Output -"}},
      {"divider", "Divider", {"input signal"}, {"output signal"}},
      {"hold", "Sample & Hold", {"Input Trig Signal", "Input Signal"}, {"Output Signal"}},
      {"holder", "Holder", {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"},
       {"*** TO BE COMPLETED ***"}},
  };
  for (const PortCase& c : cases) {
    const ZUBModuleTypeUse& t = type(c.key);
    EXPECT_STREQ(t.title(), c.title) << c.key;
    expect_names(names(t, true), c.inputs, c.key);
    expect_names(names(t, false), c.outputs, c.key);
  }
}

// A constant as the synth builder reads it: name, kind, default, range, flag.
struct ConstantRow {
  const char* name;
  // Chooses which set of accessors expect_constant reads, the float or the integer one.
  bool isFloat;
  // Doubles serve both kinds: integers of this size, such as 44100, are held exactly, and float
  // values are narrowed only when they are compared.
  double value, minimum, maximum;
  int flag;
};

// One type's expected constants. With `own` false the rows are only those that follow Sampling
// Rate and Buffer Size; with it true they are the complete list, as for "hold", which has a Buffer
// Size but no Sampling Rate.
struct ConstantCase {
  const char* key;
  std::vector<ConstantRow> rows;  // after the standard two, unless `own` says otherwise
  bool own = false;
};

// Checks one constant through the accessors of its kind, and requires the default of the other
// kind to be 0, so a constant registered with the wrong kind does not pass unnoticed.
void expect_constant(const ZUBParameter& p, const ConstantRow& row, const char* key) {
  EXPECT_STREQ(p.name(), row.name) << key;
  EXPECT_EQ(p.isFloat(), row.isFloat) << key << " " << row.name;
  EXPECT_EQ(p.flag(), row.flag) << key << " " << row.name;
  if (row.isFloat) {
    // The narrowing is needed for equality. 0.3 as a double differs from 0.3 as a float, so
    // without the cast a correct default of 0.3 would compare as unequal.
    EXPECT_EQ(p.floatDefault(), static_cast<float>(row.value)) << key << " " << row.name;
    EXPECT_EQ(p.floatMinimum(), static_cast<float>(row.minimum)) << key << " " << row.name;
    EXPECT_EQ(p.floatMaximum(), static_cast<float>(row.maximum)) << key << " " << row.name;
    EXPECT_EQ(p.intDefault(), 0);
  } else {
    EXPECT_EQ(p.intDefault(), row.value) << key << " " << row.name;
    EXPECT_EQ(p.intMinimum(), row.minimum) << key << " " << row.name;
    EXPECT_EQ(p.intMaximum(), row.maximum) << key << " " << row.name;
    EXPECT_EQ(p.floatDefault(), 0.0f);
  }
}

// The order of the rows matters, as each constant describes the field at its position in the
// creation text. Swapping two constants would make the same text mean something else, even if
// every name and range were kept.
TEST_F(EffectsCategory, CreationConstantsDescribeTheFieldsOfTheCreationText) {
  const ConstantRow rate = {"Sampling Rate", false, 44100, 4000, 44100, 0};
  const ConstantRow buffer = {"Buffer Size", false, 1024, 256, 4096, 0};
  const ConstantRow offset = {"Semiton offset/C3", false, 0, -20, 4, 1};
  // An empty row list still checks something: "distortion" must have exactly the two standard
  // constants and nothing after them.
  const ConstantCase cases[] = {
      {"distortion", {}},
      {"delay", {{"Delay Time (s)", true, 1, 0.01, 1.5, 1}, {"Feedback", true, 0.3, 0, 1, 1}}},
      {"phaser",
       {{"Frequency (s)", true, 500, 20, 20000, 1}, {"Feedback", true, 0, 0, 0.99, 1},
        {"Mix", true, 0, 0, 1, 1}, {"Depth", true, 0, 0, 1, 1}}},
      {"stereo_chorus",
       {{"Delay (s)", true, 0.0038, 0.001, 0.09, 1}, {"Feedback", true, 0, 0, 0.99, 1},
        {"Depth", true, 0, 0, 1, 1}, {"Mix", true, 0, 0, 1, 1}}},
      {"panpot", {{"Angle", true, 0.5, 0, 1, 1}, {"Range", true, 0.5, 0, 0.5, 1}}},
      {"vn_voltage_vibrato", {{"MIDI Channel", false, 0, 0, 16, 1}}},
      {"reverb",
       {{"Radius Tube 1 (m)", true, 0.01, 0.001, 1, 1}, {"Length Tube 1 (m)", true, 3, 0.01, 1000, 1},
        {"Radius Tube 2 (m)", true, 0.01, 0.001, 1, 1}, {"Length Tube 2 (m)", true, 5, 0.01, 1000, 1},
        {"Radius Tube 3 (m)", true, 0.01, 0.001, 1, 1},
        {"Length Tube 3 (m)", true, 7, 0.01, 1000, 1}}},
      {"pick_up",
       {{"Symetry", true, 0, -2, 2, 1}, {"Distance (m)", true, 1, 0.1, 2, 1},
        {"Input gain", true, 1, 0.1, 10, 1}, {"Output gain", true, 1, 0.1, 10, 1}}},
      {"guitar_pickup", {offset}},
      {"electric_guitar_string", {offset}},
      {"divider", {buffer, {"Method", false, 0, 0, 1, 0}}, true},
      {"hold", {buffer}, true},
  };
  for (const ConstantCase& c : cases) {
    std::vector<ConstantRow> rows = c.rows;
    // Puts the standard pair in front, so "delay" with its two rows is compared with four
    // constants: Sampling Rate, Buffer Size, Delay Time (s) and Feedback.
    if (!c.own) rows.insert(rows.begin(), {rate, buffer});
    const ZUBModuleTypeUse& t = type(c.key);
    // Guards constantAt(i) below. Unlike the assertion in expect_names, this one is in the test's
    // own body, so a wrong count ends the test and the remaining cases are not run.
    ASSERT_EQ(t.constantCount(), rows.size()) << c.key;
    for (uint32_t i = 0; i < rows.size(); ++i) expect_constant(*t.constantAt(i), rows[i], c.key);
  }
}

// One expected parameter description. A null `help` means that the text is not fixed here and only
// has to be non-empty.
struct MessageRow {
  uint32_t id;
  const char* name;
  const char* help;
};

// The position of a description is independent of its id: "sync_ping_pong_delay" lists 5, 1, 8, 4,
// 3, 6, 7. Sorting the registrations by id would break this test. An on/off switch does not always
// use kOnOffParameterId either; the compressor has it under 5 and the delay under 3.
TEST_F(EffectsCategory, ParameterDescriptionsComeInTheirOwnOrder) {
  const MessageRow standardOnOff = {kOnOffParameterId, "On/Off", "Set module on/off"};
  const std::pair<const char*, std::vector<MessageRow>> cases[] = {
      {"distortion",
       {standardOnOff, {1, "Drive", "Set the input gain"}, {2, "Tone", nullptr},
        {3, "Level", "Set the output gain"}, {4, "Type", "Set the distortion type"}}},
      {"compressor",
       {{1, "In Gain", "Set the input gain"}, {2, "Out Gain", "Set the output gain"},
        {3, "Threshold", nullptr}, {4, "Ratio", "Set the compression ratio"},
        {5, "On/Off", "Switch the compressor in/out"},
        {6, "Attack", "Set the attack time of the detection unit"},
        {7, "Release", "Set the release time of the detection unit"},
        {9, "Level In/Out", "Toggle the display between input and output level"}}},
      {"delay",
       {{1, "Delay", "Set delay length"}, {2, "Feedback", "Set feedback level"},
        {3, "On/Off", "Enable or disable the echo"}}},
      {"sync_ping_pong_delay",
       {{5, "Delay Time", "Set delay length when not synced"},
        {1, "Delay Steps", "Set delay length in steps when synced"},
        {8, "Sync", "Switch synchronization on or off"},
        {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
        {3, "Pan", "Set the balance"}, {6, "Feedback", nullptr},
        {7, "Mix", "Set the dry/wet ratio"}}},
      {"phaser",
       {{1, "Frequency", "Set the center frequency"}, {2, "Feedback", nullptr},
        {4, "Mix", "Set the dry/wet ratio"}, {3, "Depth", "Set the amount of modulation"},
        {kOnOffParameterId, "On/Off", "Switches the phaser on or off"},
        {6, "Inverter", "Invert the modulation signal"}}},
      {"stereo_chorus",
       {{1, "Left Delay", "Set the left delay line length"},
        {2, "Right Delay", "Set the right delay line length"},
        {3, "Left Feddback", "Set the feedback in the left delay line"},
        {4, "Right Feddback", "Set the feedback in the right delay line"},
        {5, "Cross Feddback", "Set the cross feedback between delay lines"},
        {6, "Depth", "Set the amount of modulation"}, {7, "Mix", "Set the dry/wet ratio"},
        {10, "Inverter", "Inverts the modulation signal on the left delay line"}}},
      {"tremolo",
       {{9, "Speed", "Set the tremolo speed"}, {2, "Depth", "Set the effect depth"},
        {3, "Wave Type", "Set the wave type (tri/rhodes)"},
        {kOnOffParameterId, "On/Off", "Set the effect on or off"},
        {5, "Stereo", "Set the tremolo mono or stereo"},
        {10, "Sync", "Set the tremolo synchronization to the master clock"}}},
      {"wah",
       {{kOnOffParameterId, "On/off", "Turn the module on or off"},
        {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
        {3, "Depth", "Set the wah wah depth"},
        {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
        {4, "Sync", "Set the wah wah synchronization to the master clock"}}},
      {"guitar_amplifier",
       {{kOnOffParameterId, "On/off", "Turn the module on or off"},
        {1, "Channel", "Choose the channel"},
        {2, "Ch1 Bite", "Channel 1 Bite"}, {3, "Ch1 Drive", "Channel 1 Drive"},
        {4, "Ch1 Punch", "Channel 1 Punch"}, {5, "Ch1 Level", "Channel 1 Level"},
        {6, "Ch2 Drive", "Channel 2 Drive"}, {7, "Ch2 Punch", "Channel 2 Punch"},
        {8, "Ch2 Level", "Channel 2 Level"}, {9, "Low", "Low Eq"}, {10, "High", "High Eq"}}},
      {"magic_eq",
       {{kOnOffParameterId, "On/Off", "Turn module on or off"}, {1, "Gain", nullptr},
        {4, "Q", nullptr},
        {6, "Order", "Set the filter order"}}},
      {"pick_up",
       {{1, "Symmetry", "Set the symetry"}, {2, "Distance", "Set the tine-coil distance"},
        {3, "Amp In", "Set the input amplification"},
        {7, "Amp Out", "Set the output amplification"}}},
      {"repeater",
       {{kOnOffParameterId, "On/Off", ""}, {1, "Arm/Trig", ""}, {2, "Source", ""}, {3, "Level", ""},
        {4, "Level Inv", ""}, {5, "Slope", ""}, {6, "Length", ""}, {7, "Offset", ""},
        {8, "Repeating", ""}}},
      {"divider",
       {{1, "f/2", "set f0/2 amplification"}, {2, "f/4", "set f0/4 amplification"},
        {3, "f/8", "set f0/8 amplification"}, {5, "dry", "set input amplification in the mix"}}},
      {"holder", {{1, "Holder", "*** TO BE COMPLETED ***"}}},
  };
  for (const auto& [key, rows] : cases) {
    const ZUBModuleTypeUse& t = type(key);
    // The count is checked first, so the loop cannot ask for a description past the end, and a
    // description added to the type without a row here is noticed.
    ASSERT_EQ(t.messageCount(), rows.size()) << key;
    for (uint32_t i = 0; i < rows.size(); ++i) {
      const ZUBMessage& m = *t.messageAt(i);
      EXPECT_EQ(static_cast<uint32_t>(m.id()), rows[i].id) << key << i;
      EXPECT_STREQ(m.name(), rows[i].name) << key << i;
      // Unquoted descriptions are only required to exist.
      if (rows[i].help)
        EXPECT_STREQ(m.help(), rows[i].help) << key << i;
      else
        EXPECT_GT(std::strlen(m.help()), 0u) << key << i;
    }
  }
}

// An id without a description must give null, also when it lies between ids that have one:
// "magic_eq" describes 1 and 4 but not 2. The compressor shows that the lookup goes by id and not
// by name, as its "On/Off" is found under 5 and not under kOnOffParameterId.
TEST_F(EffectsCategory, DescriptionLookupsFindOnlyWhatIsRegistered) {
  const std::pair<const char*, int32_t> absent[] = {
      {"compressor", kOnOffParameterId}, {"delay", kOnOffParameterId}, {"eq_3band", 1},
      {"magic_eq", 2},
      {"tremolo", 6}, {"vn_sync_chorus", 16}, {"soundboard", 9}, {"guitar_string", 5}};
  for (const auto& [key, id] : absent) EXPECT_EQ(type(key).findMessage(id), nullptr) << key << id;
  EXPECT_STREQ(type("compressor").findMessage(5)->name(), "On/Off");
  EXPECT_STREQ(type("vn_sync_chorus").findMessage(10)->name(), "Inverter");

  // The 13 types without any description. The count over all keys and the check of each key listed
  // here work together: if exactly 13 types are silent and these 13 distinct ones are, no other
  // type can be. A type that gains its first description has to leave this list.
  const char* silent[] = {"dist_waveshaper", "zub_compressor", "zub_st_compressor",
                          "zub_equalizer", "zub_big_eq", "zub_limiter", "zub_flanger",
                          "zub_chorus", "zub_stereo_chorus", "zub_cvo_chorus", "inverter",
                          "guitar_string", "electric_guitar_string"};
  int withoutDescriptions = 0;
  for (const std::string& key : kExpectedOrder)
    withoutDescriptions += type(key.c_str()).messageCount() == 0;
  EXPECT_EQ(withoutDescriptions, static_cast<int>(std::size(silent)));
  for (const char* key : silent) EXPECT_EQ(type(key).messageCount(), 0u) << key;
}

// A finished help text begins with the type's title in bold as an RTF group and contains a
// paragraph end that closes a group. The types listed as placeholders must hold exactly the
// placeholder, so writing the help of one of them means taking its key off the list.
TEST_F(EffectsCategory, HelpTextsAreRtfGroupsOrThePlaceholder) {
  const std::vector<std::string> placeholders = {"distortion", "vn_sync_chorus", "wah",
                                                 "auto_wah", "multi_effect", "reverberator",
                                                 "holder"};
  for (const std::string& key : kExpectedOrder) {
    const std::string help = type(key.c_str()).help();
    if (std::find(placeholders.begin(), placeholders.end(), key) != placeholders.end()) {
      EXPECT_EQ(help, "*** TO BE COMPLETED ***") << key;
      continue;
    }
    const std::string title = type(key.c_str()).title();
    // Titles may end in a space that the help heading does not have: "Sync Delay " is looked for
    // as "{{\b Sync Delay}".
    const std::string name = title.back() == ' ' ? title.substr(0, title.size() - 1) : title;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(help.rfind("{{\\b " + name + "}", 0), 0u) << key << ": " << help;
    EXPECT_NE(help.find("\\par}"), std::string::npos) << key;
  }
}

// Panel width and a few of the element lines each panel must hold.
struct PanelCase {
  const char* key;
  int width;
  std::vector<std::string> lines;  // each the start of a line's fields after the position
};

// Works on the raw entries, without a repository. The width table is searched by key, so its order
// is free, but each of the 46 types with a panel needs a row: an entry without one stops the test
// at the assertion before its width is read.
TEST(EffectsPanels, EveryTypeButTwoHasAPanelOfItsWidth) {
  const std::pair<const char*, int> widths[] = {
      {"distortion", 140}, {"eq_3band", 210}, {"guitar_pickup", 210}, {"dist_waveshaper", 350},
      {"tone_stack", 210}, {"repeater", 130}, {"reverb", 70}, {"compressor", 280},
      {"zub_compressor", 350}, {"zub_st_compressor", 350}, {"zub_equalizer", 220},
      {"zub_big_eq", 570}, {"zub_limiter", 80}, {"panpot", 58}, {"tremolo", 100},
      {"vn_voltage_vibrato", 140}, {"wah", 90}, {"auto_wah", 90}, {"multi_effect", 140},
      {"guitar_amplifier", 340}, {"guitar_cabinet", 50}, {"delay", 70}, {"static_delay", 70},
      {"micro_delay", 70}, {"sync_delay", 70}, {"sync_ping_pong_delay", 160}, {"shifter", 150},
      {"pick_up", 85}, {"eq_band", 140}, {"magic_eq", 100}, {"phaser", 115}, {"flanger", 100},
      {"stereo_chorus", 151}, {"vn_sync_chorus", 151}, {"zub_flanger", 100}, {"zub_chorus", 100},
      {"zub_stereo_chorus", 100}, {"zub_cvo_chorus", 100}, {"gtr_amp", 210}, {"hold", 58},
      {"holder", 88}, {"reverberator", 165}, {"soundboard", 200}, {"guitar_soundboard", 248},
      {"guitar_string", 440}, {"electric_guitar_string", 460}};
  const std::vector<effects::TypeEntry> entries = effects::effect_entries();
  ASSERT_EQ(entries.size(), kExpectedOrder.size());
  for (const effects::TypeEntry& entry : entries) {
    if (entry.key == "divider" || entry.key == "inverter") {
      EXPECT_TRUE(entry.panel.empty()) << entry.key;
      continue;
    }
    const auto width = std::find_if(std::begin(widths), std::end(widths),
                                    [&](const auto& w) { return entry.key == w.first; });
    ASSERT_NE(width, std::end(widths)) << entry.key;
    // The newline is part of the prefix, so that "WIDTH 70" does not also accept a panel whose
    // width merely begins with those digits, such as 700.
    EXPECT_EQ(entry.panel.rfind("WIDTH " + std::to_string(width->second) + "\n", 0), 0u)
        << entry.key;
    EXPECT_LT(entry.panel.size(), 6000u) << entry.key;
    // elements() below depends on this closing newline to find the end of the last line.
    EXPECT_EQ(entry.panel.back(), '\n') << entry.key;
  }
}

// The element lines of a panel: kind and the fields after x and y.
std::vector<std::string> elements(const std::string& panel) {
  // Drops the position from each line, so the tests do not depend on the layout: "SLIDER 10, 20,
  // 0, 127, 1, 120" becomes "SLIDER 0, 127, 1, 120". Moving an element on its panel therefore
  // changes nothing in the results.
  std::vector<std::string> lines;
  // Starts after the first line, which holds the width and is not an element.
  size_t start = panel.find('\n') + 1;
  while (start < panel.size()) {
    const size_t end = panel.find('\n', start);
    const std::string line = panel.substr(start, end - start);
    const size_t kindEnd = line.find(' ');
    const size_t afterX = line.find(", ", kindEnd);
    // A missing first separator is passed on as npos. Adding 2 to npos would wrap round to 1 and
    // search the line again from near its start.
    const size_t afterY = afterX == std::string::npos ? afterX : line.find(", ", afterX + 2);
    // A line with nothing after its y is reduced to its kind alone.
    lines.push_back(line.substr(0, kindEnd) +
                    (afterY == std::string::npos ? "" : " " + line.substr(afterY + 2)));
    start = end + 1;
  }
  return lines;
}

// Compares whole reduced lines, so a wanted line has to give all the fields after the position;
// the beginning of a line is not enough.
bool holds(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The element lines of the panel of `key`; none when the category has no such entry.
std::vector<std::string> panel_elements(const std::vector<effects::TypeEntry>& entries,
                                        const std::string& key) {
  // An unknown key is recorded as a failure and gives an empty list, so the end iterator is not
  // dereferenced and the caller's checks still run.
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const effects::TypeEntry& e) { return e.key == key; });
  EXPECT_NE(entry, entries.end()) << key;
  return entry == entries.end() ? std::vector<std::string>{} : elements(entry->panel);
}

TEST(EffectsPanels, ElementsShowTheirParametersWithTheirRangesAndFields) {
  // Taken from the function and not written out, so the expected selector lines follow the tempo
  // labels when those change.
  const std::string tempo = std::string(tempo_division_labels());
  // The lines are a selection, not the full panel. Only their presence is checked: further
  // elements, their order and repeated lines go unnoticed here.
  const PanelCase cases[] = {
      {"distortion", 140,
       {"MINI_ROUNDED_BUTTON 0, 3, 65535", "SELECTOR2 0, 5, 6", "LED 0, 1, 5, red"}},
      {"dist_waveshaper", 350, {"TEXT_DROP_DOWN 0, 5, 1, 60", "TEXT_DROP_DOWN 0, 0, 2, 30"}},
      {"guitar_amplifier", 340, {"MEDIUM_BLUE_KNOB 0, 127, 7, 1", "CLEAR_RECTANGULAR_BUTTON 0, 2, 2"}},
      {"compressor", 280,
       {"SLIDER 0, 127, 1, 120", "GROUP_LEDS_REDUCTION 0, 11, 8, 11, true",
        "GROUP_LEDS_LEVEL 0, 11, 10, 11, true"}},
      {"zub_compressor", 350,
       {"GROUP_LEDS_LEVEL 0, 11, 15, 11, true", "GROUP_LEDS_LEVEL 0, 11, 31, 11, true"}},
      {"zub_big_eq", 570,
       {"MEDIUM_BLUE_KNOB 0, 127, 110", "MINI_ROUNDED_BUTTON 0, 3, 124",
        "MINI_ROUNDED_BUTTON 0, 3, 145", "MEDIUM_BLUE_KNOB 0, 127, 130"}},
      {"sync_delay", 70,
       {"SMALL_LCD_TEXT_SELECTOR 0, 24, 1, " + tempo + ", 3", "LED 0, 1, 2, yellow"}},
      {"sync_ping_pong_delay", 160,
       {"SMALL_LCD_TEXT_SELECTOR 0, 127, 5, " + catalogue::panel_label_list(8) + ", 3",
        "SMALL_LCD_TEXT_SELECTOR 0, 24, 1, " + tempo + ", 3"}},
      {"shifter", 150, {"SELECTOR5 0, 5, 3", "MINI_DIGIT 0, 99999, 9", "BIG_BLACK_KNOB 0, 127, 1, 1"}},
      {"tremolo", 100, {"SWITCH 0, 3, 65535", "HEART_LED 0, 1, 6, red"}},
      {"reverberator", 165, {"MINI_CHICKEN_HEAD 0, 3, 1"}},
      {"soundboard", 200, {"MINI_CHICKEN_HEAD 0, 3, 1", "SMALL_BLACK_KNOB 0, 127, 9"}},
      {"guitar_string", 440, {"MINI_CHICKEN_HEAD 0, 3, 39", "MEDIUM_BLUE_KNOB 0, 127, 4"}},
      {"hold", 58, {"REC_ROUNDED_BUTTON 0, 1, 1"}},
  };
  const std::vector<effects::TypeEntry> entries = effects::effect_entries();
  for (const PanelCase& c : cases) {
    const std::vector<std::string> lines = panel_elements(entries, c.key);
    for (const std::string& wanted : c.lines) EXPECT_TRUE(holds(lines, wanted)) << c.key << ": " << wanted;
  }
}

// Counts the elements that are not mere decoration, by leaving out the kinds that begin with
// LABEL, WORD or DOT. A new decorative kind has to be excluded here too, or it is counted as a
// parameter. These panels show 28 and 29 parameters although both types have no parameter
// descriptions at all.
TEST(EffectsPanels, TheStringPanelsShowTheirCountsOfParameters) {
  const std::vector<effects::TypeEntry> entries = effects::effect_entries();
  // Naming std::pair in the first element settles the type of the list; the second pair of braces
  // is converted to it.
  for (const auto& [key, count] : {std::pair{"guitar_string", 28}, {"electric_guitar_string", 29}}) {
    int controls = 0;
    for (const std::string& line : panel_elements(entries, key))
      controls += line.rfind("LABEL", 0) != 0 && line.rfind("WORD", 0) != 0 &&
                  line.rfind("DOT", 0) != 0;
    EXPECT_EQ(controls, count) << key;
  }
}

}  // namespace
