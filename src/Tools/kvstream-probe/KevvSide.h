#pragma once

// kvstream-probe's real volume renderers: on a server the renderer plays a
// KEVV stream file and runs its load, queue and scan phases each frame, as
// kevvrender does; on a client a renderer takes what the server streams.
// Both can dump their RAtom states to compare what crossed.

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <cstdint>
#include <memory>

namespace kvprobe
{
class KevvServer
{
public:
    KevvServer();
    ~KevvServer();
    KevvServer(const KevvServer&) = delete;
    KevvServer& operator=(const KevvServer&) = delete;

    // Opens the stream file and binds it to one entity; false after
    // "kvstream-probe: cannot read FILE: ...".
    bool Open(const char* path);
    // One frame's renderer phases before the streaming engine's frame: the
    // clients' cameras (every client looks at the same spot), the load phase
    // with the nodes it streams, the pending infos and the scan.
    void Frame(uint64_t frame);
    // Per client slot the mirrored EMPTY and NOSURF counts:
    // "kvstream-probe: client slot N mirror EMPTY=e NOSURF=n".
    void PrintMirrors() const;
    KERendVolume::_KEVVRenderer& Renderer() { return m_renderer; }

private:
    class NullLoader;

    KERendVolume::_KEVVRendContext m_context;
    KERendVolume::_KEVVRenderer m_renderer;
    std::unique_ptr<NullLoader> m_loader;
    int32_t m_entity = -1;
};

class KevvClient
{
public:
    KevvClient();
    ~KevvClient();
    KevvClient(const KevvClient&) = delete;
    KevvClient& operator=(const KevvClient&) = delete;

    void Frame(uint64_t frame);
    // "kvstream-probe: client EMPTY=e NOSURF=n" over every source.
    void PrintMarks();
    KERendVolume::_KEVVRenderer& Renderer() { return m_renderer; }

private:
    KERendVolume::_KEVVRendContext m_context;
    KERendVolume::_KEVVRenderer m_renderer;
};

// Writes one line per RAtom state that holds data (on a server a state
// is loaded for it), sorted: "x y z level from to T G tsegm-sha256
// geometry-sha256", T and G the byte counts of the two data parts as they
// go into an RA data message. States of every live entity; false when the
// file does not open (reported).
bool DumpRAStates(KERendVolume::_KEVVRenderer& renderer, bool server, const char* path);
} // namespace kvprobe
