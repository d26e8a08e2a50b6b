// The dispatcher decoding, the effect record's entry points and the host requests of our
// VST 2.4 plug-in base.
#include "platform/vst2/plugin_base.h"

#include <cmath>
#include <cstring>

#include "platform/vst2/vst2_text.h"

namespace {

// A first byte no UTF-8 text has: still there after a query means the query wrote nothing.
constexpr char kUntouched = '\xff';

// The host holds only the C record, so each entry point first finds its plug-in through of() and
// does nothing without one. A kPluginClose may delete the plug-in, and the effect record inside
// it, during this call, so neither may be touched after dispatch returns.
intptr_t dispatch_entry(t_vst_effect* effect, int32_t opcode, int32_t index, intptr_t value,
                        void* ptr, float opt) {
  VstPluginBase* plugin = VstPluginBase::of(effect);
  return plugin ? plugin->dispatch(opcode, index, value, ptr, opt) : 0;
}

// A block of zero or negative length stops here, so processReplacing can count on at least one
// frame.
void process_replacing_entry(t_vst_effect* effect, float** inputs, float** outputs,
                             int32_t frames) {
  VstPluginBase* plugin = VstPluginBase::of(effect);
  if (plugin && frames > 0) plugin->processReplacing(inputs, outputs, frames);
}

// The accumulating form: adding nothing leaves the host's buffers as they are.
void process_accumulating_entry(t_vst_effect*, float**, float**, int32_t) {}

bool is_parameter(VstPluginBase* plugin, int32_t index) {
  return index >= 0 && index < plugin->numParams();
}

// An index out of range, a NaN or an infinity is dropped here, before it can reach setParameter
// and the plug-in's state.
void set_parameter_entry(t_vst_effect* effect, int32_t index, float value) {
  VstPluginBase* plugin = VstPluginBase::of(effect);
  if (plugin && is_parameter(plugin, index) && std::isfinite(value)) {
    plugin->setParameter(index, value);
  }
}

float get_parameter_entry(t_vst_effect* effect, int32_t index) {
  VstPluginBase* plugin = VstPluginBase::of(effect);
  return plugin && is_parameter(plugin, index) ? plugin->getParameter(index) : 0;
}

// How many characters each text query may hand to the host.
size_t text_length_of(int32_t opcode) {
  // Every opcode that dispatchText answers needs a case here, since this length is the limit it
  // hands to write_vst_text; one left out would get 0.
  switch (opcode) {
    case kPluginGetProgramName:
    case kPluginGetProgramNameIndexed:
      return kVstProgramNameLength;
    case kPluginGetParameterLabel:
    case kPluginGetParameterDisplay:
      return kVstParameterTextLength;
    case kPluginGetParameterName:
      return VstPluginBase::kParameterNameLength;
    case kPluginGetEffectName:
      return kVstEffectNameLength;
    case kPluginGetVendorString:
      return kVstVendorTextLength;
    case kPluginGetProductString:
      return kVstProductTextLength;
    default:
      return 0;
  }
}

// Taking the array by reference lets N be the field's true size, so a label that fills its field
// loses its last character to the terminator and cannot run on into the next field.
template <size_t N>
void terminate_field(char (&field)[N]) {
  field[N - 1] = 0;
}

intptr_t answer(bool state) { return state ? 1 : 0; }

// Checked before a host value is narrowed to 32 bits: where intptr_t has 64 bits, 4294967297 would
// otherwise turn into 1 and pass for a valid number. Negative values are refused too.
bool fits_int32(intptr_t value) { return value >= 0 && value <= INT32_MAX; }

}  // namespace

VstPluginBase::VstPluginBase(vst_host_callback host, int32_t programCount,
                             int32_t parameterCount)
    : host_(host) {
  effect_.magic = kVstMagic;
  effect_.dispatcher = dispatch_entry;
  effect_.process = process_accumulating_entry;
  effect_.set_parameter = set_parameter_entry;
  effect_.get_parameter = get_parameter_entry;
  effect_.num_programs = programCount;
  effect_.num_params = parameterCount;
  effect_.io_ratio = 1;
  // of() gets back from the record to the plug-in through this pointer, so the object must stay at
  // the address where it was built.
  effect_.object = this;
  effect_.version = 1;
  effect_.process_replacing = process_replacing_entry;
}

VstPluginBase::~VstPluginBase() = default;

VstPluginBase* VstPluginBase::of(t_vst_effect* effect) {
  return effect ? static_cast<VstPluginBase*>(effect->object) : nullptr;
}

// Asks with a null effect, so it needs no plug-in object and can be called before one is built. 0
// when there is no callback.
int32_t VstPluginBase::askHostVersion(vst_host_callback host) {
  return host ? static_cast<int32_t>(host(nullptr, kHostVersion, 0, 0, nullptr, 0)) : 0;
}

void VstPluginBase::setFlag(int32_t flag, bool state) {
  effect_.flags = state ? (effect_.flags | flag) : (effect_.flags & ~flag);
}

// The previous editor, if there was one, is destroyed by the assignment. The flag follows the
// pointer, so the host sees an editor exactly when dispatchEditor has one to call; a null editor
// clears it.
void VstPluginBase::setEditor(std::unique_ptr<VstEditorBase> editor) {
  editor_ = std::move(editor);
  setFlag(kVstFlagHasEditor, editor_ != nullptr);
}

// Without a host each request answers 0, which the callers below turn into false, a null pointer
// or a zero.
intptr_t VstPluginBase::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) {
  return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

// For a change that starts in the plug-in: the value is set here first and then reported, so a
// host that reads the parameter back while handling the report finds the new value.
void VstPluginBase::setParameterAutomated(int32_t index, float value) {
  if (!is_parameter(this, index)) return;
  setParameter(index, value);
  callHost(kHostAutomate, index, 0, nullptr, value);
}

bool VstPluginBase::beginEdit(int32_t index) { return callHost(kHostBeginEdit, index) != 0; }

bool VstPluginBase::endEdit(int32_t index) { return callHost(kHostEndEdit, index) != 0; }

bool VstPluginBase::wantMidi() { return callHost(kHostWantMidi, 0, 1) != 0; }

// The host's answer is itself the address of its record, so the result is null when there is no
// host or when it answers 0. Callers must test it before use.
const t_vst_time_info* VstPluginBase::getTimeInfo(int32_t filter) {
  return reinterpret_cast<const t_vst_time_info*>(callHost(kHostGetTime, 0, filter));
}

int32_t VstPluginBase::getCurrentProcessLevel() {
  return static_cast<int32_t>(callHost(kHostGetCurrentProcessLevel));
}

bool VstPluginBase::updateDisplay() { return callHost(kHostUpdateDisplay) != 0; }

bool VstPluginBase::getHostProductString(char* text, size_t capacity) {
  // The request carries no buffer size, so the host writes into a roomy scratch buffer and only
  // then is the text cut to the caller's capacity. The last byte is forced to zero in case the
  // host filled the buffer without ending the text.
  char scratch[kScratchTextSize] = {};
  if (!callHost(kHostGetProductString, 0, 0, scratch)) return false;
  scratch[kScratchTextSize - 1] = 0;
  return copy_text_within(text, static_cast<double>(capacity), scratch);
}

bool VstPluginBase::getHostVendorString(char* text, size_t capacity) {
  char scratch[kScratchTextSize] = {};
  if (!callHost(kHostGetVendorString, 0, 0, scratch)) return false;
  scratch[kScratchTextSize - 1] = 0;
  return copy_text_within(text, static_cast<double>(capacity), scratch);
}

int32_t VstPluginBase::getHostVendorVersion() {
  return static_cast<int32_t>(callHost(kHostGetVendorVersion));
}

// The cast is there only because callHost takes a plain void pointer; the text is meant as input.
intptr_t VstPluginBase::hostCanDo(const char* text) {
  return callHost(kHostCanDo, 0, 0, const_cast<char*>(text));
}

// Runs when dispatchSetup sees the mains switched on, so the synth flag has to be set before that
// for the host to be asked for MIDI.
void VstPluginBase::resume() {
  if (hasFlag(kVstFlagIsSynth)) wantMidi();
}

// A program outside the range is ignored and the current one stays selected.
void VstPluginBase::setProgram(int32_t program) {
  if (program >= 0 && program < numPrograms()) program_ = program;
}

// Only the current program can be named. For another index the false makes dispatchText answer 0
// and leave the host's buffer alone.
bool VstPluginBase::getProgramNameIndexed(int32_t index, char* name) {
  if (index != getProgram()) return false;
  getProgramName(name);
  return true;
}

int32_t VstPluginBase::getPlugCategory() {
  return hasFlag(kVstFlagIsSynth) ? kVstCategorySynth : 0;
}

intptr_t VstPluginBase::dispatchText(int32_t opcode, int32_t index, char* host) {
  if (!host) return 0;
  // The getters write here and not into the host's buffer, so a long text is cut to the opcode's
  // own limit on the way out. The marker in the first byte tells silence from an empty text: a
  // getter that writes "" replaces it with 0, and that empty text is still passed on.
  char scratch[kScratchTextSize] = {};
  scratch[0] = kUntouched;
  intptr_t result = 1;
  switch (opcode) {
    case kPluginGetProgramName: getProgramName(scratch); break;
    case kPluginGetProgramNameIndexed: result = answer(getProgramNameIndexed(index, scratch)); break;
    case kPluginGetParameterLabel: getParameterLabel(index, scratch); break;
    case kPluginGetParameterDisplay: getParameterDisplay(index, scratch); break;
    case kPluginGetParameterName: getParameterName(index, scratch); break;
    case kPluginGetEffectName: result = answer(getEffectName(scratch)); break;
    case kPluginGetVendorString: result = answer(getVendorString(scratch)); break;
    case kPluginGetProductString: result = answer(getProductString(scratch)); break;
    default: return 0;
  }
  scratch[kScratchTextSize - 1] = 0;
  // A getter that wrote nothing leaves the host's buffer untouched, though the queries without a
  // result of their own still answer 1.
  if (result && scratch[0] != kUntouched) write_vst_text(host, scratch, text_length_of(opcode));
  return result;
}

intptr_t VstPluginBase::dispatchEditor(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                       float opt) {
  if (!editor_) return 0;
  switch (opcode) {
    case kPluginEditorGetRect:
      // The editor hands back a pointer to its rectangle through ptr, so a null ptr leaves it
      // nowhere to write.
      return ptr ? answer(editor_->getRect(static_cast<t_vst_rect**>(ptr))) : 0;
    case kPluginEditorOpen: return answer(editor_->open(ptr));
    case kPluginEditorClose: editor_->close(); return 1;
    case kPluginEditorIdle: editor_->idle(); return 1;
    case kPluginEditorKeyDown: return answer(editor_->keyDown(index, value, opt));
    case kPluginEditorKeyUp: return answer(editor_->keyUp(index, value, opt));
    default: return 0;
  }
}

// The combined opcode carries both values, the rate in opt and the block size in value, and each
// is checked by itself: a rate of 0 with a block of 512 still sets the block size.
void VstPluginBase::dispatchSetup(int32_t opcode, intptr_t value, float opt) {
  bool takesRate = opcode == kPluginSetSampleRate || opcode == kPluginSetBlockSizeAndSampleRate;
  bool takesBlock = opcode == kPluginSetBlockSize || opcode == kPluginSetBlockSizeAndSampleRate;
  if (takesRate && std::isfinite(opt) && opt > 0) setSampleRate(opt);
  if (takesBlock && fits_int32(value) && value > 0) setBlockSize(static_cast<int32_t>(value));
  if (opcode != kPluginMainsChanged) return;
  if (value) {
    resume();
  } else {
    suspend();
  }
}

// The index is not checked here; dispatch does that before it calls.
bool VstPluginBase::parameterProperties(int32_t index, t_vst_parameter_properties* properties) {
  if (!properties || !getParameterProperties(index, properties)) return false;
  terminate_field(properties->label);
  terminate_field(properties->short_label);
  terminate_field(properties->category_label);
  return true;
}

// The index is checked against the side asked about, since a plug-in may have different numbers of
// inputs and outputs.
bool VstPluginBase::pinProperties(bool input, int32_t index, t_vst_pin_properties* properties) {
  if (!properties || index < 0 || index >= (input ? numInputs() : numOutputs())) return false;
  bool known = input ? getInputProperties(index, properties)
                     : getOutputProperties(index, properties);
  if (!known) return false;
  terminate_field(properties->label);
  terminate_field(properties->short_label);
  return true;
}

intptr_t VstPluginBase::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) {
  switch (opcode) {
    case kPluginOpen: open(); return 0;
    case kPluginClose:
      // Only a true from stopThreads lets the object go; otherwise it stays allocated. Nothing
      // after the delete may touch a member, hence the constant answer.
      if (stopThreads()) delete this;
      return 1;
    case kPluginSetProgram:
      if (fits_int32(value)) setProgram(static_cast<int32_t>(value));
      return 0;
    case kPluginGetProgram: return getProgram();
    case kPluginSetProgramName:
      if (ptr) setProgramName(static_cast<const char*>(ptr));
      return 0;
    case kPluginGetProgramName:
    case kPluginGetProgramNameIndexed:
    case kPluginGetEffectName:
    case kPluginGetVendorString:
    case kPluginGetProductString:
      return dispatchText(opcode, index, static_cast<char*>(ptr));
    case kPluginGetParameterLabel:
    case kPluginGetParameterDisplay:
    case kPluginGetParameterName:
      // The index is checked before the getters run, so they are never asked about a parameter
      // that does not exist.
      return is_parameter(this, index) ? dispatchText(opcode, index, static_cast<char*>(ptr)) : 0;
    case kPluginSetSampleRate:
    case kPluginSetBlockSize:
    case kPluginSetBlockSizeAndSampleRate:
    case kPluginMainsChanged:
      dispatchSetup(opcode, value, opt);
      return 0;
    case kPluginEditorGetRect:
    case kPluginEditorOpen:
    case kPluginEditorClose:
    case kPluginEditorIdle:
    case kPluginEditorKeyDown:
    case kPluginEditorKeyUp:
      return dispatchEditor(opcode, index, value, ptr, opt);
    case kPluginGetChunk:
      return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case kPluginSetChunk:
      // Here value is the size of the data in bytes; a size that is negative or too large for 32
      // bits is answered with 0 and never reaches setChunk.
      return fits_int32(value) ? setChunk(ptr, static_cast<int32_t>(value), index != 0) : 0;
    case kPluginProcessEvents: return processEvents(static_cast<const t_vst_events*>(ptr));
    case kPluginCanBeAutomated:
      // The && skips the question for an unknown index and turns the answer into 0 or 1; the cases
      // below use it in the same way.
      return is_parameter(this, index) && answer(canParameterBeAutomated(index));
    case kPluginStringToParameter:
      return is_parameter(this, index) && ptr &&
             answer(stringToParameter(index, static_cast<const char*>(ptr)));
    case kPluginGetParameterProperties:
      return is_parameter(this, index) &&
             parameterProperties(index, static_cast<t_vst_parameter_properties*>(ptr));
    case kPluginGetInputProperties:
    case kPluginGetOutputProperties:
      return pinProperties(opcode == kPluginGetInputProperties, index,
                           static_cast<t_vst_pin_properties*>(ptr));
    case kPluginGetPlugCategory: return getPlugCategory();
    case kPluginSetBypass: return answer(setBypass(value != 0));
    case kPluginGetVendorVersion: return getVendorVersion();
    case kPluginVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case kPluginCanDo: return ptr ? canDo(static_cast<const char*>(ptr)) : kVstCanDoUnknown;
    case kPluginGetTailSize: return getTailSize();
    case kPluginGetVstVersion: return kVstVersion;
    case kPluginStartProcess: return startProcess();
    case kPluginStopProcess: return stopProcess();
    case kPluginSetProcessPrecision:
      return fits_int32(value) && answer(setProcessPrecision(static_cast<int32_t>(value)));
    case kPluginGetNumMidiInputChannels: return getNumMidiInputChannels();
    case kPluginGetNumMidiOutputChannels: return getNumMidiOutputChannels();
    default: return 0;
  }
}
