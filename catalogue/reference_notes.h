// Our own words for the reference beside a type's catalogue help, where that help is a
// placeholder, in another language or silent on what a script author must know.
#pragma once

// The note for a type key, or null where the catalogue's help says enough.
const char* reference_note(const char* key);
