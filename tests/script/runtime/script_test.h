// Shared set-up of the script runtime tests: a started script state whose debugger output is
// captured, typed evaluation of chunks, and the fixture folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/debug_sink.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/lua_evaluator.h"
#include "script/runtime/script_state.h"
#include "tests/support/test_environment.h"

class ScriptTest : public testing::Test {
 protected:
  void SetUp() override { set_debug_sink(capture, &debugOutput_); }
  void TearDown() override {
    close_script_state(state_);
    set_debug_sink(nullptr, nullptr);
  }

  // Starts the state with the product defines and, when given, a support path.
  lua_State* start(const char* supportPath = nullptr,
                   const char* defines = kProductDefinesText) {
    state_ = new_owned_script_state(this);
    bootstrap_script_state(state_, supportPath, defines);
    debugOutput_.clear();
    return state_;
  }

  LuaValueList eval(const std::string& chunk) { return LuaEvaluator(state_, nullptr).evaluate0(chunk); }

  // The single result of the chunk; fails the test when it raised an error.
  LuaValue value(const std::string& chunk) {
    LuaValueList results = eval(chunk);
    EXPECT_FALSE(results.error) << chunk;
    return results.values.empty() ? LuaValue() : results.values[0];
  }
  std::string text(const std::string& chunk) { return value(chunk).text; }
  double number(const std::string& chunk) { return value(chunk).number; }
  bool truth(const std::string& chunk) { return value(chunk).flag; }

  lua_State* state_ = nullptr;
  std::string debugOutput_;

 private:
  static void capture(const char* text, void* context) {
    *static_cast<std::string*>(context) += text;
  }
};
