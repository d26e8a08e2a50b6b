// The tone plug-in: a small sine synth on our VST 2.4 plug-in base, built as a shared library
// so that the tests load it through the test host like any other plug-in. Its texts are all
// too long for the host's buffers and its chunk is binary, so the tests see the layer's bounds.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/vst2/plugin_base.h"
#include "platform/vst2/vst2_text.h"
#include "tests/platform/vst2/plugin/tone_protocol.h"

namespace {

using namespace tone;

// Implements a one-voice sine synth that also records what its host tells it. The host queues MIDI
// through processEvents; the next processReplacing reads the host's time, applies each queued
// event at its frame and writes the same sample to both outputs. Level, tune and program can be
// saved and restored as one binary chunk. The tests reach the record and a scripted parameter
// gesture through vendorSpecific. The queue, the sounding note and the record are plain members
// without a lock.
constexpr char kChunkMagic[4] = {'K', 'T', 'N', 0};  // the zero byte keeps the chunk binary

// Saved and restored as raw memory, so the field order and sizes are the format: four fields of 4
// bytes, 16 in all, in the machine's own byte order.
struct ToneChunk {
  char magic[4];
  int32_t program;
  float level;
  float tune;
};

// One MIDI message waiting for the next block; delta is its frame offset within that block.
struct PendingEvent {
  int32_t delta;
  uint8_t status;
  uint8_t note;
  uint8_t velocity;
};

// Accepts 0 and 1 themselves and refuses NaN and infinities, which a chunk's raw bytes could hold.
bool unit_value(float value) { return std::isfinite(value) && value >= 0 && value <= 1; }

class TonePlugin : public VstPluginBase {
public:
  TonePlugin(vst_host_callback host, int32_t hostVersion)
      : VstPluginBase(host, kPrograms, kParameters) {
    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing(true);
    isSynth(true);
    programsAreChunks(true);
    setUniqueId(kUniqueId);
    // The host is questioned once, during construction, and the answers are kept so that a test
    // can read them later.
    report_.hostVersion = hostVersion;
    report_.hostAnsweredProduct =
        getHostProductString(report_.hostProduct, sizeof report_.hostProduct);
    getHostVendorString(report_.hostVendor, sizeof report_.hostVendor);
    report_.hostVendorVersion = getHostVendorVersion();
    report_.hostCanDoSendEvents = hostCanDo("sendVstEvents");
    report_.hostCanDoUnknown = hostCanDo("offline");
  }

  void resume() override {
    // The base runs first; the rate and block size recorded below are those in force at this
    // resume.
    VstPluginBase::resume();
    ++report_.resumes;
    report_.sampleRate = sampleRate();
    report_.blockSize = blockSize();
  }
  void suspend() override { ++report_.suspends; }

  void setParameter(int32_t index, float value) override {
    (index == kLevel ? level_ : tune_) = value;
  }
  float getParameter(int32_t index) override { return index == kLevel ? level_ : tune_; }
  // The third name is longer than 24 characters and is copied whole, so the buffer passed in must
  // be larger than the host's own.
  void getProgramName(char* name) override { std::strcpy(name, kProgramNames[getProgram()]); }
  bool getProgramNameIndexed(int32_t index, char* name) override {
    if (index < 0 || index >= kPrograms) return false;
    std::strcpy(name, kProgramNames[index]);
    return true;
  }
  void getParameterName(int32_t index, char* text) override {
    std::strcpy(text, index == kLevel ? kLevelName : kTuneName);
  }
  // Nothing is written for kTune, so the buffer keeps what the caller put there.
  void getParameterLabel(int32_t index, char* label) override {
    if (index == kLevel) std::strcpy(label, kLevelLabel);
  }
  void getParameterDisplay(int32_t index, char* text) override {
    // Nine decimals make the text long on purpose: 0.5 gives "0.500000000", eleven characters.
    std::snprintf(text, kScratchTextSize, "%.9f", getParameter(index));
  }
  bool canParameterBeAutomated(int32_t index) override { return index == kLevel; }
  bool getParameterProperties(int32_t index, t_vst_parameter_properties* properties) override {
    // All 64 label bytes written: the layer must still hand the host a terminated label.
    std::memset(properties->label, index == kLevel ? 'L' : 'T', sizeof properties->label);
    properties->flags = 0;
    return true;
  }
  bool getOutputProperties(int32_t index, t_vst_pin_properties* properties) override {
    std::snprintf(properties->label, sizeof properties->label, "%s %1d", kProduct, index + 1);
    properties->flags = kVstPinActive | kVstPinStereo;
    return true;
  }

  // The host receives a pointer into this object, not a copy to free. The bytes last until the
  // next getChunk call or the plug-in's end.
  int32_t getChunk(void** data, bool) override {
    std::memcpy(chunk_.magic, kChunkMagic, sizeof kChunkMagic);
    chunk_.program = getProgram();
    chunk_.level = level_;
    chunk_.tune = tune_;
    *data = &chunk_;
    return sizeof chunk_;
  }
  // Only a whole chunk of ours with values in range is taken; anything else changes nothing.
  int32_t setChunk(const void* data, int32_t size, bool) override {
    if (!data || size != static_cast<int32_t>(sizeof(ToneChunk))) return 0;
    // Copying into a local lets the data have any alignment and keeps the members untouched until
    // every check has passed.
    ToneChunk read;
    std::memcpy(&read, data, sizeof read);
    if (std::memcmp(read.magic, kChunkMagic, sizeof kChunkMagic) != 0 || read.program < 0 ||
        read.program >= kPrograms || !unit_value(read.level) || !unit_value(read.tune)) {
      return 0;
    }
    setProgram(read.program);
    level_ = read.level;
    tune_ = read.tune;
    return size;
  }

  // Only queues the messages; they sound in the next processReplacing. Null entries and other
  // event types are skipped.
  int32_t processEvents(const t_vst_events* events) override {
    if (!events) return 0;
    for (int32_t i = 0; i < events->count; ++i) {
      const t_vst_event* event = events->events[i];
      if (!event || event->type != kVstEventMidi) continue;
      // A full queue drops the newcomer but goes on through the list, so each lost MIDI event is
      // counted.
      if (pendingCount_ == kEventCapacity) {
        ++report_.droppedEvents;
        continue;
      }
      const auto* midi = reinterpret_cast<const t_vst_midi_event*>(event);
      // The masks keep note and velocity within 0..127. The status byte stays whole, and play()
      // strips its channel.
      pending_[pendingCount_++] = {midi->delta_frames, midi->midi_data[0],
                                   static_cast<uint8_t>(midi->midi_data[1] & 0x7f),
                                   static_cast<uint8_t>(midi->midi_data[2] & 0x7f)};
    }
    return 1;
  }

  void processReplacing(float**, float** outputs, int32_t frames) override {
    readHost(frames);
    // Events are taken in arrival order, each at the first frame not before its delta, so delta 10
    // acts on sample 10. One with a late delta also holds back those queued behind it, so the list
    // should come in rising order.
    int next = 0;
    for (int32_t i = 0; i < frames; ++i) {
      while (next < pendingCount_ && pending_[next].delta <= i) play(pending_[next++]);
      float sample = note_ >= 0 ? level_ * static_cast<float>(std::sin(phase_)) : 0.0f;
      // Wrapping keeps the phase below one turn, so its precision does not fade over a long run.
      phase_ = std::fmod(phase_ + step_, 2 * M_PI);
      outputs[0][i] = sample;
      outputs[1][i] = sample;
    }
    while (next < pendingCount_) play(pending_[next++]);
    // The loop above has played events at or past the block's end too, so they shape the next
    // block and the queue can restart empty.
    pendingCount_ = 0;
  }

  bool getEffectName(char* name) override {
    std::strcpy(name, kEffectName);
    return true;
  }
  bool getVendorString(char* text) override {
    std::strcpy(text, kVendor);
    return true;
  }
  bool getProductString(char* text) override {
    std::strcpy(text, kProduct);
    return true;
  }
  int32_t getVendorVersion() override { return kVendorVersion; }
  int32_t getNumMidiInputChannels() override { return 1; }

  intptr_t canDo(const char* text) override {
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return kVstCanDoYes;
    if (std::strcmp(text, "sendVstEvents") == 0) return kVstCanDoNo;
    return kVstCanDoUnknown;
  }

  // For kGesture, value carries the parameter index and opt its new value, since index already
  // holds the request number.
  intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override {
    switch (index) {
      case kName:
        if (!ptr) return 0;
        copy_text_padded(static_cast<char*>(ptr), kProduct, kNameFieldSize);
        return 1;
      case kDescribe: return copy_text_within(static_cast<char*>(ptr), opt, kDescription);
      case kGesture: gesture(static_cast<int32_t>(value), opt); return 1;
      // The address is that of the live record, so a test sees later updates through it, but only
      // while the plug-in exists.
      case kReport: return reinterpret_cast<intptr_t>(&report_);
      default: return 0;
    }
  }

private:
  void gesture(int32_t index, float value) {
    // The begin and end calls bracket the automated change, so the host sees it as one gesture.
    beginEdit(index);
    setParameterAutomated(index, value);
    endEdit(index);
    updateDisplay();
  }

  void readHost(int32_t frames) {
    ++report_.blocks;
    report_.lastFrames = frames;
    report_.lastProcessLevel = getCurrentProcessLevel();
    const t_vst_time_info* time =
        getTimeInfo(kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid);
    report_.hadTime = time != nullptr;
    // Without a time record the position, tempo and playing fields keep the values of the last
    // block that had one.
    if (!time) return;
    report_.lastPpq = time->ppq_pos;
    report_.lastTempo = time->tempo;
    report_.lastPlaying = (time->flags & kVstTimePlaying) != 0;
  }

  void play(const PendingEvent& event) {
    uint8_t kind = event.status & 0xf0;
    // A note-on with velocity 0 is a note-off in MIDI, so it falls through to the branch below.
    if (kind == 0x90 && event.velocity > 0) {
      note_ = event.note;
      // Counts semitones from A4, note 69 at 440 Hz. Tune adds -1 at 0, nothing at 0.5 and +1 at
      // 1, and is read only here, so turning it does not bend a sounding note.
      double semitones = event.note - 69 + (tune_ * 2 - 1);
      // Phase advance per frame in radians: note 81 with tune 0.5 is 12 semitones up, 880 Hz,
      // which at 48000 Hz gives about 0.115.
      step_ = 2 * M_PI * 440.0 * std::pow(2.0, semitones / 12.0) / sampleRate();
      ++report_.notesOn;
      report_.lastNote = event.note;
      report_.lastDelta = event.delta;
    } else if ((kind == 0x80 || kind == 0x90) && event.note == note_) {
      // Reached only when the released note is the sounding one. Releasing a note that a newer one
      // has replaced leaves the newer one playing.
      note_ = -1;
    }
  }

  float level_ = 0.5f;
  float tune_ = 0.5f;
  int note_ = -1;
  double phase_ = 0;
  double step_ = 0;
  PendingEvent pending_[kEventCapacity] = {};
  int pendingCount_ = 0;
  ToneChunk chunk_ = {};
  ToneReport report_ = {};
};

}  // namespace

KESTREL_VST_EXPORT t_vst_effect* VSTPluginMain(vst_host_callback host) {
  int32_t version = VstPluginBase::askHostVersion(host);
  // A host that reports version 0 gets no plug-in, and nothing has been allocated by then.
  if (version == 0) return nullptr;
  return (new TonePlugin(host, version))->effect();
}

KESTREL_VST_MAIN_ENTRY(VSTPluginMain)
