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
