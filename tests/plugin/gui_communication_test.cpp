// The editor/controller message channel: bytes arrive whole and in order, a new end sees only
// newer messages, a full ring refuses and counts, and the controller script's side of it.
#include "plugin/gui_communication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugin/plugin_rig.h"

namespace {

// These tests pass messages from one end of a shared buffer to the other and compare what a
// listener collected. The receiving end hands over nothing by itself: messages wait in the buffer
// until receive() is called, and the collector then copies each one as a string of the given
// length. The last two tests replace the fixture's synth end with a controller script, whose
// incoming messages are delivered during an idle pass.
class Collector : public ZubGUIMessageListener {
public:
  void message(const void* bytes, size_t length) override {
    seen.emplace_back(static_cast<const char*>(bytes), length);
  }
  std::vector<std::string> seen;
};

class Channel : public testing::Test {
protected:
  void send(ZubGUICommunicationInterface& end, const std::string& text) {
    end.send(text.data(), text.size());
  }
  GUICommunicationBuffer buffer;
  ZubSimpleGUICommunicationForSynth synth{buffer};
  Collector collector;
};

TEST_F(Channel, MessagesArriveWholeAndInOrder) {
  ZubSimpleGUICommunicationForGUI gui(buffer);
  gui.listener = &collector;
  // The explicit length keeps the bytes after the zero; a string built from the pointer alone
  // would end at "ab".
  const std::string withZero("ab\0cd", 5);
  send(synth, withZero);
  send(synth, "second");
  send(synth, "third");
  // Neither an empty message nor a null pointer may take a place in the order, so the collector
  // sees three messages.
  synth.send("ignored", 0);
  synth.send(nullptr, 3);
  EXPECT_TRUE(gui.hasIncoming());
  gui.receive();
  EXPECT_EQ(collector.seen, (std::vector<std::string>{withZero, "second", "third"}));
  EXPECT_FALSE(gui.hasIncoming());
}

TEST_F(Channel, ANewEndAndAReceiveWithoutListenerSeeOnlyNewerMessages) {
  send(synth, "before the editor");
  ZubSimpleGUICommunicationForGUI gui(buffer);
  EXPECT_FALSE(gui.hasIncoming());
  send(synth, "dropped");
  // With no listener set, this still consumes "dropped", so it does not turn up once the collector
  // is attached.
  gui.receive();
  gui.listener = &collector;
  send(synth, "kept");
  gui.receive();
  EXPECT_EQ(collector.seen, (std::vector<std::string>{"kept"}));
}

TEST_F(Channel, AFullRingRefusesInsteadOfOverwriting) {
  ZubSimpleGUICommunicationForGUI gui(buffer);
  gui.listener = &collector;
  // Nothing is received during the loop, so 0 to 1022 fill the ring and the last two sends, 1023
  // and 1024, are refused.
  for (int i = 0; i < 1025; ++i) send(synth, std::to_string(i));
  gui.receive();
  ASSERT_EQ(collector.seen.size(), 1023u);
  EXPECT_EQ(collector.seen.front(), "0");
  EXPECT_EQ(collector.seen.back(), "1022");
  EXPECT_EQ(buffer.synthToGui.droppedMessages(), 2u);
  send(synth, "after");
  gui.receive();
  EXPECT_EQ(collector.seen.back(), "after");
}

using ScriptChannel = HostRig;

TEST_F(ScriptChannel, TheControllerScriptSendsAndReceives) {
  attach();
  Collector collector;
  ZubSimpleGUICommunicationForGUI gui(channel);
  gui.listener = &collector;
  // The calls form one chunk, so "42" arriving proves that the wrong argument counts before it
  // raised no error.
  run("zubGUICommunicationInterface.send()\n"
      "zubGUICommunicationInterface.send('a', 'b')\n"
      "zubGUICommunicationInterface.send('')\n"
      "zubGUICommunicationInterface.send(42)\n"
      "zubGUICommunicationInterface.send('x\\0y')");
  gui.receive();
  EXPECT_EQ(collector.seen, (std::vector<std::string>{"42", std::string("x\0y", 3)}));
  gui.send("to the script", 13);
  timing->runIdlePasses(1);
  EXPECT_EQ(number("return #messages"), 1);
  EXPECT_TRUE(truth("return messages[1] == 'to the script'"));
}

TEST_F(ScriptChannel, AScriptWithoutDispatchDropsEditorMessages) {
  attach();
  run("callbacks.dispatchGUIMessage = nil");
  ZubSimpleGUICommunicationForGUI gui(channel);
  gui.send("lost", 4);
  timing->runIdlePasses(1);
  // The message was taken off the channel although no script function received it.
  EXPECT_FALSE(synthEnd->hasIncoming());
  EXPECT_EQ(number("return #messages"), 0);
}

}  // namespace
