// What the MIDI and audio I/O records share: the number a parameter message carries, the
// hand-written state-text lines of the older records (a padded name field, then the value) and
// the reader of their name/value pairs.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "modular/module_record.h"

// The MIDI-scale number of a kind 1 or 2 message; false for other kinds, whose owned text is
// released, since a receiver that ignores it would lose it.
bool take_message_number(t_parameter_message* message, float& value);
// Fill a kind 1 or kind 2 answer for the record's get callback.
void fill_int_answer(const ModuleRecord* record, int parameterId, int value,
                     t_parameter_message* message);
void fill_float_answer(const ModuleRecord* record, int parameterId, float value,
                       t_parameter_message* message);
// Whether the record reports to its observer (saved graphs only, as the core's loader does).
bool record_notifies(const ModuleRecord* record);

// indent, a blank, the name padded with blanks to `width`, the value, a line end.
void write_state_line(std::ostream& stream, const char* indent, int width, const char* name,
                      const std::string& value);
void write_state_number(std::ostream& stream, const char* indent, int width, const char* name,
                        double value);
// Reads name/value pairs up to the closing brace, handing each to `take`; false when the text
// ends first.
bool read_state_pairs(std::istream& stream,
                      const std::function<void(const std::string&, const std::string&)>& take);
// A state flag: a number whose whole part is not 0; false (flag untouched) when it is none.
bool state_flag(const std::string& text, bool& flag);
