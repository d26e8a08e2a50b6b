// The offline record driver and the recording observer.
#include "tests/support/record_rig.h"

#include <cstdlib>
#include <sstream>

#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "tests/support/render.h"

void RecordingWriter::write(const t_message& message) { messages.push_back(message); }

int RecordingWriter::lastInt(int parameterId, int fallback) const {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->parameter_id == parameterId && it->kind == 1) return it->value.as_int;
  return fallback;
}

RecordRig::RecordRig(ModuleRecord* record) : record_(record) {
  const int ports = record->input_count + record->output_count;
  buffers_.assign(ports, std::vector<float>(kRenderBlock, 0.0f));
  tracks_.resize(record->output_count);
  // The engine's port table: two entries per slot, the buffer and a null.
  record->ports = static_cast<float**>(std::calloc(2 * ports, sizeof(float*)));
  for (int i = 0; i < ports; ++i) record->ports[2 * i] = buffers_[i].data();
}

RecordRig::~RecordRig() { module_free(record_); }

float* RecordRig::input(int number) { return buffers_[number - 1].data(); }

float* RecordRig::output(int number) {
  return buffers_[record_->input_count + number - 1].data();
}

void RecordRig::connect(int input, float* buffer) { record_->ports[2 * (input - 1)] = buffer; }

void RecordRig::render(int frames, int blockSize, const std::function<void(int, int)>& fill) {
  render_blocks(frames, blockSize, [&](int offset, int count) {
    if (fill) fill(offset, count);
    record_->process(record_, count);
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
  if (kind == 1) message.value.as_int = intValue;
  else message.value.as_float = floatValue;
  return record_->set_parameter(record_, &message);
}

int RecordRig::setInt(int parameterId, int value) { return send(1, parameterId, value, 0); }
int RecordRig::setFloat(int parameterId, float value) { return send(2, parameterId, 0, value); }
int RecordRig::setPhysical(int parameterId, float value) {
  return send(7, parameterId, 0, value);
}

t_parameter_message RecordRig::sendOwnedText(int parameterId, const std::string& text) {
  t_parameter_message message{};
  message.kind = kMessageText;
  message.parameter_id = parameterId;
  message.value.text = new std::string(text);
  message.owns_text = 1;
  record_->set_parameter(record_, &message);
  return message;
}

t_parameter_message RecordRig::get(int parameterId, int* result) {
  t_parameter_message message{};
  const int answer = record_->get_parameter(record_, parameterId, &message);
  if (result) *result = answer;
  return message;
}

void RecordRig::echoEveryParameter() {
  for (t_parameter_entry* e = record_->parameters->first; e; e = e->next) {
    t_parameter_message message = get(e->parameter->getId());
    record_->set_parameter(record_, &message);
  }
}

std::string RecordRig::saveState() {
  std::ostringstream stream;
  record_->save_state(record_, stream, "  ");
  return stream.str();
}

int RecordRig::loadState(const std::string& body) {
  std::istringstream stream(body);
  return record_->load_state(record_, stream);
}
