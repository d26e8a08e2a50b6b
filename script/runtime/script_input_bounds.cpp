// Refusals of natives' inputs past their bounds, and the bounds as the capability table shows them.
#include "script/runtime/script_input_bounds.h"

#include "script/runtime/lua_support.h"

// A null name leaves out the "name: " prefix, so the text starts with bound.what.
std::string script_bound_refusal(const char* name, const ScriptInputBound& bound) {
  return (name ? std::string(name) + ": " : std::string()) + bound.what + " has at most " +
         std::to_string(bound.most) + " " + bound.unit;
}

void check_script_input(lua_State* state, const char* name, const ScriptInputBound& bound,
                        std::size_t amount) {
  // The bound itself passes: against a most of 256, an amount of 256 returns here and 257 is
  // refused.
  if (amount <= bound.most) return;
  push_text(state, script_bound_refusal(name, bound) + ", not " + std::to_string(amount));
  raise_at_script_position(state);
}

std::string script_bound_text(const ScriptInputBound& bound) {
  std::string text =
      std::string(bound.what) + ": at most " + std::to_string(bound.most) + " " + bound.unit;
  // A null bounds leaves out the parenthesis, not just the words in it.
  return bound.bounds ? text + " (bounds " + bound.bounds + ")" : text;
}
