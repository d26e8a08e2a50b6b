// The block buffer of reported values: kinds 1 and 2 in report order, texts dropped, the record's
// own answer through its get callback, and the fixed capacity until the owner clears it.
#include "script/synth/buffered_gui_queue_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "modular/module_factory.h"
#include "modular/module_tree.h"

namespace {

// A record whose parameter 3 reads as a float and 5 as an integer; others are unknown.
int get_two(ModuleRecord* record, int id, t_parameter_message* message) {
  message->module_id = record->module_id;
  message->parameter_id = id;
  if (id == 3) {
    message->kind = kMessageMidiFloat;
    message->value.as_float = 12.5f;
  } else if (id == 5) {
    message->kind = kMessageMidiInt;
    message->value.as_int = 99;
  } else {
    return 1;
  }
  return 0;
}

class GuiWriter : public ::testing::Test {
protected:
  void SetUp() override {
    record = create_module_record<ModuleRecord>(0, 0);
    record->module_id = 42;
    record->get_parameter = get_two;
  }
  void TearDown() override { module_free(record); }

  void expectEntry(uint64_t i, int module, int index, float value) {
    ASSERT_LT(i, writer.size());
    EXPECT_EQ(writer.at(i).moduleId, module) << i;
    EXPECT_EQ(writer.at(i).index, index) << i;
    EXPECT_EQ(writer.at(i).value, value) << i;
  }

  BufferedGuiQueueWriter writer;
  ModuleRecord* record = nullptr;
};

TEST_F(GuiWriter, KeepsNumbersInReportOrderAndDropsTexts) {
  t_message message{};
  message.kind = kMessageMidiInt;
  message.module_id = 9;
  message.parameter_id = 1;
  message.value.as_int = 64;
  writer.write(message);
  writer.writeFloat(record, 2, 0.25f);
  writer.writeInt(record, 4, -3);
  writer.writeFromModule(record, 3);
  writer.writeFromModule(record, 5);
  // A kind 4 report, its owned text, and a text from a record: nothing kept, nothing leaked.
  t_message text{};
  text.kind = kMessageText;
  text.value.text = new std::string("label");
  text.owns_text = 1;
  writer.write(text);
  writer.writeString(record, 6, "label");
  ASSERT_EQ(writer.size(), 5u);
  expectEntry(0, 9, 1, 64.0f);
  expectEntry(1, 42, 2, 0.25f);
  expectEntry(2, 42, 4, -3.0f);
  expectEntry(3, 42, 3, 12.5f);
  expectEntry(4, 42, 5, 99.0f);
}

TEST_F(GuiWriter, AnUnknownParameterReportsTheZeroItWasAskedWith) {
  writer.writeFromModule(record, 8);
  ASSERT_EQ(writer.size(), 1u);
  expectEntry(0, 42, 8, 0.0f);
}

TEST_F(GuiWriter, TheReportAfterTheCapacityIsDroppedUntilTheOwnerClears) {
  for (uint64_t i = 0; i < BufferedGuiQueueWriter::kCapacity; ++i)
    writer.writeInt(record, static_cast<int>(i), 1);
  writer.writeInt(record, 5000, 2);
  writer.writeFromModule(record, 3);
  EXPECT_EQ(writer.size(), BufferedGuiQueueWriter::kCapacity);
  expectEntry(BufferedGuiQueueWriter::kCapacity - 1, 42, 1023, 1.0f);
  writer.clear();
  EXPECT_EQ(writer.size(), 0u);
  writer.writeFloat(record, 7, 3.0f);
  ASSERT_EQ(writer.size(), 1u);
  expectEntry(0, 42, 7, 3.0f);
}

}  // namespace
