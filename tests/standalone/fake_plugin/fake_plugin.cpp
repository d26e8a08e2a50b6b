// Test code: a VST 2 plug-in that records every dispatcher call its host makes (as text lines,
// kept in memory and in the file $KESTREL_FAKE_PLUGIN_LOG) and plays a sine at the pitch
// of the note it holds, so a host's call order and MIDI path can be checked by ear and by text.
// An instance made while $KESTREL_FAKE_PLUGIN_OUTPUTS is set has that many outputs (else two),
// and one made while $KESTREL_FAKE_PLUGIN_NO_EDITOR is set has no editor, as other makers'
// plug-ins may have.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "dsp/constants.h"
#include "platform/vst2/vst2_abi.h"

namespace {

constexpr double kAmplitude = 0.25;
constexpr int kDefaultOutputs = 2;
const char kEffectName[] = "Kestrel Fake Plugin";

struct FakePlugin {
  t_vst_effect effect{};
  vst_host_callback host = nullptr;
  t_vst_rect rect{0, 0, 300, 400};
  std::mutex mutex;
  std::string log;
  double rate = 44100;
  double phase = 0;
  int note = -1;
};

// The log of the instance made last, for hosts in the same process.
FakePlugin* lastMade = nullptr;
std::string lastLog;

void writeLog(const std::string& log) {
  const char* path = std::getenv("KESTREL_FAKE_PLUGIN_LOG");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "w")) {
    std::fputs(log.c_str(), file);
    std::fclose(file);
  }
}

// The file is rewritten at every call but the blocks', so a test sees how far its host came.
void record(FakePlugin& plugin, const std::string& line) {
  std::lock_guard<std::mutex> lock(plugin.mutex);
  plugin.log += line + "\n";
  if (line.rfind("events", 0) != 0 && line.rfind("process", 0) != 0) writeLog(plugin.log);
}

std::string hex(int byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", byte & 0xff);
  return text;
}

std::string describeEvents(FakePlugin& plugin, const t_vst_events* events) {
  if (events == nullptr) return "events null";
  std::string line = "events " + std::to_string(events->count);
  for (int i = 0; i < events->count; ++i) {
    const auto* e = reinterpret_cast<const t_vst_midi_event*>(events->events[i]);
    line += " [" + std::to_string(e->type) + " " + std::to_string(e->byte_size) + " " +
            std::to_string(e->delta_frames) + " " + std::to_string(e->flags);
    for (int b = 0; b < 4; ++b) line += " " + hex(e->midi_data[b]);
    line += "]";
    const int status = e->midi_data[0] & 0xf0;
    if (status == 0x90 && e->midi_data[2] > 0) plugin.note = e->midi_data[1];
    if ((status == 0x80 || (status == 0x90 && e->midi_data[2] == 0)) &&
        e->midi_data[1] == plugin.note)
      plugin.note = -1;
  }
  return line;
}

intptr_t dispatcher(t_vst_effect* effect, int32_t opcode, int32_t index, intptr_t value,
                    void* ptr, float opt) {
  auto& plugin = *static_cast<FakePlugin*>(effect->object);
  switch (opcode) {
    case kPluginClose:
      record(plugin, "close");
      lastLog = plugin.log;
      if (lastMade == &plugin) lastMade = nullptr;
      delete &plugin;
      return 0;
    case kPluginEditorGetRect:
      record(plugin, "editor rect");
      if ((effect->flags & kVstFlagHasEditor) == 0) return 0;
      *static_cast<t_vst_rect**>(ptr) = &plugin.rect;
      return 1;
    case kPluginEditorOpen:
      record(plugin, std::string("editor open ") + (ptr != nullptr ? "window" : "null"));
      return 1;
    case kPluginSetSampleRate:
      plugin.rate = opt;
      record(plugin, "sample rate " + std::to_string(int(opt)));
      return 0;
    case kPluginMainsChanged:
      record(plugin, "mains " + std::to_string(value));
      return 0;
    case kPluginProcessEvents:
      record(plugin, describeEvents(plugin, static_cast<const t_vst_events*>(ptr)));
      return 1;
    case kPluginCanDo:
      record(plugin, std::string("can do ") + static_cast<const char*>(ptr));
      return 0;
    case kPluginGetEffectName:
      record(plugin, "effect name");
      std::memcpy(ptr, kEffectName, sizeof kEffectName);
      return 1;
    default:
      record(plugin, "opcode " + std::to_string(opcode) + " " + std::to_string(index) + " " +
                         std::to_string(value));
      return 0;
  }
}

void processReplacing(t_vst_effect* effect, float** inputs, float** outputs, int32_t frames) {
  auto& plugin = *static_cast<FakePlugin*>(effect->object);
  record(plugin, "process " + std::to_string(frames) + (inputs == nullptr ? "" : " inputs"));
  const double step = plugin.note < 0 ? 0 : kTwoPi * 440 * std::pow(2.0, (plugin.note - 69) / 12.0) / plugin.rate;
  for (int32_t i = 0; i < frames; ++i) {
    const float sample = plugin.note < 0 ? 0.0f : float(kAmplitude * std::sin(plugin.phase));
    plugin.phase = std::fmod(plugin.phase + step, kTwoPi);
    for (int32_t c = 0; c < effect->num_outputs; ++c) outputs[c][i] = sample;
  }
}

void noProcess(t_vst_effect*, float**, float**, int32_t) {}
void setParameter(t_vst_effect*, int32_t, float) {}
float getParameter(t_vst_effect*, int32_t) { return 0; }

// What the host answers to the requests a plug-in makes besides version and product string
// (the product string asked with no buffer among them), in this order.
std::string askTheRest(vst_host_callback host) {
  char unchanged[4] = "abc";
  const struct {
    int32_t opcode;
    void* ptr;
  } requests[] = {{kHostAutomate, nullptr},        {kHostBeginEdit, nullptr},
                  {kHostEndEdit, nullptr},         {kHostWantMidi, nullptr},
                  {kHostGetTime, nullptr},         {kHostGetCurrentProcessLevel, nullptr},
                  {kHostGetProductString, nullptr}, {kHostGetVendorString, unchanged}};
  std::string answers;
  for (const auto& request : requests)
    answers += std::to_string(host(nullptr, request.opcode, 0, 0, request.ptr, 0.5f)) + " ";
  return answers + unchanged;
}

}  // namespace

KESTREL_VST_EXPORT t_vst_effect* VSTPluginMain(vst_host_callback host) {
  if (host(nullptr, kHostVersion, 0, 0, nullptr, 0) == 0) return nullptr;
  auto* plugin = new FakePlugin();
  plugin->host = host;
  char product[kVstProductTextLength + 1] = {};
  host(nullptr, kHostGetProductString, 0, 0, product, 0);
  record(*plugin, std::string("host product ") + product);
  record(*plugin, "host answers " + askTheRest(host));
  t_vst_effect& e = plugin->effect;
  e.magic = kVstMagic;
  e.dispatcher = dispatcher;
  e.process = noProcess;
  e.set_parameter = setParameter;
  e.get_parameter = getParameter;
  e.num_programs = 1;
  const char* outputs = std::getenv("KESTREL_FAKE_PLUGIN_OUTPUTS");
  e.num_outputs = outputs != nullptr ? std::atoi(outputs) : kDefaultOutputs;
  e.flags = kVstFlagCanReplace | kVstFlagIsSynth;
  if (std::getenv("KESTREL_FAKE_PLUGIN_NO_EDITOR") == nullptr) e.flags |= kVstFlagHasEditor;
  e.object = plugin;
  e.unique_id = vst_four_characters("Fake");
  e.process_replacing = processReplacing;
  lastMade = plugin;
  return &e;
}

// The log of the live instance made last, else of the one closed last.
KESTREL_VST_EXPORT const char* fake_plugin_log() {
  if (lastMade != nullptr) {
    std::lock_guard<std::mutex> lock(lastMade->mutex);
    lastLog = lastMade->log;
  }
  return lastLog.c_str();
}
