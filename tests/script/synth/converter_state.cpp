// The engine tests' script state.
#include "tests/script/synth/converter_state.h"

#include "script/runtime/bootstrap.h"
#include "script/runtime/script_state.h"
#include "tests/support/test_environment.h"

// Runs Lua chunks for tests in a state that can load the fixture scripts, and turns their results
// into C++ values. Chunks go through push, which leaves exactly one value on the stack, a result
// or an error message, and its caller takes it off. The constructor uses this folder for the
// support script's path and for package.path.
std::filesystem::path fixture_modules() {
  return fixture_folder("support") / "Orvane" / "Kestrelmoor" / "modules";
}

// The modules' folder is the state's support folder, where its scripts read (it has no support
// script of its own).
ConverterState::ConverterState() : state_(new_owned_script_state(this)) {
  bootstrap_script_state(state_, (fixture_modules() / "support.lua").c_str(), kProductDefinesText);
  // Long brackets keep backslashes in the path from being read as escapes; put first, the fixture
  // modules win over others of the same name.
  run("package.path = [[" + (fixture_modules() / "?.lua").string() + ";]] .. package.path");
}

ConverterState::~ConverterState() { close_script_state(state_); }

bool ConverterState::push(const std::string& chunk) {
  // Asking for one result gives nil for a chunk that returns nothing, so number reads 0.
  if (luaL_loadstring(state_, chunk.c_str()) == 0 && lua_pcall(state_, 0, 1, 0) == 0) return true;
  lastError = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "";
  return false;
}

bool ConverterState::run(const std::string& chunk) {
  const bool ran = push(chunk);
  lua_pop(state_, 1);
  return ran;
}

double ConverterState::number(const std::string& chunk) {
  const double value = push(chunk) ? lua_tonumber(state_, -1) : 0.0;
  lua_pop(state_, 1);
  return value;
}

std::string ConverterState::text(const std::string& chunk) {
  const char* value = push(chunk) ? lua_tostring(state_, -1) : nullptr;
  // Copied before the pop, as Lua may collect the string once it leaves the stack.
  std::string result = value ? value : "";
  lua_pop(state_, 1);
  return result;
}

bool ConverterState::bindConverter(void* engine, const std::string& descriptionChunk) {
  if (!run("multiParameterConverter = require 'multi_parameter_converter'")) return false;
  const int base = lua_gettop(state_);
  lua_getglobal(state_, "multiParameterConverter");
  lua_getfield(state_, -1, "createConverterForObject");
  lua_pushlightuserdata(state_, engine);
  const bool described = push(descriptionChunk);
  const bool bound = described && lua_pcall(state_, 2, 0, 0) == 0;
  // Also removes the module table below the function and any error message, on success or failure.
  lua_settop(state_, base);
  return bound;
}
