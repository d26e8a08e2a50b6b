// The test host's library loading, its host callback and the block loop that drives a plug-in.
#include "tests/support/vst2/test_host.h"

#include <algorithm>
#include <cmath>

#include "platform/vst2/plugin_library.h"
#include "platform/vst2/vst2_text.h"

namespace {

// The host being asked while the entry runs, before the effect's host word is set.
thread_local VstTestHost* creating_host = nullptr;

// Large enough for any text a plug-in writes within the interface's documented sizes.
constexpr size_t kTextProbeSize = 1024;

}  // namespace

// error_ is declared before library_, so it already exists when library_open receives its address
// in the initializer; keep the members in that order.
VstLibrary::VstLibrary(const std::string& path) : library_(library_open(path.c_str(), &error_)) {
  if (!library_) return;
  // A library without an entry stays open, so exports and entryNamed can still look into it.
  entry_ = library_plugin_entry(library_);
  if (!entry_) error_ = "neither VSTPluginMain nor main is exported";
}

// The plug-in's code lives in this library, so a VstTestHost must close its effect before the
// VstLibrary goes.
VstLibrary::~VstLibrary() { library_close(library_); }

vst_plugin_entry VstLibrary::entryNamed(const char* name) const {
  return reinterpret_cast<vst_plugin_entry>(library_symbol(library_, name));
}

bool VstLibrary::exports(const char* name) const { return library_symbol(library_, name); }

// The event list is one block: the t_vst_events header followed by room for 512 pointers, held as
// intptr_t words so that it is aligned for them. eventStorage_ gets its full size here and is not
// resized later, so the pointers the list holds into it stay valid.
VstTestHost::VstTestHost(VstHostSettings settings)
    : settings_(std::move(settings)),
      eventListStorage_(std::make_unique<intptr_t[]>(
          (sizeof(t_vst_events) + kMaxEventsPerBlock * sizeof(t_vst_event*)) / sizeof(intptr_t))),
      eventStorage_(kMaxEventsPerBlock) {
  // Records of a long run fit from the start, so no block allocates for them.
  schedule_.reserve(4096);
  automations_.reserve(4096);
  beginEdits_.reserve(4096);
  endEdits_.reserve(4096);
}

// Closing comes before the members are destroyed, because the plug-in may still call back into
// this host during its close request.
VstTestHost::~VstTestHost() { close(); }

// Closes an earlier plug-in first. The position, the transport, the scheduled events and the
// records are not reset, so a second plug-in carries on from where the first one stopped.
bool VstTestHost::create(vst_plugin_entry entry) {
  close();
  if (!entry) return false;
  // Requests made inside the entry come before reserved1 is set, so callback finds the host
  // through this pointer. It is per thread, so hosts created on several threads at once do not
  // mix.
  creating_host = this;
  t_vst_effect* effect = entry(&VstTestHost::callback);
  creating_host = nullptr;
  if (!effect) return false;
  if (effect->magic != kVstMagic) return false;
  effect->reserved1 = reinterpret_cast<intptr_t>(this);
  effect_ = effect;
  return true;
}

// The rate and block size are stored first, so a plug-in that asks for them during open gets the
// new values. Channel buffers go to the inputs first, then the outputs: with 2 of each, 0 and 1
// are inputs, 2 and 3 outputs. A wrapper in `around` must run the dispatch it is given, or that
// call never reaches the plug-in.
void VstTestHost::start(double rate, int32_t maxBlock, const StartCall& around) {
  if (!effect_) return;
  rate_ = rate;
  maxBlock_ = maxBlock;
  int channels = effect_->num_inputs + effect_->num_outputs;
  channelStorage_.assign(channels, std::vector<float>(maxBlock, 0.0f));
  inputs_.clear();
  outputs_.clear();
  for (int i = 0; i < channels; ++i) {
    (i < effect_->num_inputs ? inputs_ : outputs_).push_back(channelStorage_[i].data());
  }
  const auto call = [&](const char* name, const std::function<void()>& dispatch) {
    if (around) around(name, dispatch); else dispatch();
  };
  call("open", [&] { dispatch(kPluginOpen); });
  call("sample_rate", [&] { dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(rate)); });
  call("block_size", [&] { dispatch(kPluginSetBlockSize, 0, maxBlock); });
  call("mains_on", [&] { dispatch(kPluginMainsChanged, 0, 1); });
  running_ = true;
}

// The running_ flag makes a second stop, or a close after a stop, send no further mains off.
void VstTestHost::stop() {
  if (!effect_ || !running_) return;
  dispatch(kPluginMainsChanged, 0, 0);
  running_ = false;
}

void VstTestHost::close() {
  if (!effect_) return;
  stop();
  dispatch(kPluginClose);
  // The effect has deleted itself by now; with the pointer null, later dispatches answer 0 instead
  // of touching it.
  effect_ = nullptr;
}

intptr_t VstTestHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                               float opt) {
  return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

// A plug-in that writes nothing yields an empty string, and the last byte is forced to zero so
// that building the string stops within the buffer.
std::string VstTestHost::text(int32_t opcode, int32_t index) {
  char buffer[kTextProbeSize] = {};
  dispatch(opcode, index, 0, buffer);
  buffer[kTextProbeSize - 1] = 0;
  return buffer;
}

intptr_t VstTestHost::canDo(const char* text) {
  return dispatch(kPluginCanDo, 0, 0, const_cast<char*>(text));
}

void VstTestHost::setParameter(int32_t index, float value) {
  if (effect_) effect_->set_parameter(effect_, index, value);
}

float VstTestHost::getParameter(int32_t index) {
  return effect_ ? effect_->get_parameter(effect_, index) : 0.0f;
}

// The plug-in hands out a pointer to its own memory, so the bytes are copied before it can change
// or release them. A size of zero or less, or a null pointer, gives an empty vector.
std::vector<uint8_t> VstTestHost::getChunk(bool onePreset) {
  void* data = nullptr;
  intptr_t size = dispatch(kPluginGetChunk, onePreset ? 1 : 0, 0, &data);
  if (size <= 0 || !data) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

intptr_t VstTestHost::setChunk(const std::vector<uint8_t>& bytes, bool onePreset) {
  return dispatch(kPluginSetChunk, onePreset ? 1 : 0, static_cast<intptr_t>(bytes.size()),
                  const_cast<uint8_t*>(bytes.data()));
}

// Inserts only among the events not yet sent, sorted by frame; equal frames keep the order of the
// calls. With 10, 20 and 20 waiting, a new 20 goes last and a new 5 goes first. An event whose
// frame has already passed goes with the next block.
void VstTestHost::midi(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
  ScheduledEvent event = {frame, {status, data1, data2}};
  auto later = [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.frame < b.frame; };
  schedule_.insert(std::upper_bound(schedule_.begin() + nextEvent_, schedule_.end(), event, later),
                   event);
}

// Only the low four bits of the channel are used, so channel 2 gives status 0x92 and 17 wraps to
// 1.
void VstTestHost::noteOn(int64_t frame, int note, int velocity, int channel) {
  midi(frame, static_cast<uint8_t>(0x90 | (channel & 15)), static_cast<uint8_t>(note),
       static_cast<uint8_t>(velocity));
}

void VstTestHost::noteOff(int64_t frame, int note, int channel) {
  midi(frame, static_cast<uint8_t>(0x80 | (channel & 15)), static_cast<uint8_t>(note), 0);
}

t_vst_midi_event vst_midi_event(int32_t delta, uint8_t status, uint8_t data1, uint8_t data2) {
  t_vst_midi_event event = {};
  event.type = kVstEventMidi;
  event.byte_size = sizeof event;
  event.delta_frames = delta;
  event.midi_data[0] = status;
  event.midi_data[1] = data1;
  event.midi_data[2] = data2;
  return event;
}

// Sends the events before the block's end, up to the limit. With position_ 1024 and 512 frames, an
// event at 1500 goes out with delta 476, and one at 1536 waits. The list and its events are the
// host's own storage, intact until a later block overwrites them.
void VstTestHost::sendDueEvents(int32_t frames) {
  auto* list = reinterpret_cast<t_vst_events*>(eventListStorage_.get());
  int count = 0;
  while (nextEvent_ < schedule_.size() && count < kMaxEventsPerBlock &&
         schedule_[nextEvent_].frame < position_ + frames) {
    const ScheduledEvent& due = schedule_[nextEvent_++];
    t_vst_midi_event& event = eventStorage_[count];
    // Events left over from a full block, or scheduled late, have a frame before position_; they
    // go at delta 0 rather than a negative one.
    event = vst_midi_event(static_cast<int32_t>(std::max<int64_t>(0, due.frame - position_)),
                           due.bytes[0], due.bytes[1], due.bytes[2]);
    event.flags = kVstMidiEventRealtime;
    list->events[count++] = reinterpret_cast<t_vst_event*>(&event);
  }
  if (count == 0) return;
  list->count = count;
  list->reserved = 0;
  dispatch(kPluginProcessEvents, 0, 0, list);
}

void VstTestHost::fillTimeInfo() {
  timeInfo_ = {};
  timeInfo_.sample_pos = static_cast<double>(position_);
  timeInfo_.sample_rate = rate_;
  timeInfo_.ppq_pos = transport_.ppq;
  timeInfo_.tempo = transport_.tempo;
  // Bars are four quarter notes long, matching the 4/4 signature below: ppq 9.5 gives floor(2.375)
  // * 4 = 8. Change both together.
  timeInfo_.bar_start_pos = std::floor(transport_.ppq / 4) * 4;
  timeInfo_.time_sig_numerator = 4;
  timeInfo_.time_sig_denominator = 4;
  timeInfo_.flags = kVstTimePpqValid | kVstTimeTempoValid | kVstTimeBarsValid |
                    kVstTimeSignatureValid | (transport_.playing ? kVstTimePlaying : 0);
}

// A longer block would overrun the channel buffers, so it is refused and nothing moves on; before
// start, maxBlock_ is 0 and every block is refused.
void VstTestHost::processBlock(int32_t frames) {
  if (!effect_ || frames <= 0 || frames > maxBlock_) return;
  // Filled before the events go out, since the plug-in may ask for the time while handling them.
  fillTimeInfo();
  sendDueEvents(frames);
  // A channel the plug-in leaves unwritten then reads as silence, not as the previous block's
  // sound.
  for (float* channel : outputs_) std::fill(channel, channel + frames, 0.0f);
  // The plug-in gets copies of the pointer arrays, as from a host that rebuilds them each block.
  float* inputs[16] = {};
  float* outputs[16] = {};
  std::copy_n(inputs_.begin(), std::min<size_t>(inputs_.size(), 16), inputs);
  std::copy_n(outputs_.begin(), std::min<size_t>(outputs_.size(), 16), outputs);
  effect_->process_replacing(effect_, inputs, outputs, frames);
  position_ += frames;
  // Beats per second times seconds: 441 frames at 44100 Hz and tempo 120 add 0.02. position_
  // advances even when the transport is stopped.
  if (transport_.playing) transport_.ppq += transport_.tempo / 60.0 * frames / rate_;
}

std::vector<std::vector<float>> VstTestHost::render(int64_t frames, int32_t block,
                                                    const std::vector<std::vector<float>>* input) {
  std::vector<std::vector<float>> result(outputs_.size());
  for (auto& channel : result) channel.reserve(static_cast<size_t>(frames));
  // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488. Before start
  // the limit is 0, so the loop does not run.
  block = std::min(block, maxBlock_);
  for (int64_t done = 0; done < frames && block > 0;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - done));
    for (size_t c = 0; input && c < inputs_.size() && c < input->size(); ++c) {
      const std::vector<float>& source = (*input)[c];
      for (int32_t i = 0; i < n; ++i) {
        size_t at = static_cast<size_t>(done + i);
        // An input shorter than the run is followed by silence.
        inputs_[c][i] = at < source.size() ? source[at] : 0.0f;
      }
    }
    processBlock(n);
    for (size_t c = 0; c < outputs_.size(); ++c) {
      result[c].insert(result[c].end(), outputs_[c], outputs_[c] + n);
    }
    done += n;
  }
  return result;
}

// Returns a copy made under the lock, so the caller can read it while the plug-in adds more.
std::vector<VstAutomation> VstTestHost::automations() const {
  std::lock_guard<std::mutex> hold(recordsLock_);
  return automations_;
}

std::vector<int32_t> VstTestHost::beginEdits() const {
  std::lock_guard<std::mutex> hold(recordsLock_);
  return beginEdits_;
}

std::vector<int32_t> VstTestHost::endEdits() const {
  std::lock_guard<std::mutex> hold(recordsLock_);
  return endEdits_;
}

int VstTestHost::requests(int32_t opcode) const {
  return opcode >= 0 && opcode < kRecordedOpcodes ? requests_[opcode].load() : 0;
}

// Clearing keeps the vectors' capacity, so the room reserved in the constructor remains.
void VstTestHost::clearRecords() {
  std::lock_guard<std::mutex> hold(recordsLock_);
  automations_.clear();
  beginEdits_.clear();
  endEdits_.clear();
  for (auto& count : requests_) count = 0;
}

// Being static, it finds its host through the effect's reserved1, or through creating_host while
// the entry still runs. With neither, the answer is 0.
intptr_t VstTestHost::callback(t_vst_effect* effect, int32_t opcode, int32_t index,
                               intptr_t value, void* ptr, float opt) {
  VstTestHost* host = effect && effect->reserved1
                          ? reinterpret_cast<VstTestHost*>(effect->reserved1)
                          : creating_host;
  return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t VstTestHost::answer(int32_t opcode, int32_t index, intptr_t /*value*/, void* ptr,
                             float opt) {
  // Counted before the switch, so requests the host does not support are recorded too.
  if (opcode >= 0 && opcode < kRecordedOpcodes) ++requests_[opcode];
  switch (opcode) {
    case kHostAutomate: {
      std::lock_guard<std::mutex> hold(recordsLock_);
      automations_.push_back({index, opt});
      return 0;
    }
    case kHostBeginEdit:
    case kHostEndEdit: {
      std::lock_guard<std::mutex> hold(recordsLock_);
      (opcode == kHostBeginEdit ? beginEdits_ : endEdits_).push_back(index);
      return 1;
    }
    case kHostVersion: return settings_.version;
    case kHostWantMidi:
    case kHostUpdateDisplay:
    case kHostIoChanged:
      return 1;
    case kHostGetTime:
      // The plug-in gets the address of the host's own record, which the next processBlock
      // rewrites.
      return settings_.answersTime ? reinterpret_cast<intptr_t>(&timeInfo_) : 0;
    case kHostGetSampleRate: return static_cast<intptr_t>(rate_);
    case kHostGetBlockSize: return maxBlock_;
    case kHostGetCurrentProcessLevel: return settings_.processLevel;
    case kHostGetProductString:
      return settings_.product && copy_text_within(static_cast<char*>(ptr),
                                                   kVstProductTextLength + 1, settings_.product);
    case kHostGetVendorString:
      return settings_.vendor && copy_text_within(static_cast<char*>(ptr),
                                                  kVstVendorTextLength + 1, settings_.vendor);
    case kHostGetVendorVersion: return settings_.vendorVersion;
    case kHostCanDo: {
      if (!ptr) return 0;
      const char* asked = static_cast<const char*>(ptr);
      // cannotDo is searched first, so it wins over canDo for a text in both lists.
      if (std::find(settings_.cannotDo.begin(), settings_.cannotDo.end(), asked) !=
          settings_.cannotDo.end())
        return kVstCanDoNo;
      return std::find(settings_.canDo.begin(), settings_.canDo.end(), asked) !=
             settings_.canDo.end();
    }
    default: return 0;
  }
}
