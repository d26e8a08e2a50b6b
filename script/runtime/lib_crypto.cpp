// Script table crypto: SHA-1, AES and Serpent block encryption, DSA signatures and big-integer
// arithmetic with Crypto++. Big integers travel as hexadecimal text, binary data as byte strings.
// Keys, primes, nonces and random numbers come from the system's secure generator. Every call
// counts its work for the time budget in bounded steps (script_natives.h); a big integer is at
// most kWidestOperandBits wide, so that no single step of Crypto++'s arithmetic runs long.
#include <cryptopp/aes.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/integer.h>
#include <cryptopp/modarith.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/serpent.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "script/runtime/libzub.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_natives.h"

namespace {

using CryptoPP::Integer;

constexpr int kTooFewArguments = -1;
constexpr int kTooManyArguments = -2;
constexpr int kWrongArgument = -3;
constexpr int kDataNotWholeBlocks = 1;
constexpr int kKeyNotValid = 3;
constexpr int kOutOfMemory = 4;
constexpr int kSignatureNotValid = 5;
constexpr int kKeyNotDecodable = 7;
constexpr size_t kCipherBlock = 16;
constexpr size_t kLongestCipherKey = 32;
constexpr unsigned kLongestRandomBits = 2048;
constexpr size_t kLongestHexText = 512;  // digits: 2048 bits
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Wider operands answer nothing: far beyond any key, and the arithmetic on them is one step of
// Crypto++ that the budget could not cut.
constexpr size_t kWidestOperandBits = kCryptoOperandBound.most;
// Bytes hashed, ciphered or read between two counts of the work.
constexpr size_t kWorkPiece = 65536;

// Thrown for an operand wider than kWidestOperandBits.
struct OperandTooWide {};

// --- texts and numbers ---

std::string hex_of_bytes(const CryptoPP::byte* bytes, size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As Crypto++ reads the text with the hexadecimal suffix 'h': every character that is not a
// hexadecimal digit is skipped and a leading '-' makes it negative. In linear time (Crypto++
// multiplies once per digit), counted.
Integer read_hex(lua_State* state, const char* text) {
  const size_t length = std::strlen(text);
  std::vector<CryptoPP::byte> digits;
  for (size_t at = 0; at < length; at += kWorkPiece) {
    count_native_bytes(state, kWorkPiece);
    for (size_t i = at; i < length && i < at + kWorkPiece; ++i) {
      const int digit = hex_digit_value(text[i]);
      if (digit >= 0) digits.push_back(static_cast<CryptoPP::byte>(digit));
    }
  }
  std::vector<CryptoPP::byte> bytes((digits.size() + 1) / 2);
  // The last digit is the low half of the last byte.
  for (size_t i = 0; i < digits.size(); ++i) {
    const size_t from_end = digits.size() - 1 - i;
    bytes[bytes.size() - 1 - from_end / 2] |= static_cast<CryptoPP::byte>(
        from_end % 2 ? digits[i] << 4 : digits[i]);
  }
  Integer value(bytes.data(), bytes.size());
  if (text[0] == '-') value.Negate();
  return value;
}

// Upper-case digits, "0" for zero, at most the 512 lowest: each digit is the remainder modulo 16
// (0 to 15) before the magnitude shifts right by four bits, so a negative value has no sign.
std::string hex_text(Integer value) {
  if (value.IsZero()) return "0";
  std::string digits;
  while (!value.IsZero() && digits.size() < kLongestHexText) {
    digits += kHexDigits[value.Modulo(16)];
    value >>= 4;
  }
  return {digits.rbegin(), digits.rend()};
}

std::string sha1_hex(lua_State* state, const CryptoPP::byte* data, size_t length) {
  CryptoPP::SHA1 hash;
  for (size_t at = 0; at < length; at += kWorkPiece) {
    count_native_bytes(state, kWorkPiece);
    hash.Update(data + at, std::min(kWorkPiece, length - at));
  }
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  hash.Final(digest);
  return hex_of_bytes(digest, sizeof digest);
}

const CryptoPP::byte* bytes_of(const char* text) {
  return reinterpret_cast<const CryptoPP::byte*>(text);
}

bool is_text_or_number(lua_State* state, int index) {
  const int kind = lua_type(state, index);
  return kind == LUA_TSTRING || kind == LUA_TNUMBER;
}

std::string byte_string(lua_State* state, int index) {
  size_t length = 0;
  const char* text = lua_tolstring(state, index, &length);
  return std::string(text, length);
}

// Exactly count arguments, each converting to a non-empty text.
bool exact_texts(lua_State* state, int count) {
  if (lua_gettop(state) != count) return false;
  for (int i = 1; i <= count; ++i) {
    size_t length = 0;
    if (!is_text_or_number(state, i) || !lua_tolstring(state, i, &length) || length == 0)
      return false;
  }
  return true;
}

Integer integer_argument(lua_State* state, int index) {
  Integer value = read_hex(state, lua_tostring(state, index));
  if (value.BitCount() > kWidestOperandBits) throw OperandTooWide{};
  return value;
}

int answer_code(lua_State* state, bool pass, int code) {
  if (pass) {
    lua_pushnil(state);
  } else {
    lua_pushboolean(state, 0);
  }
  lua_pushinteger(state, code);
  return 2;
}

// The result, or the code for a result whose memory could not be had.
int push_or_code(lua_State* state, const std::string& result, bool pass) {
  try {
    push_native_text(state, result);
    return 1;
  } catch (const std::bad_alloc&) {
    return answer_code(state, pass, kOutOfMemory);
  }
}

// Library failures (exceptions) must not leave the script call: they answer what failed()
// answers. A stop of the budget and a memory failure go on to run_native, which raises them.
template <typename Body, typename Failed>
int answering_failures(Body body, Failed failed) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ScriptNativeStop&) {
    throw;
  } catch (...) {
    return failed();
  }
}

template <typename Body>
int without_exceptions(Body body) {
  return answering_failures(body, [] { return 0; });
}

// --- hashes and numbers ---

int crypto_sha(lua_State* state) {
  return without_exceptions([state] {
    if (!exact_texts(state, 1)) return 0;
    size_t length = 0;
    const char* data = lua_tolstring(state, 1, &length);
    push_native_text(state, sha1_hex(state, bytes_of(data), length));
    return 1;
  });
}

int crypto_hex_sha(lua_State* state) {
  return without_exceptions([state] {
    if (!exact_texts(state, 1)) return 0;
    size_t length = 0;
    const char* text = lua_tolstring(state, 1, &length);
    std::vector<CryptoPP::byte> bytes(length / 2);
    read_hex(state, text).Encode(bytes.data(), bytes.size());
    push_native_text(state, sha1_hex(state, bytes.data(), bytes.size()));
    return 1;
  });
}

// Square and multiply, one bit of the exponent a step, each step counted.
Integer exp_mod(lua_State* state, const Integer& base, const Integer& exponent,
                const Integer& modulus) {
  const CryptoPP::ModularArithmetic ring(modulus);
  const size_t step_work = 1 + modulus.WordCount() * modulus.WordCount();
  Integer result = Integer::One() % modulus;
  for (unsigned bit = exponent.BitCount(); bit-- > 0;) {
    count_native_work(state, step_work);
    result = ring.Square(result);
    if (exponent.GetBit(bit)) result = ring.Multiply(result, base);
  }
  return result;
}

int crypto_exp_mod(lua_State* state) {
  return without_exceptions([state] {
    if (!exact_texts(state, 3)) return 0;
    const Integer base = integer_argument(state, 1);
    const Integer exponent = integer_argument(state, 2);
    const Integer modulus = integer_argument(state, 3);
    if (!(base < modulus) || modulus.NotPositive() || exponent.IsNegative()) return 0;
    push_native_text(state, hex_text(exp_mod(state, base % modulus, exponent, modulus)));
    return 1;
  });
}

int crypto_int_to_hex(lua_State* state) {
  if (lua_gettop(state) != 1 || !lua_isnumber(state, 1)) return 0;
  const auto value = static_cast<uint32_t>(check_script_integer(state, 1));
  return without_exceptions([state, value] {
    push_native_text(state, hex_text(Integer(Integer::POSITIVE, static_cast<CryptoPP::lword>(value))));
    return 1;
  });
}

int crypto_random(lua_State* state) {
  unsigned bits = kLongestRandomBits;
  if (lua_gettop(state) == 1 && lua_isnumber(state, 1)) {
    bits = static_cast<uint32_t>(check_script_integer(state, 1));
    if (bits > kLongestRandomBits) bits = kLongestRandomBits;
  }
  return without_exceptions([state, bits] {
    CryptoPP::AutoSeededRandomPool generator;
    push_native_text(state, hex_text(Integer(generator, bits)));
    return 1;
  });
}

double number_argument_or(lua_State* state, int index, double fallback) {
  return lua_gettop(state) >= index && lua_isnumber(state, index) ? lua_tonumber(state, index)
                                                                  : fallback;
}

// A probable prime by the quick tests, before the full test.
bool passes_quick_tests(const Integer& n) {
  return CryptoPP::IsSmallPrime(n) ||
         (CryptoPP::SmallDivisorsTest(n) && CryptoPP::IsStrongProbablePrime(n, 2));
}

// A prime p of bits bits with q = (p - delta) / 2 prime, searched one candidate a counted step
// (Crypto++'s own search is one call of many seconds): from a random start p = 6 + 5 delta
// modulo 12, as Crypto++ starts, upwards through an interval, then from a new start.
Integer safe_prime(lua_State* state, CryptoPP::RandomNumberGenerator& generator, int delta,
                   unsigned bits, Integer& q) {
  const Integer least = Integer::Power2(bits - 1);
  const Integer most = Integer::Power2(bits) - 1;
  const size_t step_work = 1 + most.WordCount() * most.WordCount();
  const unsigned interval = CryptoPP::PrimeSearchInterval(most);
  for (;;) {
    Integer p;
    p.Randomize(generator, least, most, Integer::ANY, 6 + 5 * delta, 12);
    for (unsigned k = 0; k < interval && p <= most; ++k, p += 12) {
      count_native_work(state, step_work);
      q = (p - delta) >> 1;
      if (passes_quick_tests(q) && passes_quick_tests(p) && CryptoPP::IsPrime(q) &&
          CryptoPP::IsPrime(p))
        return p;
    }
  }
}

// As Crypto++ chooses it: the least quadratic residue above 1 for delta 1 (of order q), else
// the least g from 3 with g * g - 4 a non-residue and Lucas(q, g, p) = 2.
Integer subgroup_generator(lua_State* state, int delta, const Integer& p, const Integer& q) {
  const size_t step_work = 1 + p.WordCount() * p.WordCount() * p.BitCount() / 8;
  for (Integer g = delta == 1 ? 2 : 3;; ++g) {
    count_native_work(state, step_work);
    if (delta == 1 ? CryptoPP::Jacobi(g, p) == 1
                   : CryptoPP::Jacobi(g * g - 4, p) == -1 && CryptoPP::Lucas(q, g, p) == 2)
      return g;
  }
}

int crypto_generate_prime(lua_State* state) {
  double bits = number_argument_or(state, 1, 2048);
  if (!(bits >= 6)) bits = 6;
  if (bits > 2048) bits = 2048;
  const int delta = number_argument_or(state, 2, 1) <= -1 ? -1 : 1;
  return without_exceptions([state, bits, delta] {
    CryptoPP::AutoSeededRandomPool generator;
    Integer q;
    const Integer p = safe_prime(state, generator, delta, static_cast<unsigned>(bits), q);
    push_native_text(state, hex_text(p));
    push_native_text(state, hex_text(subgroup_generator(state, delta, p, q)));
    return 2;
  });
}

// One of the two-operand functions; false when the operands have no answer.
typedef bool (*integer_operation)(const Integer& a, const Integer& b, Integer& result);

template <integer_operation operation>
int crypto_arithmetic(lua_State* state) {
  return without_exceptions([state] {
    if (!exact_texts(state, 2)) return 0;
    Integer result;
    if (!operation(integer_argument(state, 1), integer_argument(state, 2), result)) return 0;
    push_native_text(state, hex_text(result));
    return 1;
  });
}

bool add(const Integer& a, const Integer& b, Integer& r) { return r = a + b, true; }
bool subtract(const Integer& a, const Integer& b, Integer& r) { return r = a - b, true; }
bool multiply(const Integer& a, const Integer& b, Integer& r) { return r = a * b, true; }
bool divide(const Integer& a, const Integer& b, Integer& r) {
  return !b.IsZero() && (r = a / b, true);
}
bool remainder(const Integer& a, const Integer& b, Integer& r) {
  return !b.IsZero() && (r = a % b, true);
}
bool inverse(const Integer& a, const Integer& b, Integer& r) {
  return b.IsPositive() && (r = a.InverseMod(b), true);
}

// --- block ciphers: each 16-byte block on its own (code book mode, no padding) ---

template <class Cipher>
void set_cipher_key(Cipher& cipher, const CryptoPP::byte* key, size_t length, bool any_length) {
  if (any_length) {
    // Serpent pads any key of up to 32 bytes itself.
    cipher.UncheckedSetKey(key, static_cast<unsigned>(length), CryptoPP::g_nullNameValuePairs);
  } else {
    cipher.SetKey(key, length);
  }
}

template <class Cipher>
int run_block_cipher(lua_State* state, bool any_key_length) {
  const int count = lua_gettop(state);
  if (count < 3) return answer_code(state, true, kTooFewArguments);
  if (count > 4) return answer_code(state, true, kTooManyArguments);
  size_t key_text_length = 0, data_length = 0;
  const char* key_text = lua_tolstring(state, 1, &key_text_length);
  const lua_Integer key_length = to_script_integer(state, 2);
  const char* data = lua_tolstring(state, 3, &data_length);
  const bool strip = lua_toboolean(state, 4);
  if (!key_text || key_text_length == 0 || key_length < 1 || !data || data_length == 0)
    return answer_code(state, true, kWrongArgument);
  if (data_length % kCipherBlock) return answer_code(state, true, kDataNotWholeBlocks);
  if (static_cast<size_t>(key_length) > kLongestCipherKey)
    return answer_code(state, true, kWrongArgument);
  return answering_failures(
      [&] {
        std::vector<CryptoPP::byte> key(static_cast<size_t>(key_length));
        read_hex(state, key_text).Encode(key.data(), key.size());
        Cipher cipher;
        set_cipher_key(cipher, key.data(), key.size(), any_key_length);
        std::string result(data, data_length);
        auto* bytes = reinterpret_cast<CryptoPP::byte*>(result.data());
        for (size_t at = 0; at < result.size(); at += kCipherBlock) {
          if (at % kWorkPiece == 0) count_native_bytes(state, kWorkPiece);
          cipher.ProcessBlock(bytes + at);
        }
        if (strip) result.erase(result.find_last_not_of('\0') + 1);
        return push_or_code(state, result, true);
      },
      [state] { return answer_code(state, true, kWrongArgument); });
}

int crypto_aes_encrypt(lua_State* s) { return run_block_cipher<CryptoPP::AES::Encryption>(s, false); }
int crypto_aes_decrypt(lua_State* s) { return run_block_cipher<CryptoPP::AES::Decryption>(s, false); }
int crypto_serpent_encrypt(lua_State* s) {
  return run_block_cipher<CryptoPP::Serpent::Encryption>(s, true);
}
int crypto_serpent_decrypt(lua_State* s) {
  return run_block_cipher<CryptoPP::Serpent::Decryption>(s, true);
}

// --- DSA with SHA-1 ---

std::string saved_key(const CryptoPP::CryptoMaterial& key) {
  std::string encoded;
  CryptoPP::StringSink sink(encoded);
  key.Save(sink);
  return encoded;
}

// The texts, or the code for results whose memory could not be had.
int push_texts_or_code(lua_State* state, const std::string& first, const std::string& second) {
  const int base = lua_gettop(state);
  try {
    push_native_text(state, first);
    push_native_text(state, second);
    return 2;
  } catch (const std::bad_alloc&) {
    lua_settop(state, base);
    return answer_code(state, true, kOutOfMemory);
  }
}

// A key pair is one call of Crypto++ (a prime search of its own): the budget looks at its
// clock before it.
constexpr size_t kDsaKeysWork = 100000;

int generate_dsa_keys(lua_State* state) {
  CryptoPP::AutoSeededRandomPool generator;
  count_native_work(state, kDsaKeysWork);
  CryptoPP::DSA::PrivateKey private_key;
  private_key.GenerateRandomWithKeySize(generator, 1024);
  CryptoPP::DSA::PublicKey public_key;
  private_key.MakePublicKey(public_key);
  count_native_work(state, kDsaKeysWork);
  if (!private_key.Validate(generator, 3) || !public_key.Validate(generator, 3))
    return answer_code(state, true, kKeyNotValid);
  const std::string private_text = saved_key(private_key);
  const std::string public_text = saved_key(public_key);
  if (private_text.empty() || public_text.empty()) return answer_code(state, true, kKeyNotValid);
  return push_texts_or_code(state, private_text, public_text);
}

int crypto_generate_dsa_keys(lua_State* state) {
  return answering_failures([state] { return generate_dsa_keys(state); },
                            [state] { return answer_code(state, true, kKeyNotValid); });
}

template <class Key>
bool load_key(Key& key, const std::string& encoded) {
  try {
    CryptoPP::StringSource source(encoded, true);
    key.Load(source);
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

// The text through the filter (which the source then owns) a counted piece at a time.
void pump_counted(lua_State* state, const std::string& text, CryptoPP::BufferedTransformation* filter) {
  CryptoPP::StringSource source(text, false, filter);
  for (size_t at = 0; at < text.size(); at += kWorkPiece) {
    count_native_bytes(state, kWorkPiece);
    source.Pump(kWorkPiece);
  }
  source.PumpAll();  // the rest, none, and the end of the message
}

std::string signature_of(lua_State* state, const std::string& message,
                         const CryptoPP::PK_Signer& signer) {
  CryptoPP::AutoSeededRandomPool generator;
  std::string signature;
  pump_counted(state, message,
               new CryptoPP::SignerFilter(generator, signer, new CryptoPP::StringSink(signature)));
  return signature;
}

// A seeded call must give the same signature again: its nonce is then derived from the key
// and the message (RFC 6979), never from a guessable generator.
std::string deterministic_signature(lua_State* state, const std::string& message,
                                    const CryptoPP::DSA::PrivateKey& key) {
  const auto& group = key.GetGroupParameters();
  CryptoPP::DSA_RFC6979<CryptoPP::SHA1>::Signer signer;
  signer.AccessKey().Initialize(group.GetModulus(), group.GetSubgroupOrder(),
                                group.GetSubgroupGenerator(), key.GetPrivateExponent());
  return signature_of(state, message, signer);
}

int sign_message(lua_State* state, lua_Integer seed) {
  CryptoPP::DSA::PrivateKey key;
  if (!load_key(key, byte_string(state, 2))) return answer_code(state, true, kKeyNotDecodable);
  const std::string message = byte_string(state, 1);
  const std::string signature =
      seed != 0 ? deterministic_signature(state, message, key)
                : signature_of(state, message, CryptoPP::DSA::Signer(key));
  return push_or_code(state, signature, true);
}

int crypto_dsa_sign_message(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 2) return answer_code(state, true, kTooFewArguments);
  if (count >= 4) return answer_code(state, true, kTooManyArguments);
  if (!is_text_or_number(state, 1) || !is_text_or_number(state, 2))
    return answer_code(state, true, kWrongArgument);
  const lua_Integer seed = opt_script_integer(state, 3, 0);
  return answering_failures([state, seed] { return sign_message(state, seed); },
                            [state] { return answer_code(state, true, kKeyNotDecodable); });
}

int check_signature(lua_State* state) {
  CryptoPP::DSA::PublicKey key;
  if (!load_key(key, byte_string(state, 3))) return answer_code(state, false, kKeyNotDecodable);
  const CryptoPP::DSA::Verifier verifier(key);
  const std::string signed_text = byte_string(state, 1) + byte_string(state, 2);
  pump_counted(state, signed_text,
               new CryptoPP::SignatureVerificationFilter(
                   verifier, nullptr,
                   CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_END |
                       CryptoPP::SignatureVerificationFilter::THROW_EXCEPTION));
  lua_pushboolean(state, 1);
  return 1;
}

int crypto_dsa_check_signature(lua_State* state) {
  const int count = lua_gettop(state);
  if (count <= 2) return answer_code(state, false, kTooFewArguments);
  if (count > 3) return answer_code(state, false, kTooManyArguments);
  for (int i = 1; i <= 3; ++i)
    if (!is_text_or_number(state, i)) return answer_code(state, false, kWrongArgument);
  return answering_failures([state] { return check_signature(state); },
                            [state] { return answer_code(state, false, kSignatureNotValid); });
}

const luaL_Reg kCryptoFunctions[] = {
    {"sha", guarded_native<crypto_sha>},
    {"hexSHA", guarded_native<crypto_hex_sha>},
    {"expMod", guarded_native<crypto_exp_mod>},
    {"serpentEncrypt", guarded_native<crypto_serpent_encrypt>},
    {"serpentDecrypt", guarded_native<crypto_serpent_decrypt>},
    {"aesEncrypt", guarded_native<crypto_aes_encrypt>},
    {"aesDecrypt", guarded_native<crypto_aes_decrypt>},
    {"intToHex", guarded_native<crypto_int_to_hex>},
    {"random", guarded_native<crypto_random>},
    {"generatePrime", guarded_native<crypto_generate_prime>},
    {"plus", guarded_native<crypto_arithmetic<add>>},
    {"minus", guarded_native<crypto_arithmetic<subtract>>},
    {"inverseMod", guarded_native<crypto_arithmetic<inverse>>},
    {"times", guarded_native<crypto_arithmetic<multiply>>},
    {"dividedBy", guarded_native<crypto_arithmetic<divide>>},
    {"modulo", guarded_native<crypto_arithmetic<remainder>>},
    {"generateDSAKeys", guarded_native<crypto_generate_dsa_keys>},
    {"dsaSignMessage", guarded_native<crypto_dsa_sign_message>},
    {"dsaCheckSignature", guarded_native<crypto_dsa_check_signature>},
    {nullptr, nullptr}};

}  // namespace

int luaopen_libzub_crypto(lua_State* state) {
  return register_library(state, "crypto", kCryptoFunctions, nullptr);
}
