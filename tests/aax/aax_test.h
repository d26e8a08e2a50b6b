// Shared set-up of the adapter's tests: a plug-in library installed under a temporary
// program-files folder as "Kestrelmoor Shared.bin", the description taken in-process, and the
// probe plug-in's report of an instance.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "aax/vst_aax_wrapper.h"
#include "aax/vst_aax_wrapper_gui.h"
#include "aax/vst_loader.h"
#include "platform/aax/aax_entry.h"
#include "tests/aax/plugin/probe_protocol.h"
#include "tests/support/aax/aax_test_host.h"
#include "tests/support/test_environment.h"

// What stands at the library's place in the product folder.
enum class Installed { Library, Nothing, Junk };

class InstalledPlugin {
 public:
  // The support folder's files, when given, stand in the product folder above bin64.
  explicit InstalledPlugin(const std::string& library, Installed what = Installed::Library,
                           const std::string& support = "")
      : programFiles("PROGRAMFILES(X86)", root.path()),
        ownProgramFiles("PROGRAMFILES", root.path()) {
    const std::filesystem::path product = root.path() / "Orvane" / "Kestrelmoor";
    const std::filesystem::path folder = product / "bin64";
    std::filesystem::create_directories(folder);
    if (!support.empty())
      for (const auto& file : std::filesystem::directory_iterator(support))
        std::filesystem::create_symlink(file.path(), product / file.path().filename());
    const std::filesystem::path target = folder / "Kestrelmoor Shared.bin";
    if (what == Installed::Library) std::filesystem::create_symlink(library, target);
    if (what == Installed::Junk) std::ofstream(target) << "not a shared library";
  }

 private:
  TemporaryFolder root;
  // The adapter finds the library under the first; a 32-bit library finds its support script
  // under the second.
  EnvironmentSetting programFiles;
  EnvironmentSetting ownProgramFiles;
};

inline AaxTestCollection describe_in_process() {
  AaxTestCollection collection;
  GetEffectDescriptions(&collection);
  return collection;
}

// The hosted plug-in of an in-process instance.
inline t_vst_effect* hosted_effect(const AaxTestInstance& instance) {
  return static_cast<VSTAAXWrapper*>(instance.parameters())->hostedEffect();
}

inline probe::Report& probe_report(const AaxTestInstance& instance) {
  t_vst_effect* effect = hosted_effect(instance);
  return *reinterpret_cast<probe::Report*>(
      effect->dispatcher(effect, kPluginVendorSpecific, probe::kReport, 0, nullptr, 0));
}

// An initialised in-process instance of the installed library at a rate.
class AdapterTest : public testing::Test {
 protected:
  static constexpr double kRate = 48000;
  static constexpr int32_t kMaxBlock = 1024;

  explicit AdapterTest(const std::string& library) : installed(library) {}

  void SetUp() override {
    ASSERT_NE(description.proc(kAAXProcEffectParameters), nullptr);
    instance = std::make_unique<AaxTestInstance>(description, kRate, kMaxBlock);
    ASSERT_EQ(instance->initialise(), kAAXSuccess);
  }

  InstalledPlugin installed;
  AaxTestCollection description = describe_in_process();
  std::unique_ptr<AaxTestInstance> instance;
};
