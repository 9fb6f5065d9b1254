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
// Fills a stretch of the stack below the caller with `byte`: a decode run
// twice, after fills of two bytes, gives the same result unless it reads
// stack memory it never wrote.
[[gnu::noinline]] inline void FillStack(unsigned char byte)
{
    volatile unsigned char bytes[1 << 16];
    for (volatile unsigned char& each : bytes)
        each = byte;
}

// XFile readers fail only with these texts; anything else is a finding.
inline bool IsXFileError(const std::runtime_error& error)
{
    return std::strcmp(error.what(), "XFile: File data load failed.") == 0 ||
           std::strcmp(error.what(), "XFile: LoadTypeVer: Serializable type mismatch.") == 0 ||
           std::strcmp(error.what(), "XFile: LoadTypeVer: Serializable version mismatch.") == 0;
}

// A UI frame record refuses a real that is not finite, naming its key
// ("Pos is not a finite number: nan").
inline bool IsFrameRealRefusal(const std::runtime_error& error)
{
    static constexpr char kNotFinite[] = " is not a finite number: ";
    return std::strstr(error.what(), kNotFinite) != nullptr;
}

// A stored value whose type has no binary form: its payload's length is
// unknown, so no record can be read past it.
inline bool IsNoBinaryFormError(const std::runtime_error& error)
{
    static constexpr char kNoBinaryForm[] = "KEAny::LoadXFile: no binary form for type ";
    return std::strncmp(error.what(), kNoBinaryForm, sizeof kNoBinaryForm - 1) == 0;
}

// What an object's or a scene's binary record may fail with: the reader's
// texts, the object's own, and a value with no binary form.
inline bool IsObjectRecordError(const std::runtime_error& error)
{
    return IsXFileError(error) || std::strcmp(error.what(), "Object XLoad failed") == 0 ||
           std::strcmp(error.what(), "Object XLoad failed, unknown component type") == 0 ||
           IsNoBinaryFormError(error);
}
} // namespace ke::fuzz
