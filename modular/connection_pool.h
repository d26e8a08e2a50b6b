// The signal buffers of a synth graph: one shared silent signal for unconnected inputs, one
// scratch signal for unconnected outputs, and one signal per wire, made when the graph is bound.
#pragma once

#include <vector>

#include "modular/wires.h"

class ConnectionBufferPool {
public:
  // Null when a buffer cannot be had.
  static ConnectionBufferPool* create(int blockSize);
  static void free(ConnectionBufferPool* pool);

  t_signal* newSignalBuffer();
  t_signal* newEventSignal();
  void assign(t_slot* slot);
  // Assigns every slot of the tree a signal and builds the port tables; false when a signal
  // could not be made (the graph must not run then).
  bool bindTree(ModuleRecord* root);
  void clear();
  void advance(int frames);

  const t_signal* silent() const { return &silentSignal; }
  const t_signal* scratch() const { return &scratchSignal; }
  int size() const { return blockSize; }

private:
  ConnectionBufferPool() = default;
  ~ConnectionBufferPool();
  bool makeSignal(t_signal& signal, bool withEvents, bool zeroed);
  t_signal* newWireSignal(bool withEvents);

  t_signal silentSignal{};
  t_signal scratchSignal{};
  std::vector<t_signal*> signals;
  std::vector<t_signal*> eventSignals;
  int blockSize = 0;
  // The most frames a chunk has had since the last clear: only as far can a signal hold other
  // than silence, so a clear zeroes no further (the first one zeroes whole). Records whose
  // scripts may write a whole buffer zero their own ports in their reset.
  int reach = 0;
  bool bindFailed = false;
};
