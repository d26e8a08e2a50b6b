// The record tree: containers, searches, the saved-record listing, voice copies and freeing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "modular/module_tree.h"
#include "modular/wires.h"
#include "tests/support/graph_rig.h"
#include "tests/support/test_module.h"

namespace {

// Builds small module trees, mostly through TreeRig, and checks the functions that walk them.
// Containers are created from text; searches go by name, path or id, and ChildNameIndex must agree
// with the two linear name searches; voice copies are linked to a master, detached and sent
// messages; freeing is checked through a log. Sibling order carries much of the meaning: by-name
// searches depend on which record is last, and voices on their order of creation. The constant
// here is the id prefix that the naming cases vary one character at a time.
const std::string kPrefix = "_0123abcd_ef01_2345_6789_abcdef012345";  // 37 characters

std::vector<std::string> chain_names(ModuleRecord* first) {
  std::vector<std::string> names;
  for (ModuleRecord* record = first; record; record = record->next_sibling)
    names.push_back(record->name);
  return names;
}

}  // namespace

TEST(Containers, ParseTheirCreationTexts) {
  ModuleRecord* plain = create_container("2 3 patch");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->input_count, 2);
  EXPECT_EQ(plain->output_count, 3);
  EXPECT_STREQ(plain->name, "patch");
  EXPECT_EQ(plain->type_key, nullptr);
  EXPECT_EQ(plain->tick, module_tick_children);
  EXPECT_EQ(plain->parameters->count, 0);
  module_free(plain);

  // This text form puts two more numbers before the port counts and a type key before the name, so
  // main_synth ends up in type_key and ls in name; the short form above leaves type_key null.
  ModuleRecord* root = create_container_module("44100 1024 0 0 main_synth ls");
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->type_key, "main_synth");
  EXPECT_STREQ(root->name, "ls");
  EXPECT_EQ(root->input_count + root->output_count, 0);
  module_free(root);

  const std::string long_name(100, 'x');
  ModuleRecord* cut = create_container(("0 0 " + long_name).c_str());
  EXPECT_EQ(std::strlen(cut->name), 63u);
  module_free(cut);
}

TEST(Containers, RefuseIncompleteTexts) {
  // The texts fail for different reasons: a missing name, a negative or unreadable count, too many
  // ports, or a brace in the name. The port limit is tight: 1025 is refused here, while 1024 is
  // accepted in the next test.
  for (const char* text : {"", "1", "1 2", "-1 0 x", "a b c", "99999999999 0 x",
                           "0 100000000 x", "100000000 0 x", "0 1025 x", "0 0 {", "1 1 a}"})
    EXPECT_EQ(create_container(text), nullptr) << text;
  EXPECT_EQ(create_container(nullptr), nullptr);
  for (const char* text : {"44100 1024 0 0 main_synth", "44100", "1e13 1024 0 0 main_synth ls",
                           "7999 1024 0 0 main_synth ls", "44100 1024 0 100000000 sub_patch x",
                           "44100 1024 0 0 sub_patch {"})
    EXPECT_EQ(create_container_module(text), nullptr) << text;
}

// Eight times the most ports any type has (the polyphony manager's 128 outputs).
TEST(Containers, TakeAsManyPortsAsAnyGraphUses) {
  ModuleRecord* wide = create_container("1024 1024 wide");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->input_count, 1024);
  EXPECT_EQ(wide->output_count, 1024);
  EXPECT_EQ(wide->outputs[1023]->number, 1024);
  module_free(wide);
}

TEST(Containers, TickReachesEveryLeafDepthFirst) {
  TreeRig graph;
  ModuleRecord* a = graph.add("a");
  ModuleRecord* patch = graph.addContainer("patch");
  ModuleRecord* b = graph.add("b", create_test_module, "1 1", patch);
  ModuleRecord* c = graph.add("c");
  graph.root->tick(graph.root);
  for (ModuleRecord* leaf : {a, b, c}) EXPECT_EQ(test_module(leaf)->ticks, 1) << leaf->name;
  module_tick_children(nullptr);
}

TEST(ModuleNames, UniqueIdPrefixes) {
  EXPECT_FALSE(has_unique_id_prefix(kPrefix.c_str()));  // exactly 37: no plain name
  EXPECT_TRUE(has_unique_id_prefix((kPrefix + "x").c_str()));
  EXPECT_FALSE(has_unique_id_prefix(nullptr));
  std::string broken = kPrefix + "x";
  // Position 14 holds the underscore after ef01, so this breaks the prefix layout while the length
  // stays right.
  broken[14] = 'q';
  EXPECT_FALSE(has_unique_id_prefix(broken.c_str()));

  std::string other_prefix = kPrefix;
  other_prefix[3] = 'f';
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Two prefixed names compare by prefix alone; when only one has a prefix, it is dropped and the
  // plain parts must match. The comparison is case-sensitive, as the last row shows.
  const Case cases[] = {
      {kPrefix + "gain", kPrefix + "tone", true},  // equal prefixes: the rest is ignored
      {kPrefix + "gain", other_prefix + "gain", false},
      {kPrefix + "gain", "gain", true},
      {"gain", kPrefix + "gain", true},
      {"gain", "gain", true},
      {"gain", "Gain", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_equal(c.a.c_str(), c.b.c_str()), c.equal) << c.a;
  EXPECT_TRUE(names_equal(nullptr, nullptr));
  EXPECT_FALSE(names_equal("a", nullptr));
}

TEST(ModuleSearch, ByNameCoversOneChainThenTheLastSubtree) {
  TreeRig graph;
  ModuleRecord* a = graph.addContainer("A");
  graph.add("underA", create_test_module, "1 1", a);
  graph.add("B");
  ModuleRecord* c = graph.addContainer("C");
  ModuleRecord* under_c = graph.add("underC", create_test_module, "1 1", c);
  ModuleRecord* first = graph.root->first_child;
  // A and C are both containers on the first chain, but only the chain's last record is entered,
  // so underA stays hidden and underC is found.
  EXPECT_EQ(module_find_child_by_name(first, "underA"), nullptr);
  EXPECT_EQ(module_find_child_by_name(first, "underC"), under_c);
  EXPECT_EQ(module_find_child_by_name(first, (kPrefix + "underC").c_str()), under_c);
  EXPECT_EQ(module_find_child_by_name(nullptr, "A"), nullptr);
  EXPECT_EQ(module_find_child(graph.root, "C"), c);
  EXPECT_EQ(module_find_child(graph.root, "underC"), nullptr);

  std::free(under_c->name);
  under_c->name = strdup((kPrefix + "underC").c_str());
  std::string other_prefix = kPrefix;
  other_prefix[1] = 'f';
  // With prefixes on both sides that differ in one character, the normal search refuses the match;
  // the variant that ignores ids compares what follows the prefix and finds it.
  EXPECT_EQ(module_find_child_by_name(first, (other_prefix + "underC").c_str()), nullptr);
  EXPECT_EQ(module_find_child_ignoring_id(first, (other_prefix + "underC").c_str()), under_c);
}

// The index answers what the two linear searches answer, one after the other, whatever order
// the names are asked in: first match among repeats, prefix rules, then plain names.
TEST(ModuleSearch, ChildIndexKeepsTheRulesOfTheTwoSearches) {
  const auto prefixed = [](char id, const char* plain) {
    std::string prefix = kPrefix;
    prefix[1] = id;
    return prefix + plain;
  };
  TreeRig graph;
  // Goes under the first record of the chain, which later gets siblings, so neither search
  // descends to it.
  graph.add("hidden", create_test_module, "1 1", graph.addContainer("early"));
  ModuleRecord* osc = graph.add("osc");
  ModuleRecord* first_of_prefix_1 = graph.add(prefixed('1', "osc").c_str());
  graph.add("osc");
  ModuleRecord* first_of_prefix_2 = graph.add(prefixed('2', "pan").c_str());
  ModuleRecord* pan = graph.add("pan");
  ModuleRecord* tone = graph.add(prefixed('2', "tone").c_str());
  graph.add(prefixed('1', "later").c_str());
  ModuleRecord* unnamed = graph.add("unnamed");
  std::free(unnamed->name);
  unnamed->name = nullptr;
  // Must be the last record added at this level: the searches go deeper only through the last
  // sibling, first into patch and from there into inner, which is how bottom is found.
  ModuleRecord* patch = graph.addContainer("patch");
  ModuleRecord* deep = graph.add(prefixed('3', "deep").c_str(), create_test_module, "1 1", patch);
  graph.add("osc", create_test_module, "1 1", patch);
  ModuleRecord* lonely = graph.add("lonely", create_test_module, "1 1", patch);
  ModuleRecord* inner = graph.addContainer("inner", patch);
  ModuleRecord* bottom = graph.add("bottom", create_test_module, "1 1", inner);

  struct Case {
    std::string name;
    ModuleRecord* found;
  };
  const Case cases[] = {
      {"osc", osc},                             // repeated names: the first
      {prefixed('1', "osc"), osc},              // a plain record before its prefixed twin
      {prefixed('2', "zzz"), first_of_prefix_2},  // equal prefixes: the rest is ignored
      {prefixed('1', "later"), first_of_prefix_1},
      {"pan", first_of_prefix_2},               // a plain name meets a prefixed record's
      {prefixed('9', "pan"), pan},              // an exact plain match beats an earlier one
      {prefixed('3', "tone"), deep},            // the first search wins in a deeper chain
      {prefixed('9', "tone"), tone},            // only ignoring the id prefix
      {prefixed('9', "deep"), deep},
      {"lonely", lonely},
      {"bottom", bottom},
      {"hidden", nullptr},                      // below a record that is not the last
      {"ghost", nullptr},
      {prefixed('9', "ghost"), nullptr},
      {kPrefix, nullptr},                       // 37 characters are a plain name
      {"", nullptr},
  };
  ModuleRecord* first = graph.root->first_child;
  // One index answers the whole table while a fresh one is built for each row further down, so an
  // answer that depended on earlier look-ups would show as a difference.
  ChildNameIndex shared(first);
  for (const Case& c : cases) {
    ModuleRecord* linear = module_find_child_by_name(first, c.name.c_str());
    // The second search runs only when the first finds nothing. For prefix 3 with tone, the first
    // search already gives deep by its prefix, so the tone record with prefix 2 is not considered.
    if (!linear) linear = module_find_child_ignoring_id(first, c.name.c_str());
    EXPECT_EQ(linear, c.found) << c.name;
    EXPECT_EQ(shared.find(c.name.c_str()), c.found) << c.name;
    EXPECT_EQ(ChildNameIndex(first).find(c.name.c_str()), c.found) << c.name;
  }
  EXPECT_EQ(ChildNameIndex(nullptr).find("osc"), nullptr);
}

TEST(ModuleSearch, ByPathEndsAtALeaf) {
  TreeRig graph;
  ModuleRecord* x = graph.add("X");
  ModuleRecord* patch = graph.addContainer("patch");
  ModuleRecord* inner = graph.add("inner", create_test_module, "1 1", patch);
  struct Case {
    std::vector<std::string> path;
    ModuleRecord* found;
  };
  // The root's name ls may lead the path or be left out. A path ending on the container patch
  // gives null, yet ls alone gives the root; a step below the leaf X gives null as well.
  const Case cases[] = {
      {{"ls", "X"}, x},           {{"X"}, x},
      {{"ls"}, graph.root},       {{"ls", "patch"}, nullptr},
      {{"patch", "inner"}, inner}, {{"ls", "patch", "inner"}, inner},
      {{"ls", "X", "more"}, nullptr}, {{"nothing"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(module_find_by_path(c.path, graph.root), c.found) << c.path.size();
  EXPECT_EQ(module_find_by_path({"X"}, nullptr), nullptr);
}

TEST(ModuleSearch, ById) {
  TreeRig graph;
  graph.add("a");
  ModuleRecord* patch = graph.addContainer("patch");
  ModuleRecord* inner = graph.add("inner", create_test_module, "1 1", patch);
  ModuleRecord* last = graph.add("last");
  // The search by id also enters patch, although last follows it; a by-name search would go down
  // only through the last sibling.
  EXPECT_EQ(module_find_by_id(inner->module_id, graph.root), inner);
  EXPECT_EQ(module_find_by_id(last->module_id, graph.root), last);
  EXPECT_EQ(module_find_by_id(1, graph.root), graph.root);
  EXPECT_EQ(module_find_by_id(999, graph.root), nullptr);
}

TEST(ModuleListing, ListsSavedRecordsAndUnsavesInsideUnsaved) {
  TreeRig graph;
  ModuleRecord* poly = graph.addPoly("poly", 2);
  ModuleRecord* hidden = graph.addContainer("hidden");
  ModuleRecord* inside = graph.add("inside", create_test_module, "1 1", hidden);
  // Only the container is marked unsaved. The listing must leave out inside as well and write 0
  // into its saved field, so listing changes the tree.
  module_set_saved(hidden, 0);
  std::vector<std::string> names;
  struct Sink {
    std::vector<std::string>* names;
  } sink{&names};
  module_list_saved(nullptr, graph.root,
                    [](const t_module_info* info, void* user) {
                      auto* names = static_cast<Sink*>(user)->names;
                      names->push_back(std::string(info->parent_name) + "/" + info->name + ":" +
                                       std::to_string(info->module_id) + ":" +
                                       std::to_string(info->has_voices));
                    },
                    &sink);
  // The rows read parent/name:id:has_voices. The root is listed with the parent name root and an
  // empty name. Of the two voices only the first has 1 at the end, and the copy has the id that
  // follows it.
  EXPECT_EQ(names, (std::vector<std::string>{"root/:1:0", "ls/poly:" +
                                                 std::to_string(poly->module_id) + ":1",
                                             "ls/poly_2:" +
                                                 std::to_string(poly->module_id + 1) + ":0"}));
  EXPECT_EQ(inside->saved, 0);
}

TEST(VoiceCopies, AreCountedAndPickedInCreationOrder) {
  TreeRig graph;
  ModuleRecord* master = graph.addPoly("m", 4);
  ModuleRecord* c1 = master->next_sibling;
  ModuleRecord* c2 = c1->next_sibling;
  ModuleRecord* c3 = c2->next_sibling;
  EXPECT_EQ(module_voice_count(master), 4);
  EXPECT_EQ(module_voice(master, 0), master);
  EXPECT_EQ(module_voice(master, 1), c1);
  EXPECT_EQ(module_voice(master, 3), c3);
  EXPECT_EQ(module_voice(master, 4), nullptr);
  EXPECT_EQ(module_voice(nullptr, 0), nullptr);
  EXPECT_EQ(module_voice_count(nullptr), 0);
  EXPECT_EQ(c2->master, master);
  ModuleRecord* copies[2];
  // The copies come newest first, the reverse of module_voice. The array's size of 2 limits the
  // answer, so the oldest copy c1 is dropped.
  EXPECT_EQ(module_get_slaves(master, copies, 2), 2);
  EXPECT_EQ(copies[0], c3);
  EXPECT_EQ(copies[1], c2);

  master->spare_flag = 5;
  module_set_saved(master, 3);
  // Detaching clears the master pointers and leaves the copies with the master's saved value and
  // spare flag. Voice counts and indexes keep working afterwards, so being a voice does not depend
  // on the slaves list.
  module_free_slaves(master);
  for (ModuleRecord* copy : {c1, c2, c3}) {
    EXPECT_EQ(copy->master, nullptr);
    EXPECT_EQ(copy->saved, 3);
    EXPECT_EQ(copy->spare_flag, 5);
  }
  EXPECT_EQ(master->slaves, nullptr);
  EXPECT_EQ(module_voice_count(master), 4);
  EXPECT_EQ(module_voice(master, 2), c2);
  module_free_slaves(master);  // nothing left to detach
  EXPECT_EQ(module_voice_count(master), 4);
}

TEST(VoiceCopies, EnslavingPairsTheSubtrees) {
  TreeRig graph;
  ModuleRecord* master = graph.addContainer("voice");
  ModuleRecord* inner = graph.add("inner", create_test_module, "1 1", master);
  ModuleRecord* copy = graph.addContainer("voice_2");
  ModuleRecord* inner_copy = graph.add("inner", create_test_module, "1 1", copy);
  // Linking goes down both subtrees together, so the inner record of the copy becomes a voice of
  // its counterpart; the two subtrees here have the same shape. Detaching at the top undoes the
  // nested link too, but inner still counts 2 voices.
  module_enslave(master, copy);
  EXPECT_EQ(copy->master, master);
  EXPECT_EQ(inner_copy->master, inner);
  EXPECT_EQ(module_voice(inner, 1), inner_copy);
  module_free_slaves(master);
  EXPECT_EQ(inner_copy->master, nullptr);
  EXPECT_EQ(module_voice_count(inner), 2);
  module_enslave(nullptr, copy);
}

TEST(VoiceCopies, ParameterMessagesReachTheVoices) {
  TreeRig graph;
  ModuleRecord* master = graph.addPoly("m", 3);
  t_parameter_message message = {};
  message.kind = kMessagePhysical;
  message.parameter_id = 1;
  message.value.as_float = 8;
  module_set_parameter_all_voices(master, &message);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(test_module(module_voice(master, k))->gain.getValue(), 8);

  // Reaches the master and the newest copy but not the one between. The value is on the MIDI
  // scale, so 127 becomes the maximum 10, while voice 1 keeps the 8 set before.
  EXPECT_EQ(module_set_parameter_first_voice(master, 1, 127), 0);
  EXPECT_EQ(test_module(master)->gain.getValue(), 10);
  EXPECT_EQ(test_module(module_voice(master, 2))->gain.getValue(), 10);  // newest copy
  EXPECT_EQ(test_module(module_voice(master, 1))->gain.getValue(), 8);
}

TEST(VoiceCopies, AnOwnedTextReachesEveryVoiceAndIsFreedOnce) {
  TreeRig graph;
  ModuleRecord* master = graph.addPoly("m", 3);
  t_parameter_message message = {};
  message.kind = kMessageText;
  message.parameter_id = 3;
  // One string serves three voices. If the owning message went to them unchanged, the first would
  // delete the text before the others could read it, so the release must wait for the last voice.
  message.value.text = new std::string("chime");
  message.owns_text = 1;
  module_set_parameter_all_voices(master, &message);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(*test_module(module_voice(master, k))->label.getText(), "chime") << k;
  EXPECT_EQ(message.value.text, nullptr);  // freed here, once; valgrind checks the rest
}

TEST(VoiceCopies, ScaledMessagesSplitAtTheReference) {
  TreeRig graph;
  ModuleRecord* record = graph.add("scaled");
  // Up to 1 the amount scales the reference: 0.5 * 64 = 32. Above 1 it covers the way from 64 to
  // 127: for 1.5 that is 64 + 0.5 * 63 = 95.5. Amount 2 thus lands exactly on 127.
  const std::pair<float, float> cases[] = {{0.5f, 32}, {1, 64}, {1.5f, 95.5f}, {2, 127}, {0, 0}};
  for (const auto& [amount, midi] : cases) {
    module_set_parameter_scaled(record, 1, amount, 64);
    EXPECT_FLOAT_EQ(test_module(record)->gain.getMidi(), midi) << amount;
  }
  test_module(record)->gain.setValue(3);
  module_set_parameter_scaled(record, 0, 2, 64);  // ids below 1 are ignored
  module_set_parameter_scaled(nullptr, 1, 2, 64);
  EXPECT_EQ(test_module(record)->gain.getValue(), 3);
}

TEST(ModuleFree, FreesChildrenAndFollowingSiblingsFirst) {
  freed_test_modules().clear();
  // The head's name is gone when the free callback runs, so containers report by their own text.
  const auto free_patch = [](ModuleRecord*) { freed_test_modules().push_back("patch"); };
  const auto free_root = [](ModuleRecord*) { freed_test_modules().push_back("root"); };
  {
    // The extra block ends the rig's lifetime, and with it the tree, before the log is read.
    TreeRig graph;
    graph.root->free = free_root;
    graph.add("a");
    ModuleRecord* patch = graph.addContainer("patch");
    patch->free = free_patch;
    graph.add("b", create_test_module, "1 1", patch);
    graph.add("c", create_test_module, "1 1", patch);
    graph.add("d");
    EXPECT_EQ(chain_names(graph.root->first_child),
              (std::vector<std::string>{"a", "patch", "d"}));
  }
  // Each record frees its following siblings, then its children, then itself. From a that goes on
  // to patch and d, so d is logged first; patch then has c and b freed before its own callback, a
  // follows, and root comes last.
  EXPECT_EQ(freed_test_modules(),
            (std::vector<std::string>{"d", "c", "b", "patch", "a", "root"}));
}

TEST(ModuleFree, TextAndNodeLists) {
  t_text_node* texts = nullptr;
  t_module_node* nodes = nullptr;
  for (const char* text : {"one", "two"}) {
    // Each node is built in malloc memory around a strdup text and placed in front of the previous
    // one. The free functions take over the lists, so neither may be used afterwards.
    texts = new (std::malloc(sizeof(t_text_node))) t_text_node{strdup(text), texts};
    nodes = new (std::malloc(sizeof(t_module_node))) t_module_node{nullptr, nodes};
  }
  free_text_list(texts);
  free_node_list(nodes);
  free_text_list(nullptr);
}
