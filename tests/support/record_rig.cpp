// The recording observer and the offline record driver.
#include "tests/support/record_rig.h"

#include <cstdlib>
#include <sstream>

#include "modular/module_tree.h"
#include "modular/parameter.h"

void RecordingWriter::write(const t_message& message) {
  // Kinds that match no branch below keep number 0 and an empty text.
  Report report{message.kind, message.module_id, message.parameter_id, 0, ""};
  if (message.kind == kMessageMidiInt) report.number = static_cast<float>(message.value.as_int);
  else if (message.kind == kMessageMidiFloat || message.kind == kMessagePhysical)
    report.number = message.value.as_float;
  else if (message.kind == kMessageChars) report.text = message.value.chars;
  else if (message.kind == kMessageText) report.text = *message.value.text;
  reports.push_back(report);
  // The report has its own copy of the text by now, so the message's can be released; the copy of
  // the message is there because the parameter is const.
  t_message received = message;
  message_release_text(&received);
}

int RecordingWriter::lastInt(int parameterId, int fallback) const {
  // Searched from the newest report back. Module ids are not compared, so modules sharing a
  // parameter id are not told apart.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->parameterId == parameterId && it->kind == kMessageMidiInt)
      return static_cast<int>(it->number);
  return fallback;
}

RecordRig::RecordRig(ModuleRecord* record, int frames) : record_(record) {
  // Slots are numbered inputs first: with 2 inputs and 1 output, the output is slot 2 and its
  // buffer is port entry 4.
  const int count = record->input_count + record->output_count;
  buffers_.assign(count, std::vector<float>(frames, 0.0f));
  // Sized before bind hands out addresses of its elements; resizing it later would leave the
  // slots' signal pointers dangling.
  signals_.resize(count);
  tracks_.resize(record->output_count);
  // The engine's port table: two entries per slot, the buffer and a null; never of size 0.
  record->ports = static_cast<float**>(std::calloc(2 * count + 1, sizeof(float*)));
  for (int i = 0; i < record->input_count; ++i) bind(record->inputs[i], i);
  for (int i = 0; i < record->output_count; ++i)
    bind(record->outputs[i], record->input_count + i);
}

// The record is freed while the signals and buffers its slots point to still exist, since members
// are destroyed after this body.
RecordRig::~RecordRig() { module_free(record_); }

void RecordRig::bind(t_slot* slot, int index) {
  MidiEventBuffer* events = nullptr;
  if (slot->carries_events) {
    // Held by pointer so that the buffer's address, kept in the signal, survives growth of
    // events_.
    events_.push_back(std::make_unique<MidiEventBuffer>());
    events = events_.back().get();
  }
  signals_[index] = t_signal{buffers_[index].data(), events};
  slot->signal = &signals_[index];
  record_->ports[2 * index] = buffers_[index].data();
}

MidiEventBuffer& RecordRig::inputEvents(int number) const {
  // Numbers count from 1, and the slot must carry events, since the pointer is dereferenced
  // unchecked.
  return *slot_events(record_->inputs[number - 1]);
}

MidiEventBuffer& RecordRig::outputEvents(int number) const {
  return *slot_events(record_->outputs[number - 1]);
}

void RecordRig::connect(int input, float* buffer) {
  // The buffer is reachable both through the slot's signal and through the port table, so both
  // must change together. It stays the caller's and must hold every frame of a block.
  signals_[input - 1].buffer = buffer;
  record_->ports[2 * (input - 1)] = buffer;
}

void RecordRig::clearOutputs() {
  for (int n = 1; n <= record_->output_count; ++n)
    if (MidiEventBuffer* events = slot_events(record_->outputs[n - 1])) events->clear();
}

void RecordRig::render(int frames, int blockSize, const std::function<void(int, int)>& fill) {
  // Each block overwrites the output buffers, so they are appended to the tracks before the next
  // one. blockSize must not exceed the frames given to the constructor. A null fill leaves the
  // inputs as they are, and events are not cleared here: fill can call clearOutputs.
  render_blocks(frames, blockSize, [&](int offset, int count) {
    if (fill) fill(offset, count);
    process(count);
    for (int j = 1; j <= record_->output_count; ++j)
      tracks_[j - 1].insert(tracks_[j - 1].end(), output(j), output(j) + count);
  });
}

void RecordRig::clearTracks() {
  for (auto& track : tracks_) track.clear();
}

int RecordRig::send(int kind, int parameterId, int intValue, float floatValue) {
  t_parameter_message message{};
  message.kind = kind;
  message.parameter_id = parameterId;
  // The kind decides which value member is written; the setters pass 0 for the other.
  if (kind == kMessageMidiInt) message.value.as_int = intValue;
  else message.value.as_float = floatValue;
  return record_->set_parameter(record_, &message);
}

int RecordRig::setInt(int parameterId, int value) {
  return send(kMessageMidiInt, parameterId, value, 0);
}

int RecordRig::setFloat(int parameterId, float value) {
  return send(kMessageMidiFloat, parameterId, 0, value);
}

int RecordRig::setPhysical(int parameterId, float value) {
  return send(kMessagePhysical, parameterId, 0, value);
}

t_parameter_message RecordRig::sendOwnedText(int parameterId, const std::string& text) {
  t_parameter_message message{};
  message.kind = kMessageText;
  message.parameter_id = parameterId;
  // Handed over to the record through owns_text; the rig does not delete it, and the returned
  // message shows what the record did with the pointer.
  message.value.text = new std::string(text);
  message.owns_text = 1;
  record_->set_parameter(record_, &message);
  return message;
}

t_parameter_message RecordRig::get(int parameterId, int* result) {
  // Zeroed first, so whatever the callback leaves unset reads as 0; result tells its answer apart
  // from such a value.
  t_parameter_message message{};
  const int answer = record_->get_parameter(record_, parameterId, &message);
  if (result) *result = answer;
  return message;
}

void RecordRig::echoEveryParameter() {
  for (t_parameter_entry* e = record_->parameters->first; e; e = e->next) {
    // Sent back as get filled it, kind included, so each parameter is set in the form it reports.
    t_parameter_message message = get(e->parameter->getId());
    record_->set_parameter(record_, &message);
  }
}

std::string RecordRig::saveState() {
  std::ostringstream stream;
  // The record's own callback, not the tree-wide save that TreeRig uses.
  record_->save_state(record_, stream, "  ");
  return stream.str();
}

int RecordRig::loadState(const std::string& body) {
  std::istringstream stream(body);
  return record_->load_state(record_, stream);
}
