// Typed values exchanged with script code, and the evaluator that runs a text chunk with typed
// arguments under the lock of its state.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/threads.h"

struct LuaValue {
  // The interpreter's type codes for the kinds carried; anything else is -1.
  static constexpr int32_t kBooleanType = 1;
  static constexpr int32_t kNumberType = 3;
  static constexpr int32_t kStringType = 4;
  static constexpr int32_t kOtherType = -1;

  int32_t type = kOtherType;
  std::string text;
  double number = 0.0;
  bool flag = false;

  static LuaValue ofBoolean(bool value);
  static LuaValue ofNumber(double value);
  static LuaValue ofString(std::string value);
  // A string is cut at its first zero byte; nil, tables, functions and empty slots give -1.
  static LuaValue fromStack(lua_State* state, int index);
  // Pushes nil for any type other than boolean, number and string.
  void push(lua_State* state) const;
};

struct LuaValueList {
  std::vector<LuaValue> values;
  // Set when the chunk failed to compile or raised an error.
  bool error = false;
  // The error of the callback budget's stop of this evaluation; empty otherwise, also when the
  // evaluation ran inside a budget of its caller (whose owner tells of it).
  std::string stopped;
};

// Made on a lock its owner has entered (held set; a failed try leaves it clear): leaves the lock
// at the end of the scope when there is one and it is held.
class ScopedLock {
 public:
  ScopedLock(t_mutex* lock, bool held);
  ~ScopedLock();
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  t_mutex* lock_;
  bool held_;
};

// Owns neither the state nor the lock (null for no locking).
class LuaEvaluator {
 public:
  LuaEvaluator(lua_State* state, t_mutex* lock);

  // The chunk sees its arguments as ... and as the table arg.
  LuaValueList evaluate0(const std::string& text);
  LuaValueList evaluate1(const std::string& text, const LuaValue& a);
  LuaValueList evaluate2(const std::string& text, const LuaValue& a, const LuaValue& b);
  LuaValueList evaluate3(const std::string& text, const LuaValue& a, const LuaValue& b,
                         const LuaValue& c);
  LuaValueList evaluate4(const std::string& text, const LuaValue& a, const LuaValue& b,
                         const LuaValue& c, const LuaValue& d);

 private:
  LuaValueList evaluate(const std::string& text, const LuaValue* const* arguments, int count);

  lua_State* state_;
  t_mutex* lock_;
};
