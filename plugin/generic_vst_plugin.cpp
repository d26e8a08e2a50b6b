// The plug-in object: its construction and destruction in the order the instance needs, the
// conversions between host and script values, the host's text queries, chunks and blocks.
#include "plugin/generic_vst_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "modular/sync_ports.h"
#include "platform/debug_sink.h"
#include "platform/midi_bytes.h"
#include "platform/vst2/vst2_text.h"
#include "plugin/held_state.h"
#include "plugin/plugin_engine.h"
#include "plugin/script_libraries.h"
#include "plugin/synth_controller_host.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_collector.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "script/synth/zub_dsp_interface.h"

namespace {

constexpr const char* kEffectName = "Kestrelmoor";
constexpr const char* kVendorName = "Orvane";
constexpr const char* kStandaloneHostName = "ZUB Lanthorn";
// The short product name of vendor request 0x6000: at most 16 bytes, padded with zeros.
constexpr size_t kShortNameSize = 16;
// Host-facing labels and names are asked for 8 characters.
constexpr int kDisplayCharacters = 8;
// Info results the plug-in reads (1-based): name, group, switch flag, automatable.
constexpr size_t kInfoName = 1;
constexpr size_t kInfoGroup = 3;
constexpr size_t kInfoSwitch = 5;
constexpr size_t kInfoAutomatable = 11;
// Playing, PPQ position and tempo.
constexpr int32_t kTimeFilter = kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid;
// The smallest positive normal float: no stored value matches it, so the first read converts.
constexpr uint32_t kUnconvertedBits = 0x00800000u;
// The editor's side when the controller script names no size.
constexpr int kDefaultEditorSide = 200;
constexpr double kLargestEditorSide = 32767;

PluginEditorFactory editor_factory = nullptr;

const char* const kCanDoYes[] = {"receiveVstEvent", "receiveVstEvents", "receiveVstMidiEvent",
                                 "receiveVstMidiEvents", "receiveVstTimeInfo", "useCocoa"};

const char kDisplayStart[] =
    "local appInfo = require 'app_info'\n"
    "appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
    "params = require 'params'\n"
    "util = require 'util'\n"
    "params.useRobotoFormatting()\n";

float unconverted() {
  float value;
  std::memcpy(&value, &kUnconvertedBits, sizeof value);
  return value;
}

// Calls callbacks[name](index + 1, value) for one number, the lookup included, within the
// budget; false when it is not a function or a script of the state was stopped before. A stop's
// error goes to stop; any other (the lookup's too) is kept in errors, told by the caller.
bool call_conversion(lua_State* state, const char* name, uint64_t index, float value,
                     double seconds, float& result, std::string& stop, ScriptErrorSlot& errors) {
  if (script_state_stopped(state)) return false;
  const int top = lua_gettop(state);
  ScriptTimeBudget budget(state, seconds);
  bool called = false;
  std::string lookupError;
  if (push_script_callback(state, name, "callbacks", seconds, &lookupError)) {
    called = true;
    lua_pushnumber(state, static_cast<lua_Number>(index + 1));
    lua_pushnumber(state, value);
    result = 0.0f;
    if (budget.settle(lua_pcall(state, 2, 1, 0), top) == 0) {
      if (lua_type(state, -1) == LUA_TNUMBER)
        result = static_cast<float>(lua_tonumber(state, -1));
    } else if (budget.stopped()) {
      mark_script_state_stopped(state, lua_tostring(state, -1));
    } else {
      const char* text = lua_tostring(state, -1);
      errors.offer(text ? text : "(error object is not a string)");
    }
  }
  if (!lookupError.empty()) errors.offer(lookupError.c_str());
  if (script_state_stopped(state)) stop = script_state_stop_error(state);
  lua_settop(state, top);
  return called;
}

constexpr const char* kNoGraph = "Kestrelmoor: the instrument's scripts built no graph; it plays "
                                 "silence.\n";
constexpr const char* kNotStarted = "Kestrelmoor: the instrument's scripts did not all start; it "
                                    "plays silence.\n";
constexpr const char* kStoppedLoading = "Kestrelmoor: a script was stopped while the host loaded a "
                                        "state; the instance plays silence.\n";

// The first failure of each state's start: the others follow from it.
void add_first(ScriptFailures& report, const ScriptFailures& failures) {
  if (!failures.empty()) report.add(failures.first());
}

// Pins are named by the effect and their number from 1, each active and stereo.
bool describe_pin(int32_t index, int32_t count, t_vst_pin_properties* properties) {
  if (!properties || index < 0 || index >= count) return false;
  std::snprintf(properties->label, sizeof properties->label, "%s %1d", kEffectName, index + 1);
  properties->flags = kVstPinActive | kVstPinStereo;
  return true;
}

// A result's number truncated to an integer; a side that is missing, or that no host
// rectangle can hold, gives the default.
int editor_side(const LuaValueList& results, size_t position) {
  const std::vector<LuaValue>& values = results.values;
  const double number = values.size() > position ? values[position].number : 0.0;
  return number >= 1 && number <= kLargestEditorSide ? static_cast<int>(number)
                                                      : kDefaultEditorSide;
}

}  // namespace

void set_plugin_editor_factory(PluginEditorFactory factory) { editor_factory = factory; }

GenericVSTPlugin::GenericVSTPlugin(vst_host_callback host)
    : VstPluginBase(host, 1, 0), problemLock_(mutex_new()) {
  char product[kVstProductTextLength + 1] = {};
  if (getHostProductString(product, sizeof product) &&
      std::strcmp(product, kStandaloneHostName) == 0)
    set_standalone_flag();
  // A host that does not know the question may still answer with its time.
  timeOffered_ = hostCanDo("sendVstTimeInfo") != kVstCanDoNo;
  fromNormal_.lock = mutex_new();
  toNormal_.lock = mutex_new();
  display_.lock = mutex_new();

  support_ = find_plugin_support();
  // Before the first script: a new account has no data folder, and scripts write only there.
  make_script_data_folder();
  supportPath_ = support_.path;
  const std::string& supportPath = supportPath_;
  engine_ = create_plugin_engine(supportPath.c_str());
  declareParameters(engine_->dsp()->getExportedParameterCount());
  setNumInputs(0);
  setNumOutputs(2);
  canProcessReplacing(true);
  isSynth(true);
  setUniqueId(kKestrelmoorUniqueId);
  programsAreChunks(true);

  const HostDescription description = build_host_description(*this);
  environment_ = host_environment_text(description);
  editorEnvironment_ = editor_environment_text(description);
  startControllerHost(supportPath, environment_, description);
  readEditorSize();
  const ScriptFailures parameterFailures =
      startParameterStates(supportPath, environment_, description);
  readParameterTables();
  for (ScriptState* script : {&fromNormal_, &toNormal_, &display_})
    collect_started_state(script->state, true, false);
  if (editor_factory) setEditor(editor_factory(*this));
  std::strcpy(programName_, "Default");

  // The error that silences the instance first, then what it did not stop.
  ScriptFailures failures;
  add_first(failures, engine_->failures);
  add_first(failures, host_->startFailures());
  for (const std::string& message : parameterFailures.messages()) failures.add(message);
  if (!engine_->playable() || !failures.empty())
    reportScriptProblem(failures, engine_->playable() ? kNotStarted : kNoGraph);
  if (!engine_->warnings.empty()) reportScriptWarnings(engine_->warnings);
  reportKeptErrors();
  started_.store(true);
}

void GenericVSTPlugin::reportScriptProblem(const ScriptFailures& failures,
                                           const std::string& consequence) {
  addProblem(failures.errorLines() + support_folder_line(support_) + consequence);
  silenced_.store(true);
}

void GenericVSTPlugin::reportScriptWarnings(const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& warning : warnings) text += "Warning: " + warning + "\n";
  addProblem(text);
}

void GenericVSTPlugin::reportScriptStop(const std::string& error) {
  addProblem("Error: " + error + "\n" + support_folder_line(support_));
}

// Each text once: a value function that fails for a value fails again for the next, an idle
// tick that fails at one tick at the next.
void GenericVSTPlugin::reportKeptErrors() {
  std::string lines;
  const auto keep = [&lines](const std::string& text) {
    for (size_t start = 0; start < text.size();) {
      const size_t end = std::min(text.find('\n', start), text.size());
      lines += "Error: " + text.substr(start, end - start) + "\n";
      start = end + 1;
    }
  };
  std::string text;
  while (engine_->wrapper && engine_->wrapper->takeConverterError(text)) keep(text);
  while (host_->takeIdleError(text)) keep(text);
  for (ScriptState* script : {&fromNormal_, &toNormal_})
    while (script->errors.take(text)) keep(text);
  addUntoldLines(lines);
}

// Checked and kept under one hold of the lock: the idle thread and a host's thread tell at once.
void GenericVSTPlugin::addUntoldLines(const std::string& lines) {
  std::string told;
  mutex_lock(problemLock_);
  for (size_t start = 0; start < lines.size();) {
    const size_t newline = lines.find('\n', start);
    const size_t end = newline == std::string::npos ? lines.size() : newline + 1;
    const std::string line = lines.substr(start, end - start);
    if (problem_.find(line) == std::string::npos && told.find(line) == std::string::npos)
      told += line;
    start = end;
  }
  if (!told.empty()) {
    told += support_folder_line(support_);
    problem_ += told;
  }
  mutex_unlock(problemLock_);
  if (told.empty()) return;
  debug_output(told.c_str());
  ++problemCount_;
}

void GenericVSTPlugin::addProblem(const std::string& text) {
  debug_output(text.c_str());
  mutex_lock(problemLock_);
  problem_ += text;
  mutex_unlock(problemLock_);
  ++problemCount_;
}

std::string GenericVSTPlugin::scriptProblem() const {
  mutex_lock(problemLock_);
  std::string text = problem_;
  mutex_unlock(problemLock_);
  return text;
}

// Storage, caches and automatable flags for the host-visible parameters.
void GenericVSTPlugin::declareParameters(uint64_t n) {
  setParameterCount(static_cast<int32_t>(n));
  resize(n);
  normalized_ = std::make_unique<std::atomic<float>[]>(n);
  converted_ = std::make_unique<std::atomic<float>[]>(n);
  for (uint64_t i = 0; i < n; ++i) {
    normalized_[i].store(0.0f);
    converted_[i].store(unconverted());
  }
  automatable.assign(n, 1);
}

// The controller script's state with the engine's and the host's libraries, then the attach
// that runs its initialize and starts the idle thread.
void GenericVSTPlugin::startControllerHost(const std::string& supportPath,
                                           const std::string& environment,
                                           const HostDescription& description) {
  ZubDSPInterface* engine = engine_->dsp();
  host_ = std::make_unique<SynthControllerHost>(supportPath.c_str(), environment.c_str());
  host_->setStateStart([description](lua_State* state) { define_host_globals(state, description); });
  host_->setStopReport([this](const std::string& error) { reportScriptStop(error); });
  // From the end of the constructor on, which tells the start's errors first.
  host_->setIdleReport([this] {
    if (started_.load()) reportKeptErrors();
  });
  lua_State* controllerState = host_->luaState();
  mutex_lock(host_->controllerLock());
  engine->specialRequest(special_request::kRegisterScriptLibrary, controllerState, nullptr);
  register_host_library(controllerState, this);
  mutex_unlock(host_->controllerLock());
  synthEnd_ = std::make_unique<ZubSimpleGUICommunicationForSynth>(channel_);
  channel_.synthEnd = synthEnd_.get();
  controller_ = std::make_unique<ZubVSTParameterController>(this, this, false);
  host_->attach(engine, controller_.get(), synthEnd_.get());
}

// The first failure of each state.
ScriptFailures GenericVSTPlugin::startParameterStates(const std::string& supportPath,
                                                      const std::string& environment,
                                                      const HostDescription& description) {
  ScriptFailures report;
  for (ScriptState* script : {&fromNormal_, &toNormal_, &display_}) {
    script->state = new_owned_script_state(this);
    const ScriptTimeBudget budget(script->state);
    ScriptFailures failures;
    define_host_globals(script->state, description);
    init_script_state(script->state, supportPath.c_str(), environment.c_str(), &failures);
    if (script == &display_) {
      run_script_chunk_noting(script->state, kDisplayStart, failures);
    } else {
      run_script_chunk_noting(script->state, "require 'parameter_converter'", failures);
      call_script_function_noting(script->state, "initializeParameterConverter", "callbacks",
                                  failures);
    }
    add_first(report, failures);
  }
  return report;
}

void GenericVSTPlugin::readParameterTables() {
  const uint64_t n = count();
  if (n == 0) return;
  info_.assign(n, LuaValueList{});
  labels_.assign(n, LuaValueList{});
  // A controller script that did not start has no answers: its evaluations would only add
  // errors that follow from the first.
  if (!host_->startFailures().empty()) return;
  // The budget's hook goes on and off the state while no other thread may use it.
  mutex_lock(host_->controllerLock());
  ScopedLock locked(host_->controllerLock(), true);
  const ScriptTimeBudget budget(host_->luaState());
  LuaEvaluator controller(host_->luaState(), host_->controllerLock());
  for (uint64_t i = 0; i < n; ++i) {
    const LuaValue index = LuaValue::ofNumber(static_cast<double>(i + 1));
    const LuaValue room = LuaValue::ofNumber(kDisplayCharacters);
    info_[i] = controller.evaluate4(
        "return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])", index, room,
        LuaValue::ofString("vstName"), LuaValue::ofString("vstGroup"));
    labels_[i] =
        controller.evaluate2("return callbacks.getIndexedParameterLabels(arg[1], arg[2])", index,
                             room);
  }
}

void GenericVSTPlugin::readEditorSize() {
  editorWidth_ = kDefaultEditorSide;
  editorHeight_ = kDefaultEditorSide;
  if (!host_->startFailures().empty()) return;
  // The budget's hook goes on and off the state while no other thread may use it.
  mutex_lock(host_->controllerLock());
  ScopedLock locked(host_->controllerLock(), true);
  const ScriptTimeBudget budget(host_->luaState());
  LuaEvaluator controller(host_->luaState(), host_->controllerLock());
  const LuaValueList size =
      controller.evaluate0("return appInfo.defaultViewWidth, appInfo.defaultViewHeight");
  editorWidth_ = editor_side(size, 0);
  editorHeight_ = editor_side(size, 1);
}

void GenericVSTPlugin::closeScriptState(ScriptState& script) {
  mutex_lock(script.lock);
  close_script_state(script.state);
  script.state = nullptr;
  mutex_unlock(script.lock);
  mutex_free(script.lock);
  script.lock = nullptr;
}

bool GenericVSTPlugin::stopThreads() {
  setEditor(nullptr);
  return !host_ || host_->stopIdleThread();
}

GenericVSTPlugin::~GenericVSTPlugin() {
  setEditor(nullptr);
  host_.reset();
  destroy_plugin_engine(engine_);
  controller_.reset();
  synthEnd_.reset();
  channel_.synthEnd = nullptr;
  for (ScriptState* script : {&fromNormal_, &toNormal_, &display_}) closeScriptState(*script);
  mutex_free(problemLock_);
}

// ---- host parameters and their conversions

bool GenericVSTPlugin::onBlockThread() const {
  return blockThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// A host that sets or reads parameters on the thread that runs the blocks (automation inside
// its audio callback) gets the conversion within the block budget, and its errors are told from
// the idle thread.
double GenericVSTPlugin::conversionBudget() const {
  return onBlockThread() ? kScriptBlockBudgetSeconds : kScriptCallbackBudgetSeconds;
}

// A stop at once; the errors kept, on a host's own thread, once the start's are told.
void GenericVSTPlugin::tellConversion(const std::string& stop) {
  if (!stop.empty()) reportScriptStop(stop);
  if (!onBlockThread() && started_.load()) reportKeptErrors();
}

float GenericVSTPlugin::toNormal(uint64_t index) {
  if (index >= count()) return 0.0f;
  const float stored = value(index);
  if (converted_[index].load() == stored) return normalized_[index].load();
  float answer = 0.0f;
  std::string stop;
  {
    mutex_lock(toNormal_.lock);
    ScopedLock locked(toNormal_.lock, true);
    call_conversion(toNormal_.state, "toNormal", index, stored, conversionBudget(), answer, stop,
                    toNormal_.errors);
    answer = std::clamp(answer, 0.0f, 1.0f);
    converted_[index].store(stored);
    normalized_[index].store(answer);
  }
  tellConversion(stop);
  return answer;
}

void GenericVSTPlugin::fromNormal(uint64_t index, float normalized) {
  if (index >= count()) return;
  std::string stop;
  {
    mutex_lock(fromNormal_.lock);
    ScopedLock locked(fromNormal_.lock, true);
    float result = 0.0f;
    // A missing conversion leaves the value and both caches as they are: the host must not be
    // told of a value the instrument does not hold.
    if (call_conversion(fromNormal_.state, "fromNormal", index, normalized, conversionBudget(),
                        result, stop, fromNormal_.errors) &&
        stop.empty()) {
      setValue(index, result);
      converted_[index].store(result);
      // The host reads back the value the parameter holds, never one beyond its range.
      normalized_[index].store(std::clamp(normalized, 0.0f, 1.0f));
    }
  }
  tellConversion(stop);
}

void GenericVSTPlugin::setParameter(int32_t index, float normalized) {
  if (index >= 0) fromNormal(static_cast<uint64_t>(index), normalized);
}

float GenericVSTPlugin::getParameter(int32_t index) {
  return index >= 0 ? toNormal(static_cast<uint64_t>(index)) : 0.0f;
}

void GenericVSTPlugin::beginEdit(uint64_t index) {
  VstPluginBase::beginEdit(static_cast<int32_t>(index));
}

void GenericVSTPlugin::endEdit(uint64_t index) {
  VstPluginBase::endEdit(static_cast<int32_t>(index));
}

void GenericVSTPlugin::automate(uint64_t index, float normalized) {
  callHost(kHostAutomate, static_cast<int32_t>(index), 0, nullptr, normalized);
}

void GenericVSTPlugin::updateDisplay() { VstPluginBase::updateDisplay(); }

// ---- texts for the host

void GenericVSTPlugin::setProgramName(const char* name) {
  write_vst_text(programName_, name, kVstProgramNameLength);
}

void GenericVSTPlugin::getProgramName(char* name) {
  write_vst_text(name, programName_, kVstProgramNameLength);
}

std::string GenericVSTPlugin::infoText(uint64_t index, size_t position) const {
  if (index >= info_.size() || position > info_[index].values.size()) return {};
  const LuaValue& result = info_[index].values[position - 1];
  return result.type == LuaValue::kStringType ? result.text : std::string();
}

bool GenericVSTPlugin::infoFlag(uint64_t index, size_t position) const {
  if (index >= info_.size() || position > info_[index].values.size()) return false;
  const LuaValue& result = info_[index].values[position - 1];
  return result.type == LuaValue::kBooleanType && result.flag;
}

std::string GenericVSTPlugin::fullName(uint64_t index, const char* separator) const {
  return infoText(index, kInfoGroup) + separator + infoText(index, kInfoName);
}

void GenericVSTPlugin::getParameterName(int32_t index, char* text) {
  if (index < 0) return;
  write_vst_text(text, fullName(index, ": ").c_str(), kParameterNameLength);
}

// The label of the stored value (1-based), its first seven bytes without those of 0x80 and above.
void GenericVSTPlugin::labelDisplay(uint64_t index, char* text) const {
  const std::vector<LuaValue>& list = labels_[index].values;
  const float stored = value(index);
  char shown[kDisplayCharacters] = {};
  if (std::isfinite(stored) && std::trunc(stored) - 1 >= 0 &&
      std::trunc(stored) - 1 < static_cast<float>(list.size())) {
    const std::string& label = list[static_cast<size_t>(std::trunc(stored)) - 1].text;
    size_t used = 0;
    for (size_t i = 0; i < label.size() && i < kDisplayCharacters - 1; ++i)
      if (static_cast<unsigned char>(label[i]) < 0x80) shown[used++] = label[i];
  }
  std::memcpy(text, shown, sizeof shown);
}

void GenericVSTPlugin::getParameterDisplay(int32_t index, char* text) {
  if (index < 0 || static_cast<uint64_t>(index) >= count()) return;
  if (static_cast<uint64_t>(index) < labels_.size() && !labels_[index].values.empty()) {
    labelDisplay(index, text);
    return;
  }
  LuaEvaluator display(display_.state, display_.lock);
  const LuaValueList shown = display.evaluate3(
      "return params.formatAscii(appParams[arg[1]], arg[2], arg[3])",
      LuaValue::ofNumber(index + 1), LuaValue::ofNumber(value(index)),
      LuaValue::ofNumber(kDisplayCharacters));
  if (!shown.stopped.empty()) reportScriptStop(shown.stopped);
  const bool text_result = !shown.error && !shown.values.empty() &&
                           shown.values[0].type == LuaValue::kStringType;
  write_vst_text(text, text_result ? shown.values[0].text.c_str() : "", kDisplayCharacters);
}

bool GenericVSTPlugin::canParameterBeAutomated(int32_t index) {
  if (info_.empty()) return true;
  return index >= 0 && infoFlag(index, kInfoAutomatable);
}

bool GenericVSTPlugin::getParameterProperties(int32_t index,
                                              t_vst_parameter_properties* properties) {
  if (info_.empty() || !properties || index < 0 || static_cast<uint64_t>(index) >= count())
    return false;
  write_vst_text(properties->label, infoText(index, kInfoName).c_str(),
                 sizeof properties->label - 1);
  const bool two_labels = labels_[index].values.size() == 2;
  properties->flags = infoFlag(index, kInfoSwitch) && two_labels ? kVstParameterIsSwitch : 0;
  return true;
}

bool GenericVSTPlugin::getInputProperties(int32_t index, t_vst_pin_properties* properties) {
  return describe_pin(index, numInputs(), properties);
}

bool GenericVSTPlugin::getOutputProperties(int32_t index, t_vst_pin_properties* properties) {
  return describe_pin(index, numOutputs(), properties);
}

bool GenericVSTPlugin::getEffectName(char* name) {
  write_vst_text(name, kEffectName, kVstEffectNameLength);
  return true;
}

bool GenericVSTPlugin::getVendorString(char* text) {
  write_vst_text(text, kVendorName, kVstVendorTextLength);
  return true;
}

bool GenericVSTPlugin::getProductString(char* text) {
  write_vst_text(text, kEffectName, kVstProductTextLength);
  return true;
}

intptr_t GenericVSTPlugin::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
  if (!ptr) return 0;
  if (index == kVendorShortName) {
    copy_text_padded(static_cast<char*>(ptr), kEffectName, kShortNameSize);
    return 1;
  }
  if (index != kVendorParameterFullName || value < 0 || static_cast<uint64_t>(value) >= count() ||
      info_.empty())
    return 0;
  return copy_text_within(static_cast<char*>(ptr), opt, fullName(value, " - ").c_str()) ? 1 : 0;
}

intptr_t GenericVSTPlugin::canDo(const char* text) {
  for (const char* yes : kCanDoYes)
    if (std::strcmp(text, yes) == 0) return kVstCanDoYes;
  if (std::strcmp(text, "hasCockosViewAsConfig") == 0) return kCockosViewAsConfig;
  return kVstCanDoUnknown;
}

// ---- state, activation and blocks

// The script's text is made once: a value that changes while the host saves (automation, an
// autosave) cannot make a second text that no longer fits the first one's length.
int32_t GenericVSTPlugin::getChunk(void** data, bool) {
  *data = nullptr;
  if (!host_) return 0;
  bool held = false;
  std::string text = host_->stateText(&held);
  // An instance whose scripts failed at start-up may see its parameters wrongly, or not at all:
  // the host's values go with the text. One that holds neither has nothing to save.
  if (held || silenced_.load()) {
    const HeldState state = heldState(std::move(text));
    text = state.values.empty() && state.scriptText.empty() ? std::string()
                                                             : held_state_text(state);
  }
  if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) return 0;
  chunk_ = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), chunk_.get());
  *data = chunk_.get();
  return static_cast<int32_t>(text.size());
}

HeldState GenericVSTPlugin::heldState(std::string scriptText) const {
  HeldState state{std::vector<float>(count()), std::move(scriptText)};
  for (uint64_t i = 0; i < count(); ++i) state.values[i] = value(i);
  state.values.insert(state.values.end(), valuesBeyond_.begin(), valuesBeyond_.end());
  return state;
}

// A chunk the controller script cannot read changes nothing and answers 0.
int32_t GenericVSTPlugin::setChunk(const void* data, int32_t size, bool) {
  if (!host_ || !data || size <= 0) return 0;
  HeldState held;
  std::string refused;
  const HeldStateReading reading =
      read_held_state(static_cast<const char*>(data), static_cast<size_t>(size), held, refused);
  ScriptFailures stopped;
  bool read = false;
  if (reading == HeldStateReading::kNotHeld) {
    read = host_->restoreState(data, static_cast<uint64_t>(size), &stopped, &refused);
  } else if (reading == HeldStateReading::kRead) {
    read = held.scriptText.empty() || host_->restoreState(held.scriptText.data(),
                                                          held.scriptText.size(), &stopped,
                                                          &refused);
    // The values the host set after the controller stopped come last.
    if (read) takeHeldValues(held.values);
  }
  if (!stopped.empty()) {
    reportScriptProblem(stopped, kStoppedLoading);
  } else if (!read) {
    const std::string text = "Kestrelmoor: the host's saved state (" + std::to_string(size) +
                             " bytes) was refused: " + refused +
                             "; the instrument keeps its settings.\n";
    debug_output(text.c_str());
  }
  return read ? size : 0;
}

void GenericVSTPlugin::takeHeldValues(const std::vector<float>& values) {
  for (uint64_t i = 0; i < values.size() && i < count(); ++i) setValue(i, values[i]);
  const uint64_t taken = std::min<uint64_t>(count(), values.size());
  valuesBeyond_.assign(values.begin() + static_cast<ptrdiff_t>(taken), values.end());
  updateDisplay();
}

void GenericVSTPlugin::suspend() { host_->suspend(); }

// Events the host sent while the instance was off belong to no block that will play.
void GenericVSTPlugin::resume() {
  VstPluginBase::resume();
  staleEvents_.store(true);
  host_->setSampleRate(sampleRate());
}

void GenericVSTPlugin::dropStaleEvents() {
  if (staleEvents_.exchange(false)) midi_.clear();
}

// A host that changes the rate without a suspend still gets it from its next block: the
// instance goes off and on again as at a resume.
void GenericVSTPlugin::setSampleRate(float rate) {
  VstPluginBase::setSampleRate(rate);
  if (!host_->active() || host_->samplingRate() == rate) return;
  host_->suspend();
  host_->setSampleRate(rate);
}

int32_t GenericVSTPlugin::processEvents(const t_vst_events* events) {
  if (!events) return 1;
  dropStaleEvents();
  for (int32_t i = 0; i < events->count; ++i) {
    const t_vst_event* event = events->events[i];
    if (!event || event->type != kVstEventMidi) continue;
    const t_vst_midi_event* midi = reinterpret_cast<const t_vst_midi_event*>(event);
    const uint8_t status = midi->midi_data[0];
    midi_.insert(static_cast<uint32_t>(std::max(midi->delta_frames, 0)), status,
                 midi_data_byte(status, midi->midi_data[1]),
                 midi_data_byte(status, midi->midi_data[2]), 0, 0);
  }
  return 1;
}

// Nothing reaches the engine: the host's events go with their block.
void GenericVSTPlugin::playSilence(float** outputs, int32_t frames) {
  for (int32_t c = 0; outputs && c < numOutputs(); ++c)
    if (outputs[c]) std::fill(outputs[c], outputs[c] + frames, 0.0f);
  midi_.clear();
}

void GenericVSTPlugin::processReplacing(float** inputs, float** outputs, int32_t frames) {
  blockThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (frames <= 0) return;
  dropStaleEvents();
  if (silenced_.load(std::memory_order_relaxed)) {
    playSilence(outputs, frames);
    return;
  }
  const int32_t level = getCurrentProcessLevel();
  const bool realtime = level != kVstProcessLevelUser && level != kVstProcessLevelOffline;
  // An instrument without inputs reads nothing of the host's input array: hosts may hand one
  // with fewer entries, or none set.
  float** in = numInputs() >= 2 && inputs && inputs[0] && inputs[1] ? inputs : nullptr;
  float** out = outputs && outputs[0] && outputs[1] ? outputs : nullptr;
  HostTimeInfo time{};
  float rate = 0.0f;
  const t_vst_time_info* host_time = timeOffered_ ? getTimeInfo(kTimeFilter) : nullptr;
  if (host_time) {
    time.playing = (host_time->flags & kVstTimePlaying) != 0;
    time.position = host_time->ppq_pos;
    time.tempo = static_cast<float>(host_time->tempo);
    rate = static_cast<float>(host_time->sample_rate);
  }
  // An event at or past the block's end plays at its last frame, so none waits for a later
  // block: a list of deltas hours long would keep the buffer full, and new notes out, for hours.
  midi_.clampTimes(static_cast<uint32_t>(frames - 1));
  host_->processInPieces(midi_, in, out, static_cast<uint64_t>(frames), realtime, 0, 2,
                         host_time ? &time : nullptr, rate);
}
