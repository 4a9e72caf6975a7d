// The platform Lua modules: zlib, uuid, crypto and the LuaSocket cores.
#include "product_common/lua_modules/kiv_lua_crypto.h"
#include "product_common/lua_modules/kiv_lua_socket.h"
#include "product_common/lua_modules/kiv_lua_uuid.h"
#include "product_common/lua_modules/kiv_lua_zlib.h"

#include <gtest/gtest.h>

#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>

#include <cstdint>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads two digits per byte and drops an odd last digit, so "4A2" gives the single byte 4A. A pair
// that does not start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Upper case, two digits per byte. The loop variable is unsigned because a signed char of 80 or
// more would shift to a negative index; C4 splits into 12 and 4, giving "C4".
std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes)
    {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The Crypto++ string constructor takes the number base from a suffix, and h means hexadecimal.
// Without it "10" would be read as ten instead of sixteen.
CryptoPP::Integer IntegerOfHex(const std::string& hex)
{
    return CryptoPP::Integer((hex + "h").c_str());
}

// A Lua state with the stock libraries and the platform modules.
class LuaModulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // lua_cpcall runs each opener in protected mode, so an error raised while opening becomes
        // a nonzero status and a failed assertion instead of a Lua panic.
        for (lua_CFunction opener : {kiv::lua::OpenZlib, kiv::lua::OpenUuid, kiv::lua::OpenCrypto,
                                     kiv::lua::OpenSocketCores})
            ASSERT_EQ(0, lua_cpcall(L, opener, nullptr));
        lua_settop(L, 0);
    }

    void TearDown() override { lua_close(L); }

    // Hands binary data to a chunk as a global. The explicit length keeps zero bytes, and nothing
    // has to be escaped into Lua source.
    void SetBytes(const char* name, const std::string& bytes)
    {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    // Runs the chunk and renders its results: strings byte for byte, nil as "<nil>".
    std::vector<std::string> Run(const std::string& chunk)
    {
        std::vector<std::string> results;
        const int base = lua_gettop(L);
        // The call runs only if the chunk compiled. Either failure leaves its message on top of
        // the stack, so one branch reports both.
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << chunk << "\n -> " << lua_tostring(L, -1);
            lua_settop(L, base);
            return results;
        }
        // With LUA_MULTRET the number of results is known only from the stack: they fill the slots
        // from base + 1 to the top.
        for (int i = base + 1; i <= lua_gettop(L); ++i)
        {
            switch (lua_type(L, i))
            {
            case LUA_TNIL: results.push_back("<nil>"); break;
            case LUA_TBOOLEAN: results.push_back(lua_toboolean(L, i) ? "true" : "false"); break;
            case LUA_TNUMBER:
            {
                char text[64];
                // Fourteen significant digits is Lua's own default number format, so whole numbers
                // print without a fraction, as in "7".
                snprintf(text, sizeof text, "%.14g", lua_tonumber(L, i));
                results.push_back(text);
                break;
            }
            case LUA_TSTRING:
            {
                size_t length = 0;
                // The pointer is valid only while the string stays in Lua, so the bytes are copied
                // into results before the final settop.
                const char* s = lua_tolstring(L, i, &length);
                results.emplace_back(s, length);
                break;
            }
            default: results.push_back(luaL_typename(L, i)); break;
            }
        }
        lua_settop(L, base);
        return results;
    }

    std::string Run1(const std::string& chunk)
    {
        const auto results = Run(chunk);
        // A wrong number of results turns into text such as "<2 results>", so a comparison with
        // the expected value fails and shows the count. A chunk that fails gives "<0 results>"
        // after Run has recorded the failure.
        return results.size() == 1 ? results[0] : "<" + std::to_string(results.size()) + " results>";
    }

    // The message of the error the chunk raises ("" when it raises none).
    std::string ErrorOf(const std::string& chunk)
    {
        // Unlike Run, an error here is the expected outcome, so it is returned and not recorded as
        // a test failure. Results of a chunk that succeeds are discarded.
        const int base = lua_gettop(L);
        std::string message;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            message = lua_tostring(L, -1);
        lua_settop(L, base);
        return message;
    }

    lua_State* L = nullptr;
};

// ---- zlib -------------------------------------------------------------------

TEST_F(LuaModulesTest, ZlibRoundTripsWithBothWrappers)
{
    // The fixed seed makes the data the same on each run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string large;
    large.reserve(5 << 20);
    // Each pass adds 26 characters of text and one random byte. The loop stops at the first
    // multiple of 27 that reaches 5,242,880, which is 5,242,887 bytes.
    while (large.size() < (5u << 20))  // several MB, mixed compressible and random bytes
    {
        large += "some repeated preset text ";
        large += static_cast<char>(gen());
    }
    // Covers no bytes at all, zero bytes inside the data (hence the explicit length of 6), a
    // single byte, and an input of several megabytes.
    const std::vector<std::string> inputs = {std::string(), std::string("a\0b\0\0c", 6), "x", large};
    for (const std::string& input : inputs)
    {
        SetBytes("data", input);
        for (const char* gzip : {"false", "true"})
        {
            SCOPED_TRACE("length " + std::to_string(input.size()) + " gzip " + gzip);
            // The comparison happens inside Lua, so only a boolean comes back and a mismatch does
            // not print megabytes of data.
            EXPECT_TRUE(Run1(std::string("return zlib.decompress(zlib.compress(data, ") + gzip + ")) == data") ==
                        "true");
        }
    }
}

TEST_F(LuaModulesTest, ZlibWrapperHeadersAndEmptyInput)
{
    // A gzip stream starts with the bytes 1F 8B, while a zlib stream with the usual 32 KB window
    // starts with 78. The first bytes therefore show which wrapper the flag chose.
    const std::string gz = Run1("return zlib.compress('hello hello', true)");
    ASSERT_GE(gz.size(), 2u);
    EXPECT_EQ('\x1f', gz[0]);
    EXPECT_EQ('\x8b', gz[1]);
    EXPECT_EQ('\x78', Run1("return zlib.compress('hello hello')")[0]);
    // Empty input gives empty output in both directions, not a stream consisting of a header and
    // checksum, and it is no error to decompress it.
    EXPECT_EQ("", Run1("return zlib.compress('', true)"));
    EXPECT_EQ("", Run1("return zlib.decompress('')"));
    // Numbers are compressed as their text; bytes after the first stream are ignored.
    EXPECT_EQ("12", Run1("return zlib.decompress(zlib.compress(12))"));
    EXPECT_EQ("abc", Run1("return zlib.decompress(zlib.compress('abc') .. 'trailing junk')"));
}

TEST_F(LuaModulesTest, ZlibBadInputRaisesInflateErrors)
{
    // -5 is zlib's Z_BUF_ERROR, here input that ends too early: dropping 6 bytes removes the
    // 4-byte checksum and the end of the data. -3 is Z_DATA_ERROR. Lua escapes are decimal, so
    // \120\156 is the valid header 78 9C, and the FF after it names a block type that does not
    // exist.
    SetBytes("packed", Run1("return zlib.compress(string.rep('abcdefgh', 1000))"));
    struct Case
    {
        const char* chunk;
        const char* error;
    } cases[] = {
        {"zlib.decompress(packed:sub(1, #packed - 6))", "zlib inflate error -5"},
        {"zlib.decompress(packed:sub(1, 2))", "zlib inflate error -5"},
        {"zlib.decompress('this is not compressed data at all')", "zlib inflate error -3"},
        {"zlib.decompress('\\120\\156\\255\\255\\255\\255')", "zlib inflate error -3"},
    };
    for (const Case& c : cases)
    {
        const std::string message = ErrorOf(c.chunk);
        EXPECT_NE(std::string::npos, message.find(c.error)) << c.chunk << " -> " << message;
    }
    // Only the fact that a table raises an error is checked, not the wording.
    EXPECT_NE("", ErrorOf("zlib.compress({})"));
}

// ---- uuid -------------------------------------------------------------------

TEST_F(LuaModulesTest, UuidsAreRandomVersion4AndDistinct)
{
    // The 4 that opens the third group is the version digit. The fourth group starts with 8, 9, a
    // or b because the variant fixes its top two bits to 10.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const std::string id = Run1("return uuid.generate()");
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so a size of 1000 means that no identifier came up twice.
    EXPECT_EQ(1000u, seen.size());

    const auto hex = Run("return uuid.generateHex()");
    ASSERT_EQ(1u, hex.size());  // only the text, not gsub's count
    // The same layout without dashes: 12 + 1 + 3 + 1 + 15 = 32 digits, with the version digit in
    // place 13 and the variant digit in place 17.
    EXPECT_TRUE(std::regex_match(hex[0], std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << hex[0];
    EXPECT_NE(kiv::lua::NewUuidText(), kiv::lua::NewUuidText());
}

// ---- crypto: digests and arithmetic ---------------------------------------------

TEST_F(LuaModulesTest, CryptoShaKnownAnswers)
{
    SetBytes("withZero", std::string("a\0b", 3));
    // sha hashes its argument as bytes, while hexSHA first turns hex text into half as many bytes,
    // rounded down: 1 digit gives 0 bytes, 3 give 1 and 6 give 3. Leading zeros count, since
    // '000001' is hashed as three bytes, not one.
    struct Case
    {
        const char* chunk;
        const char* digest;
    } cases[] = {
        {"return crypto.sha('abc')", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"return crypto.sha(withZero)", "4A3DEC2D1F8245280855C42DB0EE4239F917FDB8"},
        {"return crypto.hexSHA('F')", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},        // no bytes
        {"return crypto.hexSHA('00FF')", "AA3E5DCDD77B153F2E59BD0D8794FDE33CB4E486"},     // 00 FF
        {"return crypto.hexSHA('1FF')", "85E53271E14006F0265921D02D4D736CDC580B0B"},      // lowest byte FF
        {"return crypto.hexSHA('000001')", "2547CC736E951FA4919853C43AE890861A3B3264"},   // 00 00 01
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.digest, Run1(c.chunk)) << c.chunk;

    // Bad arguments give no result at all rather than nil or an error, and select('#') is what
    // tells these cases apart.
    for (const char* bad : {"crypto.sha('')", "crypto.sha()", "crypto.sha('a', 'b')", "crypto.sha({})",
                            "crypto.hexSHA('')", "crypto.hexSHA('1', '2')"})
        EXPECT_EQ("0", Run1(std::string("return select('#', ") + bad + ")")) << bad;
}

TEST_F(LuaModulesTest, CryptoBigIntegerArithmetic)
{
    // Operands and results are hexadecimal: 64 / A is 100 / 10, and 2^A mod 3E8 is 1024 mod 1000 =
    // 24, written 18. An inverse that does not exist, as for 2 modulo 4, gives 0. intToHex drops
    // the fraction and keeps the low 32 bits, so -1.75 becomes -1 and then FFFFFFFF, and
    // 4294967296 + 16.5 becomes 16, written 10.
    struct Case
    {
        const char* chunk;
        const char* result;
    } cases[] = {
        {"crypto.plus('FF', '1')", "100"},
        {"crypto.plus('ff', '0x1')", "100"},
        {"crypto.plus('F F', '1')", "100"},  // other characters are skipped
        {"crypto.plus(10, 5)", "15"},        // numbers are read as hexadecimal text
        {"crypto.minus('10', '1')", "F"},
        {"crypto.minus('1', '2')", "-1"},
        {"crypto.plus('-A', '3')", "-7"},
        {"crypto.times('0', 'ABC')", "0"},
        {"crypto.times('FFFFFFFFFFFFFFFF', 'FFFFFFFFFFFFFFFF')", "FFFFFFFFFFFFFFFE0000000000000001"},
        {"crypto.dividedBy('64', 'A')", "A"},
        {"crypto.dividedBy('63', 'A')", "9"},
        {"crypto.modulo('64', '7')", "2"},
        {"crypto.inverseMod('3', '7')", "5"},
        {"crypto.inverseMod('2', '4')", "0"},
        {"crypto.expMod('2', 'A', '3E8')", "18"},
        {"crypto.expMod('3', '10001', 'F4243')", "76D5E"},  // 3^65537 mod 1000003
        {"crypto.intToHex(255)", "FF"},
        {"crypto.intToHex(-1)", "FFFFFFFF"},
        {"crypto.intToHex(-1.75)", "FFFFFFFF"},
        {"crypto.intToHex(4294967296 + 16.5)", "10"},
        {"crypto.intToHex(0)", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, Run1(std::string("return ") + c.chunk)) << c.chunk;

    // Results longer than 2048 bits come back whole.
    EXPECT_EQ("2" + std::string(512, '0'), Run1("return crypto.times('1' .. string.rep('0', 512), '2')"));
}

TEST_F(LuaModulesTest, CryptoArithmeticGivesNothingOnBadArguments)
{
    // expMod also gives nothing when the base is not below the modulus, as with 4 or 3 modulo 3.
    // The case with -5 and modulus 0 matters because -5 is below 0, so a comparison of base and
    // modulus would not catch the zero.
    for (const char* bad : {"crypto.plus('1')", "crypto.plus('1', '2', '3')", "crypto.plus('', '1')",
                            "crypto.times({}, '1')", "crypto.minus('1', nil)", "crypto.expMod('4', '2', '3')",
                            "crypto.expMod('3', '2', '3')", "crypto.expMod('2', '2')", "crypto.dividedBy('1', '0')",
                            "crypto.modulo('1', '0')", "crypto.expMod('-5', '3', '0')", "crypto.intToHex('x')",
                            "crypto.intToHex(1, 2)", "crypto.intToHex(math.huge)", "crypto.intToHex(0/0)"})
        EXPECT_EQ("0", Run1(std::string("return select('#', ") + bad + ")")) << bad;
}

TEST_F(LuaModulesTest, CryptoRandomNumbers)
{
    EXPECT_EQ("0", Run1("return crypto.random(0)"));
    // Eight bits make one or two digits, since leading zeros are not written: 10 comes back as
    // "A". Repeating the draw gives short values a chance to appear.
    for (int i = 0; i < 50; ++i)
    {
        const std::string small = Run1("return crypto.random(8)");
        ASSERT_TRUE(std::regex_match(small, std::regex("[0-9A-F]{1,2}"))) << small;
    }
    // A missing, negative, oversized or extra argument falls back to 2048 bits, which is at most
    // 512 digits.
    for (const char* chunk : {"return crypto.random()", "return crypto.random(-5)", "return crypto.random(99999)",
                              "return crypto.random(8, 8)"})
    {
        const std::string big = Run1(chunk);
        EXPECT_TRUE(std::regex_match(big, std::regex("[1-9A-F][0-9A-F]{0,511}|0"))) << chunk;
        // A result of 400 digits or fewer would need at least 112 leading zero digits out of 512,
        // so a failure here points to a wrong size, not bad luck.
        EXPECT_GT(big.size(), 400u) << chunk;  // 2048 bits; shorter only with tiny probability
    }
    // Two equal draws of 128 bits would come up by chance about once in 2^128 tries.
    EXPECT_NE(Run1("return crypto.random(128)"), Run1("return crypto.random(128)"));
}

TEST_F(LuaModulesTest, KivRandomTakesNoEntropyAndDrawsFromTheKernel)
{
    kiv::lua::KivRandom rng;
    EXPECT_FALSE(rng.CanIncorporateEntropy());
    const CryptoPP::byte entropy[4] = {1, 2, 3, 4};
    // Written out instead of using EXPECT_THROW because the text of the exception is checked as
    // well. Reaching the line after the call means nothing was thrown.
    try
    {
        rng.IncorporateEntropy(entropy, sizeof entropy);
        ADD_FAILURE() << "entropy was accepted";
    }
    catch (const CryptoPP::NotImplemented& e)
    {
        EXPECT_STREQ("RandomNumberGenerator: IncorporateEntropy not implemented", e.what());
    }
    // Both buffers start out equal, so a generator that wrote nothing would leave them equal and
    // fail the comparison below.
    CryptoPP::byte a[32] = {}, b[32] = {};
    rng.GenerateBlock(a, sizeof a);
    rng.GenerateBlock(b, sizeof b);
    EXPECT_NE(0, memcmp(a, b, sizeof a));
}

TEST_F(LuaModulesTest, CryptoGeneratesSafePrimesAndGenerators)
{
    // bits is the size expected, not the size requested: 3 and -4 both yield primes of 6 bits.
    // delta is the second argument, which counts as 1 when it is left out.
    struct Case
    {
        const char* chunk;
        unsigned bits;
        int delta;
    } cases[] = {
        {"return crypto.generatePrime(3)", 6, 1},
        {"return crypto.generatePrime(-4)", 6, 1},
        {"return crypto.generatePrime(16, -1)", 16, -1},
        {"return crypto.generatePrime(64)", 64, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chunk);
        const auto results = Run(c.chunk);
        ASSERT_EQ(2u, results.size());
        const CryptoPP::Integer p = IntegerOfHex(results[0]);
        const CryptoPP::Integer g = IntegerOfHex(results[1]);
        EXPECT_EQ(c.bits, p.BitCount());
        // The prime has the form p = 2q + delta. With delta 1, p = 59 gives q = 29; with delta -1,
        // subtracting it adds one, so q = (p + 1) / 2.
        const CryptoPP::Integer q = (p - c.delta) >> 1;
        EXPECT_TRUE(CryptoPP::IsPrime(p));
        EXPECT_TRUE(CryptoPP::IsPrime(q));
        EXPECT_TRUE(g > 1 && g < p);
        if (c.delta == 1)  // g generates the subgroup of order q
        {
            // Since q is prime and g is greater than 1, g^q = 1 proves that the order of g is
            // exactly q. For delta -1, q divides p + 1 and not p - 1, so no such subgroup exists
            // modulo p and the check is left out.
            EXPECT_EQ(CryptoPP::Integer::One(), CryptoPP::ModularExponentiation(g, q, p));
        }
    }
}

// ---- crypto: block ciphers ------------------------------------------------------

TEST_F(LuaModulesTest, CryptoBlockCipherKnownAnswers)
{
    // The key is hexadecimal text and keyLength counts bytes, so 16 goes with 32 digits. plain and
    // encrypted are one block each, also as hex.
    struct Case
    {
        const char* cipher;
        const char* key;
        int keyLength;
        const char* plain;
        const char* encrypted;
    } cases[] = {
        // FIPS-197 appendix C
        {"aes", "000102030405060708090A0B0C0D0E0F", 16, "00112233445566778899AABBCCDDEEFF",
         "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"aes", "000102030405060708090A0B0C0D0E0F1011121314151617", 24, "00112233445566778899AABBCCDDEEFF",
         "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {"aes", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", 32,
         "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
        // NESSIE set 1, vector 0
        {"serpent", "80000000000000000000000000000000", 16, "00000000000000000000000000000000",
         "264E5481EFF42A4606ABDA06C0BFDA3D"},
        {"serpent", "40000000000000000000000000000000", 16, "00000000000000000000000000000000",
         "4A231B3BC727993407AC6EC8350E8524"},
        {"serpent", "800000000000000000000000000000000000000000000000", 24, "00000000000000000000000000000000",
         "9E274EAD9B737BB21EFCFCA548602689"},
        {"serpent", "8000000000000000000000000000000000000000000000000000000000000000", 32,
         "00000000000000000000000000000000", "A223AA1288463C0E2BE38EBD825616C0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.cipher) + " " + c.key);
        const std::string plain = FromHex(c.plain);
        // Two blocks, each on its own (no chaining).
        SetBytes("plain", plain + plain);
        // Both directions take the same key and length, so the opening part of the argument list
        // is built once and each call adds its own data.
        const std::string args = std::string("('") + c.key + "', " + std::to_string(c.keyLength);
        const std::string encrypted = Run1(std::string("return crypto.") + c.cipher + "Encrypt" + args + ", plain)");
        // Equal plain blocks must give equal cipher blocks, so the expected text is simply the
        // known answer written twice.
        EXPECT_EQ(std::string(c.encrypted) + c.encrypted, ToHex(encrypted));
        SetBytes("encrypted", encrypted);
        EXPECT_EQ(plain + plain, Run1(std::string("return crypto.") + c.cipher + "Decrypt" + args + ", encrypted)"));
    }

    // A key text longer than the key length gives its lowest bytes; a shorter one is zero-filled in front.
    SetBytes("plain", FromHex("00112233445566778899AABBCCDDEEFF"));
    // The first key has 36 digits and loses its leading ABCD. The second has 29, the same key
    // without its first three zeros, so filling in front restores it, odd digit count included.
    EXPECT_EQ("69C4E0D86A7B0430D8CDB78070B4C55A",
              ToHex(Run1("return crypto.aesEncrypt('ABCD000102030405060708090A0B0C0D0E0F', 16, plain)")));
    EXPECT_EQ("69C4E0D86A7B0430D8CDB78070B4C55A",
              ToHex(Run1("return crypto.aesEncrypt('102030405060708090A0B0C0D0E0F', 16, plain)")));
}

TEST_F(LuaModulesTest, CryptoBlockCipherStripFlag)
{
    SetBytes("zeros", std::string(16, '\0'));
    // 3 + 29 bytes make two whole blocks, because the ciphers refuse data that is not a multiple
    // of 16.
    SetBytes("text", std::string("abc") + std::string(29, '\0'));
    for (const char* cipher : {"serpent", "aes"})
    {
        SCOPED_TRACE(cipher);
        const std::string c(cipher);
        Run("secret = crypto." + c + "Encrypt('1234', 32, zeros)");
        EXPECT_EQ(std::string(16, '\0'), Run1("return crypto." + c + "Decrypt('1234', 32, secret)"));
        // With the flag set, zero bytes at the end are removed, so a plaintext made up of zeros
        // comes back empty. Data that may really end in zero bytes has to be decrypted without the
        // flag.
        EXPECT_EQ("", Run1("return crypto." + c + "Decrypt('1234', 32, secret, true)"));
        EXPECT_EQ("abc", Run1("return crypto." + c + "Decrypt('1234', 32, crypto." + c +
                              "Encrypt('1234', 32, text), true)"));
    }
}

TEST_F(LuaModulesTest, CryptoBlockCipherArgumentCodes)
{
    SetBytes("block", std::string(16, 'x'));
    // Codes by cause: -1 is too few arguments, -2 too many, 1 a data length that is not a multiple
    // of 16, and -3 an argument whose type or value is refused, such as an empty key or a length
    // of 20.
    struct Case
    {
        const char* args;
        const char* code;
    } cases[] = {
        {"('AB', 16)", "-1"},
        {"('AB', 16, block, true, 1)", "-2"},
        {"('AB', 16, string.rep('x', 15))", "1"},
        {"('AB', 16, string.rep('x', 33))", "1"},
        {"('AB', 0, block)", "-3"},
        {"('AB', '16', block)", "-3"},  // key length must be a number
        {"('', 16, block)", "-3"},
        {"({}, 16, block)", "-3"},
        {"('AB', 16, '')", "-3"},
        {"('AB', 16, nil)", "-3"},
        {"('AB', 20, block)", "-3"},   // lengths the cipher refuses
        {"('AB', -16, block)", "-3"},
        {"('AB', 16.5, block)", "-3"},
        {"('AB', 64, block)", "-3"},
    };
    for (const char* function : {"serpentEncrypt", "serpentDecrypt", "aesEncrypt", "aesDecrypt"})
        for (const Case& c : cases)
        {
            const auto results = Run(std::string("return crypto.") + function + c.args);
            // The whole result list is compared: nil comes first and the code second, so a caller
            // can test the first value and then read the reason.
            EXPECT_EQ((std::vector<std::string>{"<nil>", c.code}), results) << function << c.args;
        }
    // A number as data is its text (here 16 characters).
    EXPECT_EQ(Run1("return crypto.aesEncrypt('AB', 16, '-1234567890.1235')"),
              Run1("return crypto.aesEncrypt('AB', 16, -1234567890.12345)"));
}

// ---- crypto: DSA ----------------------------------------------------------------

class CryptoDsaTest : public LuaModulesTest
{
protected:
    // Makes one key pair that the tests of this suite share. It runs before any fixture exists, so
    // it needs a Lua state of its own.
    static void SetUpTestSuite()
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_cpcall(L, kiv::lua::OpenCrypto, nullptr);
        luaL_dostring(L, "return crypto.generateDSAKeys('ignored')");
        // An error leaves a single message on the stack instead of two strings. The pointers then
        // stay null, which SetUp reports for each test.
        if (lua_gettop(L) >= 2 && lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* s = lua_tolstring(L, -2, &length);
            // Copied with its length, since a DER key may hold zero bytes and lua_close below
            // frees Lua's own string.
            privateKey_ = new std::string(s, length);
            s = lua_tolstring(L, -1, &length);
            publicKey_ = new std::string(s, length);
        }
        lua_close(L);
    }

    static void TearDownTestSuite()
    {
        delete privateKey_;
        delete publicKey_;
        privateKey_ = publicKey_ = nullptr;
    }

    void SetUp() override
    {
        LuaModulesTest::SetUp();
        // Has to come before the dereferences below. A failed assertion leaves SetUp at once, and
        // gtest then skips the test body.
        ASSERT_TRUE(privateKey_ && publicKey_) << "generateDSAKeys failed";
        SetBytes("priv", *privateKey_);
        SetBytes("pub", *publicKey_);
    }

    static std::string* privateKey_;
    static std::string* publicKey_;
};

std::string* CryptoDsaTest::privateKey_ = nullptr;
std::string* CryptoDsaTest::publicKey_ = nullptr;

TEST_F(CryptoDsaTest, KeysAreStandardDerOf1024BitDsa)
{
    CryptoPP::DSA::PrivateKey privateKey;
    CryptoPP::StringSource privateSource(*privateKey_, true);
    privateKey.Load(privateSource);  // PKCS #8 PrivateKeyInfo
    CryptoPP::DSA::PublicKey publicKey;
    CryptoPP::StringSource publicSource(*publicKey_, true);
    publicKey.Load(publicSource);  // X.509 SubjectPublicKeyInfo
    // 1024 bits is the size of the modulus and 160 that of the subgroup order, which is also why a
    // signature is made of two 20-byte numbers.
    EXPECT_EQ(1024u, publicKey.GetGroupParameters().GetModulus().BitCount());
    EXPECT_EQ(160u, publicKey.GetGroupParameters().GetSubgroupOrder().BitCount());
    // The public value computed from the private key must match the published one, which shows
    // that the two keys belong together and do not merely parse.
    CryptoPP::DSA::PublicKey derived;
    privateKey.MakePublicKey(derived);
    EXPECT_EQ(derived.GetPublicElement(), publicKey.GetPublicElement());
}

TEST_F(CryptoDsaTest, SignAndVerify)
{
    // Twelve bytes: seven letters, a zero and four more letters. The explicit length makes sure
    // the part after the zero is signed too.
    SetBytes("message", std::string("licence\0data", 12));
    const std::string signature = Run1("return crypto.dsaSignMessage(message, priv, 1234)");
    // Two numbers of 20 bytes, r and then s, with no DER wrapping around them.
    ASSERT_EQ(40u, signature.size());
    // The same message, key and seed give the same signature again.
    EXPECT_EQ(signature, Run1("return crypto.dsaSignMessage(message, priv, 1234)"));
    SetBytes("sig", signature);
    // Run instead of Run1, to show that success returns true alone, with no code after it.
    EXPECT_EQ((std::vector<std::string>{"true"}), Run("return crypto.dsaCheckSignature(message, sig, pub)"));

    // Checked independently of the module.
    CryptoPP::DSA::PublicKey publicKey;
    CryptoPP::StringSource publicSource(*publicKey_, true);
    publicKey.Load(publicSource);
    // Loading the key and checking with Crypto++ directly catches an error that signing and
    // checking in the module might share.
    CryptoPP::DSA::Verifier verifier(publicKey);
    EXPECT_TRUE(verifier.VerifyMessage(reinterpret_cast<const CryptoPP::byte*>("licence\0data"), 12,
                                       reinterpret_cast<const CryptoPP::byte*>(signature.data()), signature.size()));

    // Without a seed the signature still verifies.
    EXPECT_EQ("true", Run1("return crypto.dsaCheckSignature(message, crypto.dsaSignMessage(message, priv), pub)"));
}

TEST_F(CryptoDsaTest, TamperedInputsFailTheCheck)
{
    SetBytes("message", "pay 100 to alice");
    SetBytes("tampered", "pay 900 to alice");
    Run("sig = crypto.dsaSignMessage(message, priv, 77)");
    // Code 5 means the signature does not match, including one of the wrong length, and 7 that the
    // key cannot be read, as when the private key is passed for the public one. Since 255 is odd,
    // 255 - b never equals b. Bytes 1 and 21 are the first of r and of s, and byte 40 is the last
    // of s.
    struct Case
    {
        const char* chunk;
        const char* code;
    } cases[] = {
        {"crypto.dsaCheckSignature(tampered, sig, pub)", "5"},
        // Each tampered signature differs from sig whatever the key: bytes are flipped, never
        // replaced by a fixed one that sig may already hold.
        {"crypto.dsaCheckSignature(message, sig:sub(1, 39) .. string.char(255 - sig:byte(40)), pub)", "5"},
        {"crypto.dsaCheckSignature(message, string.char(255 - sig:byte(1)) .. sig:sub(2), pub)", "5"},
        {"crypto.dsaCheckSignature(message, sig:sub(1, 20) .. string.char(255 - sig:byte(21)) .. sig:sub(22), pub)", "5"},
        {"crypto.dsaCheckSignature(message, sig:sub(2), pub)", "5"},
        {"crypto.dsaCheckSignature(message, sig .. 'x', pub)", "5"},
        {"crypto.dsaCheckSignature(message, sig, string.rep('\\42', 300))", "7"},
        {"crypto.dsaCheckSignature(message, sig, priv)", "7"},
        {"crypto.dsaCheckSignature(message, sig)", "-1"},
        {"crypto.dsaCheckSignature(message, sig, pub, 1)", "-2"},
        {"crypto.dsaCheckSignature(message, 12, pub)", "-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((std::vector<std::string>{"false", c.code}), Run(std::string("return ") + c.chunk)) << c.chunk;
}

TEST_F(CryptoDsaTest, SeededSignaturesNeverReuseANonce)
{
    // Equal r for two messages would reveal the private key.
    const std::string a = Run1("return crypto.dsaSignMessage('first message', priv, 5)");
    // The same seed is used with another message on purpose: the message has to influence the
    // nonce as well, or both signatures would share one.
    const std::string b = Run1("return crypto.dsaSignMessage('second message', priv, 5)");
    ASSERT_EQ(40u, a.size());
    ASSERT_EQ(40u, b.size());
    // The first 20 bytes are r, which depends on the nonce and the key's parameters but not
    // directly on the message. Different r values therefore mean different nonces.
    EXPECT_NE(a.substr(0, 20), b.substr(0, 20));
    // Without a seed, even the same message must get a new nonce each time; a seed of 0 is held to
    // the same rule.
    const std::string unseeded1 = Run1("return crypto.dsaSignMessage('first message', priv)");
    const std::string unseeded2 = Run1("return crypto.dsaSignMessage('first message', priv, 0)");
    EXPECT_NE(unseeded1.substr(0, 20), unseeded2.substr(0, 20));
}

TEST_F(CryptoDsaTest, SignArgumentCodes)
{
    // A number is refused as the message with -3, while the block ciphers take one as its text. A
    // string or key of the wrong kind passes the type check and fails with 7 when it is loaded.
    struct Case
    {
        const char* chunk;
        const char* code;
    } cases[] = {
        {"crypto.dsaSignMessage('m')", "-1"},
        {"crypto.dsaSignMessage('m', priv, 1, 2)", "-2"},
        {"crypto.dsaSignMessage(5, priv)", "-3"},
        {"crypto.dsaSignMessage('m', {})", "-3"},
        {"crypto.dsaSignMessage('m', 'not a key')", "7"},
        {"crypto.dsaSignMessage('m', pub)", "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((std::vector<std::string>{"<nil>", c.code}), Run(std::string("return ") + c.chunk)) << c.chunk;
    // A seed that is not a number raises a Lua error instead of returning nil and a code.
    EXPECT_NE(std::string::npos, ErrorOf("crypto.dsaSignMessage('m', priv, 'x')").find("bad argument #3"));
}

// ---- LuaSocket ------------------------------------------------------------------

TEST_F(LuaModulesTest, SocketAndMimeLoadWithoutTheFileSystem)
{
    // Empty search paths: everything must come from the preloaded cores and built-in halves.
    Run("package.path = ''; package.cpath = ''");
    EXPECT_EQ("true", Run1("return require('socket') == socket and type(socket.connect4) == 'function'"));
    EXPECT_EQ("LuaSocket", Run1("return (socket._VERSION:match('^%a+'))"));
    EXPECT_EQ("true", Run1("return require('mime') == mime and require('mime.core') == mime"));
    EXPECT_EQ("function", Run1("return type(require('ltn12').pump.all)"));
    // The mime functions return a second value, so the extra parentheses keep just the first and
    // Run1 sees a single result.
    EXPECT_EQ("aGVsbG8=", Run1("return (mime.b64('hello'))"));
    EXPECT_EQ("hello", Run1("return (mime.unb64('aGVsbG8='))"));
    SetBytes("binary", std::string("\0\1\2\xff\xfe", 5));
    // The inner parentheses matter too: without them the second value of b64 would be passed on to
    // unb64 as an extra argument.
    EXPECT_EQ("true", Run1("return (mime.unb64((mime.b64(binary)))) == binary"));
    EXPECT_EQ("aGk=", Run1("return (require('libkiv.mime.core').b64('hi'))"));

    // Calls the opener directly, without require, to check that it returns the module table
    // itself.
    lua_pushcfunction(L, luaopen_libkiv_mime_core);
    lua_call(L, 0, 1);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "b64");
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_settop(L, 0);

    // Opening again keeps the same tables.
    ASSERT_EQ(0, lua_cpcall(L, kiv::lua::OpenSocketCores, nullptr));
    EXPECT_EQ("true", Run1("return socket == require('socket') and type(socket.connect4) == 'function'"));
}

TEST_F(LuaModulesTest, SocketTalksOverLoopback)
{
    // Port 0 lets the system choose a free port, which getsockname reads back. One thread can play
    // both sides because the listening socket queues the connection before accept is called. The
    // two-second timeouts turn a lost message into a failed assert instead of a hang, and '*l'
    // removes the newline, so the reply is "ping pong".
    const auto results = Run(R"(
        local socket = require('socket')
        local server = assert(socket.bind('127.0.0.1', 0))
        server:settimeout(2)
        local _, port = server:getsockname()
        local client = assert(socket.tcp())
        client:settimeout(2)
        assert(client:connect('127.0.0.1', port))
        local peer = assert(server:accept())
        peer:settimeout(2)
        assert(client:send('ping\n'))
        local line = assert(peer:receive('*l'))
        assert(peer:send(line .. ' pong\n'))
        local reply = assert(client:receive('*l'))
        client:close(); peer:close(); server:close()
        return reply
    )");
    EXPECT_EQ((std::vector<std::string>{"ping pong"}), results);
}

}  // namespace
