#pragma once

// OpenAL Soft's null output for a test process that opens the program's
// audio: chosen before OpenAL Soft reads its configuration, which it does
// once, and left alone when the environment names another output. A test
// reads the constant (ASSERT_TRUE(kNullAudio)) so that it is set before its
// program starts.

#include <cstdlib>

namespace ke::test
{
inline const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);
} // namespace ke::test
