// Parameter messages of every kind (host automation, the editor, scripts) to the real records of
// the graph, straight to a record's set_parameter or through the synth's dispatch to every voice.
// Input: a byte that picks the part of the types the graph holds, then messages of a target byte
// (bit 7: dispatch, bit 6: a text the message owns, the rest picks the record by its place; 63:
// by the name in a length byte and text), a kind byte (0..8), two id bytes (high byte 0xFF: the
// low byte picks one of
// the record's parameters; 0xFE: the on/off switch) and four value bytes (an int or a float's
// bits); kinds 3 and 4 follow with a length byte and the text. Every parameter reads back a
// finite number, the graph plays a block, and its state text loads and saves again the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modular/module_record.h"
#include "modular/parameter.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

constexpr uint8_t kThroughDispatch = 0x80;
constexpr uint8_t kOwnedText = 0x40;
constexpr uint8_t kRecordPlace = 0x3F;
constexpr uint8_t kRecordByName = 0x3F;
constexpr int kKinds = 9;
constexpr uint8_t kListedParameter = 0xFF;
constexpr uint8_t kOnOffSwitch = 0xFE;

// A place in the graph, or a record's name, which keeps an input's target as the catalogue grows.
ModuleRecord* pick_record(FuzzInput& input, const std::vector<ModuleRecord*>& records,
                          uint8_t target) {
  if ((target & kRecordPlace) != kRecordByName)
    return records[(target & kRecordPlace) % records.size()];
  const std::string name = input.field();
  for (ModuleRecord* record : records)
    if (record->name && name == record->name) return record;
  return records.front();
}

int listed_parameter_id(const ModuleRecord* record, int index) {
  const int count = record->parameters ? record->parameters->count : 0;
  if (count == 0) return index;
  const t_parameter_entry* entry = record->parameters->first;
  for (int i = index % count; i > 0; --i) entry = entry->next;
  return entry->parameter->getId();
}

int parameter_id(const ModuleRecord* record, uint8_t low, uint8_t high) {
  if (high == kListedParameter) return listed_parameter_id(record, low);
  if (high == kOnOffSwitch) return kOnOffParameterId;
  return low | (high << 8);
}

// The message as the input gives it; a text it carries is the message's own (kind 3 always,
// kind 4 when marked), else `kept`.
t_parameter_message read_message(FuzzInput& input, const ModuleRecord* record, bool owned,
                                 std::string& kept) {
  t_parameter_message message{};
  message.kind = input.byte() % kKinds;
  const uint8_t low = input.byte();
  message.parameter_id = parameter_id(record, low, input.byte());
  message.module_id = record->module_id;
  uint8_t bytes[4] = {input.byte(), input.byte(), input.byte(), input.byte()};
  std::memcpy(&message.value.as_int, bytes, sizeof bytes);
  if (message.kind == kMessageChars || message.kind == kMessageText) {
    kept = input.field();
    if (message.kind == kMessageChars) {
      message.value.chars = strdup(kept.c_str());
    } else if (owned) {
      message.value.text = new std::string(kept);
      message.owns_text = 1;
    } else {
      message.value.text = &kept;
    }
  }
  return message;
}

void check_parameters_finite(ModuleRecord* record) {
  if (!record->parameters) return;
  for (const t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next) {
    const Parameter* parameter = entry->parameter;
    const std::string which = std::string(record->name ? record->name : "") + " parameter " +
                              std::to_string(parameter->getId());
    fuzz_check(std::isfinite(parameter->getValue()) && std::isfinite(parameter->getMidi()) &&
                   std::isfinite(parameter->getDisplayValue()),
               "a parameter holds finite numbers", which);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  FuzzGraph graph(fuzz_types_stripe(input.byte()));
  fuzz_check(graph.ready(), "the graph of real records is built");
  const std::vector<ModuleRecord*>& records = graph.records();
  while (input.more()) {
    const uint8_t target = input.byte();
    ModuleRecord* record = pick_record(input, records, target);
    std::string kept;
    t_parameter_message message = read_message(input, record, target & kOwnedText, kept);
    if (target & kThroughDispatch) graph.send(message);
    else record->set_parameter(record, &message);
    // Whatever text the receiver left in the message is still the sender's to free.
    message_release_text(&message);
    check_parameters_finite(record);
  }
  graph.run(64);
  graph.checkStateRoundTrip();
  return 0;
}
