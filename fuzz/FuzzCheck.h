#pragma once

// Property checks of the fuzz targets: a failed check is a finding, reported
// to libFuzzer as a crash with the failed condition.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#define KE_FUZZ_CHECK(condition)                                                                  \
    do                                                                                            \
    {                                                                                             \
        if (!(condition))                                                                         \
        {                                                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace ke::fuzz
{
// XFile readers fail only with these texts; anything else is a finding.
inline bool IsXFileError(const std::runtime_error& error)
{
    return std::strcmp(error.what(), "XFile: File data load failed.") == 0 ||
           std::strcmp(error.what(), "XFile: LoadTypeVer: Serializable type mismatch.") == 0 ||
           std::strcmp(error.what(), "XFile: LoadTypeVer: Serializable version mismatch.") == 0;
}
} // namespace ke::fuzz
