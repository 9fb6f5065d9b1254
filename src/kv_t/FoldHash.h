#pragma once

// Fold hashes of N bits, N = 1 to 32: the key's first 4 * (length / 4) bytes,
// read as little-endian 32-bit words, form one bit stream that is cut into
// consecutive N-bit groups (the last one zero-completed); the result is the XOR
// of every group k rotated left within N bits by k % N. A length below 4 gives
// 0 and reads nothing; the key need not be aligned.
//
// kvFoldHash16 and kvFoldHash32 work a word per step and give the same result
// for lengths that are multiples of 4, but also fold the trailing 1 to 3 bytes
// (as a last word completed with zero bytes); a key of 1 byte gives its value,
// one of 2 bytes its little-endian 16-bit value.

#include <cstdint>

using kvFoldHashFn = uint32_t (*)(const void* key, int32_t length);

uint32_t kvFoldHash1(const void* key, int32_t length);
uint32_t kvFoldHash2(const void* key, int32_t length);
uint32_t kvFoldHash3(const void* key, int32_t length);
uint32_t kvFoldHash4(const void* key, int32_t length);
uint32_t kvFoldHash5(const void* key, int32_t length);
uint32_t kvFoldHash6(const void* key, int32_t length);
uint32_t kvFoldHash7(const void* key, int32_t length);
uint32_t kvFoldHash8(const void* key, int32_t length);
uint32_t kvFoldHash9(const void* key, int32_t length);
uint32_t kvFoldHash10(const void* key, int32_t length);
uint32_t kvFoldHash11(const void* key, int32_t length);
uint32_t kvFoldHash12(const void* key, int32_t length);
uint32_t kvFoldHash13(const void* key, int32_t length);
uint32_t kvFoldHash14(const void* key, int32_t length);
uint32_t kvFoldHash15(const void* key, int32_t length);
uint32_t kvFoldHash16(const void* key, int32_t length);
uint32_t kvFoldHash17(const void* key, int32_t length);
uint32_t kvFoldHash18(const void* key, int32_t length);
uint32_t kvFoldHash19(const void* key, int32_t length);
uint32_t kvFoldHash20(const void* key, int32_t length);
uint32_t kvFoldHash21(const void* key, int32_t length);
uint32_t kvFoldHash22(const void* key, int32_t length);
uint32_t kvFoldHash23(const void* key, int32_t length);
uint32_t kvFoldHash24(const void* key, int32_t length);
uint32_t kvFoldHash25(const void* key, int32_t length);
uint32_t kvFoldHash26(const void* key, int32_t length);
uint32_t kvFoldHash27(const void* key, int32_t length);
uint32_t kvFoldHash28(const void* key, int32_t length);
uint32_t kvFoldHash29(const void* key, int32_t length);
uint32_t kvFoldHash30(const void* key, int32_t length);
uint32_t kvFoldHash31(const void* key, int32_t length);
uint32_t kvFoldHash32(const void* key, int32_t length);

// Entry N (1 to 32) is kvFoldHashN; entry 0 is null.
extern kvFoldHashFn kvFoldHashTable[33];
