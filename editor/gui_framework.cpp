// Counted start and stop of the GUI framework with one shared look-and-feel. All callers run on
// the framework's message thread, so the count's test and the start or stop need no lock.
#include "editor/gui_framework.h"

#include "editor/freetype_look_and_feel.h"
#include "editor/window_manager_atoms.h"

#include <atomic>
#include <memory>

namespace {

std::atomic<int> users{0};
std::unique_ptr<FreetypeLookAndFeel> shared_look;
// A program that runs the framework itself (the stand-alone) keeps it, and its own default
// look-and-feel, after our last user.
bool started_here = false;
juce::LookAndFeel* previous_look = nullptr;

}  // namespace

void acquire_gui_framework() {
  if (users.fetch_add(1) != 0) return;
  started_here = juce::MessageManager::getInstanceWithoutCreating() == nullptr;
  previous_look = started_here ? nullptr : &juce::LookAndFeel::getDefaultLookAndFeel();
  if (started_here) make_window_manager_atoms();
  juce::initialiseJuce_GUI();
  shared_look = std::make_unique<FreetypeLookAndFeel>();
  juce::LookAndFeel::setDefaultLookAndFeel(shared_look.get());
}

void release_gui_framework() {
  if (users.fetch_sub(1) != 1) return;
  juce::LookAndFeel::setDefaultLookAndFeel(previous_look);
  shared_look.reset();
  if (started_here) juce::shutdownJuce_GUI();
}
