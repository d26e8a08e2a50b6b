// The engine's queues: messages leave in the order written, an empty or no-op queue answers
// false and leaves the message alone, and a full queue drops (and frees) what it cannot keep.
#include "script/synth/graph/engine_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

t_message value_message(int index) {
  t_message message{};
  message.kind = kMessageMidiFloat;
  message.parameter_id = index;
  message.module_id = 7;
  message.value.as_float = static_cast<float>(index) / 2;
  return message;
}

std::vector<int> drain(ZubSynthQueue& queue) {
  std::vector<int> order;
  t_message message{};
  while (queue.read(message)) order.push_back(message.parameter_id);
  return order;
}

TEST(EngineQueue, MessagesLeaveInTheOrderWritten) {
  ZubSimpleSynthQueue queue;
  for (int i = 1; i <= 3; ++i) queue.write(value_message(i));
  t_message first{};
  ASSERT_TRUE(queue.read(first));
  EXPECT_EQ(first.parameter_id, 1);
  EXPECT_EQ(first.value.as_float, 0.5f);
  queue.write(value_message(4));
  queue.write(value_message(5));
  EXPECT_EQ(drain(queue), (std::vector<int>{2, 3, 4, 5}));
}

TEST(EngineQueue, AnEmptyQueueLeavesTheMessageUntouched) {
  ZubSimpleSynthQueue simple;
  NoOpSynthQueue none;
  none.write(value_message(1));
  for (ZubSynthQueue* queue : {static_cast<ZubSynthQueue*>(&simple), static_cast<ZubSynthQueue*>(&none)}) {
    t_message message = value_message(9);
    EXPECT_FALSE(queue->read(message));
    EXPECT_EQ(message.parameter_id, 9);
    EXPECT_EQ(message.value.as_float, 4.5f);
  }
}

TEST(EngineQueue, EveryNodeIsUsedAndReusedAndAFullQueueDropsTheNewest) {
  ZubSimpleSynthQueue queue;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < ZubSimpleSynthQueue::kCapacity + 5; ++i) queue.write(value_message(i));
    // An owned text that finds no node is released, not lost (the leak check watches).
    t_message text{};
    text.kind = kMessageText;
    text.value.text = new std::string("dropped");
    text.owns_text = 1;
    queue.write(text);
    const std::vector<int> order = drain(queue);
    ASSERT_EQ(order.size(), static_cast<size_t>(ZubSimpleSynthQueue::kCapacity));
    for (int i = 0; i < ZubSimpleSynthQueue::kCapacity; ++i) ASSERT_EQ(order[i], i);
  }
}

}  // namespace
