#pragma once

// The probe's file of primitive pairs: one pair per line, a kind and its
// numbers ('#' starts a comment; the kinds are listed in main.cpp). Parsing
// reads the whole text before anything runs; running a pair appends its
// line of results and adds the exact bits of every printed value to the
// hash.

#include "kv_t/Vec3.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace kvphysprobe
{
struct Pair
{
    std::string kind;
    std::vector<float> values;
    int line;
};

// FNV-1a in 32 bits.
struct Hash
{
    uint32_t value = 2166136261u;

    void Add(uint32_t word);
    void Add(float f);
    void Add(const KvVec3f& v);
};

// False with "name:line: malformed: ..." for the first bad line.
bool ParsePairs(std::istream& input, const std::string& name, std::vector<Pair>& pairs, std::string& error);
void RunPair(const Pair& pair, std::string& out, Hash& hash);
} // namespace kvphysprobe
