// The two interfaces between a synth and its owner: the queue through which messages reach the
// graph and the writer through which the graph reports the parameter changes it made itself.
#pragma once

#include "modular/module_record.h"

// On the queue: kinds 0 (skipped), 1, 2, 4 and 7. On the writer: 1 integer, 2 float, 3 text.
typedef t_parameter_message t_message;

class ZubSynthQueue {
public:
  virtual ~ZubSynthQueue() = default;
  // Takes the oldest message out; false (message untouched) when empty. Never blocks.
  virtual bool read(t_message& message) = 0;
  virtual void write(const t_message& message) = 0;
};

class ZubGuiQueueWriter {
public:
  virtual ~ZubGuiQueueWriter() = default;
  // A kind 3 message's text belongs to the receiver, which frees it (also when it drops it).
  virtual void write(const t_message& message) = 0;
  virtual void writeFromModule(ModuleRecord* record, int parameterId);
  virtual void writeInt(ModuleRecord* record, int parameterId, int value);
  virtual void writeFloat(ModuleRecord* record, int parameterId, float value);
  virtual void writeString(ModuleRecord* record, int parameterId, const char* text);
};
