// Shared set-up of the script runtime tests: a started script state whose debugger output is
// captured, typed evaluation of chunks, and the fixture folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/debug_sink.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/lua_evaluator.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_state.h"
#include "tests/support/test_environment.h"

class ScriptTest : public testing::Test {
 protected:
  ScriptTest()
      : userSettings_("XDG_CONFIG_HOME", settings_.path().string()), noAppData_("APPDATA", "") {
    unsetenv("APPDATA");
  }
  void SetUp() override { set_debug_sink(capture, &debugOutput_); }

  // The folder the scripts write in (made), under the test's own settings folder.
  std::string dataFolder() const {
    std::filesystem::create_directories(script_data_folder());
    return script_data_folder();
  }
  // The user trusts the instrument folder: its scripts may run programs.
  void trust(const std::string& folder) const {
    std::filesystem::create_directories(std::filesystem::path(script_trust_file()).parent_path());
    std::ofstream(script_trust_file(), std::ios::app) << folder << "\n";
  }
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
  TemporaryFolder settings_;
  EnvironmentSetting userSettings_;
  EnvironmentSetting noAppData_;

 private:
  static void capture(const char* text, void* context) {
    *static_cast<std::string*>(context) += text;
  }
};
