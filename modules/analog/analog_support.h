// What the control-module records share: creation texts with numbers between the head and the
// name, finite numbers from parameter messages, MIDI-scale answers and observer reports.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

#include "modular/module_factory.h"
#include "modular/module_record.h"

constexpr float kTwoPi = 6.2831855f;
// Added to every block output whose input may fall silent, so no sample decays into denormals.
constexpr float kAntiDenormal = 1e-22f;
// Levels below this (-400 dB) are silence: a follower or a segment goes on from 0 instead of
// decaying into denormals.
constexpr float kSilence = 1e-20f;

// "%f %d", up to `count` numbers, then the instance name. A field the text leaves out keeps the
// value passed in; a word that is not a number is the name. False for a missing head or a number
// that is not finite.
bool parse_creation_fields(const char* text, CreationHead& head, float* fields, int count);

// The MIDI-scale number of a kind 1 or 2 message when it is finite; any text the message hands
// over is released, since these records keep none.
bool message_finite_number(t_parameter_message* message, float& value);

// The integer part of x held to the MIDI scale 0..127 (0 for not-a-number).
int midi_step(double x);
// True when v is exactly the step a setting answers now: setting it would only move the setting
// onto the step's exact value, so the records leave it as it is (a get-then-set changes nothing).
bool message_repeats_step(float v, int answer);
// A kind 1 answer from the record; answers 0.
int answer_midi_int(ModuleRecord* record, int id, int value, t_parameter_message* message);

// Reports go to the observer only while the record is saved, and only when there is one.
void report_int(ModuleRecord* record, int index, int value);
// Asks the observer to read each id back through the record's get-parameter callback.
void report_read_back(ModuleRecord* record, std::initializer_list<int> ids);

// One state line: the indentation, the field padded with blanks to width, the value, a line end.
void write_state_line(std::ostream& stream, const char* indentation, std::string_view field,
                      size_t width, const std::string& value);
