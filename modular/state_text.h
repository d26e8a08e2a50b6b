// The module-tree state text: a graph's saved parameters as nested blocks, its writer and its
// reader (block matching by name, voice copies, versions, load filter), and the extra-state frame.
// The text comes from host chunks and preset files, so the reader trusts nothing in it: every
// reader stops at the end of the text, and a text cut short inside a block answers -1.
#pragma once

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
