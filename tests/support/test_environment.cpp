// The fixture folders, out of line so that this file alone carries the checkout's path
// (KESTREL_PATH_MACROS in cmake/kestrel.cmake says why).
#include "tests/support/test_environment.h"

std::filesystem::path fixture_folder(const char* relative) {
  const char* root = std::getenv("KESTREL_FIXTURES");
  return std::filesystem::path(root ? root : KESTREL_TEST_FIXTURES) / "script" / relative;
}
