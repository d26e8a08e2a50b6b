// The engine's message queues: the node queue of one producer and one consumer that hands
// messages to the synth in the order written, the synth queue over it, and the queue that
// holds nothing (for synths whose owner never sends them messages).
#pragma once

#include <memory>

#include "modular/message_queue.h"

// No lock and no atomic operation: a push must not run while a pop runs. All nodes are made at
// construction, so neither end ever allocates.
template <class T>
class ZubInterruptSafeQueue {
public:
  explicit ZubInterruptSafeQueue(int capacity)
      : pool_(std::make_unique<Node[]>(capacity > 0 ? capacity : 0)) {
    for (int i = 0; i < capacity; ++i) release(&pool_[i]);
  }
  virtual ~ZubInterruptSafeQueue() = default;
  ZubInterruptSafeQueue(const ZubInterruptSafeQueue&) = delete;
  ZubInterruptSafeQueue& operator=(const ZubInterruptSafeQueue&) = delete;

  // False, with nothing stored, when every node holds an item.
  bool push(const T& item) {
    Node* node = free_;
    if (!node) return false;
    free_ = node->next;
    node->item = item;
    node->next = producer_;
    producer_ = node;
    return true;
  }

  // The oldest item; false (item untouched) when the queue is empty.
  bool pop(T& item) {
    Node* taken = consumer_;
    if (!taken) {
      taken = takeProducerList();
      if (!taken) return false;
    }
    consumer_ = taken->next;
    item = taken->item;
    release(taken);
    return true;
  }

private:
  struct Node {
    Node* next = nullptr;
    T item{};
  };

  // The producer list runs newest first; reversed, it runs oldest first.
  Node* takeProducerList() {
    Node* list = producer_;
    producer_ = nullptr;
    Node* reversed = nullptr;
    while (list) {
      Node* next = list->next;
      list->next = reversed;
      reversed = list;
      list = next;
    }
    return reversed;
  }

  void release(Node* node) {
    node->next = free_;
    free_ = node;
  }

  Node* free_ = nullptr;
  Node* producer_ = nullptr;
  Node* consumer_ = nullptr;
  std::unique_ptr<Node[]> pool_;
};

class ZubSimpleSynthQueue : public ZubSynthQueue {
public:
  static constexpr int kCapacity = 10000;

  ZubSimpleSynthQueue() : queue_(kCapacity) {}
  bool read(t_message& message) override { return queue_.pop(message); }
  // A full queue drops the message; a text it owns is released, not lost.
  void write(const t_message& message) override;

private:
  ZubInterruptSafeQueue<t_message> queue_;
};

class NoOpSynthQueue : public ZubSynthQueue {
public:
  bool read(t_message&) override { return false; }
  void write(const t_message& message) override;
};
