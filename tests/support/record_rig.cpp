// The offline record driver and the recording observer.
#include "tests/support/record_rig.h"

#include <cstdlib>
#include <sstream>

#include "modular/module_tree.h"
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

int RecordRig::setInt(int parameterId, int value) {
  t_parameter_message message{};
  message.kind = 1;
  message.parameter_id = parameterId;
  message.value.as_int = value;
  return record_->set_parameter(record_, &message);
}

int RecordRig::setFloat(int parameterId, float value) {
  t_parameter_message message{};
  message.kind = 2;
  message.parameter_id = parameterId;
  message.value.as_float = value;
  return record_->set_parameter(record_, &message);
}

t_parameter_message RecordRig::get(int parameterId, int* result) {
  t_parameter_message message{};
  const int answer = record_->get_parameter(record_, parameterId, &message);
  if (result) *result = answer;
  return message;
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
