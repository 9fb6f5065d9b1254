#pragma once

// The one writer of the physics and collision report lines: each goes to the
// engine print stream under its message type (kvMsgRed for errors,
// kvMsgYellow for warnings), after which the stream is back at kvMsgGrey.

#include <cstdint>
#include <initializer_list>

namespace kvphys
{
// The pieces in order, a null piece written as nothing.
void PrintReport(int16_t msgType, std::initializer_list<const char*> pieces);
} // namespace kvphys
