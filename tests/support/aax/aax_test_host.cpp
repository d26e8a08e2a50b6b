// The test AAX host: library binding, the description it collects, and the instance driver.
#include "tests/support/aax/aax_test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

// Plays the host's side of the plug-in interface in tests, from binding a library to closing its
// view. A register routine fills an AaxTestCollection, whose descriptors keep the plug-in's
// factories by id. AaxTestInstance looks those factories up to create the parameters and GUI
// objects, and passes itself to the plug-in as controller, MIDI node and transport. Queued MIDI
// packets wait in the instance until renderBlock hands them over and moves the transport on. An
// instance keeps a reference to its collection, so the collection must outlive it.
AaxLibrary::AaxLibrary(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error_ = dlerror();
    return;
  }
  registerPlugin_ = reinterpret_cast<AAX_RegisterPluginProc>(dlsym(handle, "ACFRegisterPlugin"));
  canUnloadNow_ = reinterpret_cast<AAX_CanUnloadNowProc>(dlsym(handle, "ACFCanUnloadNow"));
  auto startup = reinterpret_cast<AAX_StartupProc>(dlsym(handle, "ACFStartup"));
  if (!registerPlugin_ || !canUnloadNow_ || !startup) {
    error_ = "missing entry point";
    // Clearing this pointer makes registerPlugin() the one test for a usable library, whichever of
    // the three entries was missing.
    registerPlugin_ = nullptr;
    return;
  }
  // Runs before the constructor returns, so no caller can register the plug-in ahead of its
  // startup.
  startup();
}

AAX_Result AaxTestDescriptor::AddName(const char* name) {
  names.emplace_back(name);
  return kAAXSuccess;
}

AAX_Result AaxTestDescriptor::AddCategory(uint32_t category) {
  categories.push_back(category);
  // The category is recorded even when the answer is a failure, so a test can still see what was
  // offered.
  return categoryAnswer;
}

AAX_Result AaxTestDescriptor::AddProcPtr(AAX_CreateProc create, int32_t procId) {
  // A second factory under the same id replaces the first.
  procs[procId] = create;
  return kAAXSuccess;
}

AAX_Result AaxTestDescriptor::AddInstrumentSetup(const AAX_SInstrumentSetupInfo& setup) {
  setups.push_back(setup);
  return kAAXSuccess;
}

AAX_IEffectDescriptor* AaxTestCollection::NewDescriptor() {
  if (!givesDescriptors) return nullptr;
  descriptors.push_back(std::make_unique<AaxTestDescriptor>());
  // Copied at creation: set the collection's answer before registering, as later changes don't
  // reach existing descriptors.
  descriptors.back()->categoryAnswer = categoryAnswer;
  // The collection keeps ownership. Each descriptor has its own heap object, so this pointer stays
  // valid while the vector grows.
  return descriptors.back().get();
}

AAX_Result AaxTestCollection::AddEffect(const char* effectId, AAX_IEffectDescriptor* descriptor) {
  // The cast holds only for descriptors that came from NewDescriptor.
  effects.emplace_back(effectId, static_cast<const AaxTestDescriptor*>(descriptor));
  return kAAXSuccess;
}

AAX_Result AaxTestCollection::SetManufacturerName(const char* name) {
  manufacturer = name;
  return kAAXSuccess;
}

AAX_Result AaxTestCollection::AddPackageName(const char* name) {
  packageNames.emplace_back(name);
  return kAAXSuccess;
}

AAX_Result AaxTestCollection::SetPackageVersion(uint32_t version) {
  packageVersion = version;
  return kAAXSuccess;
}

// Looks in the first effect added; null means either no effect or no factory under that id.
AAX_CreateProc AaxTestCollection::proc(int32_t procId) const {
  const AaxTestDescriptor* described = effect();
  if (!described) return nullptr;
  auto found = described->procs.find(procId);
  return found == described->procs.end() ? nullptr : found->second;
}

AaxTestInstance::AaxTestInstance(const AaxTestCollection& description, double rate,
                                 int32_t maxBlock)
    : description_(description),
      rate_(rate),
      maxBlock_(maxBlock),
      channels_(4, std::vector<float>(static_cast<size_t>(maxBlock), 0.0f)) {
  // Without a factory parameters_ stays null, which initialise reports as kAAXErrorNullObject; the
  // rendering, parameter and chunk calls use the pointer unchecked.
  if (AAX_CreateProc create = description.proc(kAAXProcEffectParameters))
    parameters_ = static_cast<AAX_CInstrumentParameters*>(create());
}

AaxTestInstance::~AaxTestInstance() {
  // The GUI was initialised with parameters_, so it has to go first.
  closeView();
  delete parameters_;
}

AAX_Result AaxTestInstance::initialise() {
  return parameters_ ? parameters_->Initialize(this) : kAAXErrorNullObject;
}

void AaxTestInstance::midi(uint32_t frame, std::vector<uint8_t> bytes, bool immediate) {
  AAX_CMidiPacket packet;
  packet.timestamp = frame;
  // Bytes beyond the packet's fixed array are dropped.
  packet.length = static_cast<uint32_t>(std::min<size_t>(bytes.size(), sizeof packet.data));
  std::copy_n(bytes.begin(), packet.length, packet.data);
  packet.isImmediate = immediate;
  packets_.push_back(packet);
}

void AaxTestInstance::noteOn(uint32_t frame, int note, int velocity) {
  midi(frame, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
}

AAX_Result AaxTestInstance::renderBlock(int32_t frames) {
  // Channels 0 and 1 are the inputs, 2 and 3 the outputs, each maxBlock_ samples long, so frames
  // must not exceed that.
  float* inputs[2] = {channels_[0].data(), channels_[1].data()};
  float* outputs[2] = {channels_[2].data(), channels_[3].data()};
  stream_.packetCount = static_cast<uint32_t>(packets_.size());
  // The stream borrows the vector's storage, so no packet may be added until the render call has
  // returned.
  stream_.packets = packets_.data();
  AAX_SInstrumentRenderInfo info;
  info.inputs = withoutInputs ? nullptr : inputs;
  info.outputs = outputs;
  info.frameCount = frames;
  info.inputMIDINode = this;
  info.transport = transport_.present ? this : nullptr;
  const AAX_Result result = parameters_->RenderAudio(info);
  packets_.clear();
  // Drops the borrowed pointer together with the packets, so nothing is delivered twice.
  stream_ = {};
  // Frames become quarter notes: 480 frames at 48000 Hz and tempo 120 add 480 * 120 / (60 * 48000)
  // = 0.02. It follows the render call, so the plug-in sees the position at the block's start.
  if (transport_.playing) transport_.position += frames * transport_.tempo / (60.0 * rate_);
  return result;
}

std::vector<std::vector<float>> AaxTestInstance::render(int64_t frames, int32_t block) {
  std::vector<std::vector<float>> out(2);
  for (int64_t done = 0; done < frames; done += block) {
    // The last block shrinks to what is left: with maxBlock_ at least 256, 1000 frames in blocks
    // of 256 run as 256, 256, 256 and 232.
    const auto count = static_cast<int32_t>(std::min<int64_t>({block, frames - done, maxBlock_}));
    renderBlock(count);
    // The next block writes into the same output buffers, so each one is copied out straight away.
    for (int channel = 0; channel < 2; ++channel)
      out[channel].insert(out[channel].end(), output(channel), output(channel) + count);
  }
  return out;
}

const AAX_IParameter* AaxTestInstance::parameter(const char* id) const {
  for (int32_t i = 0; i < parameters_->GetNumberOfParameters(); ++i) {
    const AAX_IParameter* found = parameters_->GetParameterByIndex(i);
    if (found->Identifier() == id) return found;
  }
  return nullptr;
}

AAX_Result AaxTestInstance::move(const char* id, double normalized) {
  return parameters_->UpdateParameterNormalizedValue(id, normalized);
}

bool AaxTestInstance::setBypass(bool on) {
  return move(parameters_->GetMasterBypassParameter(), on ? 1.0 : 0.0) == kAAXSuccess;
}

AAX_Result AaxTestInstance::save(std::vector<AaxSavedChunk>& chunks) {
  int32_t count = 0;
  AAX_Result result = parameters_->GetNumberOfChunks(&count);
  for (int32_t i = 0; result == kAAXSuccess && i < count; ++i) {
    AAX_CTypeID id = 0;
    uint32_t size = 0;
    result = parameters_->GetChunkIDFromIndex(i, &id);
    // The size comes first because the plug-in writes the data into a buffer allocated here.
    if (result == kAAXSuccess) result = parameters_->GetChunkSize(id, &size);
    if (result != kAAXSuccess) break;
    AaxSavedChunk chunk;
    chunk.bytes.resize(size);
    chunk.header.data = chunk.bytes.data();
    result = parameters_->GetChunk(id, &chunk.header);
    // The pointer is only good for this call; a copied chunk would otherwise point into another
    // chunk's bytes. restore sets its own.
    chunk.header.data = nullptr;
    chunks.push_back(std::move(chunk));
  }
  return result;
}

AAX_Result AaxTestInstance::restore(const std::vector<AaxSavedChunk>& chunks) {
  for (const AaxSavedChunk& chunk : chunks) {
    AAX_SPlugInChunk header = chunk.header;
    // Works on copies, since the saved chunks are const and SetChunk gets a writable header and
    // data.
    std::vector<char> bytes = chunk.bytes;
    header.data = bytes.data();
    const AAX_Result result = parameters_->SetChunk(header.chunkID, &header);
    // Stops at the first refusal; chunks already set stay applied.
    if (result != kAAXSuccess) return result;
  }
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::openView(int32_t type, void* native, AAX_Point* size) {
  // At most one GUI exists at a time, and the old one closes even if no new one can be made.
  closeView();
  AAX_CreateProc create = description_.proc(kAAXProcEffectGUI);
  if (!create) return kAAXErrorNullObject;
  gui_ = static_cast<AAX_CEffectGUI*>(create());
  AAX_Result result = gui_->Initialize(parameters_);
  if (result == kAAXSuccess) result = gui_->GetViewSize(size);
  view_ = std::make_unique<AaxTestView>(type, native);
  gui_->SetViewContainer(view_.get());
  return result;
}

void AaxTestInstance::closeView() {
  if (!gui_) return;
  // The GUI lets go of the container before either is destroyed; view_ is released last because
  // the GUI held a raw pointer to it.
  gui_->SetViewContainer(nullptr);
  delete gui_;
  gui_ = nullptr;
  view_.reset();
}

AAX_Result AaxTestInstance::GetSampleRate(double* rate) const {
  *rate = rate_;
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::PostSetValueRequest(const char* parameterId, double normalized) {
  // Recorded before it is applied, so the request shows up even if the plug-in rejects the value.
  setRequests.emplace_back(parameterId, normalized);
  // The host applies the plug-in's change at once, as automation that writes through.
  return parameters_->UpdateParameterNormalizedValue(parameterId, normalized);
}

AAX_Result AaxTestInstance::PostTouchRequest(const char* parameterId) {
  touches.emplace_back(parameterId);
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::PostReleaseRequest(const char* parameterId) {
  releases.emplace_back(parameterId);
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::IsTransportPlaying(bool* playing) const {
  *playing = transport_.playing;
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::GetCurrentTempo(double* beatsPerMinute) const {
  *beatsPerMinute = transport_.tempo;
  return kAAXSuccess;
}

AAX_Result AaxTestInstance::GetCurrentQuarterPosition(double* quarters) const {
  // Stands for a host that has a transport but no position; the output is left untouched.
  if (!transport_.givesPosition) return kAAXErrorNullObject;
  *quarters = transport_.position;
  return kAAXSuccess;
}
