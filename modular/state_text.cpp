// Writer and reader of the module-tree state text and of the extra-state frame.
#include "modular/state_text.h"

#include <climits>
#include <cmath>
#include <istream>
#include <locale>
#include <ostream>

#include "modular/module_tree.h"
#include "platform/numbers.h"

namespace {

// The text is read and written the same way whatever locale the host or the framework set.
class ClassicLocaleScope {
public:
  explicit ClassicLocaleScope(std::ios_base& stream)
      : stream_(stream), previous_(stream.imbue(std::locale::classic())) {}
  ~ClassicLocaleScope() { stream_.imbue(previous_); }

private:
  std::ios_base& stream_;
  std::locale previous_;
};

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes characters while take (c) holds and answers the first one left in the stream, reading
// through the buffer: a stream call per character cost more than all the rest of a load. Like a
// peek, it marks the end of the text, and leaves a stream already at its end as it is.
template <typename Take>
int take_chars_while(std::istream& stream, Take take) {
  if (!stream.good()) return std::char_traits<char>::eof();
  std::streambuf* buffer = stream.rdbuf();
  int c = buffer->sgetc();
  while (c != std::char_traits<char>::eof() && take(c)) c = buffer->snextc();
  if (c == std::char_traits<char>::eof()) stream.setstate(std::ios_base::eofbit);
  return c;
}

int peek_char(std::istream& stream) {
  return take_chars_while(stream, [](int) { return false; });
}

void skip_blanks(std::istream& stream) { take_chars_while(stream, is_blank); }

// Optional sign and decimal digits; false when there are none or the number does not fit.
bool read_integer(std::istream& stream, int& value) {
  skip_blanks(stream);
  const bool negative = peek_char(stream) == '-';
  if (negative || peek_char(stream) == '+') stream.get();
  long long number = 0;
  bool digits = false;
  for (int c = peek_char(stream); c >= '0' && c <= '9'; c = peek_char(stream)) {
    stream.get();
    digits = true;
    if (number <= INT_MAX) number = number * 10 + (c - '0');
  }
  if (!digits || number > INT_MAX) return false;
  value = static_cast<int>(negative ? -number : number);
  return true;
}

struct BlockFormat {
  bool with_version;
  int mode;
};

void write_body(ModuleRecord* record, std::ostream& stream, const std::string& indentation,
                const BlockFormat& format) {
  if (format.with_version) record->save_state(record, stream, indentation.c_str());
  else record->save_extra_state(record, stream, indentation.c_str(), format.mode);
}

const char* text_or_null(const char* text) { return text ? text : "(null)"; }

void write_blocks(ModuleRecord* first, std::ostream& stream, const std::string& indentation,
                  const BlockFormat& format) {
  const std::string nested = indentation + "  ";
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    if (record->saved) {
      stream << indentation << text_or_null(record->type_key) << ' ' << text_or_null(record->name);
      if (format.with_version) stream << " version " << std::to_string(record->version);
      stream << '\n' << indentation << "{\n";
      write_body(record, stream, nested, format);
      if (record->first_child) write_blocks(record->first_child, stream, nested, format);
      stream << indentation << "}\n";
    }
    if (indentation.empty()) break;
  }
}

// Loads only the preset-class parameters into the record and each voice copy.
int load_preset_content(ModuleRecord* record, std::istream& stream, const std::string& type_key,
                        int version) {
  const std::streampos start = stream.tellg();
  module_apply_loaded_version(record, type_key, version);
  int result = module_load_state_default(record, stream);
  for (t_module_node* node = record->slaves; node && result == 0; node = node->next) {
    stream.seekg(start);
    module_apply_loaded_version(node->record, type_key, version);
    result = module_load_state_default(node->record, stream);
  }
  return result;
}

int load_block(ModuleRecord* target, std::istream& stream, const std::string& type_key,
               int version) {
  if (!target || !target->saved) return skip_state_block(stream);
  if (target->preset_load && !target->preset_member)
    return load_preset_content(target, stream, type_key, version);
  if (!target->preset_load && target->preset_member && target->skip_preset_content)
    return skip_state_block(stream);
  return load_block_into_voices(target, stream, type_key, version);
}

bool number_follows(std::istream& stream) {
  skip_blanks(stream);
  const int c = peek_char(stream);
  return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

// The header's words through its "{", false when it has none. A record without a name writes
// "key  version 1" (or "key " and "{" in the extra frame): "version" with a number, or the "{"
// itself, right after the key means an empty name. Braces never belong to a name.
bool read_block_header(std::istream& stream, std::string& type_key, std::string& name,
                       int& version) {
  type_key = state_read_word(stream);
  name = state_read_word(stream);
  std::string opening;
  if (name == "{") {
    opening.swap(name);
  } else if (name == "version" && number_follows(stream)) {
    opening.swap(name);
  } else {
    opening = state_read_word(stream);
  }
  if (opening == "version") {
    if (!read_integer(stream, version)) return false;
    opening = state_read_word(stream);
  }
  return opening == "{";
}

ModuleRecord* block_target(ModuleRecord* record, ChildNameIndex& children, const std::string& name,
                           bool by_name) {
  return by_name ? children.find(name.c_str()) : record;
}

}  // namespace

bool state_block_end(std::istream& stream) {
  skip_blanks(stream);
  if (peek_char(stream) != '}') return false;
  stream.rdbuf()->sbumpc();
  return true;
}

std::string state_read_word(std::istream& stream) {
  skip_blanks(stream);
  std::string word;
  take_chars_while(stream, [&word](int c) {
    if (is_blank(c)) return false;
    word.push_back(static_cast<char>(c));
    return true;
  });
  return word;
}

void state_write_line(std::ostream& stream, const char* indentation, const char* name,
                      const std::string& value, std::size_t width) {
  state_write_field(stream, indentation, std::string(" ") + name, value, width);
}

void state_write_lines(std::ostream& stream, const char* indentation,
                       std::initializer_list<StateLine> lines) {
  for (const StateLine& line : lines)
    state_write_line(stream, indentation ? indentation : "", line.name, number_text(line.value),
                     line.width);
}

void state_write_field(std::ostream& stream, const char* indentation, const std::string& field,
                       const std::string& value, std::size_t width) {
  std::string padded = field + ' ';
  if (padded.size() < width) padded.resize(width, ' ');
  stream << indentation << padded << value << '\n';
}

bool state_read_flag(const std::string& text, bool& flag) {
  double number = 0;
  // The whole part's sign, without converting a huge number to an integer.
  if (!number_parse_finite(text.c_str(), number)) return false;
  flag = std::trunc(number) != 0;
  return true;
}

int module_save_state_text(ModuleRecord* record, std::ostream* stream) {
  if (!stream) return 0;
  ClassicLocaleScope classic(*stream);
  return ModuleTreeStateWriter(record, *stream, "");
}

int module_load_state_text(ModuleRecord* record, std::istream* stream) {
  if (!stream) return 0;
  ClassicLocaleScope classic(*stream);
  return read_module_tree(record, *stream, false);
}

int ModuleTreeStateWriter(ModuleRecord* first, std::ostream& stream, const char* indentation) {
  write_blocks(first, stream, indentation, {true, 0});
  return 0;
}

int read_module_tree(ModuleRecord* record, std::istream& stream, bool by_name) {
  int version = 1;
  ChildNameIndex children(record);  // indexes nothing until a block asks for a child
  while (true) {
    skip_blanks(stream);
    if (stream.fail()) return -1;
    if (peek_char(stream) == std::char_traits<char>::eof()) return 0;
    if (state_block_end(stream)) {
      stream.unget();  // the enclosing block's reader closes it
      return 0;
    }
    std::string type_key, name;
    if (!read_block_header(stream, type_key, name, version)) return -1;
    if (load_block(block_target(record, children, name, by_name), stream, type_key, version) != 0)
      return -1;
  }
}

int load_block_into_voices(ModuleRecord* record, std::istream& stream, const std::string& type_key,
                           int version) {
  const std::streampos start = stream.tellg();
  module_apply_loaded_version(record, type_key, version);
  int result = record->load_state(record, stream);
  for (t_module_node* node = record->slaves; node && result == 0; node = node->next) {
    stream.seekg(start);
    module_apply_loaded_version(node->record, type_key, version);
    result = node->record->load_state(node->record, stream);
  }
  return result;
}

void module_apply_loaded_version(ModuleRecord* record, const std::string& type_key, int version) {
  if (!record) return;
  const bool same_type = record->type_key && type_key == record->type_key;
  record->loaded_version = same_type && version <= record->version ? version : record->version;
}

int skip_state_block(std::istream& stream) {
  for (int depth = 1; depth > 0;) {
    const int c = stream.get();
    if (c == std::char_traits<char>::eof()) return -1;
    if (c == '{') ++depth;
    else if (c == '}') --depth;
  }
  // Only the end of line: a "}" right after the block belongs to the enclosing block.
  if (is_blank(peek_char(stream))) stream.get();
  return 0;
}

int module_save_extra_text(ModuleRecord* record, std::ostream* stream, int mode) {
  if (!stream) return 0;
  ClassicLocaleScope classic(*stream);
  write_blocks(record, *stream, "", {false, mode});
  return 0;
}

int module_load_extra_text(ModuleRecord* record, std::istream* stream, int mode) {
  if (!stream || !record) return 0;
  ClassicLocaleScope classic(*stream);
  while (true) {
    skip_blanks(*stream);
    if (stream->fail()) return -1;
    if (peek_char(*stream) == std::char_traits<char>::eof()) return 0;
    std::string type_key, name;
    int version = 1;
    if (!read_block_header(*stream, type_key, name, version)) return -1;
    const std::streampos start = stream->tellg();
    record->load_extra_state(record, *stream, mode, start);
    for (t_module_node* node = record->slaves; node; node = node->next) {
      stream->seekg(start);
      node->record->load_extra_state(node->record, *stream, mode, start);
    }
    if (state_block_end(*stream)) {
      stream->unget();
      return 0;
    }
    if (peek_char(*stream) == std::char_traits<char>::eof()) return -1;  // never closed
  }
}
