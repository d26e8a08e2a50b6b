// Script table uuid: random UUIDs as text.
#include "platform/uuid.h"
#include "script/runtime/libzub.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_natives.h"

namespace {

// The native function makes the hyphenated text, and a Lua chunk registered beside it derives the
// bare hex form by calling it through the table.
int uuid_generate(lua_State* state) {
  push_text(state, uuid_v4_text());
  return 1;
}

const luaL_Reg kUuidFunctions[] = {{"generate", guarded_native<uuid_generate>}, {nullptr, nullptr}};

// gsub also returns its replacement count; assigning to the single local u drops it, so callers
// get one value. The hyphen is a pattern operator, hence '%-'.
const char* const kUuidChunks[] = {
    "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; end",
    nullptr};

}  // namespace

int luaopen_libzub_uuid(lua_State* state) {
  return register_library(state, "uuid", kUuidFunctions, kUuidChunks);
}
