// The hosted plug-in: its entry (the program's own, or a library's), the host callback that makes
// it the stand-alone's plug-in, and the dispatcher calls and event list of each block.
#include "standalone/hosted_plugin.h"

#include <cstring>

#include "platform/utf8_text.h"
#include "platform/vst2/plugin_library.h"
#include "platform/vst2/vst2_abi.h"

// Loads or adopts a plug-in and turns each host request into a dispatcher or process call on its
// effect. create opens a library and passes its entry to fromEntry, which an entry within the
// program can use directly; the library is then handed to the finished plug-in so that its code
// outlives the effect. For each block the caller clears the event list, adds the MIDI entries,
// sends the list and processes the audio. The list is allocated once and reused, so adding events
// allocates no memory.
struct HostedPluginLibrary {
  explicit HostedPluginLibrary(t_library* opened) : library(opened) {}
  ~HostedPluginLibrary() { library_close(library); }
  HostedPluginLibrary(const HostedPluginLibrary&) = delete;
  HostedPluginLibrary& operator=(const HostedPluginLibrary&) = delete;
  t_library* library;
};

// An event list with room for every pending ring entry, each event its own record, all made once.
struct HostedPluginEvents {
  int32_t count = 0;
  intptr_t reserved = 0;
  t_vst_event* events[HostedPlugin::kMaxEvents];
  t_vst_midi_event midi[HostedPlugin::kMaxEvents];
};
// The plug-in receives this struct through an untyped pointer and reads it as t_vst_events, so the
// three fields must lie at the same offsets.
static_assert(offsetof(HostedPluginEvents, count) == offsetof(t_vst_events, count));
static_assert(offsetof(HostedPluginEvents, reserved) == offsetof(t_vst_events, reserved));
static_assert(offsetof(HostedPluginEvents, events) == offsetof(t_vst_events, events));
// MIDI records are handed over as t_vst_event pointers, so the two types must agree in size.
static_assert(sizeof(t_vst_midi_event) == sizeof(t_vst_event));
// addMidiEvent does not check the count; this bound lets one full ring fit after a clearEvents.
static_assert(HostedPlugin::kMaxEvents >= MidiRing::kEntries - 1);

namespace {

const char kProductString[] = "ZUB Lanthorn";
const char kUseCocoa[] = "useCocoa";

// Only version and product string are answered: no time information, and automation and edit
// gestures of the plug-in are ignored.
intptr_t standalone_host_callback(t_vst_effect*, int32_t opcode, int32_t, intptr_t, void* ptr,
                                  float) {
  switch (opcode) {
    case kHostVersion:
      return 1;
    case kHostGetProductString:
      if (ptr == nullptr) return 0;
      // The size includes the closing zero, so ptr needs room for 13 bytes.
      std::memcpy(ptr, kProductString, sizeof kProductString);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::create(const juce::String& libraryPath,
                                                   juce::String& failure) {
  std::string error;
  t_library* opened = library_open(libraryPath.toRawUTF8(), &error);
  if (opened == nullptr) {
    failure = "cannot load " + libraryPath + " (" + juce::String(error) + ")";
    return nullptr;
  }
  // Owns the library from here on, so each failed return below closes it again.
  auto library = std::make_unique<HostedPluginLibrary>(opened);
  const vst_plugin_entry entry = library_plugin_entry(opened);
  if (entry == nullptr) {
    failure = libraryPath + " has no plug-in entry";
    return nullptr;
  }
  auto plugin = fromEntry(entry, failure);
  if (plugin != nullptr) {
    // The library moves in only after the effect exists. A plug-in made by fromEntry alone has no
    // library to close and an empty libraryName_.
    plugin->library_ = std::move(library);
    plugin->libraryName_ = juce::File(libraryPath).getFileNameWithoutExtension();
  }
  return plugin;
}

std::unique_ptr<HostedPlugin> HostedPlugin::fromEntry(vst_plugin_entry entry,
                                                      juce::String& failure) {
  t_vst_effect* effect = entry(standalone_host_callback);
  // The magic number shows that the entry returned an effect structure; it is checked before any
  // other field is used.
  if (effect == nullptr || effect->magic != kVstMagic) {
    failure = "the plug-in entry made no plug-in";
    return nullptr;
  }
  return std::unique_ptr<HostedPlugin>(new HostedPlugin(effect));
}

HostedPlugin::HostedPlugin(t_vst_effect* effect)
    : effect_(effect), events_(std::make_unique<HostedPluginEvents>()) {
  for (int i = 0; i < kMaxEvents; ++i)
    events_->events[i] = reinterpret_cast<t_vst_event*>(&events_->midi[i]);
}

// The library, declared first, is closed after the plug-in.
HostedPlugin::~HostedPlugin() { dispatch(kPluginClose, 0, 0, nullptr, 0); }

intptr_t HostedPlugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) {
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void HostedPlugin::open() {
  dispatch(kPluginOpen, 0, 0, nullptr, 0);
  // The answer is not used, so a plug-in that does not know the text is hosted all the same.
  dispatch(kPluginCanDo, 0, 0, const_cast<char*>(kUseCocoa), 0);
}

bool HostedPlugin::hasEditor() const { return (effect_->flags & kVstFlagHasEditor) != 0; }

bool HostedPlugin::editorSize(int& width, int& height) {
  if (!hasEditor()) return false;
  t_vst_rect* rect = nullptr;
  // The plug-in writes the address of its own rectangle into rect, which is read and not freed. A
  // missing, empty or inverted rectangle gives false and leaves width and height untouched.
  dispatch(kPluginEditorGetRect, 0, 0, &rect, 0);
  if (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top) return false;
  width = rect->right - rect->left;
  height = rect->bottom - rect->top;
  return true;
}

void HostedPlugin::openEditor(void* parentWindow) {
  dispatch(kPluginEditorOpen, 0, 0, parentWindow, 0);
}

void HostedPlugin::closeEditor() { dispatch(kPluginEditorClose, 0, 0, nullptr, 0); }

void HostedPlugin::setSampleRate(float rate) { dispatch(kPluginSetSampleRate, 0, 0, nullptr, rate); }

void HostedPlugin::setMains(bool on) { dispatch(kPluginMainsChanged, 0, on ? 1 : 0, nullptr, 0); }

juce::String HostedPlugin::name() {
  // The effect name is tried first, then the product string. The buffer is zeroed in each round,
  // so a request the plug-in ignores yields an empty text and the next source gets its turn.
  for (const int32_t opcode : {kPluginGetEffectName, kPluginGetProductString}) {
    // Room for the longest text either request may write, and more for a careless plug-in.
    char text[4 * kVstProductTextLength] = {};
    dispatch(opcode, 0, 0, text, 0);
    // Ends the text even if the plug-in filled the buffer without a closing zero.
    text[sizeof text - 1] = 0;
    // Another maker's name may be in any encoding; JUCE trusts UTF-8.
    const auto name = juce::String::fromUTF8(utf8_well_formed(text).c_str()).trim();
    if (name.isNotEmpty()) return name;
  }
  return libraryName_;
}

void HostedPlugin::clearEvents() { events_->count = 0; }

void HostedPlugin::addMidiEvent(const MidiRingEntry& entry) {
  // At most kMaxEvents entries may be added between two clearEvents calls.
  t_vst_midi_event& event = events_->midi[events_->count++];
  // Records are reused from block to block, so old values are wiped and the fields not set below
  // are zero.
  event = t_vst_midi_event{};
  event.type = kVstEventMidi;
  event.byte_size = sizeof(t_vst_midi_event);
  event.flags = kVstMidiEventRealtime;
  event.midi_data[0] = entry.status;
  // Data bytes beyond the message length are sent as 0: a two-byte message passes data1 and a zero
  // third byte.
  event.midi_data[1] = entry.length >= 2 ? entry.data1 : 0;
  event.midi_data[2] = entry.length >= 3 ? entry.data2 : 0;
}

// The plug-in gets the address of the list itself, so the list must stay unchanged while the
// plug-in may still read it.
void HostedPlugin::sendEvents() { dispatch(kPluginProcessEvents, 0, 0, events_.get(), 0); }

void HostedPlugin::processReplacing(float* const* outputs, int frames) {
  // The input pointer is null, so the hosted plug-in has to make its sound without audio input.
  // The cast matches the parameter type of the plug-in interface.
  effect_->process_replacing(effect_, nullptr, const_cast<float**>(outputs), frames);
}
