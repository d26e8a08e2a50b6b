// The shared behaviour of the GUI writer interface.
#include <gtest/gtest.h>

#include <cstring>

#include "modular/module_tree.h"
#include "tests/support/graph_rig.h"
#include "tests/support/record_rig.h"

TEST(GuiQueueWriter, ReportsCarryTheRecordsIds) {
  TreeRig graph;
  ModuleRecord* record = graph.add("osc");
  RecordingWriter writer;
  writer.writeInt(record, 4, 99);
  writer.writeFloat(record, 5, 0.5f);
  writer.writeFromModule(record, 1);
  writer.writeFromModule(record, 77);  // no such parameter: nothing is written
  ASSERT_EQ(writer.reports.size(), 3u);
  const int kinds[] = {kMessageMidiInt, kMessageMidiFloat, kMessageMidiFloat};
  const int ids[] = {4, 5, 1};
  const float numbers[] = {99, 0.5f, 63.5f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writer.reports[i].kind, kinds[i]);
    EXPECT_EQ(writer.reports[i].moduleId, record->module_id);
    EXPECT_EQ(writer.reports[i].parameterId, ids[i]);
    EXPECT_FLOAT_EQ(writer.reports[i].number, numbers[i]);
  }
}

TEST(GuiQueueWriter, WriteStringHandsOverACopy) {
  struct KeepingWriter : ZubGuiQueueWriter {
    void write(const t_message& message) override { kept = message; }
    t_message kept = {};
  } writer;
  TreeRig graph;
  ModuleRecord* record = graph.add("osc");
  char text[] = "abc";
  writer.writeString(record, 3, text);
  text[0] = 'x';
  ASSERT_EQ(writer.kept.kind, kMessageChars);
  EXPECT_NE(writer.kept.value.chars, text);
  EXPECT_STREQ(writer.kept.value.chars, "abc");
  message_release_text(&writer.kept);
  EXPECT_EQ(writer.kept.value.chars, nullptr);
}
