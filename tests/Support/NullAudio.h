#pragma once

// For the tests of a process that opens an OpenAL device: OpenAL Soft's
// null output, chosen before OpenAL Soft reads its configuration (which it
// does once per process), so that no test needs a sound device. A driver
// that the run's environment names already stays. A test that opens a
// device asserts kNullAudio, which also keeps it initialised first.

#include <cstdlib>

namespace ke::test
{
inline const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);
} // namespace ke::test
