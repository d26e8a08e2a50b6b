// A started script state for the engine tests: the fixture script modules on the search path,
// typed reads of chunks, and the fixture converter bound to an engine.
#pragma once

#include <lua.hpp>

#include <filesystem>
#include <string>

class ConverterState {
public:
  ConverterState();
  ~ConverterState();
  ConverterState(const ConverterState&) = delete;
  ConverterState& operator=(const ConverterState&) = delete;

  lua_State* state() const { return state_; }
  // Runs the chunk; false when it failed (the message is kept in lastError).
  bool run(const std::string& chunk);
  // The chunk's first result as a number or text ("" and 0 when it has none or failed).
  double number(const std::string& chunk);
  std::string text(const std::string& chunk);
  // multiParameterConverter = require 'multi_parameter_converter', bound to the engine with the
  // description the chunk returns.
  bool bindConverter(void* engine, const std::string& descriptionChunk);

  std::string lastError;

private:
  bool push(const std::string& chunk);
  lua_State* state_;
};

// The folder of the fixture script modules.
std::filesystem::path fixture_modules();
