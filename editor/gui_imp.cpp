// The editor implementation object and its C functions: the first editor of the process starts
// the framework and the last one stops it; a host's GUI thread is adopted as the message thread.
#include "editor/gui_imp.h"
#include "editor/juce_text.h"

#include "editor/gui_framework.h"

namespace juce {
// The framework's Linux event loop step (its modal loops use it; no header declares it).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

// The framework's window style that leaves key presses to the host.
constexpr int kIgnoresKeyPresses = juce::ComponentPeer::windowIgnoresKeyPresses;
constexpr int kStandaloneWindowStyle =
    juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton;
constexpr int kMinimumScreenMargin = 20;
// At most this many events per idle call, so a flood of events cannot hold the host's thread.
constexpr int kEventsPerIdle = 256;
constexpr const char kInterfaceVersion[] = "#1.#0.#4";
constexpr int kInterfaceBuild = 4;
constexpr int kInterfaceVersionCode = (1 << 24) | kInterfaceBuild;

// The host may open editors on a thread other than the one that started the framework.
void adopt_message_thread() {
  auto* manager = juce::MessageManager::getInstanceWithoutCreating();
  if (manager && !manager->isThisTheMessageThread()) manager->setCurrentThreadAsMessageThread();
}

void centre_on_monitor(juce::Component& component, int width, int height) {
  const auto* display =
      juce::Desktop::getInstance().getDisplays().getDisplayForRect(component.getScreenBounds());
  if (!display) return;
  const juce::Rectangle<int> area = display->totalArea;
  component.setTopLeftPosition(std::max(kMinimumScreenMargin, (area.getWidth() - width) / 2),
                               std::max(kMinimumScreenMargin, (area.getHeight() - height) / 2));
}

void destroy_deferred(void* imp) { gui_imp_destroy(static_cast<ZubGUIImp*>(imp)); }

// The framework gives a component a new parent by making its window anew.
void move_window(ZubGUIImp& imp, void* parent_window, bool visible) {
  LuaComponent* component = imp.component();
  component->setVisible(false);
  component->removeFromDesktop();
  component->addToDesktop(imp.styleFlags(), parent_window);
  component->useDefaultRenderingEngine();
  component->setVisible(visible);
}

}  // namespace

ZubGUIImp::ZubGUIImp(const char* support_path, const char* environment, int width, int height,
                     int flags, void* parent_window)
    : component_(new LuaComponent(support_path, environment, "require 'app'", width, height)),
      style_flags_(!parent_window                ? kStandaloneWindowStyle
                   : (flags & kGuiImpTakesKeys) ? 0
                                                 : kIgnoresKeyPresses) {
  component_->setOwner(this);
  component_->setOpaque(true);
  component_->setVisible(false);
  component_->addToDesktop(style_flags_, parent_window);
  if (!parent_window) centre_on_monitor(*component_, width, height);
  component_->useDefaultRenderingEngine();
  component_->setVisible(true);
}

ZubGUIImp::~ZubGUIImp() { delete component_; }

ZubGUIImp* gui_imp_create(const char* support_path, const char* environment, int width,
                          int height, int flags, void* parent_window) {
  adopt_message_thread();
  acquire_gui_framework();
  return new ZubGUIImp(support_path, environment, width, height, flags, parent_window);
}

lua_State* gui_imp_get_lua_state(ZubGUIImp* imp) {
  return imp ? imp->component()->scriptState() : nullptr;
}

void gui_imp_lock(ZubGUIImp* imp) {
  if (imp) imp->component()->lock();
}

void gui_imp_unlock(ZubGUIImp* imp) {
  if (imp) imp->component()->unlock();
}

void gui_imp_destroy(ZubGUIImp* imp) {
  if (!imp) return;
  if (juce::Component* dialog = imp->component()->runningDialog()) {
    imp->component()->deferDestroy(destroy_deferred, imp);
    dialog->exitModalState(0);
    return;
  }
  delete imp;
  release_gui_framework();
}

void gui_imp_attach(ZubGUIImp* imp, void* parent_window) {
  if (imp) move_window(*imp, parent_window, true);
}

void gui_imp_detach(ZubGUIImp* imp) {
  if (imp) move_window(*imp, nullptr, false);
}

void* gui_imp_native_window(ZubGUIImp* imp) {
  juce::ComponentPeer* peer = imp ? imp->component()->getPeer() : nullptr;
  return peer ? peer->getNativeHandle() : nullptr;
}

void gui_imp_set_title(ZubGUIImp* imp, const char* title) {
  if (!imp || !title) return;
  if (juce::Component* top = imp->component()->getTopLevelComponent())
    top->setName(juce_text(title));
}

const char* gui_imp_interface_version() { return kInterfaceVersion; }

int gui_imp_interface_build() { return kInterfaceBuild; }

int gui_imp_interface_version_code() { return kInterfaceVersionCode; }

void gui_imp_run_pending_events() {
  // Without the framework there is no run loop, and the framework's step waits for one for ever:
  // hosts idle whether an editor is open or not.
  if (!juce::MessageManager::getInstanceWithoutCreating()) return;
  adopt_message_thread();
  for (int i = 0; i < kEventsPerIdle && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
  }
}
