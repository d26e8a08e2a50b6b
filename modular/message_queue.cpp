// The shared behaviour of the GUI writer (reports built from a record's parameter callback), the
// records' own reports through it, and the ring that carries owned texts off the audio thread.
#include "modular/message_queue.h"

#include <cstring>
#include <new>

namespace {

// Builds the messages that tell the writer about changes made inside the graph, and passes
// finished texts to another thread for deletion. The write helpers fill a message and hand it to
// the virtual write. The ring keeps two growing counters whose difference is the number of texts
// held: push raises taken_, release raises freed_.
t_message report(const ModuleRecord* record, int parameterId, int kind) {
  t_message message = {};
  message.kind = kind;
  message.module_id = record->module_id;
  message.parameter_id = parameterId;
  return message;
}

}  // namespace

void ZubGuiQueueWriter::writeFromModule(ModuleRecord* record, int parameterId) {
  t_message message = {};
  // Any answer but 0 from the record's callback means no message is sent.
  if (record->get_parameter(record, parameterId, &message) == 0) write(message);
}

void ZubGuiQueueWriter::writeInt(ModuleRecord* record, int parameterId, int value) {
  t_message message = report(record, parameterId, kMessageMidiInt);
  message.value.as_int = value;
  write(message);
}

void ZubGuiQueueWriter::writeFloat(ModuleRecord* record, int parameterId, float value) {
  t_message message = report(record, parameterId, kMessageMidiFloat);
  message.value.as_float = value;
  write(message);
}

void ZubGuiQueueWriter::writeString(ModuleRecord* record, int parameterId, const char* text) {
  t_message message = report(record, parameterId, kMessageChars);
  // The receiver frees the text, so it gets its own copy; null is sent as an empty text.
  message.value.chars = strdup(text ? text : "");
  write(message);
}

void module_report_int(ModuleRecord* record, int parameterId, int value) {
  if (record->saved && record->observer) record->observer->writeInt(record, parameterId, value);
}

void module_report_read_back(ModuleRecord* record, int parameterId) {
  if (record->saved && record->observer) record->observer->writeFromModule(record, parameterId);
}

TextReleaseRing::~TextReleaseRing() { release(); }

bool TextReleaseRing::prepare(std::size_t capacity) {
  release();
  slots_.reset(capacity ? new (std::nothrow) std::string*[capacity] : nullptr);
  // With a capacity of 0, asked for or after a failed allocation, hasRoom is false and push
  // refuses every text.
  capacity_ = slots_ ? capacity : 0;
  taken_.store(0);
  freed_.store(0);
  return capacity_ == capacity;
}

bool TextReleaseRing::hasRoom() const {
  // With capacity 4, 6 taken and 3 freed leave room for one more. The acquire load pairs with the
  // store in release, so a slot is reused only after its text was deleted.
  return taken_.load(std::memory_order_relaxed) - freed_.load(std::memory_order_acquire) <
         capacity_;
}

bool TextReleaseRing::push(std::string* text) {
  if (!hasRoom()) return false;
  const std::size_t taken = taken_.load(std::memory_order_relaxed);
  slots_[taken % capacity_] = text;
  // Stored after the slot is filled, so a consumer that sees the new count also sees the pointer.
  taken_.store(taken + 1, std::memory_order_release);
  return true;
}

std::size_t TextReleaseRing::release() {
  const std::size_t taken = taken_.load(std::memory_order_acquire);
  std::size_t freed = freed_.load(std::memory_order_relaxed);
  const std::size_t count = taken - freed;
  for (; freed != taken; ++freed) delete slots_[freed % capacity_];
  // Published after the deletes; earlier, push could overwrite slots not yet read.
  freed_.store(freed, std::memory_order_release);
  return count;
}
