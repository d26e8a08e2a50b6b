// The AAX instance around one hosted VST 2 plug-in: parameters, chunk, MIDI, transport and
// the audio block, with the host's result codes for what cannot be done.
#include "aax/vst_aax_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "aax/vst_loader.h"

namespace {

constexpr const char* kBypassName = "Master Bypass";
constexpr int32_t kNumberDecimals = 2;
constexpr int32_t kChunkVersion = 1;
constexpr const char* kChunkName = "VST data";
constexpr int32_t kPlayingFlags = kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid;
// Without kVstTimePpqValid the plug-in is told not to rely on ppq_pos while the transport stands
// still.
constexpr int32_t kStoppedFlags = kVstTimeTempoValid;
constexpr char kNoteOffVelocity = 64;
constexpr uint32_t kMidiBytes = 3;

// The host callback hands out a pointer to this record, so it needs a plausible tempo, metre and
// rate before the first block has filled it.
t_vst_time_info initial_time_info() {
  t_vst_time_info info = {};
  info.sample_rate = 44100;
  info.tempo = 120;
  info.time_sig_numerator = 4;
  info.time_sig_denominator = 4;
  info.flags = kVstTimePpqValid | kVstTimeTempoValid;
  return info;
}

std::unique_ptr<AAX_CParameter<bool>> make_bypass_parameter() {
  auto bypass = std::make_unique<AAX_CParameter<bool>>(
      AAX_CInstrumentParameters::kMasterBypassID, kBypassName, false,
      std::make_unique<AAX_CBinaryTaperDelegate<bool>>(),
      std::make_unique<AAX_CBinaryDisplayDelegate<bool>>("bypass", "on"), true);
  bypass->SetNumberOfSteps(2);
  bypass->SetType(kAAXParameterDiscrete);
  return bypass;
}

// The records are reused from block to block, so each is cleared before it is filled.
void fill_midi_event(t_vst_midi_event& event, const AAX_CMidiPacket& packet) {
  event = {};
  event.type = kVstEventMidi;
  event.byte_size = sizeof(t_vst_midi_event);
  // The timestamp is unsigned and delta_frames is signed: 3000000000 would turn negative, so it is
  // held at 2147483647.
  event.delta_frames = static_cast<int32_t>(std::min<uint32_t>(packet.timestamp, INT32_MAX));
  event.flags = packet.isImmediate ? kVstMidiEventRealtime : 0;
  // A short message brings only its own bytes; the rest stay 0.
  std::memcpy(event.midi_data, packet.data, std::min(packet.length, kMidiBytes));
  event.note_off_velocity = kNoteOffVelocity;
}

// Takes a missing output array, a single missing channel and an empty block, since RenderAudio
// calls it on its silent path without checking any of them.
void clear_outputs(float* const* outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  for (int channel = 0; channel < 2; ++channel)
    if (outputs[channel]) std::fill_n(outputs[channel], frames, 0.0f);
}

// Rejects NaN, infinity, zero and negatives. The sample rate is later a divisor and the tempo a
// factor of the musical position, so one bad value would spoil ppq_pos.
bool usable_number(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

// The taper runs linearly from 0 to 1, the range of a VST parameter, so the normalized value and
// the plug-in's value are the same number.
ZUB_AAX_CParameter::ZUB_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index,
                                       std::string identifier, std::string name,
                                       float defaultValue)
    : AAX_CParameter<float>(std::move(identifier), std::move(name), defaultValue,
                            std::make_unique<AAX_CLinearTaperDelegate<float>>(0.0f, 1.0f),
                            std::make_unique<AAX_CNumberDisplayDelegate<float>>(kNumberDecimals),
                            true),
      wrapper(wrapper),
      index(index) {}

// The base class takes the value first, then the plug-in gets it as a float.
void ZUB_AAX_CParameter::UpdateNormalizedValue(double value) {
  AAX_CParameter<float>::UpdateNormalizedValue(value);
  if (t_vst_effect* effect = wrapper->hostedEffect())
    effect->set_parameter(effect, index, static_cast<float>(value));
}

void* VSTAAXWrapper::Create() {
  // The caller gets a bare void*, so the pointer is first converted to the base class it will be
  // read as.
  return static_cast<AAX_CInstrumentParameters*>(new VSTAAXWrapper);
}

// When the load fails, effect stays null and the object still exists; methods the host calls must
// check effect before they dispatch.
VSTAAXWrapper::VSTAAXWrapper() : timeInfo(initial_time_info()) {
  effect = LoadVSTPlugin();
  if (!effect) return;
  // One block holds the list's header and its 10000 event pointers. Allocating it as intptr_t
  // keeps it aligned for pointers.
  eventListStorage = std::make_unique<intptr_t[]>(
      (offsetof(t_vst_events, events) + kMaxEvents * sizeof(t_vst_event*)) / sizeof(intptr_t));
  eventStorage = std::make_unique<t_vst_midi_event[]>(kMaxEvents);
  midiEvents = reinterpret_cast<t_vst_events*>(eventListStorage.get());
  // The pointers are wired once. Later blocks rewrite only the records and the count, so rendering
  // needs no allocation for events.
  for (int32_t i = 0; i < kMaxEvents; ++i)
    midiEvents->events[i] = reinterpret_cast<t_vst_event*>(&eventStorage[i]);
  isSynth = (effect->flags & kVstFlagIsSynth) != 0;
  hasEditor = (effect->flags & kVstFlagHasEditor) != 0;
  // Must precede kPluginOpen: the host callback finds this wrapper through reserved1, and the
  // plug-in may call back while it opens.
  effect->reserved1 = reinterpret_cast<intptr_t>(this);
  dispatch(kPluginOpen);
}

// The plug-in is switched off before it is closed. The event storage and time record are members,
// so they outlive both calls and any callback made during them.
VSTAAXWrapper::~VSTAAXWrapper() {
  if (!effect) return;
  switchOff();
  dispatch(kPluginClose);
  effect = nullptr;
}

// Dereferences effect unchecked; callers make sure that it is not null.
intptr_t VSTAAXWrapper::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) const {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// The flag makes repeated calls harmless: mains-off goes out only after a matching mains-on from
// EffectInit.
void VSTAAXWrapper::switchOff() {
  if (!resumed) return;
  dispatch(kPluginMainsChanged, 0, 0);
  resumed = false;
}

AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) const {
  if (index != 0) return kAAXErrorInvalidChunkIndex;
  if (!chunkId) return kAAXErrorNullObject;
  *chunkId = kChunkID;
  return kAAXSuccess;
}

// Asks the plug-in for its current state just to learn the length; a negative answer counts as 0.
// The length is remembered because GetChunk accepts only a state of that same size, so this call
// has to come first.
AAX_Result VSTAAXWrapper::GetChunkSize(AAX_CTypeID chunkId, uint32_t* size) {
  if (chunkId != kChunkID) return kAAXErrorInvalidChunkID;
  if (!effect || !size) return kAAXErrorNullObject;
  void* data = nullptr;
  chunkSize = static_cast<uint32_t>(std::max<intptr_t>(dispatch(kPluginGetChunk, 0, 0, &data), 0));
  *size = chunkSize;
  return kAAXSuccess;
}

AAX_Result VSTAAXWrapper::GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk) {
  if (chunkId != kChunkID) return kAAXErrorInvalidChunkID;
  if (!effect || !chunk) return kAAXErrorNullObject;
  void* data = nullptr;
  // The state is fetched anew and may have grown since GetChunkSize. If 1000 bytes were announced
  // and 1010 arrive, the copy would run past a buffer sized for 1000, so the call fails before
  // anything is written.
  const intptr_t length = std::max<intptr_t>(dispatch(kPluginGetChunk, 0, 0, &data), 0);
  // A length the record's size cannot hold is as wrong as one that changed.
  if (length != static_cast<intptr_t>(chunkSize) || length > INT32_MAX)
    return kAAXErrorIncorrectChunkSize;
  // An empty state needs no pointers on either side.
  if (length > 0 && (!data || !chunk->data)) return kAAXErrorNullObject;
  chunk->size = static_cast<int32_t>(length);
  chunk->version = kChunkVersion;
  chunk->manufacturerID = kManufacturerID;
  chunk->productID = static_cast<AAX_CTypeID>(effect->unique_id);
  chunk->pluginID = kPluginID;
  chunk->chunkID = kChunkID;
  // Clearing the whole field keeps leftover bytes behind the short name out of the saved chunk.
  std::memset(chunk->name, 0, sizeof chunk->name);
  std::memcpy(chunk->name, kChunkName, std::strlen(kChunkName));
  if (length > 0) std::memcpy(chunk->data, data, static_cast<size_t>(length));
  return kAAXSuccess;
}

AAX_Result VSTAAXWrapper::SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk) {
  if (chunkId != kChunkID) return kAAXErrorInvalidChunkID;
  if (!effect || !chunk) return kAAXErrorNullObject;
  // The size is signed in the record; a negative one reaches the plug-in as 0.
  dispatch(kPluginSetChunk, 0, std::max(chunk->size, 0), chunk->data);
  return kAAXSuccess;
}

// The bypass parameter is added even without a plug-in, and the call still succeeds; RenderAudio
// then gives silence. With a plug-in, parameters come first, then the sample rate, then mains-on.
AAX_Result VSTAAXWrapper::EffectInit() {
  // The manager takes ownership; the raw pointer is kept for RenderAudio to read.
  bypassParameter = static_cast<AAX_CParameter<bool>*>(
      parameterManager.AddParameter(make_bypass_parameter()));
  if (!effect) return kAAXSuccess;
  addPluginParameters();
  // A VST plug-in expects its sample rate to be set while it is switched off, so one that is
  // already running is stopped first.
  switchOff();
  double rate = 0;
  // If the host gives no usable rate, the previous one stays, 44100 at first.
  if (Controller() && Controller()->GetSampleRate(&rate) == kAAXSuccess && usable_number(rate))
    sampleRate = rate;
  timeInfo.sample_rate = sampleRate;
  dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
  dispatch(kPluginMainsChanged, 0, 1);
  resumed = true;
  return kAAXSuccess;
}

// Tries a vendor-specific request that carries the index as value and the buffer size as opt. An
// answer of 0 falls back to the standard name request, which takes the index in its usual place.
std::string VSTAAXWrapper::parameterName(int32_t index) {
  // Cleared first, so that a name the plug-in leaves unterminated still ends inside the buffer.
  std::vector<char> name(kNameBufferSize, 0);
  if (dispatch(kPluginVendorSpecific, 0x6010, index, name.data(), float(kNameBufferSize)) == 0) {
    // The refused request may have written something, so the buffer is cleared again.
    std::fill(name.begin(), name.end(), 0);
    dispatch(kPluginGetParameterName, index, 0, name.data());
  }
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

// Identifiers are the decimal index, so plug-in parameter 12 is "12" and sits at position 12 of
// parameterIds. The plug-in's current value becomes the AAX default. Adding may move the stored
// strings, so a pointer from parameterId must not be held across it.
void VSTAAXWrapper::addPluginParameters() {
  for (int32_t i = 0; i < effect->num_params; ++i) {
    parameterIds.push_back(std::to_string(i));
    parameterNames.push_back(parameterName(i));
    auto parameter = std::make_unique<ZUB_AAX_CParameter>(
        this, i, parameterIds.back(), parameterNames.back(), effect->get_parameter(effect, i));
    parameters.push_back(parameterManager.AddParameter(std::move(parameter)));
  }
}

// Before EffectInit the list is empty and each index gives null, so edits the plug-in reports
// while opening are dropped by the three callers below.
const char* VSTAAXWrapper::parameterId(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= parameterIds.size()) return nullptr;
  return parameterIds[static_cast<size_t>(index)].c_str();
}

// The value is read back from the plug-in, as the callback passes on only the index. A known
// identifier implies a loaded effect, so no further check is needed.
void VSTAAXWrapper::reportAutomation(int32_t index) {
  if (const char* id = parameterId(index))
    SetParameterNormalizedValue(id, effect->get_parameter(effect, index));
}

void VSTAAXWrapper::touchParameter(int32_t index) {
  if (const char* id = parameterId(index)) TouchParameter(id);
}

void VSTAAXWrapper::releaseParameter(int32_t index) {
  if (const char* id = parameterId(index)) ReleaseParameter(id);
}

// The count is reset first, so a missing node or stream cannot replay the last block's events.
// Packets beyond kMaxEvents are dropped: of 12000, the first 10000 are kept.
int32_t VSTAAXWrapper::fillEvents(const AAX_IMIDINode* node) {
  midiEvents->count = 0;
  const AAX_CMidiStream* stream = node ? node->GetNodeBuffer() : nullptr;
  if (!stream || !stream->packets) return 0;
  const uint32_t count = std::min<uint32_t>(stream->packetCount, kMaxEvents);
  for (uint32_t i = 0; i < count; ++i) fill_midi_event(eventStorage[i], stream->packets[i]);
  midiEvents->count = static_cast<int32_t>(count);
  return midiEvents->count;
}

void VSTAAXWrapper::followTransport(const AAX_ITransport* transport) {
  bool playing = false;
  double tempo = 0;
  double position = 0;
  // A failed query counts as stopped, whatever it left in the variable.
  if (transport && transport->IsTransportPlaying(&playing) != kAAXSuccess) playing = false;
  // Without a usable tempo the last good one stays in force.
  if (transport && transport->GetCurrentTempo(&tempo) == kAAXSuccess && usable_number(tempo))
    timeInfo.tempo = tempo;
  if (playing) {
    // The flags still describe the previous block, so a missing playing bit marks a fresh start
    // and the count begins at 0. While playing goes on, ppq_pos keeps what RenderAudio added.
    if (!(timeInfo.flags & kVstTimePlaying)) timeInfo.ppq_pos = 0;
    timeInfo.flags = kPlayingFlags;
  } else {
    timeInfo.flags = kStoppedFlags;
    timeInfo.ppq_pos = 0;
  }
  // Where the host tells its position, tempo-synced modules keep their place after a locate.
  if (transport && transport->GetCurrentQuarterPosition(&position) == kAAXSuccess &&
      std::isfinite(position)) {
    timeInfo.ppq_pos = position;
  }
}

// Events and transport are taken in before the bypass decision, so time goes on under bypass. The
// plug-in runs only when it is loaded, switched on, not bypassed and has its buffers; otherwise
// the outputs are cleared.
AAX_Result VSTAAXWrapper::RenderAudio(const AAX_SInstrumentRenderInfo& info) {
  const int32_t frames = info.frameCount;
  const bool bypass = bypassParameter && bypassParameter->GetValue();
  const int32_t events = effect ? fillEvents(info.inputMIDINode) : 0;
  followTransport(info.transport);
  // An effect without the host's input gets no call rather than null channels.
  const bool audible = effect && resumed && (isSynth || info.inputs);
  if (!bypass && audible && info.outputs && frames > 0) {
    // Events go in before the audio call they belong to, and their storage stays untouched until
    // the next block.
    if (events > 0) dispatch(kPluginProcessEvents, 0, 0, midiEvents);
    float* outputs[2] = {info.outputs[0], info.outputs[1]};
    float* inputs[2] = {nullptr, nullptr};
    if (!isSynth) std::copy_n(info.inputs, 2, inputs);
    effect->process_replacing(effect, isSynth ? nullptr : inputs, outputs, frames);
  } else {
    clear_outputs(info.outputs, frames);
  }
  // Carries the position forward for hosts that report none: 256 frames at 120 bpm and 44100 Hz
  // add 256 * 120 / (60 * 44100), about 0.0116 quarter notes. When stopped, followTransport
  // overwrites the sum in the next block.
  if (frames > 0) timeInfo.ppq_pos += frames * timeInfo.tempo / (60.0 * sampleRate);
  return kAAXSuccess;
}
