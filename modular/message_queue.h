// The two interfaces between a synth and its owner: the queue through which messages reach the
// graph and the writer through which the graph reports the parameter changes it made itself
// (records report through module_report_int and module_report_read_back).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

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

// A record reports its own changes only while it is saved (part of a graph) and has an observer.
void module_report_int(ModuleRecord* record, int parameterId, int value);
// Asks the observer to read the parameter back through the record's get-parameter callback.
void module_report_read_back(ModuleRecord* record, int parameterId);

// Owned message texts the audio thread is done with, on their way to a thread that may free
// them: one producer (the block) and one consumer (the owner's release call), no lock.
class TextReleaseRing {
public:
  TextReleaseRing() = default;
  ~TextReleaseRing();
  TextReleaseRing(const TextReleaseRing&) = delete;
  TextReleaseRing& operator=(const TextReleaseRing&) = delete;

  // Frees what it holds and makes room for `capacity` texts; false when memory is short. Only
  // while no block runs.
  bool prepare(std::size_t capacity);
  // Producer side: whether the next push will be taken.
  bool hasRoom() const;
  // Producer side: takes the text, or answers false (the text stays the caller's) when full.
  bool push(std::string* text);
  // Consumer side, never the audio thread: frees every text taken so far; answers how many.
  std::size_t release();

private:
  std::unique_ptr<std::string*[]> slots_;
  std::size_t capacity_ = 0;
  std::atomic<std::size_t> taken_{0};  // written by the producer
  std::atomic<std::size_t> freed_{0};  // written by the consumer
};
