// The GUI writer that keeps one block's reported values (module id, index, value) for the
// engine's owner to read after the block; reports beyond its fixed capacity are dropped.
#pragma once

#include <cstdint>

#include "modular/message_queue.h"

struct GuiReport {
  int32_t moduleId;
  int32_t index;
  float value;
};

class BufferedGuiQueueWriter : public ZubGuiQueueWriter {
public:
  static constexpr uint64_t kCapacity = 1024;

  // Kinds 1 and 2 are kept; any other kind is dropped, its text released.
  void write(const t_message& message) override;
  // Asks the record's get callback with a kind 1 message of value 0, whatever it answers.
  void writeFromModule(ModuleRecord* record, int parameterId) override;
  void writeInt(ModuleRecord* record, int parameterId, int value) override;
  void writeFloat(ModuleRecord* record, int parameterId, float value) override;
  // A text is never kept, so no copy of it is made.
  void writeString(ModuleRecord*, int, const char*) override {}

  // The owner empties the writer at the start of every block.
  void clear() { count = 0; }
  uint64_t size() const { return count; }
  const GuiReport& at(uint64_t i) const { return entries[i]; }

private:
  void append(int32_t moduleId, int32_t index, float value);

  GuiReport entries[kCapacity] = {};
  uint64_t count = 0;
};
