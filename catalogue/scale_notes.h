// Parameters a module lists but does not take on one of its scales, or keeps without hearing: what
// a script is told when it sets one so (a warning at its line), and what the reference says.
#pragma once

#include <string>

enum class ParameterScale { Physical, Midi };

// The note on setting a type's parameter on a scale, or null where the value acts.
const char* parameter_scale_note(const char* typeKey, const char* parameterName,
                                 ParameterScale scale);

// The reference's lines on a type's notes ("- `name`, on the ... scale: note."), or empty.
std::string parameter_scale_notes_text(const char* typeKey);

// Rows of a type (a parameter's or a message's name) that change nothing on their own, set to
// either end of their range with the rest at its default: the note says what each waits for
// (another parameter, an input, a creation field) or that it does nothing; null where the row
// acts. A script setting one is not warned: with the other setting it acts.
const char* quiet_row_note(const char* typeKey, const char* rowName);

// The reference's lines on a type's quiet rows ("- `name` note."), or empty.
std::string quiet_row_notes_text(const char* typeKey);
