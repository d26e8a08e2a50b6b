// The probe plug-ins: small VST 2 libraries on our plug-in base that the adapter loads as it
// loads the real one. Built twice: a synth with an editor that plays a sine at each note's
// pitch, and an effect without editor or vendor names; both report what they were asked.
#include <cmath>
#include <cstring>
#include <string>

#include "platform/vst2/plugin_base.h"
#include "platform/vst2/vst2_text.h"
#include "tests/aax/plugin/probe_protocol.h"

namespace {

using namespace probe;

// Set by the build for each of the two libraries. The choices below are ordinary conditionals, so
// both sides must compile in both builds.
constexpr bool kSynth = PROBE_SYNTH;
// The effect copies the three values as well, though it declares one parameter; its gain parameter
// starts at 0.25.
constexpr float kDefaults[kSynthParameters] = {0.25f, 0.5f, 0.75f};
constexpr int kReports = 64;

// Reports outlive their instances, so that a test reads what the close did.
Report reports[kReports];
// Instances made so far, which is also the number the next one receives.
int instances = 0;

// Takes the slots in a ring: instance 64 reuses slot 0 and wipes the report of instance 0. The
// slot is cleared before the number is written, as the clearing would erase it.
Report& next_report() {
  Report& report = reports[instances % kReports];
  report = {};
  report.instance = instances++;
  return report;
}

// Answers 0 for a number not yet given out or whose slot was reused. After 70 instances, numbers 6
// to 69 can still be read.
intptr_t report_of(intptr_t instance) {
  if (instance < 0 || instance >= instances || instance < instances - kReports) return 0;
  return reinterpret_cast<intptr_t>(&reports[instance % kReports]);
}

class ProbeEditor : public VstEditorBase {
 public:
  ProbeEditor(VstPluginBase* plugin, Report& report) : VstEditorBase(plugin), report(report) {}
  bool getRect(t_vst_rect** out) override {
    *out = &rect;
    return true;
  }
  // The parent is noted before the base class acts, so the report shows the request whatever the
  // base answers.
  bool open(void* parent) override {
    report.editorParent = parent;
    return VstEditorBase::open(parent);
  }
  void close() override {
    ++report.editorCloses;
    VstEditorBase::close();
  }

 private:
  Report& report;
  t_vst_rect rect = {kEditorRect[0], kEditorRect[1], kEditorRect[2], kEditorRect[3]};
};

// Records the calls it receives in its report and does just enough work for the tests to see their
// effect. The report lies in the static array, so the count made by the destructor can be read
// after the object is gone.
class ProbePlugin : public VstPluginBase {
 public:
  explicit ProbePlugin(vst_host_callback host)
      : VstPluginBase(host, 1, kSynth ? kSynthParameters : kEffectParameters) {
    setNumInputs(kSynth ? 0 : 2);
    setNumOutputs(2);
    canProcessReplacing(true);
    isSynth(kSynth);
    programsAreChunks(true);
    setUniqueId(kSynth ? kSynthId : kEffectId);
    if (kSynth) setEditor(std::make_unique<ProbeEditor>(this, report));
    std::memcpy(values, kDefaults, sizeof values);
    getHostProductString(report.hostProduct, sizeof report.hostProduct);
  }

  void open() override { ++report.opens; }
  ~ProbePlugin() override { ++report.closes; }
  void resume() override {
    VstPluginBase::resume();
    ++report.resumes;
    report.sampleRate = sampleRate();
  }
  void suspend() override { ++report.suspends; }

  void setParameter(int32_t index, float value) override {
    values[index] = value;
    report.lastSetIndex = index;
    report.lastSetValue = value;
    ++report.setCalls;
  }
  float getParameter(int32_t index) override { return values[index]; }
  void getParameterName(int32_t index, char* text) override {
    std::strcpy(text, ((kSynth ? "Short" : "Gain") + std::to_string(index)).c_str());
  }

  // Hands out the address of the live values, 3 floats or 12 bytes in both builds. The pointer
  // holds as long as the instance and shows later parameter changes.
  int32_t getChunk(void** data, bool) override {
    *data = values;
    return sizeof values;
  }
  int32_t setChunk(const void* data, int32_t size, bool) override {
    // Counted before the size is checked, so a refused chunk counts too.
    ++report.chunkSets;
    if (!data || size != static_cast<int32_t>(sizeof values)) return 0;
    std::memcpy(values, data, sizeof values);
    return size;
  }

  int32_t processEvents(const t_vst_events* events) override {
    ++report.eventCalls;
    report.lastEventCount = events->count;
    for (int32_t i = 0; i < events->count; ++i) {
      const auto* midi = reinterpret_cast<const t_vst_midi_event*>(events->events[i]);
      // The report has room for the first 16 events; lastEventCount still gives the full number.
      if (i < kEventRecords) report.events[i] = *midi;
      if ((midi->midi_data[0] & 0xf0) == 0x90 && midi->midi_data[2] > 0) note = midi->midi_data[1];
      // A note-off for another note is ignored: after 60 and then 64, releasing 60 leaves 64
      // sounding.
      if ((midi->midi_data[0] & 0xf0) == 0x80 && midi->midi_data[1] == note) note = -1;
    }
    return 1;
  }

  void processReplacing(float** inputs, float** outputs, int32_t frames) override {
    // Comes before the increment, because readTime uses processCalls as the index of the block now
    // starting.
    readTime();
    ++report.processCalls;
    // The phase advance per frame: note 69 at 48000 Hz gives 2 pi * 440 / 48000, about 0.0576. It
    // is computed without a note as well, when the output is silent.
    const double step = 2 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) / sampleRate();
    for (int32_t i = 0; i < frames; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        outputs[channel][i] = kSynth ? (note >= 0 ? 0.5f * float(std::sin(phase)) : 0.0f)
                                     : kEffectGain * inputs[channel][i];
      }
      // Wrapping below 2 pi keeps the phase small, so it loses no precision over a long run.
      phase = std::fmod(phase + step, 2 * M_PI);
    }
  }

  bool getVendorString(char* text) override {
    std::strcpy(text, kVendor);
    return true;
  }
  bool getProductString(char* text) override {
    std::strcpy(text, kSynth ? kSynthProduct : kEffectProduct);
    return true;
  }

  intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override {
    switch (index) {
      case kShortName:
        // The effect's 0 is what sends the adapter to the product string for the short name.
        if (!kSynth || !ptr) return 0;
        std::strcpy(static_cast<char*>(ptr), kSynthShortName);
        return 1;
      case kLongName: return kSynth ? longName(static_cast<int32_t>(value), ptr, opt) : 0;
      case kGesture: gesture(static_cast<int32_t>(value), opt); return 1;
      case kReport: return reinterpret_cast<intptr_t>(&report);
      case kReportOf: return report_of(value);
      default: return 0;
    }
  }

 private:
  // As the real plug-in: at most capacity - 1 bytes, zero-filled, no terminator when longer.
  intptr_t longName(int32_t index, void* ptr, float capacity) {
    // The capacity arrives as a float; written as a negated comparison, the test refuses NaN as
    // well as zero and negative values.
    if (index < 0 || index >= kSynthParameters || !ptr || !(capacity > 0)) return 0;
    const std::string name = index == kSynthParameters - 1
                                 ? std::string(kLongNameLength, 'n')
                                 : "Probe parameter " + std::to_string(index) + " - long name";
    copy_text_padded(static_cast<char*>(ptr), name.c_str(), static_cast<size_t>(capacity) - 1);
    return 1;
  }

  // Passes the index on unchecked, so that tests can send -1 or one past the last parameter and
  // see the adapter ignore it.
  void gesture(int32_t index, float value) {
    beginEdit(index);
    setParameterAutomated(index, value);
    endEdit(index);
  }

  void readTime() {
    if (report.processCalls >= kHistory) return;
    const t_vst_time_info* time = getTimeInfo(kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid);
    // The slot of this block then stays zero; later blocks keep their own index, since
    // processCalls advances regardless.
    if (!time) return;
    const auto block = static_cast<size_t>(report.processCalls);
    report.ppq[block] = time->ppq_pos;
    report.tempo[block] = time->tempo;
    report.timeFlags[block] = time->flags;
    report.timeRate[block] = time->sample_rate;
  }

  float values[kSynthParameters] = {};
  int note = -1;
  double phase = 0;
  // Member initialisers run before the constructor's body, so the editor and the host's product
  // text find a cleared, numbered report.
  Report& report = next_report();
};

}  // namespace

KESTREL_VST_EXPORT t_vst_effect* VSTPluginMain(vst_host_callback host) {
  // A host that answers version 0 gets no plug-in, and no report slot is used.
  if (VstPluginBase::askHostVersion(host) == 0) return nullptr;
  return (new ProbePlugin(host))->effect();
}
