// The Lua module `crypto`: SHA-1, big-integer arithmetic in hexadecimal text,
// Serpent/AES block by block, random numbers and primes, DSA keys and signatures.
#pragma once

#include <lua.hpp>

#include <cryptopp/cryptlib.h>

#include <string>

namespace kiv::lua {

// The generator behind every random value of the module: the kernel's
// getrandom(2). It takes no entropy from callers.
class KivRandom : public CryptoPP::RandomNumberGenerator
{
public:
    void IncorporateEntropy(const CryptoPP::byte* input, size_t length) override;
    bool CanIncorporateEntropy() const override { return false; }
    void GenerateBlock(CryptoPP::byte* output, size_t size) override;
};

// Registers the global table `crypto` (also package.loaded.crypto); leaves the table pushed.
int OpenCrypto(lua_State* L);

// Result codes returned after nil/false.
enum CryptoCode : int
{
    kCryptoTooFewArguments = -1,
    kCryptoTooManyArguments = -2,
    kCryptoBadArgument = -3,
    kCryptoBadDataLength = 1,
    kCryptoNoBuffer = 2,
    kCryptoKeyGenerationFailed = 3,
    kCryptoNoMemory = 4,
    kCryptoBadSignature = 5,
    kCryptoSigningFailed = 6,
    kCryptoBadKey = 7,
};

}  // namespace kiv::lua
