// Slots, wires, connections and the binding of port tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "modular/module_tree.h"
#include "modular/wires.h"
#include "tests/support/graph_rig.h"
#include "tests/support/test_module.h"

namespace {

// The sharing rule of the synth's buffer pool, with buffers of 4 floats.
struct TestPool {
  // Members are built in the order they are declared, so the two vectors must stay above silent
  // and scratch: newSignal already appends to them here.
  TestPool() : silent(newSignal()), scratch(newSignal()) {}
  t_signal* newSignal() {
    // make_unique clears the array, so the silent buffer starts as zeros.
    buffers.push_back(std::make_unique<float[]>(4));
    // Signals live on the heap one by one, so pointers held by slots stay good when the vector
    // grows.
    signals.push_back(std::make_unique<t_signal>(t_signal{buffers.back().get(), nullptr}));
    return signals.back().get();
  }
  static void assign(void* pool, t_slot* slot) {
    auto* self = static_cast<TestPool*>(pool);
    // Giving a signal to one slot serves its whole wire, so later slots of that wire arrive here
    // already bound. Without this test each would get a buffer of its own and the wire would fall
    // apart.
    if (slot->signal) return;
    // Unconnected inputs share one silent buffer and unconnected outputs one scratch buffer; a
    // connected slot gets a fresh buffer for its wire.
    t_signal* signal = slot->state == kSlotFreeInput    ? self->silent
                       : slot->state == kSlotFreeOutput ? self->scratch
                                                        : self->newSignal();
    wire_set_signal(slot, signal);
  }
  std::vector<std::unique_ptr<float[]>> buffers;
  std::vector<std::unique_ptr<t_signal>> signals;
  t_signal* silent;
  t_signal* scratch;
};

// Counts the slot's own node too, so an unconnected slot has length 1.
int wire_length(const t_slot* slot) {
  int length = 0;
  for (const t_wire* node = slot->wire; node; node = node->next) ++length;
  return length;
}

struct WireFixture : ::testing::Test {
  ModuleRecord* add(const char* name, const char* ports = "2 2") {
    return graph.add(name, create_test_module, ports);
  }
  // Must come after the connections under test, since buffers are handed out by wire and slot
  // state as they are at this moment.
  void bind() { bind_tree_ports(graph.root, TestPool::assign, &pool); }
  TreeRig graph;
  TestPool pool;
};

TEST(SlotConnect, StatesDecideTheJoin) {
  struct Case {
    int a, b, result, aAfter, bAfter;
  };
  // The rows are all 16 pairs of states: 0 connected input, 1 connected output, 2 free input, 3
  // free output. The second slot must be free for a join, and a refusal changes neither state.
  // With 2 and 2 the first stays a free input, so an inlet feeding an inner input can still be
  // driven from outside later.
  const Case cases[] = {
      {3, 2, 1, 1, 0},  {3, 3, 1, 1, 1},  {3, 0, -1, 3, 0}, {3, 1, -1, 3, 1},
      {2, 2, 1, 2, 0},  {2, 3, 1, 0, 1},  {2, 0, -1, 2, 0}, {2, 1, -1, 2, 1},
      {1, 2, 1, 1, 0},  {1, 3, 1, 1, 1},  {1, 0, -1, 1, 0}, {1, 1, -1, 1, 1},
      {0, 2, 1, 0, 0},  {0, 0, -1, 0, 0}, {0, 1, -1, 0, 1}, {0, 3, -1, 0, 3},
  };
  for (const Case& c : cases) {
    t_wire wa{nullptr, nullptr}, wb{nullptr, nullptr};
    t_slot a{nullptr, c.a, 1, nullptr, 0, &wa};
    t_slot b{nullptr, c.b, 2, nullptr, 0, &wb};
    // Nodes point back at their slots, and the wire's first node tells which slot heads it.
    wa.slot = &a;
    wb.slot = &b;
    EXPECT_EQ(slot_connect(&a, &b), c.result) << c.a << " " << c.b;
    EXPECT_EQ(a.state, c.aAfter) << c.a << " " << c.b;
    EXPECT_EQ(b.state, c.bAfter) << c.a << " " << c.b;
    // A join appends the second wire to the first and lets the second slot point at the first
    // one's head, so both then see the same list. A refusal leaves two separate wires.
    EXPECT_EQ(b.wire, c.result == 1 ? &wa : &wb);
    EXPECT_EQ(wa.next, c.result == 1 ? &wb : nullptr);
  }
}

TEST(SlotConnect, AJoinWithinOneWireIsRefused) {
  t_wire wa{nullptr, nullptr}, wb{nullptr, nullptr};
  t_slot a{nullptr, kSlotFreeInput, 1, nullptr, 0, &wa};
  t_slot b{nullptr, kSlotFreeInput, 2, nullptr, 0, &wb};
  wa.slot = &a;
  wb.slot = &b;
  ASSERT_EQ(slot_connect(&a, &b), 1);
  // By state alone both joins would pass: a is still a free input (2 with 2) and b a connected one
  // (0 with 2). The check for a shared wire is what stops them, as appending a list to itself
  // would close it into a loop.
  EXPECT_EQ(slot_connect(&a, &a), -1);
  EXPECT_EQ(slot_connect(&b, &a), -1);
  EXPECT_EQ(wa.next, &wb);
  EXPECT_EQ(wb.next, nullptr);
}

TEST_F(WireFixture, FanOutSharesOneBufferAndFreePortsGetTheSharedSignals) {
  ModuleRecord* source = add("source");
  ModuleRecord* left = add("left");
  ModuleRecord* right = add("right");
  EXPECT_EQ(module_connect(source, 1, left, 1), 1);
  EXPECT_EQ(module_connect(source, 1, right, 2), 1);
  EXPECT_EQ(module_connect(right, 1, left, 1), -1);  // left input 1 already has a source
  // The three nodes are the source's output and the two inputs it feeds; the refused join added
  // none.
  EXPECT_EQ(wire_length(left->inputs[0]), 3);
  EXPECT_EQ(wire_length(right->outputs[0]), 1);
  EXPECT_EQ(right->outputs[0]->state, kSlotFreeOutput);
  EXPECT_TRUE(module_output_connected(source, 1));
  EXPECT_TRUE(module_input_connected(right, 2));
  EXPECT_FALSE(module_input_connected(right, 1));
  // A port past the end or a null record counts as not connected.
  EXPECT_FALSE(module_input_connected(right, 3));
  EXPECT_FALSE(module_input_connected(nullptr, 1));

  bind();
  float* shared = slot_buffer(source->outputs[0]);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(slot_buffer(left->inputs[0]), shared);
  EXPECT_EQ(slot_buffer(right->inputs[1]), shared);
  EXPECT_EQ(slot_signal(right->inputs[0]), pool.silent);
  EXPECT_EQ(slot_signal(left->outputs[1]), pool.scratch);
  EXPECT_EQ(slot_signal(right->outputs[1]), pool.scratch);
  EXPECT_NE(shared, pool.silent->buffer);
  // Port table: inputs then outputs, float buffer then null.
  ASSERT_NE(right->ports, nullptr);
  // Entries come in pairs, so with two inputs and two outputs entry 0 is input 1, entry 2 is input
  // 2 and entry 4 is output 1.
  EXPECT_EQ(right->ports[0], pool.silent->buffer);
  EXPECT_EQ(right->ports[2], shared);
  EXPECT_EQ(right->ports[4], pool.scratch->buffer);
  for (int entry = 1; entry < 8; entry += 2) EXPECT_EQ(right->ports[entry], nullptr);
  // The root has no ports and therefore gets no table.
  EXPECT_EQ(graph.root->ports, nullptr);
}

TEST_F(WireFixture, AnInletDrivenFromOutsideEndsOnTheOuterOutputsWire) {
  ModuleRecord* patch = graph.addContainer("patch");
  module_set_port_counts(patch, 1, 1);
  ModuleRecord* inner = graph.add("inner", create_test_module, "1 1", patch);
  ModuleRecord* outer = add("outer");
  ModuleRecord* after = add("after");
  // The inside is joined before anything drives the inlet, so the inlet heads the wire for now and
  // remains free for the outer connection.
  EXPECT_EQ(module_connect_inlet(patch, 1, inner, 1), 1);
  EXPECT_STREQ(module_connection_message(), "connect patch inlet 1 to inner input 1 \n");
  EXPECT_EQ(patch->inputs[0]->state, kSlotFreeInput);
  EXPECT_EQ(module_connect_outlet(inner, 1, patch, 1), 1);
  EXPECT_STREQ(module_connection_message(), "connect inner output 1 to patch outlet 1\n");
  EXPECT_EQ(module_connect(outer, 1, patch, 1), 1);
  EXPECT_EQ(module_connect(patch, 1, after, 1), 1);
  // Joining the outer output later puts its node in front, so the inner input now sees outer as
  // the head. The three nodes are outer's output, the inlet and the inner input.
  EXPECT_EQ(inner->inputs[0]->wire->slot, outer->outputs[0]);
  EXPECT_EQ(wire_length(inner->inputs[0]), 3);
  bind();
  EXPECT_EQ(slot_buffer(inner->inputs[0]), slot_buffer(outer->outputs[0]));
  // The outlet is just another node on inner's wire, so the signal leaves the container without a
  // copy.
  EXPECT_EQ(slot_buffer(after->inputs[0]), slot_buffer(inner->outputs[0]));
  EXPECT_NE(slot_buffer(after->inputs[0]), pool.scratch->buffer);
}

TEST_F(WireFixture, OutOfRangePortsWriteTheirMessages) {
  ModuleRecord* a = add("a", "1 1");
  ModuleRecord* b = add("b", "1 1");
  struct Case {
    int (*connect)(ModuleRecord*, int, ModuleRecord*, int);
    int from, to;
    const char* message;
  };
  // Ports are numbered from 1, so 0 is as wrong as a number past the end. The second line of the
  // message names the record whose port is out of range.
  const Case cases[] = {
      {module_connect, 0, 1, "can't connect a output 0 to b input 1\na has only 1 output\n"},
      {module_connect, 2, 1, "can't connect a output 2 to b input 1\na has only 1 output\n"},
      {module_connect, 1, 3, "can't connect a output 1 to b input 3\nb has only 1 input\n"},
      {module_connect_inlet, 2, 1, "can't connect a inlet 2 to b input 1\na has only 1 inlet\n"},
      {module_connect_inlet, 1, 0, "can't connect a inlet 1 to b input 0\nb has only 1 input\n"},
      {module_connect_outlet, 5, 1,
       "can't connect a output 5 to b outlet 1\na has only 1 output\n"},
      {module_connect_outlet, 1, 9,
       "can't connect a output 1 to b outlet 9\nb has only 1 outlet\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.connect(a, c.from, b, c.to), -1) << c.message;
    EXPECT_STREQ(module_connection_message(), c.message);
  }
  // None of the refused calls may leave a join behind.
  EXPECT_FALSE(module_output_connected(a, 1));
  EXPECT_FALSE(module_input_connected(b, 1));
}

TEST_F(WireFixture, ConnectionMessagesAreCutToFit) {
  ModuleRecord* a = add("a", "1 1");
  ModuleRecord* b = add("b", "1 1");
  // The name is replaced by another malloc-family block, so the record can release it as it would
  // the old one.
  std::free(a->name);
  a->name = strdup(std::string(400, 'n').c_str());
  module_connect(a, 2, b, 1);
  // The 400-character name overruns the message, which is cut at 255 characters.
  EXPECT_EQ(std::string(module_connection_message()).size(), 255u);
}

TEST_F(WireFixture, VoicesConnectPairwiseAndFailOnDifferentPolyphony) {
  ModuleRecord* three = graph.addPoly("three", 4, "2 2");
  ModuleRecord* two = graph.addPoly("two", 3, "2 2");
  // Four voices against three: the call reports failure, yet the pairs joined before the mismatch
  // stay joined.
  EXPECT_EQ(module_connect_voices(three, 1, two, 1), -1);
  EXPECT_STREQ(module_connection_message(),
               "Module connection failed: polyphony of source differs from destination.\n");
  // Masters and two pairs (newest with newest) were joined.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(module_input_connected(module_voice(two, k), 1)) << k;
  // Voice 0 is the master and pairs with the master; the rest pair from the newest back. Voice 2
  // of the three meets voice 3 of the four, 1 meets 2, and voice 1 of the larger group is left
  // over.
  EXPECT_EQ(module_voice(two, 2)->inputs[0]->wire->slot, module_voice(three, 3)->outputs[0]);
  EXPECT_FALSE(module_output_connected(module_voice(three, 1), 1));

  ModuleRecord* same = graph.addPoly("same", 4, "2 2");
  EXPECT_EQ(module_connect_voices(three, 2, same, 2), 1);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(module_voice(same, k)->inputs[1]->wire->slot, module_voice(three, k)->outputs[1]);

  ModuleRecord* mono = add("mono");
  // A single source fans out to all four voices, whereas below a poly source feeding a single
  // module joins its master alone.
  EXPECT_EQ(module_connect_voices(mono, 1, same, 1), 1);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(module_voice(same, k)->inputs[0]->wire->slot, mono->outputs[0]);
  ModuleRecord* sink = add("sink");
  EXPECT_EQ(module_connect_voices(same, 1, sink, 1), 1);
  EXPECT_EQ(sink->inputs[0]->wire->slot, same->outputs[0]);
  EXPECT_FALSE(module_output_connected(module_voice(same, 1), 1));
}

TEST_F(WireFixture, PolyToMonoAndMonoToPolyFollowCreationOrder) {
  ModuleRecord* poly = graph.addPoly("poly", 4);
  ModuleRecord* mixer = add("mixer", "4 4");
  // Starting at input 1 with step 1, voice k lands on input k + 1, counted from the master up.
  EXPECT_EQ(module_connect_poly_to_mono(poly, 1, mixer, 1, 1), 1);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(mixer->inputs[k]->wire->slot, module_voice(poly, k)->outputs[0]) << k;

  ModuleRecord* spread = graph.addPoly("spread", 4, "2 2");
  EXPECT_EQ(module_connect_mono_to_poly(mixer, 1, 1, spread, 2), 1);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(module_voice(spread, k)->inputs[1]->wire->slot, mixer->outputs[k]) << k;

  // Step 2 runs out of mixer inputs at voice 2 and keeps the joins before it.
  ModuleRecord* narrow = add("narrow", "4 1");
  // With step 2 the voices want inputs 1, 3 and 5; there are four, so the third voice fails.
  EXPECT_EQ(module_connect_poly_to_mono(poly, 1, narrow, 1, 2), -1);
  EXPECT_TRUE(module_input_connected(narrow, 1));
  EXPECT_TRUE(module_input_connected(narrow, 3));
}

TEST_F(WireFixture, EventBuffersAreSharedByTheWire) {
  ModuleRecord* a = add("a", "1 1");
  ModuleRecord* b = add("b", "1 1");
  module_connect(a, 1, b, 1);
  slot_set_carries_events(a->outputs[0]);
  EXPECT_EQ(a->outputs[0]->carries_events, 1);
  // Before binding there is no signal to keep the pointer in; the swap after binding finds null
  // too.
  EXPECT_EQ(slot_swap_events(a->outputs[0], nullptr), nullptr);  // not bound yet
  bind();
  auto* events = reinterpret_cast<MidiEventBuffer*>(&pool);  // any address: never dereferenced
  EXPECT_EQ(slot_swap_events(a->outputs[0], events), nullptr);
  EXPECT_EQ(module_input_events(b, 1), events);
  EXPECT_EQ(module_output_events(a, 1), events);
  // The buffer put in at the output comes out at the input, because both slots share the wire's
  // one signal.
  EXPECT_EQ(slot_swap_events(b->inputs[0], nullptr), events);
  EXPECT_EQ(module_input_events(b, 2), nullptr);
  EXPECT_EQ(slot_events(nullptr), nullptr);
}

// More ports than any graph uses would be runaway allocation: such a record gets none.
TEST(SlotTables, RefuseMorePortsThanAnyGraphUses) {
  ModuleRecord* record = create_test_module("44100 1024 1025 100000000 huge");
  // Counts beyond the limit become 0 with no table, and the record is still created.
  EXPECT_EQ(record->input_count, 0);
  EXPECT_EQ(record->inputs, nullptr);
  EXPECT_EQ(record->output_count, 0);
  // The two counts are judged separately: 2 inputs are granted while 1025 outputs are refused.
  module_set_port_counts(record, 2, 1025);
  EXPECT_EQ(record->input_count, 2);
  EXPECT_EQ(record->output_count, 0);
  module_free(record);
}

// A table's slots and their nodes come in one piece; records freed in any order still leave
// every other record's wire whole.
TEST_F(WireFixture, WiresOutliveTheRecordsThatLeaveThem) {
  ModuleRecord* source = add("source", "0 1");
  ModuleRecord* first = add("first", "1 0");
  ModuleRecord* second = add("second", "1 0");
  ModuleRecord* third = add("third", "1 0");
  for (ModuleRecord* to : {first, second, third}) module_connect(source, 1, to, 1);
  // Each record is taken out of the tree and freed alone.
  const auto free_alone = [this](ModuleRecord* gone, ModuleRecord* first_left) {
    // first_left must be the first child once the record is gone. If the record was first itself,
    // this line already unlinks it and the loop finds nothing to change.
    graph.root->first_child = first_left;
    for (ModuleRecord* r = first_left; r; r = r->next_sibling)
      if (r->next_sibling == gone) r->next_sibling = gone->next_sibling;
    // Cuts the link to the siblings, so the freed record no longer leads to those still in the
    // tree.
    gone->next_sibling = nullptr;
    module_free(gone);
  };
  free_alone(first, source);  // a middle node of the wire goes
  free_alone(source, second);  // the head goes: the rest keeps one wire headed by the next node
  EXPECT_EQ(second->inputs[0]->wire, third->inputs[0]->wire);
  // Four nodes at the start, less first and source, leaves those of second and third.
  EXPECT_EQ(wire_length(third->inputs[0]), 2);
  free_alone(second, third);
  EXPECT_EQ(wire_length(third->inputs[0]), 1);
  // The last slot left heads its own wire again, as an unconnected one does.
  EXPECT_EQ(third->inputs[0]->wire->slot, third->inputs[0]);
}

TEST_F(WireFixture, FreeingAnyOrderLeavesNoNodeBehind) {
  // Records are freed with the graph; valgrind checks that every node goes exactly once, also
  // for an inlet nothing drives and for a record freed before the one that drives it.
  ModuleRecord* patch = graph.addContainer("patch");
  module_set_port_counts(patch, 2, 1);
  ModuleRecord* inner = graph.add("inner", create_test_module, "2 1", patch);
  ModuleRecord* late = add("late");
  module_connect_inlet(patch, 1, inner, 1);
  module_connect_inlet(patch, 2, inner, 2);
  module_connect_outlet(inner, 1, patch, 1);
  module_connect(patch, 1, late, 1);
  module_connect(late, 1, inner, 2);  // refused: inner input 2 is on the inlet's wire
  EXPECT_EQ(inner->inputs[1]->wire->slot, patch->inputs[1]);
  module_set_port_counts(late, 1, 3);
  EXPECT_EQ(late->output_count, 3);
  // Before the resize the wire held inner's output, the outlet and late's input 1. Replacing
  // late's tables took its node off, so two remain.
  EXPECT_EQ(wire_length(inner->outputs[0]), 2);
  // A null record has to be accepted and ignored.
  module_set_port_counts(nullptr, 1, 1);
}

}  // namespace
