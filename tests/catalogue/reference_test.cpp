// The module type reference: help texts as plain text, and a type's entry from its catalogue row
// and the module its default creation text builds.
#include "catalogue/reference.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/categories.h"
#include "modular/type_repository.h"

namespace {

std::string whole_reference() {
  CTypeRepository repository;
  register_all_module_types(repository);
  return module_reference(repository);
}

// A type's entry, from its heading to the next one (empty when the type is not listed).
std::string entry_of(const std::string& reference, const std::string& heading) {
  const size_t at = reference.find("### `" + heading);
  if (at == std::string::npos) return {};
  return reference.substr(at, reference.find("\n### ", at + 1) - at);
}

TEST(ModuleReference, HelpTextsArePlainText) {
  const struct {
    const char* rtf;
    const char* plain;
  } cases[] = {
      {"{{\\b Constant} \\par This module has one \\par output.\\par}",
       "Constant\nThis module has one\noutput."},
      {"{\\i stretch} knob \\par \\par next", "stretch knob\n\nnext"},
      {"Le r\\'e9sonateur \\'e0 deux", "Le r\xc3\xa9sonateur \xc3\xa0 deux"},
      {"a \\{brace\\} and \\\\ backslash", "a {brace} and \\ backslash"},
      {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(help_plain_text(c.rtf), c.plain) << c.rtf;
  EXPECT_EQ(help_plain_text(nullptr), "");
}

TEST(ModuleReference, AnEntryHoldsPortsCreationFieldsAndParameters) {
  const std::string reference = whole_reference();
  const std::string entry = entry_of(reference, "zub_resonator`: Zub Resonator\n");
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(entry.find("10. Input Damp_Freq Modulation Signal\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("2. Output Right Signal\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("| 20 | decay_a | 0.005 to 100 |"), std::string::npos) << entry;
  const std::string marimbaEntry = entry_of(reference, "marimba`:");
  EXPECT_NE(marimbaEntry.find("| 3 | Decay | number | 10 | 0.1 to 1000 |"), std::string::npos);
  // A struck body holds no parameters: its message ids are how a script sets it.
  EXPECT_NE(marimbaEntry.find("Parameters: none.\n"), std::string::npos) << marimbaEntry;
  EXPECT_NE(marimbaEntry.find("| 3 | Decay | Set the damping of the filters |"), std::string::npos)
      << marimbaEntry;
}

TEST(ModuleReference, APlaceholderHelpKeepsItsTextWithOurNoteAfterIt) {
  const std::string entry = entry_of(whole_reference(), "noise_damper`:");
  const size_t help = entry.find("Noise Damper\nTODO.\n");
  const size_t note = entry.find("\nNote: A noise strike for a damper");
  ASSERT_NE(help, std::string::npos) << entry;
  ASSERT_NE(note, std::string::npos) << entry;
  EXPECT_LT(help, note);
}

}  // namespace
