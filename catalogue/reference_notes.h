// Our own words for the reference beside a type's catalogue help, where that help is a
// placeholder, in another language or silent on what a script author must know.
#pragma once

// The note for a type key, or null where the catalogue's help says enough.
const char* reference_note(const char* key);

enum class PortSide { Input, Output };

// The name of a port a made module has past those its catalogue row names (from 0), or null.
const char* port_name(const char* key, PortSide side, unsigned index);

// The catalogue type whose port names a type's ports have (a builder's variant of it), or null.
const char* ports_as_of(const char* key);
