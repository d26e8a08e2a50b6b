// The connection buffer pool: signal creation, the sharing rule of bound slots, clearing and
// the advance of the event buffers between sub-blocks.
#include "modular/connection_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/midi_events.h"

namespace {

// Makes and owns the buffers that the ports of a module graph are bound to. bindTree passes assign
// to the tree walk; it gives free inputs the shared silent signal, free outputs the shared scratch
// signal, and other slots a new signal kept until the pool is destroyed. While the graph runs,
// advance moves queued events on and notes in reach how many frames were used, and clear relies on
// that note to zero no more than it must.
constexpr int kMinimumEventCapacity = 128;

// Works on a half-made signal too, since freeing or deleting null does nothing, and leaves it
// empty so that a second release is harmless.
void release_signal(t_signal& signal) {
  std::free(signal.buffer);
  delete signal.events;
  signal = t_signal{};
}

void assign_from_walk(void* pool, t_slot* slot) {
  static_cast<ConnectionBufferPool*>(pool)->assign(slot);
}

}  // namespace

bool ConnectionBufferPool::makeSignal(t_signal& signal, bool withEvents, bool zeroed) {
  const std::size_t bytes = static_cast<std::size_t>(blockSize) * sizeof(float);
  signal.buffer = static_cast<float*>(zeroed ? std::calloc(blockSize, sizeof(float))
                                             : std::malloc(bytes));
  signal.events = nullptr;
  if (!signal.buffer) return false;
  if (!withEvents) return true;
  // Room for at least one event per frame and never below the minimum: a block of 64 gets 128, a
  // block of 512 gets 512.
  signal.events = new (std::nothrow)
      MidiEventBuffer(static_cast<uint64_t>(std::max(kMinimumEventCapacity, blockSize)));
  if (signal.events) return true;
  release_signal(signal);
  return false;
}

ConnectionBufferPool* ConnectionBufferPool::create(int blockSize) {
  if (blockSize <= 0) return nullptr;
  ConnectionBufferPool* pool = new (std::nothrow) ConnectionBufferPool();
  if (!pool) return nullptr;
  pool->blockSize = blockSize;
  pool->reach = blockSize;
  if (!pool->makeSignal(pool->silentSignal, true, true) ||
      !pool->makeSignal(pool->scratchSignal, true, false)) {
    delete pool;
    return nullptr;
  }
  // Scratch joins the event list but not signals: advance moves its events on, clear leaves it
  // alone, and the destructor releases it separately.
  pool->eventSignals.push_back(&pool->scratchSignal);
  return pool;
}

void ConnectionBufferPool::free(ConnectionBufferPool* pool) { delete pool; }

ConnectionBufferPool::~ConnectionBufferPool() {
  for (t_signal* signal : signals) {
    release_signal(*signal);
    delete signal;
  }
  release_signal(silentSignal);
  release_signal(scratchSignal);
}

t_signal* ConnectionBufferPool::newWireSignal(bool withEvents) {
  t_signal* signal = new (std::nothrow) t_signal{};
  if (!signal) return nullptr;
  if (!makeSignal(*signal, withEvents, true)) {
    delete signal;
    return nullptr;
  }
  signals.push_back(signal);
  if (withEvents) eventSignals.push_back(signal);
  return signal;
}

t_signal* ConnectionBufferPool::newSignalBuffer() { return newWireSignal(false); }

t_signal* ConnectionBufferPool::newEventSignal() { return newWireSignal(true); }

void ConnectionBufferPool::assign(t_slot* slot) {
  // A slot that already has a signal keeps it, so binding again makes buffers only for slots still
  // without one.
  if (!slot || slot->signal) return;
  t_signal* signal = nullptr;
  switch (slot->state) {
    case kSlotFreeInput: signal = &silentSignal; break;
    case kSlotFreeOutput: signal = &scratchSignal; break;
    default: signal = slot->carries_events ? newEventSignal() : newSignalBuffer(); break;
  }
  if (!signal) {
    // The walk's callback returns nothing, so the failure is kept here for bindTree to answer
    // with.
    bindFailed = true;
    return;
  }
  wire_set_signal(slot, signal);
}

bool ConnectionBufferPool::bindTree(ModuleRecord* root) {
  bindFailed = false;
  const bool portsBound = bind_tree_ports(root, assign_from_walk, this);
  return portsBound && !bindFailed;
}

void ConnectionBufferPool::clear() {
  // With a block size of 256, advances of 64 and 32 frames leave reach at 64, so 64 samples of
  // each wire are zeroed.
  const std::size_t bytes = static_cast<std::size_t>(std::min(reach, blockSize)) * sizeof(float);
  for (t_signal* signal : signals) {
    std::memset(signal->buffer, 0, bytes);
    if (signal->events) signal->events->clear();
  }
  // A module that wrote into an unconnected input must not leave noise for the others.
  std::memset(silentSignal.buffer, 0, static_cast<std::size_t>(blockSize) * sizeof(float));
  // Until the next advance a further clear zeroes no wire samples, so each chunk written must be
  // followed by advance.
  reach = 0;
}

void ConnectionBufferPool::advance(int frames) {
  reach = std::max(reach, frames);
  for (t_signal* signal : eventSignals) {
    if (signal->events->size() > 0) signal->events->advance(static_cast<uint32_t>(frames));
  }
}
