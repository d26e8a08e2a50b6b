// The bounds of the inputs natives take (texts, paint lists, pictures): each declared once, here,
// named beside its natives in the capability table (script_capabilities.cpp) and used by them to
// refuse an input past it, so that no single C call outlasts its budget whatever it is given.
#pragma once

#include <lua.hpp>

#include <limits.h>

#include <cstddef>
#include <string>

struct ScriptInputBound {
  const char* what;  // what is bounded, as the error names it: "a text field's text"
  std::size_t most;
  const char* unit;  // "characters"
};

// A text field lays its whole text out at once, and the framework's edge tables hold a pixel
// position times 256 in an int: a line at most this long, at the largest font a field takes,
// stays well inside them.
inline constexpr ScriptInputBound kTextFieldTextBound{"a text field's text", 32768, "characters"};
inline constexpr ScriptInputBound kTextFieldFontBound{"a text field's font", 128,
                                                      "pixels of height"};
// Texts laid out in one call: measured, drawn by a paint list, or a font's reference text.
inline constexpr ScriptInputBound kLaidOutTextBound{"a text laid out in one call", 65536, "bytes"};
// Operations of one paint list, and its clip sections open at once (each holds a copy of the
// clip region).
inline constexpr ScriptInputBound kPaintListBound{"a paint list", 65536, "operations"};
inline constexpr ScriptInputBound kClipSectionsBound{"a paint list", 256, "open clip sections"};
// Bitmaps, made or decoded; a progressive JPEG decodes its whole picture once a scan.
inline constexpr ScriptInputBound kBitmapSideBound{"a bitmap's side", 16384, "pixels"};
inline constexpr ScriptInputBound kJpegScansBound{"a JPEG picture", 256, "scans"};
// A script's path: at most the system's own number of bytes and this many components; a longer
// one is refused before any of it is opened, and each component is counted as work.
inline constexpr ScriptInputBound kScriptPathBytesBound{"a script's path", PATH_MAX - 1, "bytes"};
inline constexpr ScriptInputBound kScriptPathComponentsBound{"a script's path", 256,
                                                             "components, each counted"};
// The voices of a graph, each a copy of every addPoly module (the graph's walks hold a module's
// copies to this many).
inline constexpr ScriptInputBound kGraphVoicesBound{"a graph", 256, "voices"};
// A graph's work at the rate it plays: each module's cost per frame (script/synth/module_costs.cpp,
// by its creation fields) times its voices, times the frames of a second, summed as it is built
// and again at each new rate; an addition past this share of real time is refused. Three fifths
// of one core leave the host the rest and room for the engine's own walks between modules.
inline constexpr ScriptInputBound kGraphCostBound{
    "a graph", 600,
    "milliseconds of work per second of audio, three fifths of one core (each module's cost per "
    "frame times its voices, times the rate)"};
// Big-integer operands past this answer nothing (no key is near it): one step of the arithmetic
// on them would run long.
inline constexpr ScriptInputBound kCryptoOperandBound{"an operand", 16384, "bits"};

// "name: what has at most most unit": the refusal of an input past its bound ("what has ..."
// without a name).
std::string script_bound_refusal(const char* name, const ScriptInputBound& bound);
// Raises that refusal, with ", not amount", at the script's line when amount is past the bound.
void check_script_input(lua_State* state, const char* name, const ScriptInputBound& bound,
                        std::size_t amount);
// "what: at most most unit", as the capability table shows a bound.
std::string script_bound_text(const ScriptInputBound& bound);
