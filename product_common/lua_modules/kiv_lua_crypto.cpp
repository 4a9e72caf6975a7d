/*
 * Fills the Lua table `crypto` with SHA-1 digests, big-integer arithmetic, random numbers and
 * primes, AES and Serpent block ciphers, and DSA keys and signatures, all built on Crypto++. Big
 * integers travel between calls as hexadecimal text, while messages, cipher data, DER keys and
 * signatures are raw bytes in Lua strings. Failure is reported by group: digests, arithmetic,
 * random numbers and primes return nothing, ciphers, key generation and signing return nil and a
 * code, and the signature check returns false and a code. KivRandom supplies the random bytes
 * wherever a Crypto++ call asks for a generator.
 */
#include "kiv_lua_crypto.h"

#include "kiv_lua_util.h"

#include <cryptopp/aes.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/secblock.h>
#include <cryptopp/serpent.h>
#include <cryptopp/sha.h>

#include <cmath>
#include <cstdio>

namespace kiv::lua {

using CryptoPP::byte;
using CryptoPP::Integer;
using detail::Guarded;
using detail::NewStringBox;
using detail::Outcome;

// The generator keeps no state that a seed could change, so an attempt to add entropy throws
// instead of being silently ignored.
void KivRandom::IncorporateEntropy(const byte*, size_t)
{
    throw CryptoPP::NotImplemented("RandomNumberGenerator: IncorporateEntropy not implemented");
}

// Throws rather than returning with the buffer unfilled, since keys and primes would otherwise be
// made from bytes that are not random. Callers must run inside Guarded, as the exception must not
// pass through Lua's C frames.
void KivRandom::GenerateBlock(byte* output, size_t size)
{
    if (!detail::FillRandom(output, size))
        throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "KivRandom: getrandom failed");
}

namespace {

// Every function here follows one shape so that Lua errors (longjmp) never skip a
// C++ destructor: read the arguments, make the result boxes, run the C++ work
// inside Guarded, then push from the boxes.

const char kHexDigits[] = "0123456789ABCDEF";

// A text argument: a non-empty string, or a number taken as its text.
bool TextArg(lua_State* L, int index, const char*& text, size_t& length)
{
    if (!lua_isstring(L, index))
        return false;
    // A number is converted to a string in place on the Lua stack. The pointer stays valid as long
    // as the argument remains there, so callers must not pop it while they use the text.
    text = lua_tolstring(L, index, &length);
    return text && length > 0;
}

bool TextArg(lua_State* L, int index, const char*& text)
{
    size_t length = 0;
    return TextArg(L, index, text, length);
}

// Hexadecimal text to a number; the trailing h selects base 16 in the parser.
Integer ParseHex(const char* text)
{
    // "1F" becomes "1Fh" and parses as 31. The text is read as a C string and so ends at its first
    // zero byte.
    std::string withRadix(text);
    withRadix += 'h';
    return Integer(withRadix.c_str());
}

// Upper-case hexadecimal, no leading zeros, a minus sign for negative numbers.
std::string ToHex(const Integer& value)
{
    std::string text;
    // Byte 0 is the least significant, so counting down writes the highest byte first. The test
    // before the decrement lets the unsigned counter stop after byte 0.
    for (size_t i = value.ByteCount(); i-- > 0;)
    {
        const byte b = value.GetByte(i);
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    // Whole bytes can leave one zero in front: 300 is written as "012C" and becomes "12C". The
    // number zero has no digit left to find and is answered as "0".
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos)
        return "0";
    text.erase(0, first);
    if (value.IsNegative())
        text.insert(text.begin(), '-');
    return text;
}

// Unlike ToHex this keeps leading zeros, so a digest has a fixed length: 40 characters for the 20
// bytes of SHA-1.
std::string DigestText(const byte* digest, size_t size)
{
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        text += kHexDigits[digest[i] >> 4];
        text += kHexDigits[digest[i] & 0x0F];
    }
    return text;
}

std::string Sha1Text(const byte* data, size_t size)
{
    byte digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(digest, data, size);
    return DigestText(digest, sizeof digest);
}

// The number as exactly `size` big-endian bytes: its lowest bytes, zero-filled in front.
CryptoPP::SecByteBlock FixedBytes(const Integer& value, size_t size)
{
    // 0x1234 in four bytes is 00 00 12 34, and 0x123456 in two bytes is 34 56. SecByteBlock wipes
    // its memory when it is released, which matters because cipher keys pass through here.
    CryptoPP::SecByteBlock bytes(size);
    if (size > 0)
        value.Encode(bytes, size, Integer::UNSIGNED);
    return bytes;
}

int PushBox(lua_State* L, const std::string* box)
{
    lua_pushlstring(L, box->data(), box->size());
    return 1;
}

int PushNilCode(lua_State* L, int code)
{
    lua_pushnil(L);
    lua_pushinteger(L, code);
    return 2;
}

int PushFalseCode(lua_State* L, int code)
{
    lua_pushboolean(L, 0);
    lua_pushinteger(L, code);
    return 2;
}

// ---- digests ------------------------------------------------------------

int Sha(lua_State* L)
{
    size_t length = 0;
    const char* data = nullptr;
    if (lua_gettop(L) != 1 || !TextArg(L, 1, data, length))
        return 0;
    std::string* out = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        *out = Sha1Text(reinterpret_cast<const byte*>(data), length);
        return true;
    });
    return outcome == Outcome::ok ? PushBox(L, out) : 0;
}

int HexSha(lua_State* L)
{
    size_t length = 0;
    const char* text = nullptr;
    if (lua_gettop(L) != 1 || !TextArg(L, 1, text, length))
        return 0;
    std::string* out = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        // Hashes the bytes that the text stands for, not its characters. The size comes from the
        // text length, so leading zeros count: "00FF" hashes the two bytes 00 FF. An odd digit in
        // front is lost, so "ABC" hashes only BC.
        const CryptoPP::SecByteBlock bytes = FixedBytes(ParseHex(text), length / 2);
        *out = Sha1Text(bytes.data(), bytes.size());
        return true;
    });
    return outcome == Outcome::ok ? PushBox(L, out) : 0;
}

// ---- big-integer arithmetic ---------------------------------------------

using BinaryOperation = Integer (*)(const Integer&, const Integer&);

// Common frame of the two-operand functions. The operation is a plain function pointer, so the
// lambdas passed in cannot capture anything.
int Binary(lua_State* L, BinaryOperation operation)
{
    const char* a = nullptr;
    const char* b = nullptr;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, a) || !TextArg(L, 2, b))
        return 0;
    std::string* out = NewStringBox(L);
    // Division by zero and similar refusals of the library give no result.
    const Outcome outcome = Guarded([&] {
        *out = ToHex(operation(ParseHex(a), ParseHex(b)));
        return true;
    });
    return outcome == Outcome::ok ? PushBox(L, out) : 0;
}

int Plus(lua_State* L)
{
    return Binary(L, [](const Integer& a, const Integer& b) { return a.Plus(b); });
}

int Minus(lua_State* L)
{
    return Binary(L, [](const Integer& a, const Integer& b) { return a.Minus(b); });
}

int InverseMod(lua_State* L)
{
    // For 3 and 7 the result is "5", since 3 * 5 = 15 leaves 1. Crypto++ answers 0 when no inverse
    // exists, which arrives here as "0" and not as a missing result.
    return Binary(L, [](const Integer& a, const Integer& m) { return a.InverseMod(m); });
}

int Times(lua_State* L)
{
    return Binary(L, [](const Integer& a, const Integer& b) { return a.Times(b); });
}

int DividedBy(lua_State* L)
{
    // Crypto++ keeps the remainder non-negative, so quotients of negative numbers round to fit: -7
    // by 2 gives -4 here and 1 from Modulo, because -4 * 2 + 1 = -7.
    return Binary(L, [](const Integer& a, const Integer& b) { return a.DividedBy(b); });
}

int Modulo(lua_State* L)
{
    return Binary(L, [](const Integer& a, const Integer& b) { return a.Modulo(b); });
}

int ExpMod(lua_State* L)
{
    const char* base = nullptr;
    const char* exponent = nullptr;
    const char* modulus = nullptr;
    if (lua_gettop(L) != 3 || !TextArg(L, 1, base) || !TextArg(L, 2, exponent) ||
        !TextArg(L, 3, modulus))
        return 0;
    std::string* out = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        const Integer b = ParseHex(base);
        const Integer e = ParseHex(exponent);
        const Integer m = ParseHex(modulus);
        // A base that is not below the modulus gives no result, so scripts must reduce it first,
        // for example with `modulo`.
        if (!(b < m))
            return false;
        *out = ToHex(CryptoPP::ModularExponentiation(b, e, m));
        return true;
    });
    return outcome == Outcome::ok ? PushBox(L, out) : 0;
}

int IntToHex(lua_State* L)
{
    if (lua_gettop(L) != 1 || !lua_isnumber(L, 1))
        return 0;
    const double n = lua_tonumber(L, 1);
    // NaN and infinity have no integer part to convert, and fmod would pass on a NaN to the cast
    // below.
    if (!std::isfinite(n))
        return 0;
    // Lowest 32 bits of the integer part, two's complement for negatives.
    double low = std::fmod(std::trunc(n), 4294967296.0);
    // fmod keeps the sign of its first operand, so negatives are shifted up by 2^32: -1 becomes
    // 4294967295 and prints as "FFFFFFFF". 4294967297 wraps to "1".
    if (low < 0)
        low += 4294967296.0;
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<uint32_t>(low)));
    lua_pushstring(L, text);
    return 1;
}

// ---- random numbers and primes ------------------------------------------

int Random(lua_State* L)
{
    double bits = 2048;
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER)
    {
        bits = lua_tonumber(L, 1);
        // The negated test also catches NaN. A size outside 0 to 2048 is replaced by 2048, not
        // clamped to the nearer end, so -1 asks for 2048 bits as well.
        if (!(bits >= 0 && bits <= 2048))
            bits = 2048;
    }
    const size_t bitCount = static_cast<size_t>(bits);
    std::string* out = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        // The number is drawn from the whole range below 2^bits, so the text can be shorter than
        // the size suggests, as ToHex drops leading zeros.
        KivRandom rng;
        *out = ToHex(Integer(rng, bitCount));
        return true;
    });
    return outcome == Outcome::ok ? PushBox(L, out) : 0;
}

int GeneratePrime(lua_State* L)
{
    double bits = 2048;
    if (lua_type(L, 1) == LUA_TNUMBER)
        bits = lua_tonumber(L, 1);
    // The size is raised to at least 6 bits, which leaves 5 bits for the second prime requested
    // below.
    if (!(bits >= 7))  // also NaN
        bits = 6;
    if (bits > 2048)
        bits = 2048;
    const unsigned pbits = static_cast<unsigned>(bits);
    const int delta = lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) < 0 ? -1 : 1;

    std::string* prime = NewStringBox(L);
    std::string* generator = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        KivRandom rng;
        // Asking for a second prime q one bit shorter than p makes p = 2q + delta. With 6 bits,
        // for example, 47 = 2 * 23 + 1 fits delta 1 and 37 = 2 * 19 - 1 fits delta -1. The
        // generator belongs to the subgroup of order q.
        const CryptoPP::PrimeAndGenerator pg(delta, rng, pbits, pbits - 1);
        *prime = ToHex(pg.Prime());
        *generator = ToHex(pg.Generator());
        return true;
    });
    if (outcome != Outcome::ok)
        return 0;
    PushBox(L, prime);
    PushBox(L, generator);
    return 2;
}

// ---- block ciphers --------------------------------------------------------

template <class Cipher>
int BlockCipher(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 3)
        return PushNilCode(L, kCryptoTooFewArguments);
    if (count > 4)
        return PushNilCode(L, kCryptoTooManyArguments);

    const char* keyText = nullptr;
    const char* data = nullptr;
    size_t dataLength = 0;
    if (!TextArg(L, 1, keyText) || !TextArg(L, 3, data, dataLength))
        return PushNilCode(L, kCryptoBadArgument);
    // Only a real number counts as the key length in bytes; a numeric string is treated as 0 and
    // refused.
    const double keyLengthArg = lua_type(L, 2) == LUA_TNUMBER ? lua_tonumber(L, 2) : 0;
    if (keyLengthArg == 0)
        return PushNilCode(L, kCryptoBadArgument);
    // Lengths the cipher refuses (and negative ones) never reach it.
    const size_t keyLength = keyLengthArg > 0 && keyLengthArg <= 64 ? static_cast<size_t>(keyLengthArg) : 0;
    // The first comparison refuses fractions, NaN and out-of-range values, since 16.5 is cut to 16
    // and no longer matches. The second relies on Crypto++ answering with the nearest length it
    // supports: 20 comes back as 24 and is refused, while 16 comes back unchanged.
    if (keyLength != keyLengthArg || Cipher::StaticGetValidKeyLength(keyLength) != keyLength)
        return PushNilCode(L, kCryptoBadArgument);
    // No padding is added, so the caller must bring whole 16-byte blocks; 30 bytes are refused.
    // Empty data was already turned away by TextArg.
    if (dataLength % 16 != 0)
        return PushNilCode(L, kCryptoBadDataLength);
    const bool strip = lua_toboolean(L, 4) != 0;

    std::string* out = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        // Key text shorter than the key length is filled with zeros in front, and longer text
        // keeps only its lowest bytes.
        const CryptoPP::SecByteBlock key = FixedBytes(ParseHex(keyText), keyLength);
        Cipher cipher(key, key.size());
        out->assign(data, dataLength);
        auto* bytes = reinterpret_cast<byte*>(&(*out)[0]);
        // Blocks are transformed in place and independently, with no IV and no chaining, so the
        // other side must process its data block by block in the same way.
        for (size_t offset = 0; offset < dataLength; offset += 16)
            cipher.ProcessBlock(bytes + offset);
        if (strip)
        {
            // Undoes zero padding that the caller added before encrypting. Data whose own last
            // bytes are zero loses them too, and a result of zeros only becomes an empty string.
            const size_t last = out->find_last_not_of('\0');
            out->resize(last == std::string::npos ? 0 : last + 1);
        }
        return true;
    });
    if (outcome == Outcome::noMemory)
        return PushNilCode(L, kCryptoNoMemory);
    if (outcome != Outcome::ok)
        return PushNilCode(L, kCryptoBadArgument);
    return PushBox(L, out);
}

// ---- DSA ------------------------------------------------------------------

int GenerateDsaKeys(lua_State* L)
{
    std::string* privateDer = NewStringBox(L);
    std::string* publicDer = NewStringBox(L);
    const Outcome outcome = Guarded([&] {
        KivRandom rng;
        CryptoPP::DSA::PrivateKey privateKey;
        privateKey.GenerateRandomWithKeySize(rng, 1024);
        CryptoPP::DSA::PublicKey publicKey;
        privateKey.MakePublicKey(publicKey);
        // Both halves are checked before anything is saved. A failed check returns false, which
        // becomes kCryptoKeyGenerationFailed below.
        if (!privateKey.Validate(rng, 3) || !publicKey.Validate(rng, 3))
            return false;
        // The sink appends to the string in the box, so the DER text is already in place for
        // PushBox once Save returns.
        CryptoPP::StringSink privateSink(*privateDer);
        privateKey.Save(privateSink);
        CryptoPP::StringSink publicSink(*publicDer);
        publicKey.Save(publicSink);
        return !privateDer->empty() && !publicDer->empty();
    });
    if (outcome == Outcome::noMemory)
        return PushNilCode(L, kCryptoNoMemory);
    if (outcome != Outcome::ok)
        return PushNilCode(L, kCryptoKeyGenerationFailed);
    PushBox(L, privateDer);
    PushBox(L, publicDer);
    return 2;
}

int DsaSignMessage(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 2)
        return PushNilCode(L, kCryptoTooFewArguments);
    if (count > 3)
        return PushNilCode(L, kCryptoTooManyArguments);
    if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING)
        return PushNilCode(L, kCryptoBadArgument);
    // Read before any C++ object with a destructor exists, because luaL_optinteger raises a Lua
    // error on a bad value. Only whether the seed is zero matters later.
    const lua_Integer seed = luaL_optinteger(L, 3, 0);
    size_t messageLength = 0;
    size_t keyLength = 0;
    const auto* message = reinterpret_cast<const byte*>(lua_tolstring(L, 1, &messageLength));
    const auto* keyDer = reinterpret_cast<const byte*>(lua_tolstring(L, 2, &keyLength));

    std::string* signature = NewStringBox(L);
    // The lambda changes this code when the key cannot be used, so a failure after the key has
    // loaded is reported as a signing failure.
    int code = kCryptoSigningFailed;
    const Outcome outcome = Guarded([&] {
        KivRandom rng;
        CryptoPP::DSA::PrivateKey key;
        try
        {
            CryptoPP::StringSource source(keyDer, keyLength, true);
            key.Load(source);
            // Rejects parameters (such as q < 2) that would keep nonce generation from ending.
            if (!key.Validate(rng, 1))
                throw CryptoPP::CryptoMaterial::InvalidMaterial("DSA private key is not valid");
        }
        catch (const std::bad_alloc&)
        {
            // Passed on so that a lack of memory ends as kCryptoNoMemory; the handler below would
            // report it as a bad key.
            throw;
        }
        catch (...)
        {
            code = kCryptoBadKey;
            return false;
        }

        // A DSA nonce from a guessable source gives the private key away. A given seed
        // asks for repeatable signatures: the nonce then comes from the key and the message
        // (RFC 6979), never from the seed. Otherwise it comes from the kernel.
        if (seed != 0)
        {
            const auto& group = key.GetGroupParameters();
            CryptoPP::DSA_RFC6979<CryptoPP::SHA1>::Signer signer;
            // The repeatable signer is set up from the numbers of the loaded key: modulus,
            // subgroup order, generator and private exponent.
            signer.AccessKey().Initialize(group.GetModulus(), group.GetSubgroupOrder(),
                                          group.GetSubgroupGenerator(), key.GetPrivateExponent());
            // The buffer is first made large enough for any signature and then cut to the length
            // that SignMessage returns.
            signature->resize(signer.MaxSignatureLength());
            signature->resize(signer.SignMessage(rng, message, messageLength,
                                                 reinterpret_cast<byte*>(&(*signature)[0])));
        }
        else
        {
            CryptoPP::DSA::Signer signer(key);
            signature->resize(signer.MaxSignatureLength());
            signature->resize(signer.SignMessage(rng, message, messageLength,
                                                 reinterpret_cast<byte*>(&(*signature)[0])));
        }
        return !signature->empty();
    });
    if (outcome == Outcome::noMemory)
        return PushNilCode(L, kCryptoNoMemory);
    if (outcome != Outcome::ok)
        return PushNilCode(L, code);
    return PushBox(L, signature);
}

int DsaCheckSignature(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count < 3)
        return PushFalseCode(L, kCryptoTooFewArguments);
    if (count > 3)
        return PushFalseCode(L, kCryptoTooManyArguments);
    // Numbers are refused instead of being converted, since a signature covers exact bytes and the
    // text form of a number might differ from what was signed.
    for (int i = 1; i <= 3; ++i)
        if (lua_type(L, i) != LUA_TSTRING)
            return PushFalseCode(L, kCryptoBadArgument);
    size_t messageLength = 0;
    size_t signatureLength = 0;
    size_t keyLength = 0;
    const auto* message = reinterpret_cast<const byte*>(lua_tolstring(L, 1, &messageLength));
    const auto* signature = reinterpret_cast<const byte*>(lua_tolstring(L, 2, &signatureLength));
    const auto* keyDer = reinterpret_cast<const byte*>(lua_tolstring(L, 3, &keyLength));

    int code = kCryptoBadSignature;
    const Outcome outcome = Guarded([&] {
        CryptoPP::DSA::PublicKey key;
        try
        {
            CryptoPP::StringSource source(keyDer, keyLength, true);
            key.Load(source);
        }
        catch (const std::bad_alloc&)
        {
            throw;
        }
        catch (...)
        {
            code = kCryptoBadKey;
            return false;
        }
        const CryptoPP::DSA::Verifier verifier(key);
        // The length is compared first, so VerifyMessage only runs on a signature of exactly the
        // size that this key produces.
        return signatureLength == verifier.SignatureLength() &&
               verifier.VerifyMessage(message, messageLength, signature, signatureLength);
    });
    if (outcome != Outcome::ok)
        return PushFalseCode(L, code);
    lua_pushboolean(L, 1);
    return 1;
}

// The template argument of BlockCipher picks both the algorithm and the direction, so the four
// cipher entries share one set of argument checks and error codes.
const luaL_Reg kCryptoFunctions[] = {
    {"sha", Sha},
    {"hexSHA", HexSha},
    {"expMod", ExpMod},
    {"serpentEncrypt", BlockCipher<CryptoPP::Serpent::Encryption>},
    {"serpentDecrypt", BlockCipher<CryptoPP::Serpent::Decryption>},
    {"aesEncrypt", BlockCipher<CryptoPP::AES::Encryption>},
    {"aesDecrypt", BlockCipher<CryptoPP::AES::Decryption>},
    {"intToHex", IntToHex},
    {"random", Random},
    {"generatePrime", GeneratePrime},
    {"plus", Plus},
    {"minus", Minus},
    {"inverseMod", InverseMod},
    {"times", Times},
    {"dividedBy", DividedBy},
    {"modulo", Modulo},
    {"generateDSAKeys", GenerateDsaKeys},
    {"dsaSignMessage", DsaSignMessage},
    {"dsaCheckSignature", DsaCheckSignature},
    {nullptr, nullptr},
};

}  // namespace

// luaL_register also sets the global `crypto`. Returning 1 hands the table to the caller, as a Lua
// module opener does for `require`.
int OpenCrypto(lua_State* L)
{
    luaL_register(L, "crypto", kCryptoFunctions);
    return 1;
}

}  // namespace kiv::lua
