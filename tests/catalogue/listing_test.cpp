// The whole registered catalogue against the stored, reviewed listing. To regenerate the listing
// after a reviewed change, run with KESTREL_WRITE_CATALOGUE_LISTING set to the file to write.
#include "catalogue/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

#include "catalogue/categories.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "tests/support/tree_paths.h"

namespace {
// The first line where two listings part, so a failure shows what changed, not both texts.
std::string first_difference(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual), e(expected);
  std::string line_a, line_e;
  // Lines count from 1. std::getline drops the line end, so texts that differ only in a final
  // newline compare as equal.
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_e = static_cast<bool>(std::getline(e, line_e));
    if (!more_a && !more_e) return {};
    if (more_a != more_e || line_a != line_e)
      return "line " + std::to_string(line) + ": now \"" + (more_a ? line_a : "<end>") +
             "\", stored \"" + (more_e ? line_e : "<end>") + "\"";
  }
}

std::string fixture_path() {
  // The environment variable wins over the folder compiled in.
  const char* folder = std::getenv("KESTREL_FIXTURES");
  return std::string(folder ? folder : KESTREL_SOURCE_FIXTURES) + "/catalogue_listing.txt";
}

TEST(CatalogueListing, MatchesTheStoredListing) {
  CTypeRepository repository;
  register_all_module_types(repository);
  std::string listing = catalogue_listing(repository);
  // The temporary stream closes at the end of this statement, so when the target is the fixture
  // itself, the read below already sees the new text.
  if (const char* target = std::getenv("KESTREL_WRITE_CATALOGUE_LISTING"))
    std::ofstream(target, std::ios::binary) << listing;

  // Binary on both the write and the read keeps line ends as they are on every platform.
  std::ifstream stored(fixture_path(), std::ios::binary);
  ASSERT_TRUE(stored) << fixture_path();
  std::stringstream text;
  text << stored.rdbuf();
  EXPECT_EQ(first_difference(listing, text.str()), "");
}

// A user's locale with a decimal comma and grouping must not reach the listing.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Groups of three digits: a stream under this locale prints 20000 as 20.000 and 0.25 as 0,25.
  std::string do_grouping() const override { return "\3"; }
};

TEST(CatalogueListing, IgnoresTheGlobalLocale) {
  CTypeRepository repository;
  register_all_module_types(repository);
  std::string classic = catalogue_listing(repository);
  // The new locale owns the facet and deletes it. Only streams built after this call pick it up,
  // hence the classic listing is taken first.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  std::string local = catalogue_listing(repository);
  // Put back before the check, so that neither a failure message nor a later test runs under the
  // comma locale.
  std::locale::global(previous);
  EXPECT_EQ(local, classic);
}

TEST(CatalogueListing, ShowsEveryFieldOfAType) {
  CTypeRepository repository;
  ZUBModuleTypeFill* type = repository.category("C")->subcategory("S")->addModuleType("k");
  type->setTitles("T", "t", "H");
  type->addInput("in");
  type->addOutput("out");
  type->addIntConstant("I", 3, 1, 5, 0);
  // 0.001f is not exact in binary, so the expected "0.001" also pins how floats are rounded for
  // print.
  type->addFloatConstant("F", 0.25f, 0.001f, 20000.0f, 1);
  type->addMessage(kOnOffParameterId, "On/Off", "Set module on/off");
  type->setVoiceSource();
  EXPECT_EQ(catalogue_listing(repository),
            "types 1\n"
            "category \"C\"\n"
            "  category \"S\"\n"
            "    type k\n"
            "      title \"T\"\n"
            "      short title \"t\"\n"
            "      help \"H\"\n"
            "      flags voice_source\n"
            "      creator none\n"
            "      input 1 \"in\"\n"
            "      output 1 \"out\"\n"
            "      constant int \"I\" default 3 range 1 5 flag 0\n"
            "      constant float \"F\" default 0.25 range 0.001 20000 flag 1\n"
            "      message 65535 \"On/Off\" \"Set module on/off\"\n");
}
}  // namespace
