// Any bytes as one client's message through the server's receive path: the
// stream's callback, the connection step's hand-off, the numbering and the
// UI chunks or sync records of the message. Its id is set to the one the
// client's context expects, so that every input reaches the readers. Nothing
// may be thrown out of the frame, nothing may stay queued, and nothing may
// be written outside the Corvane folder (a sibling folder and a symlink to
// it stand by).

#include "FuzzServerWorld.h"

#include <cstdint>

namespace
{
// A client from another machine, with the View permission.
struct World : ke::fuzz::ServerWorld
{
    World() : ServerWorld("FuzzServerReceive", false) { Start(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    world.Receive(data, size);
    return 0;
}
