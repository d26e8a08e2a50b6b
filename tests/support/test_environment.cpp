// The fixture folders, out of line so that the header's includers need not name them.
#include "tests/support/test_environment.h"
#include "tests/support/tree_paths.h"

std::filesystem::path fixture_folder(const char* relative) {
  const char* root = std::getenv("KESTREL_FIXTURES");
  return std::filesystem::path(root ? root : KESTREL_TEST_FIXTURES) / "script" / relative;
}
