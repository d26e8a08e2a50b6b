// Every function the script libraries register, called with script values of every kind: the
// controller state's synth, host, oldSchoolSynth and its other tables, the editor state's
// controller, platformGUI and guiutil, the graph state's synthGraphLib, libzub's tables and
// globals, and the methods of every object type they register. The table of functions is found
// at run time by walking each state's globals and registry, so a new function is called too.
// None may crash, hang or change a state's stack; a script error is a fine answer.
//
// Input: a script of calls as a person writes one, statement after statement:
//   [local] [name =] library.function(arguments)    [local] [name =] value:method(arguments)
// Arguments: numbers (with one operator: 0/0, 2^63), texts ('..', "..", [[..]]), nil, true,
// false, tables {a, b, name = c}, string.rep(text, count), calls of the same state's functions,
// and names of globals: the first result an earlier statement kept, or what each state holds
// for the harness (anUserdata, aFunction, aFailingFunction, aThread; the editor's aBitmap,
// aFont and aTypeface). A function name the libraries do not have picks one by its hash.
// synthGraphLib's calls run while the example graph builds, after its own; then the engine
// plays two blocks. Once at start, every function is called with each hostile value in each of
// its first places. Functions that would harm the machine are left out by name; the editor's
// font folders, bitmap sizes and drawing scales go through safe stubs.
#include <lua.hpp>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editor/gui_framework.h"
#include "editor/gui_util.h"
#include "editor/image_files.h"
#include "editor/lua_component.h"
#include "modular/midi_events.h"
#include "platform/debug_sink.h"
#include "plugin/gui_communication.h"
#include "plugin/parameter_storage.h"
#include "plugin/plugin_engine.h"
#include "plugin/script_libraries.h"
#include "plugin/synth_controller_host.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_pool.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/zub_dsp_interface.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/support/tree_paths.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)());

namespace {

// Functions left out, each for what it would do to the machine running the harness.
const struct {
  const char* name;
  const char* reason;
} kLeftOut[] = {
    {"msleep", "sleeps the calling thread for as long as it is told"},
    {"utf8.open", "opens any path for reading or writing"},
    {"utf8.popen", "runs a shell command"},
    {"utf8.execute", "runs a shell command"},
    {"utf8.launch", "starts a program"},
    {"utf8.reveal", "opens the desktop's file manager"},
    {"utf8.remove", "deletes any file"},
    {"utf8.rename", "moves any file"},
    {"utf8.mkdir", "makes folders anywhere"},
    {"utf8.chdir", "moves the process's working folder"},
    {"utf8.dir", "lists any folder (a slow file system blocks)"},
    {"utf8.stat", "reads any path's status (a slow file system blocks)"},
    {"utf8.loadfile", "reads any file"},
    {"platformGUI.loadPNGFile", "reads any file (a FIFO blocks)"},
    {"platformGUI.savePNGFile", "writes any file"},
    {"platformGUI.showModalDialog", "runs a modal loop until a person closes the dialog"},
    {"platformGUI.showFileOpenDialog", "opens a file chooser and waits for a person"},
    {"platformGUI.dragFile", "starts a drag of a file and waits for the mouse"},
    {"LuaComponent.customTypeface:save", "writes any file"},
    {"crypto.generatePrime", "a safe-prime search of up to 2048 bits takes seconds"},
    {"crypto.generateDSAKeys", "a 1024-bit key search takes seconds"},
    {"socket.sleep", "sleeps the calling thread"},
    {"socket.select", "waits on sockets"},
    {"socket.connect", "reaches the network"},
    {"socket.connect4", "reaches the network"},
    {"socket.connect6", "reaches the network"},
    {"socket.bind", "opens a listening socket"},
    {"socket.tcp", "makes sockets whose methods reach the network"},
    {"socket.tcp4", "makes sockets whose methods reach the network"},
    {"socket.tcp6", "makes sockets whose methods reach the network"},
    {"socket.udp", "makes sockets whose methods reach the network"},
    {"socket.udp4", "makes sockets whose methods reach the network"},
    {"socket.udp6", "makes sockets whose methods reach the network"},
    {"socket.dns.gethostname", "asks the system resolver"},
    {"socket.dns.gethostbyname", "asks name servers over the network"},
    {"socket.dns.gethostbyaddr", "asks name servers over the network"},
    {"socket.dns.getaddrinfo", "asks name servers over the network"},
    {"socket.dns.getnameinfo", "asks name servers over the network"},
    {"socket.dns.toip", "asks name servers over the network"},
    {"socket.dns.tohostname", "asks name servers over the network"},
};

bool left_out(const std::string& name) {
  for (const auto& entry : kLeftOut)
    if (name == entry.name) return true;
  return false;
}

// Bounds that keep one input's work well under a second.
constexpr size_t kMostStatements = 256;
constexpr size_t kMostArguments = 32;
constexpr size_t kMostTableItems = 64;
constexpr int kDeepestValue = 4;
// A message ring keeps its longest text in each of its slots, so long texts stay well short of
// filling the memory the run may use.
constexpr double kLongestRepeat = 1 << 18;
constexpr int kBlockFrames = 64;
constexpr float kRate = 44100.0f;
constexpr int kSweepPlaces = 5;

// --- the states and what runs them ---

// The idle thread makes its first pass and then waits for good: the harness drains the
// messages and tops the pools up itself, so every run is one thread's.
class ParkedIdleThread : public ControllerHostTiming {
public:
  void idlePause(int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_; });
  }
  void stopping() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  void waitUntilParked() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return parked_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool parked_ = false;
  bool stopping_ = false;
};

struct QuietHost : PluginHostReports {
  void beginEdit(uint64_t) override {}
  void endEdit(uint64_t) override {}
  void automate(uint64_t, float) override {}
  void updateDisplay() override {}
};

enum StateIndex { kController, kEditor, kGraph, kStates };
const char* const kStateNames[kStates] = {"controller", "editor", "graph"};

// One instance of the instrument as the plug-in object wires it, with the editor open on no
// window. Nothing is ever taken down: the process ends with it.
struct Instance {
  PluginEngine* engine = nullptr;
  ParkedIdleThread* timing = new ParkedIdleThread;
  QuietHost reports;
  SimpleParameterStorage* storage = nullptr;
  GUICommunicationBuffer channel;
  ZubSimpleGUICommunicationForSynth* synthEnd = nullptr;
  ZubSimpleGUICommunicationForGUI* guiEnd = nullptr;
  SynthControllerHost* host = nullptr;
  LuaComponent* editor = nullptr;
  lua_State* states[kStates] = {};
  int exampleGraph = LUA_NOREF;
};

Instance& instance() {
  static Instance* made = new Instance;
  return *made;
}

// Holds what must be held to run a script in the state.
class StateLock {
public:
  explicit StateLock(int state) : state_(state) {
    if (state_ == kController) mutex_lock(instance().host->controllerLock());
    if (state_ == kEditor) instance().editor->lock();
  }
  ~StateLock() {
    if (state_ == kController) mutex_unlock(instance().host->controllerLock());
    if (state_ == kEditor) instance().editor->unlock();
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

private:
  int state_;
};

// Raw accesses: outside a protected call no metamethod a script set may run.
void raw_field(lua_State* state, int table, const std::string& name) {
  lua_pushlstring(state, name.data(), name.size());
  lua_rawget(state, table < 0 && table > LUA_REGISTRYINDEX ? table - 1 : table);
}

// Sets the value on top as the global.
void set_raw_global(lua_State* state, const std::string& name) {
  lua_pushlstring(state, name.data(), name.size());
  lua_insert(state, -2);
  lua_rawset(state, LUA_GLOBALSINDEX);
}

std::set<std::string> string_keys(lua_State* state, int table) {
  std::set<std::string> keys;
  lua_pushnil(state);
  while (lua_next(state, table < 0 && table > LUA_REGISTRYINDEX ? table - 1 : table) != 0) {
    if (lua_type(state, -2) == LUA_TSTRING) keys.insert(lua_tostring(state, -2));
    lua_pop(state, 1);
  }
  return keys;
}

// --- the table of functions ---

struct LibraryFunction {
  std::string name;
  int state;
  int reference;  // in the state's registry
  bool swept;     // false for a second name of a function already swept
};

std::vector<LibraryFunction>& functions() {
  static std::vector<LibraryFunction> table;
  return table;
}

// The names a state of the interpreter alone has: its globals and its registry's keys.
struct StandardNames {
  std::set<std::string> globals, registry;
};

const StandardNames& standard_names() {
  static const StandardNames names = [] {
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    StandardNames found{string_keys(state, LUA_GLOBALSINDEX),
                        string_keys(state, LUA_REGISTRYINDEX)};
    lua_close(state);
    return found;
  }();
  return names;
}

class FunctionWalk {
public:
  explicit FunctionWalk(int state) : state_(state), lua_(instance().states[state]) {}

  // Globals that are C functions, and tables holding a C function (with their other functions
  // and their tables of functions); the standard library's are not ours.
  void globals() {
    for (const std::string& name : string_keys(lua_, LUA_GLOBALSINDEX)) {
      if (standard_names().globals.count(name)) continue;
      raw_field(lua_, LUA_GLOBALSINDEX, name);
      if (lua_iscfunction(lua_, -1)) add(name);
      else if (lua_istable(lua_, -1)) table(name, 0);
      lua_pop(lua_, 1);
    }
  }

  // The C functions of the object types: the registry's metatables and their __index tables.
  void metatables() {
    for (const std::string& name : string_keys(lua_, LUA_REGISTRYINDEX)) {
      if (standard_names().registry.count(name)) continue;
      raw_field(lua_, LUA_REGISTRYINDEX, name);
      if (lua_istable(lua_, -1)) {
        methods(name);
        raw_field(lua_, -1, "__index");
        if (lua_istable(lua_, -1) && lua_topointer(lua_, -1) != lua_topointer(lua_, -2))
          methods(name);
        lua_pop(lua_, 1);
      }
      lua_pop(lua_, 1);
    }
  }

private:
  static constexpr int kDeepestTable = 3;

  // The function on top.
  void add(const std::string& name) {
    if (left_out(name)) return;
    const bool swept = swept_.insert(lua_topointer(lua_, -1)).second && names().insert(name).second;
    lua_pushvalue(lua_, -1);
    functions().push_back({name, state_, luaL_ref(lua_, LUA_REGISTRYINDEX), swept});
  }

  // The table on top; at the top level only one that holds a C function.
  void table(const std::string& name, int depth) {
    if (depth > kDeepestTable || !seen_.insert(lua_topointer(lua_, -1)).second) return;
    bool native = false;
    lua_pushnil(lua_);
    while (lua_next(lua_, -2) != 0) {
      native = native || lua_iscfunction(lua_, -1);
      lua_pop(lua_, 1);
    }
    if (!native && depth == 0) return;
    for (const std::string& field : string_keys(lua_, -1)) {
      raw_field(lua_, -1, field);
      if (lua_isfunction(lua_, -1)) add(name + "." + field);
      else if (lua_istable(lua_, -1)) table(name + "." + field, depth + 1);
      lua_pop(lua_, 1);
    }
  }

  void methods(const std::string& type) {
    for (const std::string& field : string_keys(lua_, -1)) {
      raw_field(lua_, -1, field);
      if (lua_iscfunction(lua_, -1)) add(type + ":" + field);
      lua_pop(lua_, 1);
    }
  }

  // Across all states: the same library in two states is swept once.
  static std::set<std::string>& names() {
    static std::set<std::string> all;
    return all;
  }

  int state_;
  lua_State* lua_;
  std::set<const void*> seen_;
  std::set<const void*> swept_;
};

uint32_t name_hash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

// The function of that name, else one picked by the name's hash; within one state when given.
const LibraryFunction& function_for(const std::string& name, int state = -1) {
  std::vector<const LibraryFunction*> candidates;
  for (const LibraryFunction& function : functions()) {
    if (state >= 0 && function.state != state) continue;
    if (function.name == name) return function;
    candidates.push_back(&function);
  }
  return *candidates[name_hash(name) % candidates.size()];
}

// --- the script of calls ---

struct Value;
struct Call {
  std::string target;  // the global that keeps the first result; empty for none
  std::string callee;  // a dotted name
  std::string method;  // after a colon; empty for a plain call
  std::vector<Value> arguments;
};

struct Value {
  enum Kind { kNil, kTruth, kNumber, kText, kTable, kName, kCall } kind = kNil;
  double number = 0;
  std::string text;  // a text, or a name
  std::vector<Value> items;
  std::vector<std::string> fields;  // each table item's name, empty in the array part
  std::shared_ptr<Call> call;
};

class ScriptReader {
public:
  explicit ScriptReader(std::string_view text) : text_(text) {}

  // Statements until the end; one that cannot be read is skipped to the end of its line.
  std::vector<Call> statements() {
    std::vector<Call> calls;
    while (calls.size() < kMostStatements) {
      space();
      if (at_ >= text_.size()) break;
      const size_t start = at_;
      Call call;
      if (statement(call)) {
        calls.push_back(std::move(call));
      } else {
        at_ = std::max(at_, start + 1);
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      }
    }
    return calls;
  }

private:
  bool statement(Call& call) {
    std::string first = name();
    if (first == "local") {
      space();
      first = name();
    }
    if (first.empty()) return false;
    space();
    if (peek('=') && !peek("==")) {
      if (first.find('.') != std::string::npos) return false;
      ++at_;
      space();
      call.target = first;
      first = name();
      if (first.empty()) return false;
      space();
    }
    return callRest(first, call, 0);
  }

  // After the callee's name: [:method] (arguments).
  bool callRest(const std::string& callee, Call& call, int depth) {
    call.callee = callee;
    if (peek(':')) {
      ++at_;
      space();
      call.method = word();
      if (call.method.empty()) return false;
      space();
    }
    if (!peek('(')) return false;
    ++at_;
    return list(')', call.arguments, nullptr, depth);
  }

  // Values separated by commas (or semicolons in a table) up to the closing character.
  bool list(char close, std::vector<Value>& values, std::vector<std::string>* fields, int depth) {
    space();
    if (peek(close)) {
      ++at_;
      return true;
    }
    while (true) {
      if (values.size() >= (fields ? kMostTableItems : kMostArguments)) return false;
      std::string field;
      if (fields && tableField(field)) space();
      Value item;
      if (!value(item, depth + 1)) return false;
      values.push_back(std::move(item));
      if (fields) fields->push_back(field);
      space();
      if (peek(close)) {
        ++at_;
        return true;
      }
      if (!peek(',') && !(fields && peek(';'))) return false;
      ++at_;
      space();
    }
  }

  // `name =` before a table item.
  bool tableField(std::string& field) {
    const size_t start = at_;
    field = word();
    space();
    if (!field.empty() && peek('=') && !peek("==")) {
      ++at_;
      return true;
    }
    at_ = start;
    field.clear();
    return false;
  }

  bool value(Value& out, int depth) {
    if (depth > kDeepestValue || at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '\'' || c == '"') return quoted(out);
    if (peek("[[") || peek("[=")) return longText(out);
    if (c == '{') {
      ++at_;
      out.kind = Value::kTable;
      return list('}', out.items, &out.fields, depth);
    }
    if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return arithmetic(out);
    const std::string path = name();
    if (path.empty()) return false;
    if (path == "nil" || path == "true" || path == "false") {
      out.kind = path == "nil" ? Value::kNil : Value::kTruth;
      out.number = path == "true";
      return true;
    }
    space();
    if (!peek('(') && !peek(':')) {
      out.kind = Value::kName;
      out.text = path;
      return true;
    }
    out.kind = Value::kCall;
    out.call = std::make_shared<Call>();
    return callRest(path, *out.call, depth);
  }

  // A number, or two joined by one of + - * / ^ (0/0, 2^63, -1e300).
  bool arithmetic(Value& out) {
    double first = 0;
    if (!number(first)) return false;
    out.kind = Value::kNumber;
    out.number = first;
    space();
    if (at_ >= text_.size() || !std::strchr("+-*/^", text_[at_]) || peek("--")) return true;
    const char op = text_[at_++];
    space();
    double second = 0;
    if (!number(second)) return false;
    switch (op) {
      case '+': out.number = first + second; break;
      case '-': out.number = first - second; break;
      case '*': out.number = first * second; break;
      case '/': out.number = first / second; break;
      default: out.number = std::pow(first, second); break;
    }
    return true;
  }

  // Decimal or 0x hexadecimal, with an optional minus, read in the C locale; too large for a
  // double is infinite and too small is 0, as the interpreter reads them.
  bool number(double& out) {
    const bool negative = peek('-');
    if (negative) ++at_;
    const char* begin = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    const bool hex = end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
    const std::from_chars_result read =
        hex ? std::from_chars(begin + 2, end, out, std::chars_format::hex)
            : std::from_chars(begin, end, out);
    if (read.ec == std::errc::result_out_of_range) {
      const std::string_view digits(begin, static_cast<size_t>(read.ptr - begin));
      const bool tiny = digits.find_first_of(hex ? "pP" : "eE") != digits.npos &&
                        digits.find('-') != digits.npos;
      out = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (read.ec != std::errc()) {
      return false;
    }
    at_ = static_cast<size_t>(read.ptr - text_.data());
    if (negative) out = -out;
    return true;
  }

  bool quoted(Value& out) {
    const char quote = text_[at_++];
    out.kind = Value::kText;
    while (at_ < text_.size() && text_[at_] != quote) {
      char c = text_[at_++];
      if (c == '\n') return false;
      if (c == '\\' && at_ < text_.size()) c = escape();
      out.text += c;
    }
    if (at_ >= text_.size()) return false;
    ++at_;
    return true;
  }

  // After a backslash, as the interpreter reads it.
  char escape() {
    const char c = text_[at_++];
    switch (c) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'a': return '\a';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'v': return '\v';
      default: break;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return c;
    int code = c - '0';
    for (int digits = 1; digits < 3 && at_ < text_.size() &&
                         std::isdigit(static_cast<unsigned char>(text_[at_]));
         ++digits)
      code = code * 10 + (text_[at_++] - '0');
    return static_cast<char>(code);
  }

  bool longText(Value& out) {
    size_t level = 0;
    ++at_;
    for (; peek('='); ++at_) ++level;
    if (!peek('[')) return false;
    ++at_;
    const std::string close = "]" + std::string(level, '=') + "]";
    const size_t end = text_.find(close, at_);
    if (end == std::string_view::npos) return false;
    if (peek('\n')) ++at_;
    out.kind = Value::kText;
    out.text = std::string(text_.substr(at_, end - at_));
    at_ = end + close.size();
    return true;
  }

  // A dotted name.
  std::string name() {
    std::string path = word();
    while (!path.empty() && peek('.') && at_ + 1 < text_.size() && is_name_start(text_[at_ + 1])) {
      ++at_;
      path += "." + word();
    }
    return path;
  }

  std::string word() {
    if (at_ >= text_.size() || !is_name_start(text_[at_])) return {};
    const size_t start = at_;
    while (at_ < text_.size() &&
           (is_name_start(text_[at_]) || std::isdigit(static_cast<unsigned char>(text_[at_]))))
      ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  static bool is_name_start(char c) {
    return c == '_' || std::isalpha(static_cast<unsigned char>(c));
  }

  // Blanks, semicolons between statements and comments.
  void space() {
    while (at_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[at_])) || text_[at_] == ';') {
        ++at_;
      } else if (peek("--")) {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else {
        return;
      }
    }
  }

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool peek(std::string_view s) const { return text_.substr(at_, s.size()) == s; }

  std::string_view text_;
  size_t at_ = 0;
};

// --- running the calls (inside protected calls: errors go up to them) ---

// Globals the input's statements set in each state, cleared after the input.
std::set<std::string> assigned[kStates];

void push_global_path(lua_State* state, const std::string& path) {
  size_t dot = path.find('.');
  lua_getglobal(state, path.substr(0, dot).c_str());
  while (dot != std::string::npos) {
    const size_t next = path.find('.', dot + 1);
    const size_t length = next == std::string::npos ? next : next - dot - 1;
    const std::string field = path.substr(dot + 1, length);
    if (lua_istable(state, -1)) lua_getfield(state, -1, field.c_str());
    else lua_pushnil(state);
    lua_remove(state, -2);
    dot = next;
  }
}

void call_into(lua_State* state, const Call& call, int state_index, int results);

void push_value(lua_State* state, const Value& value, int state_index) {
  luaL_checkstack(state, 4, "the harness's value");
  switch (value.kind) {
    case Value::kNil: lua_pushnil(state); return;
    case Value::kTruth: lua_pushboolean(state, value.number != 0); return;
    case Value::kNumber: lua_pushnumber(state, value.number); return;
    case Value::kText: lua_pushlstring(state, value.text.data(), value.text.size()); return;
    case Value::kName: push_global_path(state, value.text); return;
    case Value::kTable:
      lua_createtable(state, static_cast<int>(value.items.size()), 0);
      for (size_t i = 0; i < value.items.size(); ++i) {
        push_value(state, value.items[i], state_index);
        if (value.fields[i].empty()) lua_rawseti(state, -2, static_cast<int>(i) + 1);
        else lua_setfield(state, -2, value.fields[i].c_str());
      }
      return;
    case Value::kCall: call_into(state, *value.call, state_index, 1); return;
  }
}

// string.rep done here: the interpreter's own count conversion is not the libraries' to try.
bool push_repeat(lua_State* state, const Call& call, int state_index) {
  if (call.callee != "string.rep" || !call.method.empty() || call.arguments.size() != 2 ||
      call.arguments[1].kind != Value::kNumber)
    return false;
  push_value(state, call.arguments[0], state_index);
  size_t length = 0;
  const char* unit = lua_tolstring(state, -1, &length);
  const double count = call.arguments[1].number;
  std::string repeated;
  if (unit && length > 0 && count >= 1 && count * static_cast<double>(length) <= kLongestRepeat)
    for (int i = 0; i < static_cast<int>(count); ++i) repeated.append(unit, length);
  lua_pop(state, 1);
  lua_pushlstring(state, repeated.data(), repeated.size());
  return true;
}

// Pushes the call's results, as many as asked.
void call_into(lua_State* state, const Call& call, int state_index, int results) {
  if (push_repeat(state, call, state_index)) return;
  int arguments = static_cast<int>(call.arguments.size());
  luaL_checkstack(state, arguments + 4, "the harness's call");
  if (!call.method.empty()) {
    push_global_path(state, call.callee);
    lua_getfield(state, -1, call.method.c_str());
    lua_insert(state, -2);
    ++arguments;
  } else {
    lua_rawgeti(state, LUA_REGISTRYINDEX, function_for(call.callee, state_index).reference);
  }
  for (const Value& argument : call.arguments) push_value(state, argument, state_index);
  lua_call(state, arguments, results);
}

struct Running {
  const Call* call;
  int state;
};

int run_statement(lua_State* state) {
  const auto* running = static_cast<const Running*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  call_into(state, *running->call, running->state, 1);
  const std::string& target = running->call->target;
  if (target.empty()) return 0;
  // The libraries and the harness's own values stay as they are.
  lua_getglobal(state, target.c_str());
  const bool free = lua_isnil(state, -1) || assigned[running->state].count(target);
  lua_pop(state, 1);
  if (!free) return 0;
  assigned[running->state].insert(target);
  lua_setglobal(state, target.c_str());
  return 0;
}

void run_in(int state_index, const Call& call) {
  lua_State* state = instance().states[state_index];
  const int top = lua_gettop(state);
  Running running{&call, state_index};
  lua_cpcall(state, run_statement, &running);
  lua_settop(state, top);
}

// Objects only: the methods of texts are the interpreter's (a text's rep of 1e9 is its own).
int holds_value(lua_State* state) {
  const auto* path = static_cast<const std::string*>(lua_touserdata(state, 1));
  push_global_path(state, *path);
  if (!lua_isuserdata(state, -1)) lua_error(state);
  return 0;
}

// A method runs in the first state that holds its object when the statement's turn comes.
void run_method(const Call& call) {
  for (int state = 0; state < kStates; ++state) {
    const StateLock locked(state);
    lua_State* lua = instance().states[state];
    const int top = lua_gettop(lua);
    const bool held = lua_cpcall(lua, holds_value, const_cast<std::string*>(&call.callee)) == 0;
    lua_settop(lua, top);
    if (!held) continue;
    run_in(state, call);
    return;
  }
}

// --- hostile values and the sweep ---

const char* const kHarnessObjects[] = {"anUserdata", "aFunction", "aFailingFunction",
                                       "aThread",    "aBitmap",   "aFont",
                                       "aTypeface",  "synth.midiMapController"};
constexpr int kHostileNumbers = 13;
constexpr int kHostileTexts = 6;
constexpr int kHostileTables = 3;
constexpr int kHostileValues = 3 + kHostileNumbers + kHostileTexts + kHostileTables +
                               static_cast<int>(std::size(kHarnessObjects));

// nil, the truths, numbers, texts, tables and the harness's objects, by index.
void push_hostile(lua_State* state, int k) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const double numbers[kHostileNumbers] = {0,     -1,        0.5,        1e19,   -1e19,
                                           2147483648.0, 9223372036854775808.0, kNaN, kInfinity,
                                           -kInfinity,   5e-324, 1e300, 16777217};
  if (k == 0) return lua_pushnil(state);
  if (k <= 2) return lua_pushboolean(state, k == 2);
  k -= 3;
  if (k < kHostileNumbers) return lua_pushnumber(state, numbers[k]);
  k -= kHostileNumbers;
  if (k < kHostileTexts) {
    static const std::string texts[kHostileTexts] = {
        "", "x", "1e19", "nan", std::string(200000, 'y'), std::string("a\0b", 3)};
    return lua_pushlstring(state, texts[k].data(), texts[k].size());
  }
  k -= kHostileTexts;
  if (k < kHostileTables) {
    lua_newtable(state);
    for (int i = 1; k > 0 && i <= 3; ++i) {
      if (k == 1) lua_pushinteger(state, i);
      else lua_pushnumber(state, i == 1 ? 1e19 : i == 2 ? kNaN : -1.0);
      lua_rawseti(state, -2, i);
    }
    return;
  }
  push_global_path(state, kHarnessObjects[k - kHostileTables]);
}

struct SweepCall {
  const LibraryFunction* function;
  int value, place, plain;
};

SweepCall sweeping{};

// Place 0: the value alone; place p: plain values (1, 2, ... or "a") before it and it once more
// after it, so each of a function's first places sees every value.
int run_sweep_call(lua_State* state) {
  const auto* sweep = static_cast<const SweepCall*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  lua_rawgeti(state, LUA_REGISTRYINDEX, sweep->function->reference);
  const int count = sweep->place == 0 ? 1 : sweep->place + 1;
  for (int place = 1; place <= count; ++place) {
    if (sweep->place == 0 || place >= sweep->place) push_hostile(state, sweep->value);
    else if (sweep->plain == 0) lua_pushinteger(state, place);
    else lua_pushliteral(state, "a");
  }
  lua_call(state, count, 0);
  return 0;
}

void sweep_function(const LibraryFunction& function) {
  lua_State* state = instance().states[function.state];
  for (int value = 0; value < kHostileValues; ++value)
    for (int place = 0; place <= kSweepPlaces; ++place)
      for (int plain = 0; plain < (place > 1 ? 2 : 1); ++plain) {
        sweeping = {&function, value, place, plain};
        const int top = lua_gettop(state);
        lua_cpcall(state, run_sweep_call, &sweeping);
        lua_settop(state, top);
      }
}

// What the sweep was calling when a sanitizer ends the process.
void tell_sweep_call() {
  if (!sweeping.function) return;
  std::fprintf(stderr,
               "while sweeping %s in the %s state: hostile value %d at place %d (plain %d)\n",
               sweeping.function->name.c_str(), kStateNames[sweeping.function->state],
               sweeping.value, sweeping.place, sweeping.plain);
}

// --- the graph build and the blocks ---

const std::vector<Call>* graph_calls = nullptr;
bool sweep_graph = false;

// The graph's creation function: the example's graph, then the input's synthGraphLib calls.
int build_graph(lua_State* state) {
  constexpr int kLibrary = 1;
  lua_rawgeti(state, LUA_REGISTRYINDEX, instance().exampleGraph);
  lua_pushvalue(state, kLibrary);
  lua_pcall(state, 1, 0, 0);
  lua_settop(state, kLibrary);
  if (graph_calls)
    for (const Call& call : *graph_calls) run_in(kGraph, call);
  if (sweep_graph)
    for (const LibraryFunction& function : functions())
      if (function.state == kGraph && function.swept) sweep_function(function);
  return 0;
}

void build(const std::vector<Call>* calls, bool sweep) {
  graph_calls = calls;
  sweep_graph = sweep;
  instance().engine->synth->prepare(kRate);
  graph_calls = nullptr;
  sweep_graph = false;
}

void play_blocks() {
  static MidiEventBuffer events;
  static float left[kBlockFrames], right[kBlockFrames];
  float* outputs[] = {left, right};
  for (int block = 0; block < 2; ++block) {
    events.clear();
    if (block == 0) events.insert(0, 0x90, 60, 100);
    instance().engine->dsp()->process(&events, nullptr, nullptr, outputs, kBlockFrames, 0, 2,
                                      nullptr);
  }
}

// --- setting up ---

const char kHarnessValues[] =
    "aFunction = function(...) return ... end\n"
    "aFailingFunction = function() error('raised by the harness') end\n"
    "aThread = coroutine.create(function() end)\n";

void set_harness_values(lua_State* state) {
  run_script_chunk(state, kHarnessValues, 0, true);
  lua_newuserdata(state, 0);
  set_raw_global(state, "anUserdata");
}

void start_controller(Instance& made, const std::string& support) {
  made.host = new SynthControllerHost(support.c_str(), kProductDefinesText, made.timing);
  lua_State* state = made.host->luaState();
  mutex_lock(made.host->controllerLock());
  made.engine->dsp()->specialRequest(special_request::kRegisterScriptLibrary, state, nullptr);
  register_host_library(state, &made.reports);
  mutex_unlock(made.host->controllerLock());
  made.synthEnd = new ZubSimpleGUICommunicationForSynth(made.channel);
  made.channel.synthEnd = made.synthEnd;
  auto* controller = new ZubVSTParameterController(&made.reports, made.storage, false);
  made.host->attach(made.engine->dsp(), controller, made.synthEnd);
  made.timing->waitUntilParked();
  made.states[kController] = state;
}

// --- the editor's safe stubs ---

// The wrapped function (upvalue 1) with the arguments as they now stand.
int call_wrapped(lua_State* state) {
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

// A font name names the folder searched (all below it) before its '|': the fixture's folder
// stands in for any other, so no input walks the machine's file system.
int font_in_fixture_folder(lua_State* state) {
  size_t length = 0;
  const char* name = lua_type(state, 1) == LUA_TSTRING ? lua_tolstring(state, 1, &length) : "";
  const void* bar = std::memchr(name, '|', length);
  if (bar) {
    lua_pushliteral(state, KESTREL_DEJAVU_FONTS);
    lua_pushlstring(state, static_cast<const char*>(bar),
                    length - static_cast<size_t>(static_cast<const char*>(bar) - name));
    lua_concat(state, 2);
    lua_replace(state, 1);
  }
  return call_wrapped(state);
}

// Bitmaps live outside the interpreter's heap, so its collector never hurries for them: the
// harness keeps the ones an input makes (and the pictures it draws) small enough that 256 of
// them fit the run's memory. Sides beyond the editor's own limit still reach its check.
constexpr double kMostPixels = 1 << 18;
constexpr double kSmallestScale = 1.0 / 8;

int bitmap_of_bounded_size(lua_State* state) {
  const double width = lua_tonumber(state, 1), height = lua_tonumber(state, 2);
  if (width >= 1 && height >= 1 && width <= kLargestImageSide && height <= kLargestImageSide &&
      width * height > kMostPixels)
    return luaL_error(state, "the harness makes bitmaps of at most %d pixels",
                      static_cast<int>(kMostPixels));
  return call_wrapped(state);
}

int render_at_bounded_scale(lua_State* state) {
  const double scale = lua_tonumber(state, 3);
  if (scale > 0 && scale < kSmallestScale)
    return luaL_error(state, "the harness draws at a scale of at least 1/8");
  return call_wrapped(state);
}

void wrap(lua_State* state, const char* table, const char* name, lua_CFunction wrapper) {
  lua_getglobal(state, table);
  lua_getfield(state, -1, name);
  lua_pushcclosure(state, wrapper, 1);
  lua_setfield(state, -2, name);
  lua_pop(state, 1);
}

void wrap_editor_functions(lua_State* state) {
  wrap(state, "platformGUI", "createFont", font_in_fixture_folder);
  wrap(state, "guiutil", "createFont", font_in_fixture_folder);
  wrap(state, "platformGUI", "createBitmap", bitmap_of_bounded_size);
  wrap(state, "platformGUI", "renderGCOnBitmap", render_at_bounded_scale);
}

int open_guiutil(lua_State* state) {
  luaopen_guiutil(state);
  return 0;
}

void start_editor(Instance& made) {
  acquire_gui_framework();
  made.editor = new LuaComponent(nullptr, nullptr, nullptr, 200, 200);
  lua_State* state = made.editor->scriptState();
  made.editor->lock();
  lua_cpcall(state, open_guiutil, nullptr);
  lua_pushstring(state, KESTREL_DEJAVU_FONTS "|DejaVu Sans Mono");
  set_raw_global(state, "fixtureFont");
  auto* controller = new ZubVSTParameterController(&made.reports, made.storage, true);
  made.guiEnd = new ZubSimpleGUICommunicationForGUI(made.channel);
  register_controller_library(state, controller, made.guiEnd);
  wrap_editor_functions(state);
  made.editor->unlock();
  made.states[kEditor] = state;
}

// The graph state's library as the global synthGraphLib, and the harness's creation function
// in place of the example's, which it calls first.
void bind_graph(Instance& made) {
  lua_State* state = made.engine->state;
  lua_pushlightuserdata(state, made.engine->synth);
  lua_rawget(state, LUA_REGISTRYINDEX);
  raw_field(state, -1, "synthCreationFunction");
  made.exampleGraph = luaL_ref(state, LUA_REGISTRYINDEX);
  raw_field(state, -1, "synthGraphLib");
  set_raw_global(state, "synthGraphLib");
  lua_pushliteral(state, "synthCreationFunction");
  lua_pushcfunction(state, build_graph);
  lua_rawset(state, -3);
  lua_pop(state, 1);
  made.states[kGraph] = state;
}

void quiet_debug_output(const char*, void*) {}

void set_up() {
  unsetenv("DISPLAY");  // no window on any display the harness may find
  set_debug_sink(quiet_debug_output, nullptr);
  setenv("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT, 1);
  Instance& made = instance();
  const std::string support = plugin_support_path();
  made.engine = create_plugin_engine(support.c_str());
  fuzz_check(made.engine->playable(), "the example instrument builds");
  made.storage = new SimpleParameterStorage(made.engine->dsp()->getExportedParameterCount());
  made.storage->automatable.assign(made.storage->count(), 1);
  start_controller(made, support);
  start_editor(made);
  bind_graph(made);
  for (lua_State* state : made.states) set_harness_values(state);
  run_script_chunk(made.states[kController], "synth.enableMIDILinks()", 0, true);
  run_script_chunk(made.states[kEditor],
                   "aBitmap = platformGUI.createBitmap(8, 8)\n"
                   "aFont = platformGUI.createFont(fixtureFont, 0, 12)\n"
                   "aTypeface = guiutil.createCustomTypeface('t', aFont)\n",
                   0, true);
  for (int state = 0; state < kStates; ++state) {
    FunctionWalk walk(state);
    walk.globals();
    walk.metatables();
  }
  std::stable_sort(functions().begin(), functions().end(),
                   [](const LibraryFunction& a, const LibraryFunction& b) {
                     return a.state != b.state ? a.state < b.state : a.name < b.name;
                   });
}

void sweep_all() {
  __sanitizer_set_death_callback(tell_sweep_call);
  for (const LibraryFunction& function : functions()) {
    if (!function.swept || function.state == kGraph) continue;
    const StateLock locked(function.state);
    sweep_function(function);
  }
  build(nullptr, true);
  sweeping = {};
  std::fprintf(stderr, "script_libraries: %zu functions, swept with %d hostile values\n",
               functions().size(), kHostileValues);
}

void finish_input() {
  Instance& made = instance();
  made.synthEnd->receive();
  {
    const StateLock locked(kEditor);
    made.guiEnd->receive();
  }
  play_blocks();
  top_up_script_pools();
  for (int state = 0; state < kStates; ++state) {
    const StateLock locked(state);
    lua_State* lua = made.states[state];
    for (const std::string& name : assigned[state]) {
      lua_pushnil(lua);
      set_raw_global(lua, name);
    }
    assigned[state].clear();
    lua_gc(lua, LUA_GCCOLLECT, 0);
    // The engine's collector runs only in its steps at block ends.
    if (state == kGraph) lua_gc(lua, LUA_GCSTOP, 0);
  }
}

// The instance lives for the whole run and the editor's caches keep what they drew, so memory
// an input leaves is no leak, while each check (libFuzzer's, after such an input) scans the whole
// heap and took nine tenths of the run. A -detect_leaks given on the command line still holds.
void without_leak_checks(int& argc, char**& argv) {
  static std::vector<char*> arguments;
  static char flag[] = "-detect_leaks=0";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "-detect_leaks=", 14) == 0) return;
  arguments.assign(argv, argv + argc);
  arguments.push_back(flag);
  arguments.push_back(nullptr);
  ++argc;
  argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  without_leak_checks(*argc, *argv);
  set_up();
  if (std::getenv("KESTREL_LIST_SCRIPT_FUNCTIONS"))
    for (const LibraryFunction& function : functions())
      std::fprintf(stderr, "%s %s\n", kStateNames[function.state], function.name.c_str());
  sweep_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Call> calls =
      ScriptReader(std::string_view(reinterpret_cast<const char*>(data), size)).statements();
  std::vector<Call> graph;
  std::vector<const Call*> others;
  for (const Call& call : calls) {
    if (call.method.empty() && function_for(call.callee).state == kGraph) graph.push_back(call);
    else others.push_back(&call);
  }
  int tops[kStates];
  for (int state = 0; state < kStates; ++state) tops[state] = lua_gettop(instance().states[state]);
  build(&graph, false);
  for (const Call* call : others) {
    if (!call->method.empty()) {
      run_method(*call);
      continue;
    }
    const int state = function_for(call->callee).state;
    const StateLock locked(state);
    run_in(state, *call);
  }
  finish_input();
  for (int state = 0; state < kStates; ++state)
    fuzz_check(lua_gettop(instance().states[state]) == tops[state],
               "a state's stack is as the input found it", kStateNames[state]);
  return 0;
}
