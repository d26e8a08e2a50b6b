// The editor script's controller library: 1-based indices and exact argument counts, automation
// and gestures reaching the host, sync without echo, both directions of the channel, and the
// wiring unreachable once the editor begins to close.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/gui_communication.h"
#include "plugin/parameter_storage.h"
#include "plugin/script_libraries.h"

namespace {

// Stands in for the host and keeps the calls in order. The indices are the storage's, counted from
// 0, one less than those the scripts use.
struct Reports : PluginHostReports {
  void beginEdit(uint64_t index) override { begins.push_back(index); }
  void endEdit(uint64_t index) override { ends.push_back(index); }
  void automate(uint64_t index, float value) override { automations.push_back({index, value}); }
  void updateDisplay() override {}
  std::vector<uint64_t> begins, ends;
  std::vector<std::pair<uint64_t, float>> automations;
};

// Records what reaches the editor script's side, as the editor's listener would hand it on.
struct Seen : ZubParameterListener, ZubGUIMessageListener {
  // Values are kept next to their index, so a test can prove that nothing arrived as well as what
  // did.
  void parameterChanged(uint64_t index, float value) override { changes.push_back({index, value}); }
  void message(const void* bytes, size_t length) override {
    messages.emplace_back(static_cast<const char*>(bytes), length);
  }
  std::vector<std::pair<uint64_t, float>> changes;
  std::vector<std::string> messages;
};

class ControllerLibrary : public testing::Test {
 protected:
  ControllerLibrary() : storage(3), state(luaL_newstate()) {
    luaL_openlibs(state);
    storage.automatable.assign(3, 1);
    // Has to come before registration, because initParameters reads this value during it.
    storage.setValue(0, 0.25f);
    controller = std::make_unique<ZubVSTParameterController>(&reports, &storage, true);
    controller->listener = &seen;
    editorEnd = std::make_unique<ZubSimpleGUICommunicationForGUI>(channel);
    editorEnd->listener = &seen;
    // The callbacks table must exist before the next line: registering calls initParameters, which
    // stores the first parameter in the global that a test reads later.
    run("callbacks = {initParameters = function() first = controller.getParameter(1) end}");
    register_controller_library(state, controller.get(), editorEnd.get());
  }
  // The body runs before the members are destroyed, so the state closes while the controller and
  // the editor's end still exist.
  ~ControllerLibrary() override { lua_close(state); }

  // The assertion leaves only this function, so a failing script marks the test as failed and the
  // caller goes on.
  void run(const std::string& chunk) {
    ASSERT_EQ(luaL_dostring(state, chunk.c_str()), 0) << lua_tostring(state, -1);
  }
  // Passes the value through a global. lua_tonumber turns nil into 0, so an expected 0 may also
  // mean that the call returned nothing.
  double number(const std::string& expression) {
    run("result = " + expression);
    lua_getglobal(state, "result");
    const double value = lua_tonumber(state, -1);
    lua_pop(state, 1);
    return value;
  }

  // The reports, the listener, the storage and the channel are declared before the two objects
  // that point to them, so they are destroyed later.
  Reports reports;
  Seen seen;
  SimpleParameterStorage storage;
  GUICommunicationBuffer channel;
  std::unique_ptr<ZubVSTParameterController> controller;
  std::unique_ptr<ZubSimpleGUICommunicationForGUI> editorEnd;
  lua_State* state;
};

// Index 0 reads the same 0.25 as index 1, while 4 is past the three parameters and gives 0. A
// missing or surplus argument makes the call do nothing instead of raising an error.
TEST_F(ControllerLibrary, IndicesCountFromOneAndArgumentCountsAreExact) {
  EXPECT_EQ(number("first"), 0.25);  // read by initParameters at registration
  const struct {
    const char* expression;
    double value;
  } cases[] = {{"controller.getParameter(1)", 0.25}, {"controller.getParameter(0)", 0.25},
               {"controller.getParameter()", 0},     {"controller.getParameter(1, 2)", 0},
               {"controller.getParameter(4)", 0},    {"controller.getParameter(2)", 0}};
  for (const auto& c : cases) EXPECT_EQ(number(c.expression), c.value) << c.expression;
  run("controller.setParameter(2, 0.5, 1)");
  run("controller.setParameter(2)");
  EXPECT_EQ(storage.value(1), 0.0f);
  EXPECT_TRUE(reports.automations.empty());
}

// NaN, 1e19 and the huge negative number have no 64-bit integer value; the largest is about
// 9.2e18. The error must come before any effect, so the storage and the reports are checked as
// well.
TEST_F(ControllerLibrary, AnIndexWithoutAnIntegerRaisesAndChangesNothing) {
  for (const char* call : {"controller.getParameter(0/0)", "controller.setParameter(1e19, 2)",
                           "controller.beginParameterChange(-1e300)",
                           "controller.endParameterChange(0/0)"}) {
    // A call that does not raise sets message to nil, so a text from the round before cannot pass
    // for this one's.
    run(std::string("ok, message = pcall(function() ") + call + " end)");
    lua_getglobal(state, "message");
    const std::string message = lua_isstring(state, -1) ? lua_tostring(state, -1) : "";
    lua_pop(state, 1);
    EXPECT_NE(message.find("number has no integer representation"), std::string::npos)
        << call << ": " << message;
  }
  EXPECT_EQ(storage.value(0), 0.25f);
  EXPECT_TRUE(reports.automations.empty());
  EXPECT_TRUE(reports.begins.empty());
}

// The script's 2 is index 1 for the storage and the host. The last call has no argument and must
// not add a second begin.
TEST_F(ControllerLibrary, SetsAndGesturesReachTheHostWithoutEcho) {
  run("controller.beginParameterChange(2) controller.setParameter(2, 0.75) "
      "controller.endParameterChange(2) controller.beginParameterChange()");
  EXPECT_EQ(storage.value(1), 0.75f);
  EXPECT_EQ(reports.begins, std::vector<uint64_t>{1});
  EXPECT_EQ(reports.ends, std::vector<uint64_t>{1});
  ASSERT_EQ(reports.automations.size(), 1u);
  EXPECT_EQ(reports.automations[0], std::make_pair(uint64_t{1}, 0.75f));
  run("controller.syncParameters()");
  // The script already knows the value it set itself, so the sync has nothing to tell it.
  EXPECT_TRUE(seen.changes.empty());
  // A change from outside the script is what a sync passes on, and only for the parameter that
  // changed. 3.0 arrives unclamped.
  storage.setValue(2, 3.0f);
  run("controller.syncParameters()");
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes[0], std::make_pair(uint64_t{2}, 3.0f));
}

TEST_F(ControllerLibrary, MessagesGoBothWays) {
  ZubSimpleGUICommunicationForSynth synthEnd(channel);
  Seen synthSide;
  synthEnd.listener = &synthSide;
  // The doubled backslash leaves the escape to Lua, so the message holds a real zero byte: eight
  // bytes, which a copy up to the first zero would cut to two. The empty message never arrives.
  run("controller.send('to\\0synth') controller.send('')");
  synthEnd.receive();
  EXPECT_EQ(synthSide.messages, std::vector<std::string>{std::string("to\0synth", 8)});
  synthEnd.send("hello", 5);
  run("controller.checkForIncomingMessages()");
  EXPECT_EQ(seen.messages, std::vector<std::string>{"hello"});
}

TEST_F(ControllerLibrary, OnceUnregisteredNothingReachesTheFreedWiring) {
  // Unregistering comes first, while the controller and the channel's end are alive. From then on
  // the functions stay callable but have no effect.
  unregister_controller_library(state);
  controller.reset();
  editorEnd.reset();
  storage.setValue(0, 9.0f);
  run("controller.setParameter(1, 2) controller.beginParameterChange(1) "
      "controller.endParameterChange(1) controller.syncParameters() controller.send('x') "
      "controller.checkForIncomingMessages()");
  // 0 although the storage holds 9, so the read no longer reaches it.
  EXPECT_EQ(number("controller.getParameter(1)"), 0);
  EXPECT_EQ(storage.value(0), 9.0f);
  EXPECT_TRUE(reports.begins.empty());
  EXPECT_TRUE(seen.changes.empty());
  // The write position has not moved, so the send left nothing in the channel either.
  EXPECT_EQ(channel.guiToSynth.writeIndex(), 0u);
}

}  // namespace
