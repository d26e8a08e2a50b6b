// Tests that mean to run without a display name one no server can hold: with DISPLAY unset the
// framework falls back to ":0", which another test's Xvfb (or a developer's desktop) may serve.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/standalone/test_servers.h"

namespace {

class NoDisplay : public testing::Environment {
public:
  void SetUp() override { setenv("DISPLAY", kNoDisplayName, 1); }
};

testing::Environment* const kNoDisplayEnvironment =
    testing::AddGlobalTestEnvironment(new NoDisplay);

}  // namespace
