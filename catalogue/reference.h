// The script author's reference of every module type, in Markdown, made from the catalogue and
// from a module of each type built from its default creation text, so it says what the code does.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/reference_notes.h"

class ZUBTypeRepositoryUse;
class ZUBModuleTypeUse;

// Every category in order, each type with its key, title, inputs, outputs, creation fields,
// parameters (id, name, physical range, display texts, default) and help as plain text.
std::string module_reference(const ZUBTypeRepositoryUse& repository);

// A help text as plain text: RTF groups, control words and braces dropped, \par as a line
// break, \'hh as its Windows-1252 character in UTF-8.
std::string help_plain_text(const char* rtf);

// The name of a module's port as the reference lists it: the catalogue's (or that of the type
// whose ports it has), else the reference's own for the ports the catalogue leaves unnamed; null
// where neither names it.
const char* port_name_of(const ZUBTypeRepositoryUse& repository, const ZUBModuleTypeUse& type,
                         PortSide side, uint32_t index);
