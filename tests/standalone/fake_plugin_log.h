// The fake plug-in's record of the calls its host made, read in the host's process through the
// library the host loaded.
#pragma once

#include <juce_core/juce_core.h>

#include "platform/library.h"

class FakePluginLog {
public:
  FakePluginLog();
  ~FakePluginLog() { library_close(library_); }
  // The lines recorded since the last call.
  juce::StringArray fresh() {
    const juce::String all(read_());
    auto lines = juce::StringArray::fromLines(all.substring(seen_).trimEnd());
    seen_ = all.length();
    lines.removeEmptyStrings();
    return lines;
  }

private:
  t_library* library_;
  const char* (*read_)() = nullptr;
  int seen_ = 0;
};

