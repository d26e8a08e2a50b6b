// Typed values and the locked evaluator.
#include "script/runtime/lua_evaluator.h"

#include "script/runtime/script_failures.h"

#include <cstdio>

// Runs script text with typed arguments and brings back typed results or an error flag. The
// numbered evaluate forms put the addresses of their arguments in a local array and hand it to the
// private evaluate, which takes the lock, compiles the text, pushes the arguments, calls the chunk
// under a time budget and copies the results off the stack. LuaValue does the copying both ways,
// so results stay valid after their stack slots are gone.
LuaValue LuaValue::ofBoolean(bool value) {
  LuaValue v;
  v.type = kBooleanType;
  v.flag = value;
  return v;
}

LuaValue LuaValue::ofNumber(double value) {
  LuaValue v;
  v.type = kNumberType;
  v.number = value;
  return v;
}

LuaValue LuaValue::ofString(std::string value) {
  LuaValue v;
  v.type = kStringType;
  v.text = std::move(value);
  return v;
}

LuaValue LuaValue::fromStack(lua_State* state, int index) {
  // Switches on the actual type, not on lua_isnumber or lua_isstring, so the text "12" stays a
  // string and the number 12 stays a number.
  switch (lua_type(state, index)) {
    case LUA_TNUMBER:
      return ofNumber(lua_tonumber(state, index));
    case LUA_TSTRING:
      return ofString(lua_tostring(state, index));
    case LUA_TBOOLEAN:
      return ofBoolean(lua_toboolean(state, index) != 0);
    default:
      return LuaValue();
  }
}

void LuaValue::push(lua_State* state) const {
  switch (type) {
    case kBooleanType:
      lua_pushboolean(state, flag);
      break;
    case kNumberType:
      lua_pushnumber(state, number);
      break;
    case kStringType:
      // Pushed by length, so a zero byte inside the text reaches the script.
      lua_pushlstring(state, text.data(), text.size());
      break;
    default:
      lua_pushnil(state);
  }
}

ScopedLock::ScopedLock(t_mutex* lock, bool held) : lock_(lock), held_(held) {}

ScopedLock::~ScopedLock() {
  if (lock_ && held_) mutex_unlock(lock_);
}

LuaEvaluator::LuaEvaluator(lua_State* state, t_mutex* lock) : state_(state), lock_(lock) {}

LuaValueList LuaEvaluator::evaluate0(const std::string& text) { return evaluate(text, nullptr, 0); }

LuaValueList LuaEvaluator::evaluate1(const std::string& text, const LuaValue& a) {
  const LuaValue* arguments[] = {&a};
  return evaluate(text, arguments, 1);
}

LuaValueList LuaEvaluator::evaluate2(const std::string& text, const LuaValue& a,
                                     const LuaValue& b) {
  const LuaValue* arguments[] = {&a, &b};
  return evaluate(text, arguments, 2);
}

LuaValueList LuaEvaluator::evaluate3(const std::string& text, const LuaValue& a,
                                     const LuaValue& b, const LuaValue& c) {
  const LuaValue* arguments[] = {&a, &b, &c};
  return evaluate(text, arguments, 3);
}

LuaValueList LuaEvaluator::evaluate4(const std::string& text, const LuaValue& a,
                                     const LuaValue& b, const LuaValue& c, const LuaValue& d) {
  const LuaValue* arguments[] = {&a, &b, &c, &d};
  return evaluate(text, arguments, 4);
}

LuaValueList LuaEvaluator::evaluate(const std::string& text, const LuaValue* const* arguments,
                                    int count) {
  if (lock_) mutex_lock(lock_);
  // Declared before the budget, so it is destroyed after it: the lock is still held when the
  // budget ends, and on every return below.
  ScopedLock guard(lock_, lock_ != nullptr);
  LuaValueList results;
  // A state whose script was stopped before is not called again.
  if (script_state_stopped(state_)) {
    results.error = true;
    return results;
  }
  const int base = lua_gettop(state_);
  const std::string chunk = "local arg = {...};\n" + text;
  if (luaL_loadbuffer(state_, chunk.data(), chunk.size(), chunk.c_str()) != 0) {
    // Drops the compile message, which is not printed, unlike that of a failed run.
    lua_settop(state_, base);
    results.error = true;
    return results;
  }
  for (int i = 0; i < count; ++i) arguments[i]->push(state_);
  ScriptTimeBudget budget(state_, kScriptCallbackBudgetSeconds);
  if (budget.settle(lua_pcall(state_, count, LUA_MULTRET, 0), base) != 0) {
    // Null when the error object is neither a string nor a number. The text belongs to the stack
    // slot, so every use of it comes before lua_settop below.
    const char* message = lua_tostring(state_, -1);
    std::printf("Error: %s\n", message ? message : "(error object is not a string)");
    std::fflush(stdout);
    if (budget.stopped()) mark_script_state_stopped(state_, message);
    if (budget.stopped() && budget.holds()) results.stopped = message ? message : "";
    lua_settop(state_, base);
    results.error = true;
    return results;
  }
  // With LUA_MULTRET the results are whatever lies above base: with base 2 and three results,
  // indexes 3 to 5.
  for (int index = base + 1; index <= lua_gettop(state_); ++index)
    results.values.push_back(LuaValue::fromStack(state_, index));
  lua_settop(state_, base);
  return results;
}
