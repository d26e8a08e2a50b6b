// Script-supplied data into the script runtime's data functions (zlib, crypto, utf8 texts, uuid),
// called through a Lua state with the data as strings; nothing that touches files or processes.
// Input: a byte that picks the case, then its arguments: each but the last a length byte and
// that many bytes (a number: a selector byte and its bytes, FuzzInput::number), the last the
// rest. A call may refuse its data (a script error or no answer); what it answers keeps the
// round trips and orders its case states. Counts, key lengths and seeds take any number, NaN
// and those beyond an integer's range among them.
#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/runtime/libzub.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

// Big-integer operands are kept short so one call stays well under a millisecond.
constexpr size_t kLongestNumber = 256;
constexpr size_t kLongestModulus = 64;

struct Argument {
  enum Kind { Text, Number, Truth } kind;
  std::string text;
  double number = 0;
};

Argument text(std::string value) { return {Argument::Text, std::move(value)}; }
Argument number(double value) { return {Argument::Number, {}, value}; }
Argument truth(bool value) { return {Argument::Truth, {}, value ? 1.0 : 0.0}; }

// One answer of a call: its Lua type, its text when it is a string, its truth.
struct Answer {
  int type = LUA_TNIL;
  std::string text;
  bool truth = false;
  bool isText() const { return type == LUA_TSTRING; }
};

class Script {
public:
  Script() : state_(luaL_newstate()) {
    fuzz_check(state_ != nullptr, "a script state is made");
    luaL_openlibs(state_);
    for (lua_CFunction opener : {luaopen_libzub_utf8, luaopen_libzub_crypto,
                                 luaopen_libzub_zlib, luaopen_libzub_uuid}) {
      lua_pushcfunction(state_, opener);
      lua_call(state_, 0, 1);
      lua_settop(state_, 0);
    }
  }

  // table.name(arguments) in protected mode; false when it raised an error.
  bool call(const char* table, const char* name, const std::vector<Argument>& arguments,
            Answer& answer) {
    lua_settop(state_, 0);
    lua_getglobal(state_, table);
    lua_getfield(state_, -1, name);
    lua_remove(state_, 1);
    for (const Argument& argument : arguments) push(argument);
    const bool ran = lua_pcall(state_, static_cast<int>(arguments.size()), 1, 0) == 0;
    answer.type = lua_type(state_, -1);
    size_t length = 0;
    const char* chars = answer.isText() ? lua_tolstring(state_, -1, &length) : nullptr;
    answer.text = chars ? std::string(chars, length) : std::string();
    answer.truth = lua_toboolean(state_, -1) != 0;
    lua_settop(state_, 0);
    return ran;
  }

  // The text answer of a call that answered one, else empty with false.
  bool textOf(const char* table, const char* name, const std::vector<Argument>& arguments,
            std::string& result) {
    Answer answer;
    if (!call(table, name, arguments, answer) || !answer.isText()) return false;
    result = answer.text;
    return true;
  }

  bool less(const std::string& a, const std::string& b) {
    Answer answer;
    fuzz_check(call("utf8", "less", {text(a), text(b)}, answer), "utf8.less takes any texts");
    return answer.truth;
  }

private:
  void push(const Argument& argument) {
    switch (argument.kind) {
      case Argument::Text:
        lua_pushlstring(state_, argument.text.data(), argument.text.size());
        break;
      case Argument::Number: lua_pushnumber(state_, argument.number); break;
      case Argument::Truth: lua_pushboolean(state_, argument.number != 0); break;
    }
  }

  lua_State* state_;
};

Script& script() {
  static Script shared;
  return shared;
}

bool is_hex_text(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
}

void zlib_round_trip(FuzzInput& input) {
  const bool gzip = input.byte() & 1;
  const std::string data = input.rest();
  std::string packed, unpacked;
  fuzz_check(script().textOf("zlib", "compress", {text(data), truth(gzip)}, packed),
             "zlib.compress takes any text");
  fuzz_check(script().textOf("zlib", "decompress", {text(packed)}, unpacked) && unpacked == data,
             "zlib.decompress gives back what zlib.compress packed");
}

void zlib_unpack(FuzzInput& input) {
  std::string unpacked, packed, again;
  if (!script().textOf("zlib", "decompress", {text(input.rest())}, unpacked)) return;
  fuzz_check(script().textOf("zlib", "compress", {text(unpacked)}, packed) &&
                 script().textOf("zlib", "decompress", {text(packed)}, again) && again == unpacked,
             "what zlib.decompress answers packs and unpacks the same");
}

void sha(FuzzInput& input) {
  const bool hex = input.byte() & 1;
  std::string digest;
  if (script().textOf("crypto", hex ? "hexSHA" : "sha", {text(input.rest())}, digest))
    fuzz_check(is_hex_text(digest, 40), "a SHA-1 digest is 40 hexadecimal digits", digest);
}

void exp_mod(FuzzInput& input) {
  std::string base = input.field(), exponent = input.field(), modulus = input.rest();
  for (std::string* operand : {&base, &exponent, &modulus}) operand->resize(
      std::min(operand->size(), kLongestModulus));
  std::string result;
  script().textOf("crypto", "expMod", {text(base), text(exponent), text(modulus)}, result);
}

std::string crypto_value(const char* operation, const std::string& a, const std::string& b) {
  std::string result;
  return script().textOf("crypto", operation, {text(a), text(b)}, result) ? result : "(none)";
}

void arithmetic(FuzzInput& input) {
  std::string a = input.field(), b = input.rest();
  a.resize(std::min(a.size(), kLongestNumber));
  b.resize(std::min(b.size(), kLongestNumber));
  // A negative value's digits carry no sign, so only non-negative operands can round trip.
  if (a.empty() || b.empty() || (a + b).find('-') != std::string::npos) return;
  const std::string canonical = crypto_value("plus", a, "0");
  const std::string sum = crypto_value("plus", a, b);
  fuzz_check(crypto_value("minus", sum, b) == canonical, "(a + b) - b is a", a + " | " + b);
  const std::string quotient = crypto_value("dividedBy", a, b);
  const std::string remainder = crypto_value("modulo", a, b);
  if (quotient == "(none)" || remainder == "(none)") return;
  fuzz_check(crypto_value("plus", crypto_value("times", quotient, b), remainder) == canonical,
             "quotient times divisor plus remainder is the dividend", a + " | " + b);
}

void block_cipher(FuzzInput& input) {
  const bool serpent = input.byte() & 1;
  const double key_length = input.number();
  const std::string key = input.field();
  const std::string data = input.rest();
  std::string sealed, opened;
  if (!script().textOf("crypto", serpent ? "serpentEncrypt" : "aesEncrypt",
                     {text(key), number(key_length), text(data)}, sealed))
    return;
  fuzz_check(script().textOf("crypto", serpent ? "serpentDecrypt" : "aesDecrypt",
                           {text(key), number(key_length), text(sealed)}, opened) &&
                 opened == data,
             "decrypting with the key gives back what was encrypted");
}

void dsa(FuzzInput& input) {
  const bool sign = input.byte() & 1;
  const std::string message = input.field();
  Answer answer;
  if (sign) {
    const double seed = input.number();
    const std::string key = input.rest();
    script().call("crypto", "dsaSignMessage", {text(message), text(key), number(seed)}, answer);
  } else {
    const std::string signature = input.field();
    const std::string key = input.rest();
    script().call("crypto", "dsaCheckSignature", {text(message), text(signature), text(key)},
                  answer);
  }
}

// The order of file names: irreflexive, asymmetric and transitive, so sorting by it cannot fail.
void text_order(FuzzInput& input) {
  const std::string a = input.field(), b = input.field(), c = input.rest();
  Script& s = script();
  fuzz_check(!s.less(a, a), "no text is less than itself");
  fuzz_check(!(s.less(a, b) && s.less(b, a)), "of two texts at most one is less", a + " | " + b);
  if (s.less(a, b) && s.less(b, c))
    fuzz_check(s.less(a, c), "the order is transitive", a + " | " + b + " | " + c);
}

void text_case(FuzzInput& input) {
  const std::string data = input.rest();
  for (const char* mapping : {"upper", "lower"}) {
    std::string once, twice;
    fuzz_check(script().textOf("utf8", mapping, {text(data)}, once) &&
                   script().textOf("utf8", mapping, {text(once)}, twice) && twice == once,
               "mapping a text's case twice changes nothing more", mapping);
  }
}

void numbers(FuzzInput& input) {
  const double value = input.number();
  const double count = input.number();
  std::string result;
  if (script().textOf("crypto", "intToHex", {number(value)}, result))
    fuzz_check(!result.empty() && result.size() <= 8, "a 32-bit number is at most 8 digits",
               result);
  script().textOf("crypto", "random", {number(count)}, result);
}

void uuid(FuzzInput&) {
  std::string id, hex;
  fuzz_check(script().textOf("uuid", "generate", {}, id) && id.size() == 36 && id[8] == '-' &&
                 id[13] == '-' && id[14] == '4' && id[18] == '-' && id[23] == '-',
             "a generated UUID is a version 4 UUID text", id);
  fuzz_check(script().textOf("uuid", "generateHex", {}, hex) && is_hex_text(hex, 32),
             "a generated hexadecimal UUID is 32 digits", hex);
}

using Case = void (*)(FuzzInput&);
constexpr Case kCases[] = {zlib_round_trip, zlib_unpack, sha,       exp_mod,  arithmetic,
                           block_cipher,    dsa,         text_order, text_case, numbers,
                           uuid};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  kCases[input.byte() % std::size(kCases)](input);
  return 0;
}
