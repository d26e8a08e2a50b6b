// The module type repository: categories, unique keys, lookups, descriptions and removals.
#include "modular/type_repository.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modular/module_record.h"

namespace {
// A made-up address that is only compared, never dereferenced; it shows that create hands back the
// creator's result untouched.
ModuleRecord* const kMadeRecord = reinterpret_cast<ModuleRecord*>(0x1000);
std::string lastCreationText;

// Keeps a copy of the text so a test can check what reached the creator after the call is over.
ModuleRecord* recordingCreator(const char* text) {
  lastCreationText = text;
  return kMadeRecord;
}

TEST(TypeRepository, CategoriesAreFoundOrCreatedByExactName) {
  CTypeRepository repository;
  EXPECT_EQ(repository.interfaceVersion(), 1);
  ZUBCategoryFill* first = repository.category("Filters");
  EXPECT_EQ(repository.category("Filters"), first);
  // Names are compared byte for byte: a different case or a trailing space makes another category,
  // which is why the count below is 3.
  EXPECT_NE(repository.category("filters"), first);
  EXPECT_NE(repository.category("Filters "), first);
  EXPECT_EQ(repository.categoryCount(), 3u);
  EXPECT_EQ(repository.findCategory("Filters"), first);
  // findCategory looks without creating, so the count stays at 3 after a miss, whereas category
  // adds what it does not find.
  EXPECT_EQ(repository.findCategory("Mixers"), nullptr);
  EXPECT_EQ(repository.categoryCount(), 3u);
  // Index order is creation order, and an index equal to the count gives null.
  EXPECT_STREQ(repository.categoryAt(2)->name(), "Filters ");
  EXPECT_EQ(repository.categoryAt(3), nullptr);

  ZUBCategoryUse* top = repository.findCategory("Filters");
  ZUBCategoryFill* sub = top->subcategory("Sync");
  EXPECT_EQ(top->subcategory("Sync"), sub);
  EXPECT_EQ(top->subcategoryCount(), 1u);
  EXPECT_EQ(top->subcategoryAt(0), sub);
  EXPECT_EQ(top->subcategoryAt(1), nullptr);
  // A subcategory is counted by its parent and not by the repository.
  EXPECT_EQ(repository.categoryCount(), 3u);
}

TEST(TypeRepository, KeysAreUniqueAcrossCategoriesAndCaseSensitive) {
  CTypeRepository repository;
  ZUBModuleTypeFill* gain =
      repository.category("In/Out")->subcategory("Sync")->addModuleType("gain");
  ASSERT_NE(gain, nullptr);
  // The key is taken for the whole repository, even though "gain" sits in a subcategory of another
  // category. A refused add returns null and leaves the first type in place.
  EXPECT_EQ(repository.category("Mixers")->addModuleType("gain"), nullptr);
  EXPECT_EQ(repository.category("In/Out")->addModuleType("gain"), nullptr);
  EXPECT_EQ(repository.findModuleType("gain"), gain);
  EXPECT_NE(repository.category("Mixers")->addModuleType("Gain"), nullptr);
  EXPECT_EQ(repository.findModuleType("GAIN"), nullptr);
  EXPECT_EQ(repository.findModuleType(""), nullptr);

  EXPECT_EQ(repository.moduleTypeCount(), 2u);
  EXPECT_STREQ(repository.moduleTypeAt(0)->key(), "gain");
  EXPECT_STREQ(repository.moduleTypeAt(1)->key(), "Gain");
  EXPECT_EQ(repository.moduleTypeAt(2), nullptr);
  // The largest index must be rejected as well; a bounds test that added 1 to it would wrap to 0
  // and let it through.
  EXPECT_EQ(repository.moduleTypeAt(static_cast<uint32_t>(-1)), nullptr);

  ZUBCategoryUse* inOut = repository.findCategory("In/Out");
  // A category counts the types directly in it, so the type added to "Sync" does not show in its
  // parent.
  EXPECT_EQ(inOut->moduleTypeCount(), 0u);
  EXPECT_EQ(inOut->subcategoryAt(0)->moduleTypeCount(), 1u);
  EXPECT_EQ(repository.findModuleType("gain")->category(), inOut->subcategoryAt(0));
}

TEST(TypeRepository, ModuleTypeStartsEmptyAndStoresCopies) {
  CTypeRepository repository;
  ZUBCategoryUse* category = repository.findCategory("x");
  EXPECT_EQ(category, nullptr);
  repository.category("x")->addModuleType("delay");
  ZUBModuleTypeUse* type = repository.findModuleType("delay");
  // The counts are unsigned, so a zero sum stands for four empty lists.
  EXPECT_EQ(type->inputCount() + type->outputCount() + type->constantCount() + type->messageCount(),
            0u);
  EXPECT_EQ(type->title(), nullptr);
  EXPECT_EQ(type->help(), nullptr);
  EXPECT_EQ(type->panelLayout(), nullptr);
  EXPECT_EQ(type->creator(), nullptr);
  EXPECT_FALSE(type->isOutlet() || type->isInlet() || type->isTypeFlag3() ||
               type->isVoiceSource() || type->isVoiceMixer() || type->isAudioOutput() ||
               type->isAudioInput() || type->isTypeFlag8() || type->isTypeFlag9() ||
               type->hasVariablePorts());

  char title[] = "Delay";
  type->setTitles(title, "Dly", "{{\\b Delay}}");
  // Overwriting the caller's array after the call proves that the type holds its own copy.
  std::strcpy(title, "Other");
  EXPECT_STREQ(type->title(), "Delay");
  // The arguments point into the strings being replaced. The setter has to copy them before it
  // changes its own storage, or title and help would be read while being overwritten.
  type->setTitles(type->title(), "D", type->help());
  EXPECT_STREQ(type->title(), "Delay");
  EXPECT_STREQ(type->shortTitle(), "D");
  EXPECT_STREQ(type->help(), "{{\\b Delay}}");
  // A text taken from inside the stored copy: long enough to live on the heap.
  type->setTitles("A title longer than any small-string buffer", nullptr, nullptr);
  // Skips the two characters "A " of the stored title. The source and the target are then the same
  // heap block, which must stay alive until the new text has been taken.
  type->setTitles(type->title() + 2, nullptr, nullptr);
  EXPECT_STREQ(type->title(), "title longer than any small-string buffer");
  // A null text clears the field instead of leaving the old one.
  EXPECT_EQ(type->help(), nullptr);
  type->setPanelLayout("WIDTH 70\n");
  EXPECT_EQ(type->panelLayout(), nullptr);

  type->setVoiceSource();
  type->setVariablePorts();
  EXPECT_TRUE(type->isVoiceSource());
  EXPECT_TRUE(type->hasVariablePorts());
  // Setting one flag must not disturb its neighbours.
  EXPECT_FALSE(type->isVoiceMixer());
}

TEST(TypeRepository, PortsAreRenumberedOnRemoval) {
  CTypeRepository repository;
  ZUBModuleTypeFill* fill = repository.category("x")->addModuleType("mixer");
  for (const char* name : {"In 1", "In 2", "In 3"}) fill->addInput(name);
  fill->addOutput("Out");
  ZUBModuleTypeUse* type = repository.findModuleType("mixer");
  EXPECT_EQ(type->inputName(3), nullptr);
  EXPECT_EQ(type->outputName(1), nullptr);
  // Port indices start at 0, so 3 is one past the end and the removal is ignored.
  type->removeInput(3);
  EXPECT_EQ(type->inputCount(), 3u);
  // The ports behind a removed one move down: "In 2" becomes input 0 and "In 3" input 1.
  type->removeInput(0);
  ASSERT_EQ(type->inputCount(), 2u);
  EXPECT_STREQ(type->inputName(0), "In 2");
  EXPECT_STREQ(type->inputName(1), "In 3");
  type->removeOutput(0);
  EXPECT_EQ(type->outputCount(), 0u);
  EXPECT_EQ(type->outputName(0), nullptr);
}

TEST(TypeRepository, ConstantsAndMessagesKeepTheirFields) {
  CTypeRepository repository;
  ZUBModuleTypeFill* fill = repository.category("x")->addModuleType("delay");
  ZUBParameter* rate = fill->addFloatConstant("Sampling Rate", 44100.0f, 8000.0f, 192000.0f, 1);
  ZUBParameter* size = fill->addIntConstant("Buffer Size", 64, 1, 1024, 0);
  fill->addMessage(3, "Time", "Delay time");
  fill->addMessage(kOnOffParameterId, "On/Off", "Switch");
  // Ids may repeat. A lookup by id gives the first message added with it, and the second shows up
  // once that one is removed by its index.
  fill->addMessage(3, "Time again", "");
  ZUBModuleTypeUse* type = repository.findModuleType("delay");

  ASSERT_EQ(type->constantCount(), 2u);
  EXPECT_EQ(type->constantAt(0), rate);
  EXPECT_TRUE(rate->isFloat());
  EXPECT_EQ(rate->floatDefault(), 44100.0f);
  EXPECT_EQ(rate->floatMinimum(), 8000.0f);
  EXPECT_EQ(rate->floatMaximum(), 192000.0f);
  // A float constant leaves its integer fields at 0; the bitwise or is 0 only if all three are.
  EXPECT_EQ(rate->intDefault() | rate->intMinimum() | rate->intMaximum(), 0);
  EXPECT_EQ(rate->flag(), 1);
  EXPECT_FALSE(size->isFloat());
  EXPECT_EQ(size->intDefault(), 64);
  EXPECT_EQ(size->intMinimum(), 1);
  EXPECT_EQ(size->intMaximum(), 1024);
  EXPECT_EQ(size->floatDefault(), 0.0f);
  EXPECT_EQ(type->constantAt(2), nullptr);

  ASSERT_EQ(type->messageCount(), 3u);
  EXPECT_STREQ(type->findMessage(3)->name(), "Time");
  // The const view selects the const overload, so both versions of the lookup are exercised.
  EXPECT_STREQ(std::as_const(*type).findMessage(kOnOffParameterId)->help(), "Switch");
  EXPECT_EQ(type->findMessage(4), nullptr);
  EXPECT_EQ(type->messageAt(3), nullptr);

  type->removeMessage(0);
  EXPECT_STREQ(type->findMessage(3)->name(), "Time again");
  type->removeConstant(0);
  // The pointer from addIntConstant stays good when an earlier constant is removed: the object
  // keeps its address and only its index changes from 1 to 0.
  EXPECT_EQ(type->constantAt(0), size);
  EXPECT_EQ(type->constantCount(), 1u);

  // Renaming to its own stored name must not lose the text, the same aliasing as with the titles.
  size->setName(size->name());
  EXPECT_STREQ(size->name(), "Buffer Size");
  size->setName("Frames");
  // The type hands out the constant itself and not a copy, so a rename through the earlier pointer
  // is visible here.
  EXPECT_STREQ(type->constantAt(0)->name(), "Frames");
}

TEST(TypeRepository, CreateCallsTheCreatorOrAnswersNull) {
  CTypeRepository repository;
  ZUBModuleTypeFill* fill = repository.category("x")->addModuleType("gain");
  ZUBModuleTypeUse* type = repository.findModuleType("gain");
  // Without a creator, create answers null instead of calling through an empty pointer.
  EXPECT_EQ(type->create("44100 64 g"), nullptr);
  fill->setCreator(recordingCreator);
  // The creator was set through the fill interface and is read through the use interface; both
  // reach the same type.
  EXPECT_EQ(type->creator(), &recordingCreator);
  EXPECT_EQ(type->create("44100 64 g"), kMadeRecord);
  EXPECT_EQ(lastCreationText, "44100 64 g");
}

TEST(TypeRepository, RemovedTypeStaysRegistered) {
  CTypeRepository repository;
  ZUBCategoryFill* fill = repository.category("x");
  fill->addModuleType("a");
  fill->addModuleType("b");
  ZUBCategoryUse* category = repository.findCategory("x");
  // Removal takes the type out of the category's list only. The repository still finds it by key,
  // and for that reason the key cannot be added again.
  category->removeModuleType("a");
  // An unknown key is ignored.
  category->removeModuleType("missing");
  EXPECT_EQ(category->moduleTypeCount(), 1u);
  EXPECT_STREQ(category->moduleTypeAt(0)->key(), "b");
  EXPECT_EQ(category->moduleTypeAt(1), nullptr);
  ASSERT_NE(repository.findModuleType("a"), nullptr);
  EXPECT_EQ(repository.moduleTypeCount(), 2u);
  EXPECT_EQ(fill->addModuleType("a"), nullptr);
}

TEST(TypeRepository, NullTextsFindAndCreateNothing) {
  CTypeRepository repository;
  EXPECT_EQ(repository.category(nullptr), nullptr);
  EXPECT_EQ(repository.findCategory(nullptr), nullptr);
  EXPECT_EQ(repository.findModuleType(nullptr), nullptr);
  ZUBCategoryFill* category = repository.category("x");
  EXPECT_EQ(category->addModuleType(nullptr), nullptr);
  EXPECT_EQ(category->subcategory(nullptr), nullptr);
  // The refused null key must not leave a half-registered type behind.
  EXPECT_EQ(repository.moduleTypeCount(), 0u);
}

// A script's creation text against its type's constants after the opening the synth fills: what
// differs is said in words, and a type without constants is taken as it comes.
TEST(TypeRepository, CreationFieldsAreCheckedAgainstTheConstants) {
  CTypeRepository repository;
  ZUBModuleTypeFill* bar = repository.category("x")->addModuleType("bar");
  // The first two constants are the opening that the synth fills, so a script supplies just the
  // length and the number of modes, and fields are numbered from there.
  bar->addIntConstant("Sampling Rate", 44100, 4000, 44100, 0);
  bar->addIntConstant("Buffer Size", 1024, 256, 4096, 0);
  bar->addFloatConstant("Length (m)", 1.0f, 0.01f, 1000.0f, 1);
  bar->addIntConstant("Number of Modes", 11, 1, 50, 1);
  // Has one opening constant instead of two. Skipping a fixed two would drop "Value", so the
  // opening has to be recognised from the constants themselves.
  ZUBModuleTypeFill* held = repository.category("x")->addModuleType("held");
  held->addIntConstant("Buffer Size", 1024, 256, 4096, 0);
  held->addFloatConstant("Value", 1.0f, -1.0f, 1.0f, 1);
  repository.category("x")->addModuleType("free");
  const struct {
    const char* key;
    const char* init;
    const char* told;  // empty: nothing to tell
  } cases[] = {
      {"bar", "1 11", ""},
      {"bar", " 0.5\t7 ", ""},
      {"bar", "1.5e0 3", ""},
      {"bar", "1",
       "its type takes 2 creation fields (Length (m), Number of Modes), the text gives 1"},
      {"bar", "1 11 3", "its type takes 2 creation fields (Length (m), Number of Modes), the "
                        "text gives 3"},
      {"bar", "1 2.5", "creation field 2 (Number of Modes) is \"2.5\", not a whole number"},
      {"bar", "long 11", "creation field 1 (Length (m)) is \"long\", not a number"},
      {"bar", "nan 11", "creation field 1 (Length (m)) is \"nan\", not a number"},
      {"held", "0.25", ""},
      {"held", "0.25 1", "its type takes 1 creation field (Value), the text gives 2"},
      {"free", "1 2 3 anything", ""},
  };
  for (const auto& c : cases) {
    const ZUBModuleTypeUse* type = repository.findModuleType(c.key);
    ASSERT_NE(type, nullptr) << c.key;
    // The rows cover the count and the form of each field. Blanks and tabs around fields do not
    // matter, 2.5 fails for an integer constant, and "nan" is refused although the usual number
    // parsers accept it.
    EXPECT_EQ(creation_fields_mismatch(*type, c.init), c.told) << c.key << " \"" << c.init << "\"";
  }
}

}  // namespace
