/*
 * Runs a real volume renderer on each end of the probe and writes out the RAtom states each one
 * holds. The server side sets its renderer up once, binds a stream file to one entity, and then
 * runs the renderer's phases each frame. The client side only moves its renderer's clock. Both
 * renderers get the same set-up, and the streams they use live in the shared CoderMan, which each
 * destructor empties. The dump walks the renderer's live entities, so it has to run while the
 * renderer still exists.
 */
#include "Tools/kvstream-probe/KevvSide.h"

#include "Core/System/LogSetup.h"
#include "game_core/kvStreamingInterfaces.h"
#include "game_core/kvStreamingRenderData.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kvRendKEVV/KEVVVram.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kvprobe
{
using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{
// Microseconds per frame on the renderer's clock: frame 200 is at 1,000,000 us, one second. It
// keeps step with real time only while the caller runs frames every 5 ms.
constexpr int64_t kFrameUs = 5000;
constexpr int32_t kViewport[2] = {1920, 1080};
constexpr int32_t kRootHints[2] = {17, 23};

// The renderer as the voxel scene sets it up: a LOD distance of 131,072
// DC, 100 degrees and root hints (17, 23).
void InitRenderer(_KEVVRenderer& renderer, _KEVVRendContext& context)
{
    renderer.Init(&context);
    renderer.SetCommonParams(131072, 1.7453293f, kViewport, kRootHints, -1, -1);
}

// Lower-case hex of the SHA-256 digest: 32 bytes become 64 characters. The three-byte buffer holds
// two digits and the terminator.
std::string Sha256(const uint8_t* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}
} // namespace

// The server draws nothing: every batch is taken and dropped.
class KevvServer::NullLoader : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        // Clearing is still needed although nothing is uploaded, or the batch would keep its
        // entries after the flush.
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ClearGChunkBatch();
        return 0;
    }
};

KevvServer::KevvServer() : m_loader(std::make_unique<NullLoader>())
{
    // The renderer is handed the address of m_context, which is declared before m_renderer and so
    // is destroyed after it.
    InitRenderer(m_renderer, m_context);
    m_renderer.Streaming().isServerRenderer = 1;
    // 4,096 TSegm cells of 64 x 64 texels and as many gchunks, as kevvrender
    // draws with.
    KEVVVram& vram = m_context.GetVram();
    vram.AddMaterial(0, _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888, 64 * 64, 64 * 64, 64);
    vram.AddBuffer(1, 4096 * KEVVVram::kGelmsPerChunk);
    LoadBudget& budget = m_context.GetLoadBudget();
    budget.SetUseTimeLimit(1);
    budget.SetBudgets(50000, 8000);
    budget.SetAdaptToCamera(1);
    budget.SetMotionScales(4.0f, 0.2f);

    // Every client gets the camera of a view 60 m up at (100, 200) m,
    // turned 45 degrees and looking 0.6 rad down, as it connects.
    const float yaw = 0.7853982f, pitch = -0.6f;
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // The rows are the camera's axes, and it looks along minus the third. With yaw 0.785 and pitch
    // -0.6 that row is about (0.584, 0.565, 0.584), so the view direction is (-0.584, -0.565,
    // -0.584): downwards.
    const float rows[3][3] = {{cy, 0, -sy}, {sy * sp, cp, cy * sp}, {sy * cp, -sp, cy * cp}};
    _KEVVRendContext::ViewCamera& view = m_context.GetViewCamera();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            view.pose[r * 4 + c] = rows[r][c];
    // Elements 12 to 14 hold the position, at 8,192 DC to the metre: 100 m is 819,200.
    view.pose[12] = 100.0f * 8192;
    view.pose[13] = 60.0f * 8192;
    view.pose[14] = 200.0f * 8192;
    view.hFovDeg = 100.0f;
    view.vFovDeg = 65.0f;
    m_context.SetViewport(kViewport[0], kViewport[1]);
}

KevvServer::~KevvServer()
{
    // Entities and sources go first, since the sources refer to streams that the next call
    // destroys. That call clears the whole shared CoderMan, not just the stream opened here.
    m_renderer.RemoveAll();
    CoderMan::Get().DestroyAllStreams();
}

bool KevvServer::Open(const char* path)
{
    CoderMan& coders = CoderMan::Get();
    const int32_t index = coders.CreateStream();
    Manag* stream = coders.GetStream(index);
    // The checks run left to right: the header is read only once the file is open, and the file is
    // opened only if the stream exists.
    if (!stream || stream->OpenFile(path, Manag::STREAM_IN_FILE, 0, 255) < 0 || stream->_LoadFileHeader(0) != 0)
    {
        ke::PrintToolFailure("kvstream-probe", "read", path, "the stream does not open");
        return false;
    }
    const int32_t source = m_renderer.SourceMan().CreateSource();
    Manag::StreamRootInfo info;
    // The root info supplies the top level that SetSource needs, and the source must be bound
    // before an entity can be created on it.
    stream->CalcStreamRootInfo(info);
    if (m_renderer.SetSource(source, stream, index, info.maxLevel, 0) != 0)
    {
        ke::PrintToolFailure("kvstream-probe", "read", path, "the renderer refuses the stream");
        return false;
    }
    m_entity = m_renderer.CreateEntity(source, m_renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
    _KEVVRenderer::_Entity* entity = m_renderer.GetLiveEntity(m_entity);
    if (!entity)
        return false;
    // Played on the frame clock from frame 0, wrapping through its time range.
    entity->playback.InitFrames(0);
    const _KEVVRenderer::_Source* bound = m_renderer.GetSource(source);
    // A time range of exactly -1 to 1 selects mode 0; any other, such as 0 to 5, selects mode 2.
    entity->playback.mode = bound->streamInfo.minTime == -1 && bound->streamInfo.maxTime == 1 ? 0 : 2;
    return true;
}

void KevvServer::Frame(uint64_t frame)
{
    m_renderer.StartFrame(frame, frame * kFrameUs);
    m_renderer.SetFrameIndex(frame);
    // The budget takes its time in seconds: frame 200 gives 200 * 5000 * 1e-6 = 1.0.
    m_context.GetLoadBudget().Update(double(frame * kFrameUs) * 1e-6);
    // The loader gets the format of material 0 before the load phase hands it any data.
    m_loader->SetTargetFormat(m_context.GetVram().TSegms().GetMat(0)->format,
                              VRAMMultiDataConsumer::kDefaultEtc2Effort);
    m_renderer.LoadPhase(*m_loader);
    // Whatever the load phase left in the batches is dropped here, so nothing carries over into
    // the next frame.
    m_loader->FlushTSegms();
    m_loader->FlushGChunks();
    m_renderer.QueuePendingSources();
    m_renderer.QueuePendingEntityInfos();
    m_renderer.QueuePendingTransforms(false);
    m_renderer.QueuePendingDynamics(false);
    // The scan's time step is the fixed 0.005 s, whatever the frame really took.
    m_renderer.ScanPhase(float(kFrameUs) * 1e-6f);
    m_renderer._ReleaseFreedNodes();
    m_renderer.NotifyClients(true);
}

void KevvServer::PrintMirrors() const
{
    for (int32_t slot = 0; slot < _Streaming::kSlots; ++slot)
    {
        const ClientRecord& client = m_renderer.Streaming().GetClientRec(slot);
        if (!client.HoldsRealClient())
            continue;
        std::printf("kvstream-probe: client slot %d mirror EMPTY=%u NOSURF=%u\n", slot,
                    client.emptyMarks.GetEntryCount(), client.nosurfMarks.GetEntryCount());
    }
}

KevvClient::KevvClient()
{
    InitRenderer(m_renderer, m_context);
    m_renderer.Streaming().isClientRenderer = 1;
    // The client's own view.
    m_renderer.Streaming().GetClientRec(0).gid = uint64_t(-3);
}

KevvClient::~KevvClient()
{
    m_renderer.RemoveAll();
    CoderMan::Get().DestroyAllStreams();
}

// No load or scan phase runs here; the node data arrives through the streaming engine, which the
// caller runs after this.
void KevvClient::Frame(uint64_t frame)
{
    m_renderer.StartFrame(frame, frame * kFrameUs);
    m_renderer.SetFrameIndex(frame);
}

void KevvClient::PrintMarks()
{
    uint64_t empty = 0, nosurf = 0;
    // The high-water mark bounds the slots ever used, so a slot within it may be empty and is
    // skipped.
    for (int32_t s = 0; s < m_renderer.Sources().GetHighWaterMark(); ++s)
        if (const _KEVVRenderer::_Source* source = m_renderer.GetSource(s))
        {
            empty += source->emptyMarks.GetEntryCount();
            nosurf += source->nosurfMarks.GetEntryCount();
        }
    std::printf("kvstream-probe: client EMPTY=%llu NOSURF=%llu\n", static_cast<unsigned long long>(empty),
                static_cast<unsigned long long>(nosurf));
}

bool DumpRAStates(_KEVVRenderer& renderer, bool server, const char* path)
{
    // The set sorts lines as text, not by number, so "10 ..." comes before "2 ...". Two dumps of
    // the same states therefore match line by line, whatever order the states were loaded in.
    std::set<std::string> lines;
    // Entities can share a stream. It is dumped once, under the first live entity that uses it.
    std::set<const Manag*> done;
    ke::kvstreaming::StreamBuffer frame;
    for (int32_t e = 0; e < renderer.Entities().table.GetHighWaterMark(); ++e)
    {
        const _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(e);
        const _KEVVRenderer::_Source* source = entity ? renderer.GetSource(entity->sourceId) : nullptr;
        Manag* stream = source ? (source->inStream ? source->inStream : source->outStream) : nullptr;
        if (!stream || !done.insert(stream).second)
            continue;
        auto& timelines = stream->GetTimelineMan();
        for (int32_t t = 0; t < timelines.GetHighWaterMark(); ++t)
        {
            if (!timelines.IsAllocated(t))
                continue;
            const Manag::_RAtomTimeline& line = timelines.GetTimeline(t);
            for (int32_t s = 0; s < line.count; ++s)
            {
                const Manag::_RAtomStateRec& state = line.states[s];
                // A server loads states on demand, so those not played yet are read here. The
                // check after it skips a state that still has no data, and on a client it skips
                // those that never arrived.
                if (server && !state.IsLoaded())
                    stream->_SeekAndLoadRAtomStateData(state.fileIndex, uint32_t(t), uint32_t(s), false, 0);
                if (!state.IsLoaded())
                    continue;
                ke::kvstreaming::RARec rec;
                rec.pos.x = line.x;
                rec.pos.y = line.y;
                rec.pos.z = line.z;
                rec.pos.level = line.level;
                rec.pos.entityId = uint16_t(e);
                rec.timeFrom = state.timeFrom;
                rec.timeTo = state.timeTo;
                ke::kvstreaming::RAStateFrame framed;
                if (renderer.FrameRAState(rec, frame, framed) != ke::kvstreaming::RAStateLookup::Framed)
                    continue;
                // Fetched anew for each state, because framing may have grown the buffer and moved
                // it.
                const uint8_t* p = frame.Bytes();
                uint32_t tsegmBytes, geomBytes;
                // The TSegm size is at byte 40 and its data at 44; 16 more bytes follow, then the
                // geometry size and data. With 4,000 TSegm bytes the geometry size is at 4,060 and
                // its data at 4,064. The sizes are copied out because the second offset need not
                // be aligned.
                std::memcpy(&tsegmBytes, p + 40, 4);
                std::memcpy(&geomBytes, p + 60 + tsegmBytes, 4);
                // Large enough for the longest head: six numbers of 11 characters, two of 10,
                // eight spaces and the terminator make 95.
                char head[96];
                std::snprintf(head, sizeof head, "%d %d %d %d %d %d %u %u ", line.x, line.y, line.z, int(line.level),
                              state.timeFrom, state.timeTo, tsegmBytes, geomBytes);
                lines.insert(head + Sha256(p + 44, tsegmBytes) + " " + Sha256(p + 64 + tsegmBytes, geomBytes));
            }
        }
    }
    std::FILE* file = std::fopen(path, "w");
    if (!file)
    {
        ke::PrintToolFailure("kvstream-probe", "write", path, "the dump does not open");
        return false;
    }
    for (const std::string& line : lines)
        std::fprintf(file, "%s\n", line.c_str());
    // Closing flushes the last buffered lines, so a failure there, such as a full disk, makes the
    // result false.
    const bool written = std::fclose(file) == 0;
    std::printf("kvstream-probe: dumped %zu RA states to %s\n", lines.size(), path);
    return written;
}
} // namespace kvprobe
