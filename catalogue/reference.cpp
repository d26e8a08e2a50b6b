// The module type reference: the catalogue's texts and ports, and what a module of each type,
// built from its default creation text at 44100 Hz, holds as parameters.
#include "catalogue/reference.h"

#include <cctype>
#include <cfloat>
#include <memory>

#include "catalogue/creation.h"
#include "catalogue/reference_notes.h"
#include "catalogue/scale_notes.h"
#include "dsp/constants.h"
#include "dsp/ramp.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/type_repository.h"
#include "modular/wires.h"
#include "platform/numbers.h"

namespace reference {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 1024;

void append_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks at each line's ends and runs of blanks inside lines become one; no empty lines at the
// ends, no more than one between paragraphs.
std::string tidy_lines(const std::string& text) {
  std::string out, line;
  int blankLines = 0;
  auto finish = [&] {
    const size_t from = line.find_first_not_of(' ');
    const std::string kept =
        from == std::string::npos ? "" : line.substr(from, line.find_last_not_of(' ') - from + 1);
    if (kept.empty()) {
      ++blankLines;
    } else {
      if (!out.empty()) out += blankLines > 0 ? "\n\n" : "\n";
      out += kept;
      blankLines = 0;
    }
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      finish();
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  finish();
  return out;
}

std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

std::string text_or_none(const char* text) { return text && *text ? text : "(none)"; }

std::string constant_kind(const ZUBParameter& constant) {
  return constant.isFloat() ? "number" : "whole number";
}

std::string constant_default(const ZUBParameter& constant) {
  return constant.isFloat() ? number_text(constant.floatDefault())
                            : std::to_string(constant.intDefault());
}

std::string constant_range(const ZUBParameter& constant) {
  if (constant.isFloat())
    return number_text(constant.floatMinimum()) + " to " + number_text(constant.floatMaximum());
  return std::to_string(constant.intMinimum()) + " to " + std::to_string(constant.intMaximum());
}

// A module of the type built from its default creation text, or null with the error said.
struct FreeModule {
  void operator()(ModuleRecord* record) const { module_free(record); }
};
using MadeModule = std::unique_ptr<ModuleRecord, FreeModule>;

MadeModule made_module(const ZUBTypeRepositoryUse& repository, const ZUBModuleTypeUse& type,
                       std::string& error) {
  if (!type.creator()) return nullptr;
  const std::string defaults = creation_defaults(type);
  const std::string text = creation_text(creation_opening(type), kRate, kBlock,
                                         defaults.empty() ? nullptr : defaults.c_str(), "module");
  return MadeModule(create_registered_module(repository, type.key(), text.c_str(), error));
}

// The ports the made module has (the catalogue's count where none is made), each named by the
// catalogue or, past the ports it names, by the reference's own table; a port that carries MIDI
// events says so.
void list_ports(std::string& out, const ZUBTypeRepositoryUse& repository,
                const ZUBModuleTypeUse& type, const ModuleRecord* record, PortSide side) {
  const bool inputs = side == PortSide::Input;
  const uint32_t count =
      record ? static_cast<uint32_t>(inputs ? record->input_count : record->output_count)
             : (inputs ? type.inputCount() : type.outputCount());
  out += inputs ? "Inputs:" : "Outputs:";
  if (count == 0) {
    out += " none\n";
    return;
  }
  out += "\n";
  for (uint32_t i = 0; i < count; ++i) {
    out += std::to_string(i + 1) + ". " +
           cell(text_or_none(port_name_of(repository, type, side, i)));
    const t_slot* slot = record ? (inputs ? record->inputs : record->outputs)[i] : nullptr;
    if (slot && slot->carries_events) out += " (MIDI events)";
    out += "\n";
  }
}

void list_creation_fields(std::string& out, const ZUBModuleTypeUse& type) {
  const uint32_t opening = creation_opening(type) == CreationOpening::BlockOnly ? 1 : 2;
  if (type.constantCount() <= opening) {
    out += "Creation text: no fields of its own.\n";
    return;
  }
  out += "Creation text (after the sampling rate and block size the synth puts first), default `" +
         creation_defaults(type) + "`:\n\n";
  out += "| field | name | kind | default | range |\n|---|---|---|---|---|\n";
  for (uint32_t i = opening; i < type.constantCount(); ++i) {
    const ZUBParameter* constant = type.constantAt(i);
    if (!constant) continue;
    out += "| " + std::to_string(i - opening + 1) + " | " + cell(text_or_none(constant->name())) +
           " | " + constant_kind(*constant) + " | " + constant_default(*constant) + " | " +
           constant_range(*constant) + " |\n";
  }
}

// The physical value and display text of a copy of the parameter at one MIDI step, once its
// smoothing ramps have arrived: a smoothed parameter answers the value in use, which a step
// only starts to move.
struct AtStep {
  std::string value, text;
};

AtStep at_step(const Parameter& parameter, float step) {
  std::unique_ptr<Parameter> copy(parameter.clone());
  if (!copy) return {"?", "?"};
  copy->setMidi(step);
  for (int i = 0; i < copy->getSmoothedValueCount(); ++i)
    if (SmoothRamp* ramp = copy->getSmoothedValue(i)) ramp->jump();
  return {number_text(copy->getValue()), copy->getDisplayText()};
}

// A parameter that keeps a range holds every physical value a script sets to it.
bool holds_range(const Parameter& parameter) {
  return parameter.heldToRange(FLT_MAX) != FLT_MAX;
}

std::string bound_text(float bound) {
  if (bound >= kOpenBound) return "inf";
  if (bound <= -kOpenBound) return "-inf";
  return number_text(bound);
}

// A range that keeps an exact 0 below it (a time or a scaling that can be off) says so.
std::string held_range(const Parameter& parameter) {
  const float low = parameter.heldToRange(-FLT_MAX);
  const std::string range = bound_text(low) + " to " + bound_text(parameter.heldToRange(FLT_MAX));
  return low > 0.0f && parameter.heldToRange(0.0f) == 0.0f ? "0, or " + range : range;
}

void list_parameter(std::string& out, const Parameter& parameter) {
  out += "| " + std::to_string(parameter.getId()) + " | " + cell(text_or_none(parameter.getName()));
  if (parameter.isText()) {
    const std::string* text = parameter.getText();
    out += " | text | | \"" + cell(text ? *text : "") + "\" |\n";
    return;
  }
  const AtStep low = at_step(parameter, 0.0f);
  const AtStep high = at_step(parameter, static_cast<float>(kMidiMaximum));
  // A parameter that the MIDI scale does not move is set by its physical value only.
  const std::string range = holds_range(parameter)   ? held_range(parameter)
                            : low.value == high.value ? "any (the MIDI scale does not move it)"
                                                      : low.value + " to " + high.value;
  out += " | " + range + " | " + cell(low.text) + " to " + cell(high.text) + " | " +
         number_text(parameter.getValue()) + " (MIDI " + number_text(parameter.getMidi()) +
         ") |\n";
}

// A row by its name, or by its id where it has none.
std::string row_label(const Parameter& parameter) {
  const char* name = parameter.getName();
  return name && *name ? "`" + std::string(name) + "`" : "id " + std::to_string(parameter.getId());
}

void list_parameters(std::string& out, const ZUBModuleTypeUse& type, const ModuleRecord* record,
                     const std::string& error) {
  if (!type.creator()) {
    out += "Parameters: not built (the type is listed without a module).\n";
    return;
  }
  if (!record) {
    out += "Parameters: a module of the default creation text could not be built (" +
           cell(error) + ").\n";
    return;
  }
  if (!record->parameters || !record->parameters->first) {
    out += "Parameters: none.\n";
    return;
  }
  out += "Parameters (physical: the range a value set on the `physical` scale is held to, or for "
         "a parameter that holds none the values of MIDI steps 0 to 127; the display texts at "
         "MIDI steps 0 and 127; the default):\n\n";
  out += "| id | name | physical | display | default |\n|---|---|---|---|---|\n";
  std::string readOuts;
  for (const t_parameter_entry* entry = record->parameters->first; entry; entry = entry->next) {
    if (!entry->parameter) continue;
    list_parameter(out, *entry->parameter);
    if (entry->flags & kParameterNotSettable)
      readOuts += (readOuts.empty() ? "" : ", ") + row_label(*entry->parameter);
  }
  if (!readOuts.empty())
    out += "\nRead-outs (the module shows them and takes no value for them: a script or host "
           "that sets one changes nothing): " + readOuts + ".\n";
  const std::string notes = parameter_scale_notes_text(record->type_key);
  if (!notes.empty()) out += "\nSet on a scale it does not take:\n\n" + notes;
}

// The MIDI step a made module answers for a message id before any is sent, or "-" where it
// answers none (a command, or an id it does not read back).
std::string message_at_first(ModuleRecord* record, int id) {
  if (!record || !record->get_parameter) return "-";
  t_parameter_message message{};
  if (record->get_parameter(record, id, &message) != 0) return "-";
  if (message.kind == kMessageMidiInt) return std::to_string(message.value.as_int);
  if (message.kind == kMessageMidiFloat) return number_text(message.value.as_float);
  return "-";
}

// The ids that setOldSchoolValue and `scale = 'midi'` targets send to, as the catalogue lists them:
// the only way to set a module that holds no parameters.
void list_messages(std::string& out, const ZUBModuleTypeUse& type, ModuleRecord* record) {
  if (type.messageCount() == 0) return;
  out += "Messages (ids for `setOldSchoolValue`, MIDI steps 0 to 127; at first: the step a new "
         "module answers before any is sent):\n\n";
  out += "| id | name | what it sets | at first |\n|---|---|---|---|\n";
  for (uint32_t i = 0; i < type.messageCount(); ++i)
    if (const ZUBMessage* message = type.messageAt(i))
      out += "| " + std::to_string(message->id()) + " | " + cell(text_or_none(message->name())) +
             " | " + cell(tidy_lines(text_or_none(message->help()))) + " | " +
             message_at_first(record, message->id()) + " |\n";
  out += "\n";
}

void list_type(std::string& out, const ZUBTypeRepositoryUse& repository,
               const ZUBModuleTypeUse& type, const std::string& path) {
  out += "### `" + std::string(type.key()) + "`: " + cell(tidy_lines(text_or_none(type.title()))) +
         "\n\n";
  out += "Category: " + path + "\n\n";
  std::string error;
  const MadeModule record = made_module(repository, type, error);
  list_ports(out, repository, type, record.get(), PortSide::Input);
  out += "\n";
  list_ports(out, repository, type, record.get(), PortSide::Output);
  out += "\n";
  list_creation_fields(out, type);
  out += "\n";
  list_parameters(out, type, record.get(), error);
  out += "\n";
  list_messages(out, type, record.get());
  const std::string quiet = quiet_row_notes_text(type.key());
  if (!quiet.empty()) out += "Rows that change nothing on their own:\n\n" + quiet + "\n";
  const std::string help = help_plain_text(type.help());
  if (help.empty()) {
    out += "Help: none.\n\n";
  } else {
    out += "Help:\n\n```text\n" + help + "\n```\n\n";
  }
  if (const char* note = reference_note(type.key())) out += "Note: " + std::string(note) + "\n\n";
}

void list_category(std::string& out, const ZUBTypeRepositoryUse& repository,
                   const ZUBCategoryUse& category, const std::string& parent) {
  const std::string name = text_or_none(category.name());
  const std::string path = parent.empty() ? name : parent + " / " + name;
  out += "## " + cell(path) + "\n\n";
  for (uint32_t i = 0; i < category.moduleTypeCount(); ++i)
    if (const ZUBModuleTypeUse* type = category.moduleTypeAt(i))
      list_type(out, repository, *type, cell(path));
  for (uint32_t i = 0; i < category.subcategoryCount(); ++i)
    if (const ZUBCategoryUse* sub = category.subcategoryAt(i))
      list_category(out, repository, *sub, path);
}

}  // namespace
}  // namespace reference

const char* port_name_of(const ZUBTypeRepositoryUse& repository, const ZUBModuleTypeUse& type,
                         PortSide side, uint32_t index) {
  const ZUBModuleTypeUse* named = &type;
  if (const char* as = ports_as_of(type.key()))
    if (const ZUBModuleTypeUse* other = repository.findModuleType(as)) named = other;
  if (side == PortSide::Input)
    return index < named->inputCount() ? named->inputName(index)
                                       : port_name(named->key(), side, index - named->inputCount());
  return index < named->outputCount() ? named->outputName(index)
                                      : port_name(named->key(), side, index - named->outputCount());
}

std::string help_plain_text(const char* rtf) {
  if (!rtf) return {};
  std::string out;
  for (const char* c = rtf; *c; ++c) {
    if (*c == '{' || *c == '}') continue;
    if (*c != '\\') {
      out += *c;
      continue;
    }
    const char next = c[1];
    if (next == '\'' && reference::hex_digit(c[2]) >= 0 && reference::hex_digit(c[3]) >= 0) {
      reference::append_utf8(out, static_cast<unsigned>(reference::hex_digit(c[2]) * 16 +
                                                        reference::hex_digit(c[3])));
      c += 3;
    } else if (std::isalpha(static_cast<unsigned char>(next))) {
      const char* word = c + 1;
      const char* end = word;
      while (std::isalpha(static_cast<unsigned char>(*end))) ++end;
      while (*end == '-' || std::isdigit(static_cast<unsigned char>(*end))) ++end;
      if (std::string(word, end) == "par") out += '\n';
      // The blank that ends a control word belongs to it.
      c = *end == ' ' ? end : end - 1;
    } else if (next) {
      out += next;
      ++c;
    }
  }
  return reference::tidy_lines(out);
}

std::string module_reference(const ZUBTypeRepositoryUse& repository) {
  std::string out =
      "# Module types\n\n"
      "Every module type of the catalogue, category by category: made by `make reference` from "
      "the catalogue and from a module of each type built from its default creation text at " +
      std::to_string(reference::kRate) +
      " Hz, so do not edit it by hand (a test fails when it differs from what the code makes). "
      "[The guide](guide.md) says how a graph script uses them.\n\n"
      "Types: " +
      std::to_string(repository.moduleTypeCount()) + ".\n\n";
  for (uint32_t i = 0; i < repository.categoryCount(); ++i)
    if (const ZUBCategoryUse* category = repository.categoryAt(i))
      reference::list_category(out, repository, *category, "");
  while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
    out.pop_back();
  return out;
}
