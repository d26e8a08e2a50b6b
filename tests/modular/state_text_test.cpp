// The module-tree state text: layout, round trips, block matching, versions, load filter, the
// extra-state frame, the reader's behaviour on damaged or hostile text, and the line writer and
// pair reader of the records' own savers and loaders.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "tests/support/graph_rig.h"
#include "tests/support/test_module.h"

namespace {

// Two prefixes of the same shape that differ in their first group (0123abcd against 0f23abcd).
// Records are built with the first, while some texts use the second to show that a block can match
// by the name after the prefix.
const std::string kStateTextPrefix = "_0123abcd_ef01_2345_6789_abcdef012345";
const std::string kOtherPrefix = "_0f23abcd_ef01_2345_6789_abcdef012345";

// Plain, nested, polyphonic, unsaved and id-prefixed records.
void build(TreeRig& graph) {
  graph.add("osc");
  ModuleRecord* patch = graph.addContainer("patch");
  graph.add("filter", create_test_module, "1 1", patch);
  ModuleRecord* deep = graph.addContainer("deep", patch);
  graph.add("env", create_test_module, "1 1", deep);
  graph.addPoly("voice", 3);
  // With its saved flag cleared the record stays in the tree, but the state text must not contain
  // it.
  module_set_saved(graph.add("scratch"), 0);
  graph.add((kStateTextPrefix + "named").c_str());
}

// Gives every test module of the tree its own values.
void vary(ModuleRecord* first, int& seed) {
  // Walks depth first: a record with children just passes the walk on, and one without must be a
  // test module. Since seed is a reference, the numbering runs on through the whole tree: the
  // first module gets gain 0.5, tone -0.125 and "label1", the second 1, -0.25 and "label2".
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    if (record->first_child) {
      vary(record->first_child, seed);
      continue;
    }
    TestModule* module = test_module(record);
    module->gain.setValue(0.5f * ++seed);
    module->tone.setValue(-0.125f * seed);
    module->label.setText("label" + std::to_string(seed));
  }
}

void expect_same_values(ModuleRecord* a, ModuleRecord* b) {
  // Both sibling chains advance in step, so the trees must agree in order as well as in names. A
  // failed ASSERT leaves only the current call, not the calling test.
  for (; a && b; a = a->next_sibling, b = b->next_sibling) {
    ASSERT_STREQ(a->name, b->name);
    if (a->first_child) {
      expect_same_values(a->first_child, b->first_child);
      continue;
    }
    EXPECT_EQ(test_module(a)->gain.getValue(), test_module(b)->gain.getValue()) << a->name;
    EXPECT_EQ(test_module(a)->tone.getValue(), test_module(b)->tone.getValue()) << a->name;
    EXPECT_EQ(*test_module(a)->label.getText(), *test_module(b)->label.getText()) << a->name;
  }
  // The loop ends with the shorter chain; a record left over on either side fails here.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

// The built graph with its own values everywhere, and its state text.
std::string build_varied(TreeRig& graph) {
  build(graph);
  int seed = 0;
  vary(graph.root, seed);
  return graph.save();
}

ModuleRecord* child(TreeRig& graph, const char* name) {
  return module_find_child(graph.root, name);
}

// Decimal comma and thousands grouping, as a user's locale may have.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The byte 3 is a group size, not a digit character: 1234 would print as 1.234, and 2.5 as 2,5.
  std::string do_grouping() const override { return "\3"; }
};

}  // namespace

// Pins the text byte for byte. Each nesting level indents by two blanks, and parameter lines get
// three more than their block's braces, so osc's gain has five and env's seven. Parameters that
// were never set are written with their defaults, here gain 5, tone 0 and label none.
TEST(StateText, LayoutOfBlocks) {
  TreeRig graph;
  ModuleRecord* osc = graph.add("osc");
  module_set_version(osc, 2);
  test_module(osc)->gain.setValue(2.5f);
  ModuleRecord* patch = graph.addContainer("patch");
  graph.add("env", create_test_module, "1 1", patch);
  module_set_saved(graph.add("hidden"), 0);
  EXPECT_EQ(graph.save(),
            "main_synth ls version 1\n"
            "{\n"
            "  test_module osc version 2\n"
            "  {\n"
            "     gain 2.5\n"
            "     tone 0\n"
            "     label none\n"
            "  }\n"
            "  sub_patch patch version 1\n"
            "  {\n"
            "    test_module env version 1\n"
            "    {\n"
            "       gain 5\n"
            "       tone 0\n"
            "       label none\n"
            "    }\n"
            "  }\n"
            "}\n");
  // An unsaved root suppresses its whole subtree and leaves an empty text.
  module_set_saved(graph.root, 0);
  EXPECT_EQ(graph.save(), "");
  std::ostringstream chain;
  // The constructor does the writing, so the temporary can be dropped at once. Starting from osc,
  // the writer must not go on to its sibling patch.
  ModuleTreeStateWriter(osc, chain, "");  // at the top only the first record counts
  EXPECT_EQ(chain.str().find("patch"), std::string::npos);
  EXPECT_EQ(module_save_state_text(graph.root, nullptr), 0);
}

// Voice copies are ordinary siblings with blocks of their own; a block of the master reaches
// every copy, and the copy's own block, read later, wins for that copy.
TEST(StateText, LayoutOfVoiceCopiesPrefixedNamesAndUnsavedSubtrees) {
  // Shared by both trees so that the saved and the loaded one have the same shape; returns the two
  // records whose values are set and examined.
  const auto build_small = [](TreeRig& graph) {
    ModuleRecord* voice = graph.addPoly("voice", 2);
    ModuleRecord* fx = graph.addContainer("fx");
    graph.add("delay", create_test_module, "1 1", fx);
    // Clearing the flag on the container is enough to drop delay too: neither name appears in the
    // expected text.
    module_set_saved(fx, 0);
    ModuleRecord* pan = graph.add((kStateTextPrefix + "pan").c_str());
    module_set_version(pan, 3);
    return std::make_pair(voice, pan);
  };
  const std::string expected =
      "main_synth ls version 1\n"
      "{\n"
      "  test_module voice version 1\n"
      "  {\n"
      "     gain 1.5\n"
      "     tone 0\n"
      "     label none\n"
      "  }\n"
      "  test_module voice_2 version 1\n"
      "  {\n"
      "     gain 2\n"
      "     tone -0.125\n"
      "     label none\n"
      "  }\n"
      "  test_module _0123abcd_ef01_2345_6789_abcdef012345pan version 3\n"
      "  {\n"
      "     gain 3.33333\n"
      "     tone 0\n"
      "     label left\n"
      "  }\n"
      "}\n";
  TreeRig graph;
  auto [voice, pan] = build_small(graph);
  test_module(voice)->gain.setValue(1.5f);
  // Index 0 is the master, so index 1 is the copy whose block is named voice_2.
  test_module(module_voice(voice, 1))->gain.setValue(2);
  test_module(module_voice(voice, 1))->tone.setValue(-0.125f);
  // 10/3 is written with six significant digits as 3.33333, so the reloaded gain is not the
  // identical float. Comparing the two texts still works, since 3.33333 prints as itself.
  test_module(pan)->gain.setValue(10.0f / 3);
  test_module(pan)->label.setText("left");
  EXPECT_EQ(graph.save(), expected);

  TreeRig loaded;
  auto [loaded_voice, loaded_pan] = build_small(loaded);
  // The voice block first gives gain 1.5 to both voices; the voice_2 block follows and sets the
  // copy to 2.
  EXPECT_EQ(loaded.load(expected), 0);
  EXPECT_EQ(test_module(loaded_voice)->gain.getValue(), 1.5f);
  EXPECT_EQ(test_module(module_voice(loaded_voice, 1))->gain.getValue(), 2);
  EXPECT_EQ(*test_module(loaded_pan)->label.getText(), "left");
  EXPECT_EQ(loaded_pan->loaded_version, 3);
  EXPECT_EQ(loaded.save(), expected);
}

TEST(StateText, RoundTripRestoresAnEqualGraph) {
  TreeRig saved;
  const std::string text = build_varied(saved);
  EXPECT_EQ(text.find("scratch"), std::string::npos);

  TreeRig loaded;
  build(loaded);
  EXPECT_EQ(loaded.load(text), 0);
  EXPECT_EQ(loaded.save(), text);
  // The unsaved record kept its defaults; everything else equals the saved graph.
  TestModule* scratch = test_module(child(loaded, "scratch"));
  // scratch is the seventh module that vary numbers, so its gain in the saved graph is 3.5;
  // finding 5 here proves that nothing came over.
  EXPECT_EQ(scratch->gain.getValue(), 5);
  // Copying the three values by hand evens out the one intended difference, so the comparison
  // below can run over the whole tree.
  scratch->gain.setValue(test_module(child(saved, "scratch"))->gain.getValue());
  scratch->tone.setValue(test_module(child(saved, "scratch"))->tone.getValue());
  scratch->label.setText(*test_module(child(saved, "scratch"))->label.getText());
  expect_same_values(saved.root, loaded.root);
}

namespace {

// Adds mode to the number, which makes that argument visible in the text: ticks 4 with mode 1
// gives "pattern 5".
int save_pattern(ModuleRecord* record, std::ostream& stream, const char* indentation, int mode) {
  stream << indentation << "pattern " << test_module(record)->ticks + mode << "\n";
  return 0;
}

int load_pattern(ModuleRecord* record, std::istream& stream, int mode, std::streampos) {
  std::string word;
  int value = 0;
  // A missing word or number is the only failure of this callback. The word itself is not
  // compared, and the closing brace stays unread.
  if (!(stream >> word >> value)) return -1;
  test_module(record)->ticks = value + mode;
  return 0;
}

// What a creator that takes a text without an instance name makes.
ModuleRecord* without_name(ModuleRecord* record) {
  // The name must come from the malloc family to be released this way. Its replacement is an empty
  // text, not a null pointer.
  std::free(record->name);
  record->name = module_copy_text("");
  return record;
}

}  // namespace

// Without a name the header reads "key  version 1": the reader takes the empty name, not
// "version" as the name and the number as the opening.
TEST(StateText, RecordsWithoutANameReadTheirOwnBlocks) {
  // Covers an unnamed record at the top, another inside a container, and one whose name equals the
  // header's keyword.
  const auto build_unnamed = [](TreeRig& graph) {
    without_name(graph.add("top"));
    without_name(graph.add("inner", create_test_module, "1 1", graph.addContainer("patch")));
    graph.add("version");  // a record may also be named like the header's keyword
  };
  TreeRig saved, loaded;
  build_unnamed(saved);
  build_unnamed(loaded);
  int seed = 0;
  vary(saved.root, seed);
  const std::string text = saved.save();
  // Two blanks in a row mark the empty name between key and keyword.
  EXPECT_NE(text.find("  test_module  version 1\n"), std::string::npos);
  EXPECT_EQ(loaded.load(text), 0);
  expect_same_values(saved.root, loaded.root);
  EXPECT_EQ(loaded.save(), text);

  // The record's own block, as the synth saves and loads one module, and an older header
  // without a version.
  ModuleRecord* top = saved.root->first_child;
  // This record stands outside both trees, so the test has to release it itself with module_free
  // at the end.
  ModuleRecord* alone = without_name(create_test_module("44100 1024 0 0 x"));
  module_set_saved(alone, 1);
  std::ostringstream own;
  module_save_state_text(top, &own);
  std::istringstream back(own.str());
  EXPECT_EQ(module_load_state_text(alone, &back), 0);
  EXPECT_EQ(test_module(alone)->gain.getValue(), test_module(top)->gain.getValue());
  // The brace directly follows the key here, so name and version are both absent.
  std::istringstream old("test_module {\n   gain 9\n}\n");
  EXPECT_EQ(module_load_state_text(alone, &old), 0);
  EXPECT_EQ(test_module(alone)->gain.getValue(), 9);

  // The extra-state frame has no version: its header is "key " and the "{" follows.
  alone->save_extra_state = save_pattern;
  alone->load_extra_state = load_pattern;
  test_module(alone)->ticks = 6;
  std::ostringstream extra;
  module_save_extra_text(alone, &extra, 0);
  // Zeroing ticks makes sure that the 6 comes from the text.
  test_module(alone)->ticks = 0;
  std::istringstream extra_back(extra.str());
  EXPECT_EQ(module_load_extra_text(alone, &extra_back, 0), 0);
  EXPECT_EQ(test_module(alone)->ticks, 6);
  module_free(alone);
}

TEST(StateText, LoadReportsEveryParameterOfTheLoadedRecords) {
  TreeRig graph;
  graph.add("a");
  graph.add("b");
  // Loading the graph's own text changes no value, yet both modules report their three parameters:
  // 2 x 3 = 6.
  ASSERT_EQ(graph.load(graph.save()), 0);
  EXPECT_EQ(graph.writer.reports.size(), 6u);
  graph.writer.reports.clear();
  // The record's own version 3 is not what a root header without a version stands for:
  // loaded_version is 1 afterwards.
  module_set_version(graph.root, 3);
  EXPECT_EQ(graph.load("main_synth ls\n{\n}\n"), 0);  // an empty root block loads no child
  EXPECT_TRUE(graph.writer.reports.empty());
  EXPECT_EQ(graph.root->loaded_version, 1);
}

TEST(StateText, BlocksMatchChildrenByNameAndSkipTheRest) {
  TreeRig graph;
  ModuleRecord* named = graph.add((kStateTextPrefix + "named").c_str());
  ModuleRecord* osc = graph.add("osc");
  // Three blocks, three outcomes: ghost has no matching child and is skipped together with its
  // nested braces; the second matches although its prefix differs from the record's; osc loads
  // without a version and with the brace on its header line.
  const std::string text =
      "main_synth ls version 1 {\n"
      "  test_module ghost version 1\n  {\n   gain 1\n   sub inner\n   {\n    x 1\n   }\n  }\n"
      "  test_module " + kOtherPrefix + "named version 1\n  {\n   gain 2\n  }\n"
      "  test_module osc {\n   gain 3\n  }\n"
      "}\n";
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(named)->gain.getValue(), 2);
  EXPECT_EQ(test_module(osc)->gain.getValue(), 3);
}

// Every block goes to the first child its name matches, however often that name repeats.
TEST(StateText, RepeatedNamesLoadTheFirstMatch) {
  TreeRig graph;
  ModuleRecord* osc = graph.add("osc");
  ModuleRecord* twin = graph.add("osc");
  ModuleRecord* prefixed_pan = graph.add((kStateTextPrefix + "pan").c_str());
  ModuleRecord* pan = graph.add("pan");
  // Both osc blocks reach the first osc, the second adding tone 0.5 to the gain of 1 already
  // there, while twin keeps its defaults 5 and 0. The plain pan block goes to the earlier,
  // prefixed record; the block with the other prefix prefers the record named exactly pan.
  const std::string text =
      "main_synth ls {\n test_module osc { gain 1 }\n test_module osc { tone 0.5 }\n"
      " test_module pan { gain 2 }\n test_module " + kOtherPrefix + "pan { gain 3 }\n}\n";
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(osc)->gain.getValue(), 1);
  EXPECT_EQ(test_module(osc)->tone.getValue(), 0.5f);
  EXPECT_EQ(test_module(twin)->gain.getValue(), 5);
  EXPECT_EQ(test_module(twin)->tone.getValue(), 0);
  EXPECT_EQ(test_module(prefixed_pan)->gain.getValue(), 2);  // the first with that plain name
  EXPECT_EQ(test_module(pan)->gain.getValue(), 3);  // an exact plain name before another id
}

TEST(StateText, UnsavedAndPresetMemberBlocksAreSkipped) {
  TreeRig graph;
  ModuleRecord* unsaved = graph.add("unsaved");
  module_set_saved(unsaved, 0);
  // The final argument 0 makes the record a preset member, as the next check confirms.
  ModuleRecord* member = graph.add("member", create_test_module, "1 1", nullptr, 0);
  EXPECT_EQ(member->preset_member, 1);
  const std::string text =
      "main_synth ls {\n test_module unsaved { gain 1 }\n test_module member { gain 2 }\n}\n";
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(unsaved)->gain.getValue(), 5);
  EXPECT_EQ(test_module(member)->gain.getValue(), 5);
  // With the mark gone, the very same text now reaches member.
  module_clear_skip_preset_content(member);
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(member)->gain.getValue(), 2);
}

TEST(StateText, PresetLoadsSetOnlyPresetClassParametersInEveryVoice) {
  TreeRig graph;
  ModuleRecord* poly = graph.addPoly("poly", 3);
  // The first parameter is gain, so tone stays unflagged. Each voice has its own parameters, which
  // is why the flag is set per voice; the assignment replaces whatever flags were there.
  for (int k = 0; k < 3; ++k) module_voice(poly, k)->parameters->first->flags = kParameterPresetClass;
  // Set on the master alone, the mode holds for the copies as well: gain 1 arrives in all three
  // voices while tone stays 0.
  module_set_preset_load(poly);
  EXPECT_EQ(graph.load("main_synth ls {\n test_module poly { gain 1 tone 1 }\n}\n"), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(test_module(module_voice(poly, k))->gain.getValue(), 1) << k;
    EXPECT_EQ(test_module(module_voice(poly, k))->tone.getValue(), 0) << k;
  }
}

TEST(StateText, OneBlockReachesEveryVoiceCopy) {
  TreeRig graph;
  ModuleRecord* poly = graph.addPoly("poly", 3);
  EXPECT_EQ(graph.load("main_synth ls {\n test_module poly { gain 7 }\n}\n"), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(test_module(module_voice(poly, k))->gain.getValue(), 7);
  module_free_slaves(poly);  // detached copies are loaded no more
  EXPECT_EQ(graph.load("main_synth ls {\n test_module poly { gain 1 }\n}\n"), 0);
  EXPECT_EQ(test_module(poly)->gain.getValue(), 1);
  // The detached copy can still be reached by its index and keeps the 7 of the first load.
  EXPECT_EQ(test_module(module_voice(poly, 1))->gain.getValue(), 7);
}

TEST(StateText, VersionsOfBlocks) {
  TreeRig graph;
  ModuleRecord* a = graph.add("a");
  ModuleRecord* b = graph.add("b");
  module_set_version(a, 3);
  module_set_version(b, 3);
  EXPECT_EQ(graph.load("main_synth ls {\n test_module a version 2 { }\n test_module b { }\n}\n"), 0);
  EXPECT_EQ(a->loaded_version, 2);
  EXPECT_EQ(b->loaded_version, 2);  // the version in effect carries over

  struct Case {
    const char* type_key;
    int version, loaded;
  };
  const Case cases[] = {{"test_module", 4, 3}, {"test_module", 1, 1}, {"other_type", 1, 3}};
  for (const Case& c : cases) {
    // The cases run in order on one record whose own version is 3. Version 4 is capped to 3, 1 is
    // taken as it is, and a foreign type key gives 3 again even though the case before had left 1.
    module_apply_loaded_version(a, c.type_key, c.version);
    EXPECT_EQ(a->loaded_version, c.loaded) << c.type_key << c.version;
  }
  module_apply_loaded_version(nullptr, "x", 1);
  // Neither a word nor a number beyond the 32-bit range is accepted as a version; the load fails
  // instead of falling back to a default.
  EXPECT_EQ(graph.load("main_synth ls {\n test_module a version x { }\n}\n"), -1);
  EXPECT_EQ(graph.load("main_synth ls {\n test_module a version 99999999999 { }\n}\n"), -1);
}

TEST(StateText, EveryCutOfATextEndsTheLoad) {
  TreeRig saved;
  const std::string text = build_varied(saved);
  const size_t closing = text.rfind('}');
  for (size_t length = 0; length <= text.size(); ++length) {
    TreeRig loaded;
    build(loaded);
    // Success needs the root's closing brace, or no text at all. The text ends in "}" and a line
    // break, so the brace has index size - 2 and just the lengths 0, size - 1 and size return 0.
    const int expected = length == 0 || length > closing ? 0 : -1;
    ASSERT_EQ(loaded.load(text.substr(0, length)), expected) << length;
  }
  // What was read before the cut stays.
  TreeRig loaded;
  build(loaded);
  // The first "patch" sits inside the key "sub_patch", so the cut leaves the half-written header
  // "sub_" after osc's complete block.
  EXPECT_EQ(loaded.load(text.substr(0, text.find("patch"))), -1);
  EXPECT_EQ(test_module(child(loaded, "osc"))->gain.getValue(),
            test_module(child(saved, "osc"))->gain.getValue());
  // A text cut right after a parameter's name sets nothing from the missing value.
  ModuleRecord* osc = child(loaded, "osc");
  // The saved text has -0.125 for this tone, so 0.75 can only survive if the broken line writes
  // nothing.
  test_module(osc)->tone.setValue(0.75f);
  EXPECT_EQ(loaded.load("main_synth ls {\n test_module osc {\n   gain 2\n   tone"), -1);
  // A failing load is not rolled back: the gain read before the break stays applied.
  EXPECT_EQ(test_module(osc)->gain.getValue(), 2);
  EXPECT_EQ(test_module(osc)->tone.getValue(), 0.75f);
  // Not even a text, which an empty value would otherwise clear.
  EXPECT_EQ(loaded.load("main_synth ls {\n test_module osc {\n   label"), -1);
  EXPECT_EQ(*test_module(osc)->label.getText(), *test_module(child(saved, "osc"))->label.getText());
}

TEST(StateText, ASkippedBlockLeavesTheEnclosingBracesAlone) {
  TreeRig graph;
  graph.add("inner", create_test_module, "1 1", graph.addContainer("patch"));
  ModuleRecord* osc = graph.add("osc");
  // The closing brace of ghost is followed at once by that of patch. Were the skip to swallow
  // both, patch would stay open and the osc block would be looked up among the children of patch.
  const std::string text =
      "main_synth ls {\n sub_patch patch {\n test_module ghost {\n }}\n test_module osc {\n "
      "gain 8\n }\n}\n";
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(osc)->gain.getValue(), 8);
  // Skipping starts behind the opening brace, so the single "}" of this text already ends the
  // block.
  std::istringstream end_of_text(" x } ");
  EXPECT_EQ(skip_state_block(end_of_text), 0);
  // The inner pair cancels out and the block's own closing brace is missing, which is an error.
  std::istringstream open(" { x }");
  EXPECT_EQ(skip_state_block(open), -1);
}

TEST(StateText, HostileWordsAndNumbers) {
  TreeRig graph;
  ModuleRecord* osc = graph.add("osc");
  // Names and values of 200000 characters must pass through the skip without upsetting the block
  // after them.
  const std::string huge(200000, 'w');
  const std::string text = "main_synth ls {\n " + huge + " " + huge + " {\n " + huge + " " + huge +
                           " }\n test_module osc {\n gain nan\n tone inf\n }\n}\n";
  // With 0.25 in place, both a stored infinity and a reset to the default 0 would be noticed.
  test_module(osc)->tone.setValue(0.25f);
  EXPECT_EQ(graph.load(text), 0);
  EXPECT_EQ(test_module(osc)->gain.getValue(), 5);
  EXPECT_EQ(test_module(osc)->tone.getValue(), 0.25f);
  EXPECT_EQ(graph.load("main_synth ls {\n test_module osc {\n gain 1e30\n }\n}\n"), 0);
  // 1e30 is finite and fits a float, so it is not ignored like nan but limited to 10.
  EXPECT_EQ(test_module(osc)->gain.getValue(), 10);
  // A header whose opening is not "{" is not a block.
  EXPECT_EQ(graph.load("main_synth ls {\n test_module osc gain 3 }\n}\n"), -1);
  // A lone closing brace, blanks and a null stream all count as nothing to load and return 0.
  EXPECT_EQ(graph.load("}"), 0);
  EXPECT_EQ(graph.load(" \n\t"), 0);
  EXPECT_EQ(module_load_state_text(graph.root, nullptr), 0);
}

TEST(StateText, ClassicNumbersWhateverTheLocale) {
  TreeRig graph;
  ModuleRecord* osc = graph.add("osc");
  // Four digits are enough for thousands grouping, which would turn the version into 1.234.
  module_set_version(osc, 1234);
  test_module(osc)->gain.setValue(2.5f);
  const std::locale comma(std::locale::classic(), new CommaNumbers);
  // A stream takes the global locale when it is constructed, so out has to be created between this
  // call and the one that restores the previous locale. The facet made with new belongs to the
  // locale object, which deletes it.
  const std::locale previous = std::locale::global(comma);
  std::ostringstream out;
  module_save_state_text(graph.root, &out);
  // Writing classic numbers must not leave the caller's stream with another locale.
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(out.getloc()).decimal_point(), ',');
  std::locale::global(previous);
  EXPECT_NE(out.str().find("test_module osc version 1234\n"), std::string::npos);
  EXPECT_NE(out.str().find(" gain 2.5\n"), std::string::npos);

  // Cleared so that the 2.5 found at the end must have been read from the text.
  test_module(osc)->gain.setValue(0);
  // This stream is built after the global locale was restored, so it needs the comma locale imbued
  // explicitly.
  std::istringstream in(out.str());
  in.imbue(comma);
  EXPECT_EQ(module_load_state_text(graph.root, &in), 0);
  EXPECT_EQ(test_module(osc)->gain.getValue(), 2.5f);
}


// Extra state passes through each record's own callbacks, inside a frame like that of the state
// text but without versions. Saving writes master and copy as separate blocks; loading one block
// hands its content to both voices.
TEST(ExtraState, FrameAndVoices) {
  TreeRig graph;
  ModuleRecord* seq = graph.addPoly("seq", 2);
  for (int k = 0; k < 2; ++k) {
    module_voice(seq, k)->save_extra_state = save_pattern;
    module_voice(seq, k)->load_extra_state = load_pattern;
  }
  // With mode 1 the master writes 4 + 1 = 5 and the untouched copy 0 + 1 = 1.
  test_module(seq)->ticks = 4;
  std::ostringstream out;
  EXPECT_EQ(module_save_extra_text(graph.root, &out, 1), 0);
  EXPECT_EQ(out.str(),
            "main_synth ls\n{\n  test_module seq\n  {\n    pattern 5\n  }\n"
            "  test_module seq_2\n  {\n    pattern 1\n  }\n}\n");

  std::istringstream in("test_module seq\n{\n pattern 9\n}\n");
  EXPECT_EQ(module_load_extra_text(seq, &in, 0), 0);
  EXPECT_EQ(test_module(seq)->ticks, 9);
  EXPECT_EQ(test_module(module_voice(seq, 1))->ticks, 9);
  // A successful load leaves the closing brace in the stream for the caller, although a text that
  // lacks it fails, as the first cut below shows.
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "}");

  // In order: no closing brace, no number, no block after the header, and a word where the opening
  // brace belongs.
  for (const char* cut : {"test_module seq\n{\n pattern 9", "test_module seq\n{\n pattern",
                          "test_module seq", "test_module seq pattern 3 }"}) {
    std::istringstream damaged(cut);
    EXPECT_EQ(module_load_extra_text(seq, &damaged, 0), -1) << cut;
  }
  std::istringstream empty("");
  EXPECT_EQ(module_load_extra_text(seq, &empty, 0), 0);
  // A null record or a null stream is accepted like the empty text and returns 0.
  EXPECT_EQ(module_load_extra_text(nullptr, &empty, 0), 0);
  EXPECT_EQ(module_save_extra_text(seq, nullptr, 0), 0);
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// What one run of the pair reader left behind: the pairs in text order, its return code, and where
// it stopped.
struct PairRead {
  Pairs pairs;
  int result;
  std::string rest;  // the next word after the reader stopped
};

PairRead read_pairs(const std::string& text) {
  std::istringstream stream(text);
  PairRead read;
  read.result = state_read_pairs(stream, [&](const std::string& name, const std::string& value) {
    read.pairs.emplace_back(name, value);
  });
  // Must come after the pairs are read, since it takes the next word from the same stream; at the
  // end of the text it is empty.
  read.rest = state_read_word(stream);
  return read;
}

}  // namespace

TEST(StatePairs, ReadUpToTheClosingBraceAndFailAtTheEndOfTheText) {
  const std::string long_name(300, 'n'), long_value(200, '7');
  struct Case {
    const char* what;
    std::string text;
    Pairs pairs;
    int result;
    std::string rest;
  };
  // Pairs completed before a cut are still delivered although the result is -1: "b 2" arrives
  // without a closing brace, a lone "b" does not. The last field shows that the reader consumes
  // its closing brace and nothing behind it, so in the third case the second brace is still there.
  const Case cases[] = {
      {"two lines", " a 1\n b 2\n}\nnext", {{"a", "1"}, {"b", "2"}}, 0, "next"},
      {"empty block", "}", {}, 0, ""},
      {"blanks only before the brace", " \n\t\r\f\v}\n}", {}, 0, "}"},
      {"empty text", "", {}, -1, ""},
      {"cut after a value", " a 1\n b 2", {{"a", "1"}, {"b", "2"}}, -1, ""},
      {"cut after a name", " a 1\n b", {{"a", "1"}}, -1, ""},
      {"cut after blanks", " a 1\n  \n", {{"a", "1"}}, -1, ""},
      {"long words whole", " " + long_name + " " + long_value + "\n c 3\n}",
       {{long_name, long_value}, {"c", "3"}}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PairRead read = read_pairs(c.text);
    EXPECT_EQ(read.pairs, c.pairs);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.rest, c.rest);
  }
}

TEST(StatePairs, LinesPadTheirNameAndReadBack) {
  struct Case {
    const char* name;
    std::size_t width;
    const char* line;
  };
  // The width counts the leading blank and the name but not the indentation: time takes 1 + 4 and
  // gets 7 blanks to reach 12. A name that fills or exceeds its field still gets one blank, or it
  // would run into the value: fills_its_field already takes 1 + 15 = 16.
  const Case cases[] = {
      {"gain", 0, "   gain 0.5\n"},
      {"time", 12, "   time       0.5\n"},
      {"stiffness", 28, "   stiffness                  0.5\n"},
      {"a_name_longer_than_its_field", 13, "   a_name_longer_than_its_field 0.5\n"},
      {"fills_its_field", 16, "   fills_its_field 0.5\n"},
      {"envelope_attack", 33, "   envelope_attack                 0.5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    state_write_line(out, "  ", c.name, "0.5", c.width);
    EXPECT_EQ(out.str(), c.line);
    // The added brace completes the block for the reader. Padding must not end up in the name or
    // the value.
    EXPECT_EQ(read_pairs(out.str() + "}").pairs, (Pairs{{c.name, "0.5"}}));
  }
}

// Some records write their name without a blank before it; the field still ends in a blank.
TEST(StatePairs, FieldsWithoutALeadingBlankPadTheirNameAndReadBack) {
  // Without the leading blank the name alone counts: amplitude has 9 characters and gets 4 blanks
  // to reach 13, while a_field_past_13 has 15 and gets the single separating blank.
  const std::pair<const char*, const char*> cases[] = {
      {"amplitude", "  amplitude    0.5\n"},
      {"a_field_past_13", "  a_field_past_13 0.5\n"},
  };
  for (const auto& [name, line] : cases) {
    std::ostringstream out;
    state_write_field(out, "  ", name, "0.5", 13);
    EXPECT_EQ(out.str(), line);
    EXPECT_EQ(read_pairs(out.str() + "}").pairs, (Pairs{{name, "0.5"}}));
  }
}

TEST(StatePairs, FlagsAreOnWhenTheirWholePartIsNotZero) {
  // The fraction is dropped first: 0.9 becomes 0 and is off, -1.5 becomes -1 and is on. 1e300 is
  // on although it exceeds the built-in integer types. The word "on" is no number, so it reads as
  // off, yet it still counts as readable.
  const std::pair<const char*, bool> readable[] = {
      {"1", true}, {"0", false}, {"0.9", false}, {"-1.5", true}, {"1e300", true}, {"on", false}};
  for (const auto& [text, expected] : readable) {
    // Starting from the opposite value proves that the call really writes the flag.
    bool flag = !expected;
    EXPECT_TRUE(state_read_flag(text, flag)) << text;
    EXPECT_EQ(flag, expected) << text;
  }
  for (const char* text : {"nan", "inf", "-inf"}) {
    // Starting from true shows that a refused text leaves the flag as it was instead of clearing
    // it.
    bool flag = true;
    EXPECT_FALSE(state_read_flag(text, flag)) << text;
    EXPECT_TRUE(flag) << text;
  }
}
