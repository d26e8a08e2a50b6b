// Port buffers and MIDI-event flags of a record's slots by port number (counted from 1), the
// small record functions the class-module base is built on.
#pragma once

struct ModuleRecord;

// The float buffer of input n, or null (no record, n out of range, ports not bound yet).
float* module_input_buffer(const ModuleRecord* record, int n);
float* module_output_buffer(const ModuleRecord* record, int n);
// Marks the slot as carrying MIDI events; nothing when the record is null or n out of range.
void module_set_input_events(ModuleRecord* record, int n);
void module_set_output_events(ModuleRecord* record, int n);
