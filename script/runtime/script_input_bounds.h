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
  const char* unit;    // "characters"
  const char* bounds;  // the work or memory it holds down, as the capability table says beside it
};

// A text field lays its whole text out at once, and the framework's edge tables hold a pixel
// position times 256 in an int: a line at most this long, at the largest font a field takes,
// stays well inside them.
inline constexpr ScriptInputBound kTextFieldTextBound{
    "a text field's text", 32768, "characters",
    "what the field holds, and a line's pixel positions in the framework's edge tables"};
inline constexpr ScriptInputBound kTextFieldFontBound{
    "a text field's font", 128, "pixels of height",
    "a line's pixel positions, with the text's bound"};
// The framework lays a multi-line field's text out again at every paint, caret move and resize,
// and lays a word wider than the field out whole once for each line it breaks onto: a word's
// work grows with its length squared over the characters a line holds (one word of 32768 in a
// field 2 pixels wide is 537 million glyphs a pass). A glyph of it takes 90 to 210 ns
// (benchmarks/editor_paint), so a pass within the bound takes at most about 14 ms; a text of
// words no wider than the field counts one glyph per character, so any text within the text's
// bound lays out, with room for broken words of 32768 glyphs more (one of 254 characters at one
// character a line; a word alone, of 360).
inline constexpr ScriptInputBound kTextFieldLayoutBound{
    "a text field's layout", 65536,
    "glyphs laid out in one pass (a word wider than the field is laid out again from each line "
    "it breaks onto)",
    "the framework's layout of the field at each paint, caret move and resize"};
// Texts laid out in one call: measured, drawn by a paint list, or a font's reference text.
inline constexpr ScriptInputBound kLaidOutTextBound{"a text laid out in one call", 65536, "bytes",
                                                    "the work of one layout"};
// Operations of one paint list, and its clip sections open at once (each holds a copy of the
// clip region).
inline constexpr ScriptInputBound kPaintListBound{"a paint list", 65536, "operations",
                                                  "the work of one paint"};
inline constexpr ScriptInputBound kClipSectionsBound{
    "a paint list", 256, "open clip sections", "the copies of the clip region a paint holds"};
// Bitmaps, made or decoded; a progressive JPEG decodes its whole picture once a scan.
inline constexpr ScriptInputBound kBitmapSideBound{
    "a bitmap's side", 16384, "pixels", "a bitmap's pixels and the rows a decoder inflates"};
inline constexpr ScriptInputBound kJpegScansBound{
    "a JPEG picture", 256, "scans", "a progressive JPEG's decoding, a pass over it each scan"};
// libpng reads each chunk whole before it handles it; it handles only those that make the pixels
// (IHDR, PLTE, tRNS, IDAT) and skips every other one unread, text and profiles among them.
inline constexpr ScriptInputBound kPngChunkBound{
    "a PNG picture's chunk", std::size_t{8} << 20, "bytes besides its pixels",
    "what libpng holds of one chunk: no other chunk is inflated or kept"};
// A script's path: at most the system's own number of bytes and this many components; a longer
// one is refused before any of it is opened, and each component is counted as work.
inline constexpr ScriptInputBound kScriptPathBytesBound{"a script's path", PATH_MAX - 1, "bytes",
                                                        "the system's own reading of a path"};
inline constexpr ScriptInputBound kScriptPathComponentsBound{
    "a script's path", 256, "components, each counted", "the folders opened to judge a path"};
// The voices of a graph, each a copy of every addPoly module (the graph's walks hold a module's
// copies to this many).
inline constexpr ScriptInputBound kGraphVoicesBound{
    "a graph", 256, "voices", "the copies of each addPoly module and the graph's walks over them"};
// A graph's work at the rate it plays: each module's cost per frame (script/synth/module_costs.cpp,
// by its creation fields) times its voices, times the frames of a second, summed as it is built
// and again at each new rate; an addition past this share of real time is refused. Three fifths
// of one core leave the host the rest and room for the engine's own walks between modules.
inline constexpr ScriptInputBound kGraphCostBound{
    "a graph", 600,
    "milliseconds of work per second of audio, three fifths of one core (each module's cost per "
    "frame times its voices, times the rate)",
    "the engine's work in each block, at the rate it plays"};
// Big-integer operands past this answer nothing (no key is near it): one step of the arithmetic
// on them would run long.
inline constexpr ScriptInputBound kCryptoOperandBound{"an operand", 16384, "bits",
                                                      "one step of the arithmetic"};

// "name: what has at most most unit": the refusal of an input past its bound ("what has ..."
// without a name).
std::string script_bound_refusal(const char* name, const ScriptInputBound& bound);
// Raises that refusal, with ", not amount", at the script's line when amount is past the bound.
void check_script_input(lua_State* state, const char* name, const ScriptInputBound& bound,
                        std::size_t amount);
// "what: at most most unit (bounds ...)", as the capability table shows a bound and what it bounds.
std::string script_bound_text(const ScriptInputBound& bound);
