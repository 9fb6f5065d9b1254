#pragma once

// CRC-32 of ISO-HDLC (IEEE 802.3, zlib): reflected polynomial 0xEDB88320,
// initial value all ones, final complement. The state always holds the
// finished CRC of the bytes fed so far, so consecutive updates give the CRC of
// the concatenated bytes and a fresh state (0) starts a new one.
// The CRC of "123456789" is 0xCBF43926.

#include <cstdint>

uint32_t* kvCrc32Init(uint32_t* state);
void kvCrc32Update(uint32_t* state, const void* bytes, uint64_t length);

// Writes the value most significant byte first.
void kvStoreBigEndian32(const uint32_t* value, uint8_t* out);
