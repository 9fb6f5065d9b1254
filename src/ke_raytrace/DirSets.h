#pragma once

// _KERaytrace::_DirSet and _DirSets: the well-spread unit vectors with which
// the tracer's gathers sample the sphere around a hit, each set cached in a
// sample file of the tracer's data folder.
//
// A set of n vectors starts from entries seed .. seed + n - 1 (mod 4096) of
// the engine's table of random directions and is relaxed `trials` times:
// each vector is pushed away from the others along the sphere, weighted by
// how near they are (and, with a main direction, by how far they lie from
// it). With a main direction the vectors behind it (M·P <= 0) are removed
// and the rest sorted by decreasing x.
//
// Sample file: folder / "ray_dir_data_cnt<n>_seed<s>_trials<t>_maindir<x>,<y>,<z>.dat",
// the components with two decimals in the C locale (std::to_chars), holding
// the vectors as three little-endian floats each (12 bytes), nothing else.
// A file is used only when it holds exactly 12 x n bytes of finite unit
// vectors (|v| within 1e-5 of 1); with a main direction it may hold 1 to n
// of them, all in front of it in decreasing x order, and the set's count
// becomes theirs. Any other file is named in a warning (type 14), then
// recomputed and replaced atomically. An empty folder name, or a folder that
// does not exist, is never written: the sets are then computed on every run.
//
// Status lines go to kvOut followed by as many backspaces as they have
// characters. Not thread-safe: one caller builds the sets, readers come
// after.

#include "ke_raytrace/KERaytrace.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <string>

struct _KERaytrace::_DirSet
{
    uint32_t capacity = 0;
    int32_t count = 0;
    KvVec3f* dirs = nullptr; // owned, `capacity` vectors; zeroed before it is freed

    _DirSet() = default;
    ~_DirSet();
    _DirSet(const _DirSet&) = delete;
    _DirSet& operator=(const _DirSet&) = delete;

    // Makes the set hold `count` spread directions, from its sample file in
    // `folder` when a usable one exists, else computed and saved there.
    // mainDir of length 0.001 or less means none; `exponent` weights the
    // main direction; `report` prints the note on removed back-half vectors.
    // 0, or -1 when storage cannot be had. A count below 1 only grows the
    // storage and leaves the set empty.
    int Init(int32_t count, int32_t seed, int32_t trials, const std::string& folder, bool report,
             const KvVec3f& mainDir, float exponent);

    // The sample file's name for these arguments (without the folder).
    static std::string FileName(int32_t count, int32_t seed, int32_t trials, const KvVec3f& mainDir);
};

struct _KERaytrace::_DirSets
{
    static constexpr int32_t kGroups = 17;
    static constexpr int32_t kLevels = 8;
    static constexpr int32_t kCutoffs = 128;

    // Group g, level k: max(1000 >> k, 4) vectors, seed 179 g + 29 k, 20
    // trials, no main direction.
    _DirSet nset[kGroups][kLevels];
    // The front half of 1000 vectors about (1, 0, 0), seed 17, 100 trials.
    _DirSet specular;
    // Per integer exponent e, the first index whose max(x, 0)^e is below
    // 0.01 (the last index when none before it is).
    int32_t specularCutoff[kCutoffs] = {};

    // Builds `specular` about (1, 0, 0) with exponent 4 and fills the
    // cut-off table; a negative result of the set is passed on and leaves
    // the table as it was.
    int InitSpecular(int32_t count, int32_t seed, int32_t trials, const std::string& folder, bool report);
    // Builds all 137 sets, the groups in the order that starts at
    // firstGroup (mod 17), with their status lines.
    void InitAll(const std::string& folder, int32_t firstGroup);
    // True when the sets still need building (nset level 0 of group 0 or
    // the specular set is empty).
    bool NeedsInit() const { return nset[0][0].count == 0 || specular.count == 0; }
};
