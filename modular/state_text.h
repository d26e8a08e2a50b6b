// The module-tree state text: a graph's saved parameters as nested blocks, its writer and its
// reader (block matching by name, voice copies, versions, load filter), the extra-state frame,
// and the line writers, pair reader and flag reader every record's own saver and loader is
// built on.
// The text comes from host chunks and preset files, so the reader trusts nothing in it: every
// reader stops at the end of the text, and a text cut short inside a block answers -1.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <string>

#include "modular/module_record.h"

int module_save_state_text(ModuleRecord* record, std::ostream* stream);
// 0 when read, -1 when the text ended inside a block or a header was malformed.
int module_load_state_text(ModuleRecord* record, std::istream* stream);
int ModuleTreeStateWriter(ModuleRecord* first, std::ostream& stream, const char* indentation);
int read_module_tree(ModuleRecord* record, std::istream& stream, bool by_name);
int load_block_into_voices(ModuleRecord* record, std::istream& stream, const std::string& type_key,
                           int version);
void module_apply_loaded_version(ModuleRecord* record, const std::string& type_key, int version);
// The block's "{" has been read; skips to its matching "}". -1 when the text ends first.
int skip_state_block(std::istream& stream);
int module_save_extra_text(ModuleRecord* record, std::ostream* stream, int mode);
int module_load_extra_text(ModuleRecord* record, std::istream* stream, int mode);

// True when the next non-blank is "}" (consumed); otherwise it is put back. False at the end.
bool state_block_end(std::istream& stream);
// Skips blanks, then reads one blank-delimited word of any length; empty at the end of the text.
std::string state_read_word(std::istream& stream);

// A record's parameter line: the indentation, then the name in a field of `width` characters
// (one blank before it, blanks after it, and at least one blank however long it is), the value.
void state_write_line(std::ostream& stream, const char* indentation, const char* name,
                      const std::string& value, std::size_t width = 0);
// A run of such lines with numbers, each in the six-digit default format; a null indentation
// writes none.
struct StateLine {
  const char* name;
  double value;
  std::size_t width;
};
void state_write_lines(std::ostream& stream, const char* indentation,
                       std::initializer_list<StateLine> lines);
// The same for the records whose field has no blank before the name.
void state_write_field(std::ostream& stream, const char* indentation, const std::string& field,
                       const std::string& value, std::size_t width);
// A state flag: on when the number's whole part is not 0 (a text without a number reads as 0);
// false, the flag untouched, for a number that is not finite.
bool state_read_flag(const std::string& text, bool& flag);

// Reads a record's name/value pairs up to and including its block's "}", handing each pair to
// take(name, value). 0 at the "}", -1 when the text ends first; a name whose value word the end
// of the text took is no pair, so a cut text never sets what it did not hold. Words are read
// whole: cutting a long one would make its rest the next name.
template <class Take>
int state_read_pairs(std::istream& stream, Take&& take) {
  while (!state_block_end(stream)) {
    const std::string name = state_read_word(stream);
    const std::string value = state_read_word(stream);
    if (value.empty()) return -1;  // a word is empty only at the end of the text
    take(name, value);
  }
  return 0;
}
