/*
 * Plays a voxel stream from a file through the renderer for a fixed number of frames, without a
 * user, and prints what was loaded and drawn. RunDraw parses the options and Draw runs the frames
 * on a manual clock: place cameras, load, flush the loader's batches, scan, then draw the passes.
 * On the Null device NullLoader drops the batches and drawing is only counted. Otherwise CoreView
 * owns the device objects, GpuLoader writes the batches into them, and the last frame's colour
 * pass becomes a picture. Both sides share the sizes of material 0 and buffer 0, so these are set
 * up before CoreView starts.
 */
#include "Tools/kevvrender/Draw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/Textures/Sampler.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolPicture.h"
#include "Tools/kevvrender/Stream.h"
#include "kvRendKEVV/KEVVCoreDrawTarget.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace KERendVolume;

namespace
{
// Microseconds from one frame to the next, about a sixtieth of a second; frame 3 runs at 50001.
constexpr int64_t kFrameUs = 16667;

// Returns the exit status for a bad command line, so the caller can return the call itself.
int DrawUsage()
{
    std::fputs("usage: kevvrender draw --stream FILE --camera x,y,z,yaw,pitch --frames N [--render-device Null|GL|Vulkan] [--render-device-dbglvl N] "
               "[--move dx,dy,dz] [--grouping 0|1|2] [--passes 0|1] [--shadow-maps N] [--server-clients N] "
               "[--target-format rgba|dxt1|pbr0|etc2] [--tsegms N] [--gchunks N] [--out PICTURE.png] "
               "[--dump-tsegms FILE]\n",
               stderr);
    return 2;
}

// The Null device's loader: every batch is taken and dropped.
class NullLoader : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        // The batch has to be emptied even though nothing is written, because the load phase goes
        // on filling it.
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ClearGChunkBatch();
        return 0;
    }
};

// The texel format of a TSegm material's texture on a device.
ke::PixelFormat DevicePixelFormat(int32_t format)
{
    // TEXTURE_PBR_FMT0 would also fall into the default, but Parse refuses it whenever a device
    // texture is made.
    switch (format)
    {
    case _RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA: return ke::PixelFormat::DXT1_with_ALPHA;
    case _RAtomTSegmMan::_Mat::TEXTURE_ETC2_PTALPHA: return ke::PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA;
    default: return ke::PixelFormat::RGBA8888;
    }
}

// Bytes of a w x h TSegm in a TSegm material format: 32-bit texels, or
// 4-bit ones in 4 x 4 blocks.
size_t TSegmBytes(int32_t format, uint32_t w, uint32_t h)
{
    // A 64 x 64 TSegm takes 16384 bytes as RGBA and 2048 in a block format.
    return format == _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888 ? size_t(w) * h * 4 : size_t(w) * h / 2;
}

// The device's loader: the batches go into the TSegm texture in its format
// and into the gchunk stream of 8-byte gelms; a TSegm left in another
// format (one the loader could not transcode) is not written.
class GpuLoader : public VRAMMultiDataConsumer
{
public:
    // Borrows the adapter, the texture and the gchunk stream, so the loader has to be destroyed
    // before the CoreView that owns them.
    GpuLoader(ke::graphics::IAdapter& adapter, ke::graphics::ITexture* texture, int32_t format,
              ke::renderer::VertexBuffer& gchunks)
        : m_adapter(adapter), m_texture(texture), m_format(format), m_gchunks(gchunks)
    {
    }
    int32_t FlushTSegms() override
    {
        const TSegmBatch& batch = GetTSegmBatch();
        bool ok = true;
        // The format belongs to the whole batch, so a mismatch skips all its entries at once and
        // still counts as success.
        for (uint32_t i = 0; i < batch.count && batch.format == m_format; ++i)
        {
            // The region's ends are exclusive: an entry at x 64 with width 64 covers 64 to 128.
            // The last pair is the single depth slice.
            const TSegmEntry& e = batch.entries[i];
            const ke::graphics::TextureRegion region{uint32_t(e.x), uint32_t(e.x) + e.w, uint32_t(e.y),
                                                     uint32_t(e.y) + e.h, 0, 1};
            // The write stands before "&& ok", so one failed entry does not keep the later ones
            // from being written; the failure shows in the return value.
            ok = m_adapter.WriteTexture(m_texture, &region, 0, 1, DevicePixelFormat(m_format), TSegmBatchData(i), 0) &&
                 ok;
        }
        // Cleared after the loop, which still reads the entries and their data out of the batch.
        ClearTSegmBatch();
        return ok ? 0 : -1;
    }
    int32_t FlushGChunks() override
    {
        const GChunkBatch& batch = GetGChunkBatch();
        bool ok = true;
        // Offsets and counts come in gelms and are turned into bytes here. With 8-byte gelms, a
        // piece at element 4096 starts at byte 32768. The product is taken in 64 bits.
        for (uint32_t i = 0; i < batch.count; ++i)
            ok = m_gchunks.UpdateStream(0, uint64_t(batch.pieces[i].elementOffset) * kCoreGelmBytes,
                                        GChunkBatchData(i), uint64_t(batch.pieces[i].gelmCount) * kCoreGelmBytes,
                                        false) &&
                 ok;
        ClearGChunkBatch();
        return ok ? 0 : -1;
    }

private:
    ke::graphics::IAdapter& m_adapter;
    // Not owned; CoreView keeps the reference.
    ke::graphics::ITexture* m_texture;
    // The material's format, which a batch must match to be written.
    int32_t m_format;
    ke::renderer::VertexBuffer& m_gchunks;
};

// The parsed command line. The strings point into argv and are not copied. The path, the camera
// and the frame count have defaults that Parse refuses, which makes those three options mandatory.
struct Options
{
    const char* path = nullptr;
    // x, y and z in metres, then yaw and pitch in degrees.
    float camera[5] = {};
    bool cameraSet = false;
    // Metres added to the camera's position after each frame.
    float move[3] = {};
    // Negative until --frames is given; 0 is a valid count.
    int32_t frames = -1;
    int32_t grouping = 0;
    int32_t passes = 1;
    int32_t shadowMaps = 0;
    // Clients besides the view itself; any number above 0 turns on the server side of the
    // renderer.
    int32_t clients = 0;
    // The number of 64 x 64 cells wanted; AddMaterial may round it up.
    int32_t tsegms = 4096;
    // One of the _Mat texture formats, chosen by its position in Parse's list of names.
    int32_t targetFormat = _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888;
    // Null, GL or Vulkan.
    const char* device = "Null";
    // Set together with device; true for GL and Vulkan.
    bool gpu = false;
    // The back end's debug level: 2 adds Vulkan's validation layer.
    int32_t debugLevel = 1;
    // Chunks of KEVVVram::kGelmsPerChunk gelms each.
    int32_t gchunks = 4096;
    // The picture of the last frame, and the TSegms read back.
    const char* out = nullptr;
    const char* dumpTSegms = nullptr;
    // The renderer core draws: on GL or Vulkan, or for a picture or a dump.
    bool Core() const { return gpu || out || dumpTSegms; }
};

// Returns false for an unknown option, a missing value or one that does not parse, and checks most
// ranges once at the end. When an option is repeated, the last value counts.
bool Parse(int argc, char** argv, Options& o)
{
    // Every option takes one value.
    for (int i = 2; i < argc; i += 2)
    {
        const std::string arg = argv[i];
        // A name at the end of the line has no value and fails the parse, whatever the name is.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        bool ok = true;
        if (arg == "--stream")
            o.path = value;
        else if (arg == "--camera")
            ok = o.cameraSet = ParseFloats(value, o.camera, 5);
        else if (arg == "--move")
            ok = ParseFloats(value, o.move, 3);
        else if (arg == "--frames")
            ok = ParseInt(value, o.frames);
        else if (arg == "--render-device")
        {
            o.device = value;
            // The comparison is case-sensitive, so "gl" is refused.
            o.gpu = std::strcmp(value, "GL") == 0 || std::strcmp(value, "Vulkan") == 0;
            ok = o.gpu || std::strcmp(value, "Null") == 0;
        }
        else if (arg == "--grouping")
            ok = ParseInt(value, o.grouping);
        else if (arg == "--passes")
            ok = ParseInt(value, o.passes);
        else if (arg == "--shadow-maps")
            ok = ParseInt(value, o.shadowMaps);
        else if (arg == "--server-clients")
            ok = ParseInt(value, o.clients);
        else if (arg == "--target-format")
        {
            const char* const names[] = {"rgba", "dxt1", "pbr0", "etc2"};
            // The index of the name is stored as the format, so the list must keep the numeric
            // order of the _Mat constants. An unknown name leaves -1 and fails below.
            o.targetFormat = -1;
            for (int32_t f = 0; f < 4; ++f)
                if (std::strcmp(value, names[f]) == 0)
                    o.targetFormat = f;
            ok = o.targetFormat >= 0;
        }
        else if (arg == "--render-device-dbglvl")
            ok = ParseInt(value, o.debugLevel) && o.debugLevel >= 0 && o.debugLevel <= 255;
        else if (arg == "--tsegms")
            ok = ParseInt(value, o.tsegms);
        else if (arg == "--gchunks")
            ok = ParseInt(value, o.gchunks);
        else if (arg == "--out")
            o.out = value;
        else if (arg == "--dump-tsegms")
            o.dumpTSegms = value;
        else
            ok = false;
        if (!ok)
            return false;
    }
    // Shadow maps stay below kMaxPasses because the colour pass needs one place as well. With 63
    // clients and the view in slot 0, the highest camera slot is 63. TEXTURE_PBR_FMT0 is accepted
    // only for a run that counts without a device, a picture or a dump.
    return o.path && o.cameraSet && o.frames >= 0 && o.frames <= 1000000 && o.grouping >= 0 && o.grouping <= 2 &&
           (o.passes == 0 || o.passes == 1) && o.shadowMaps >= 0 && o.shadowMaps < RenderPassArr::kMaxPasses &&
           o.clients >= 0 && o.clients <= 63 && o.tsegms >= 1 && o.tsegms <= 65536 && o.gchunks >= 1 &&
           o.gchunks <= 65536 && (!o.Core() || o.targetFormat != _RAtomTSegmMan::_Mat::TEXTURE_PBR_FMT0);
}

// The loader's material: a texture of 64 x 64 cells, as close to square as
// the count allows.
int32_t AddMaterial(KEVVVram& vram, int32_t cells, int32_t format)
{
    // Finds the smallest square that holds the cells, then drops the rows it does not need. 4096
    // cells give 64 x 64 and a texture of 4096 x 4096; 5 cells give 3 columns and 2 rows, 192 x
    // 128 texels with one cell to spare.
    int32_t columns = 1;
    while (columns * columns < cells)
        ++columns;
    // Division rounded up, so a partly filled last row still gets its space.
    const int32_t rows = (cells + columns - 1) / columns;
    return vram.AddMaterial(0, format, columns * 64, rows * 64, 64);
}

// A client connects once (its record starts then); later frames only move
// its camera.
void PlaceCamera(_KEVVRenderer& renderer, int32_t slot, int64_t gid, const CameraRecord& camera, bool connect)
{
    // SetCameras is the connecting step, so it runs once for a slot; the path below writes
    // straight into the stored record.
    if (connect)
    {
        renderer.SetCameras(&slot, &gid, 1, &camera);
        return;
    }
    CameraRecord& stored = renderer.Cameras().cameras[slot];
    // The new record comes from MakeCamera and does not carry these two values over, so they are
    // saved around the assignment.
    const uint8_t localA = stored.localA, localB = stored.localB;
    stored = camera;
    stored.localA = localA;
    stored.localB = localB;
}

// Appends the word's four bytes in the machine's own byte order, which is therefore the byte order
// of the dump file.
void AppendWord(std::string& out, uint32_t word) { out.append(reinterpret_cast<const char*>(&word), 4); }

// Every loaded node's TSegms read back from the texture. For an RGBA
// texture they are compared with the stream's texels: "TSegm check: "
// equal " of " compared " equal the stream's texels\n". With a dump path
// each TSegm becomes a record of the file: w, h, the stream's sample format
// and byte count (u32 each) and its bytes, then the texture's format and
// byte count and the bytes read back from the TSegm's slot (rows of texels
// or of 4 x 4 blocks, first row first).
bool CheckTSegms(_KEVVRenderer& renderer, _PrecompiledRAtomManag& stream, ke::graphics::IAdapter& adapter,
                 ke::graphics::ITexture* texture, int32_t entity, const char* dumpPath)
{
    // Needs a live entity and a texture with the size and format of material 0. Differing texels
    // are only reported; the result is false when a requested dump cannot be made.
    KEVVVram& vram = *renderer.Vram();
    const _RAtomTSegmMan::_Mat& mat = *vram.TSegms().GetMat(0);
    const int32_t format = mat.format;
    const bool blocks = format != _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888;
    const uint32_t width = uint32_t(mat.textureSize[0]), height = uint32_t(mat.textureSize[1]);
    // The whole texture is read in one go and the TSegms are cut out of it later; 4096 x 4096 RGBA
    // texels take 64 MiB here.
    std::vector<uint8_t> texels(TSegmBytes(format, width, height));
    const ke::graphics::TextureRegion whole{0, width, 0, height, 0, 1};
    // Uploads and draws still queued are flushed first, so that the read sees them.
    adapter.Flush(true);
    if (!adapter.ReadTexture(texture, &whole, 0, 1, DevicePixelFormat(format), texels.data(), 0))
    {
        kvOut.WriteStr("TSegm check: the texture does not read back\n");
        // Without a dump the check is only a report, so a texture that does not read back fails
        // the run only if a dump was asked for.
        return !dumpPath;
    }
    // Bytes of one row of the texture: texels, or 4 x 4 blocks of 8 bytes.
    const size_t pitch = blocks ? size_t(width) / 4 * 8 : size_t(width) * 4;
    // Collected in memory and written at the end in a single call.
    std::string dump;
    int64_t compared = 0, equal = 0;
    // A lambda cannot name itself, so it takes itself as the first argument to recurse. Children
    // are visited before their parent, which also sets the order of the records in the dump.
    const auto visit = [&](const auto& self, const _RendKEVVGraphNode* node) -> void {
        for (const _RendKEVVGraphNode* child : node->child)
            if (child)
                self(self, child);
        const _RAtomExtendedInfo* ei = node->eidx >= 0 ? vram.GetEi(node->eidx) : nullptr;
        // lastTSegmPlus1 is the slot index plus one, so 0 means the node has no TSegm. Nodes
        // without an extended info record, a timeline or a state are left out as well.
        if (!ei || ei->lastTSegmPlus1 <= 0 || node->ratlIdx < 0 || node->rastIdx < 0)
            return;
        const auto& state = stream.GetTimelineMan().GetTimeline(node->ratlIdx).states[node->rastIdx];
        const uint32_t w = state.tsegms.header.resX, h = state.tsegms.header.resY;
        // Stream elements are kept by size, so the manager is looked up with the byte count of
        // this state's TSegms.
        auto* elms = stream.GetSizedElmMan(state.tsegms.GetTSegmSize());
        // The slot chain runs from the last TSegm back to the first.
        std::vector<int32_t> slots;
        // Inserting at the front turns the backward chain around: slots linked 9, 4, 2 become 2,
        // 4, 9, the order of the stream's list.
        for (int32_t t = ei->lastTSegmPlus1 - 1; t >= 0; t = vram.TSegms().GetTSegm(t)->previous)
            slots.insert(slots.begin(), t);
        size_t k = 0;
        // The nth element of the stream's list belongs to the nth slot; the walk ends with the
        // shorter of the two.
        for (const auto* elm = state.tsegms.list; elm && k < slots.size(); elm = elm->next, ++k)
        {
            const _RAtomTSegm& slot = *vram.TSegms().GetTSegm(slots[k]);
            // May be null; such a TSegm counts as compared but not equal, and gets no record in
            // the dump.
            const auto* source = static_cast<const uint8_t*>(elms->GetElm(elm->elm));
            // The slot's rows (of texels or of blocks) as they were read back.
            const size_t row = blocks ? size_t(w) / 4 * 8 : size_t(w) * 4;
            // A 64 x 64 TSegm has 16 rows of 128 bytes in blocks, or 64 rows of 256 bytes in
            // texels.
            const uint32_t rows = blocks ? h / 4 : h;
            // Slot positions count cells of 64 texels, which is 16 blocks. In a texture 4096 wide,
            // slot (2, 1) starts at 64 * 16384 + 128 * 4 = 1049088 for RGBA, and at 16 * 8192 + 32
            // * 8 = 131328 for blocks.
            const size_t first = blocks ? size_t(slot.GetY() * 16) * pitch + size_t(slot.GetX() * 16) * 8
                                        : size_t(slot.GetY() * 64) * pitch + size_t(slot.GetX() * 64) * 4;
            std::string back;
            // In the texture a TSegm's rows lie one pitch apart, so they are joined here to match
            // the stream's unbroken layout.
            for (uint32_t y = 0; y < rows; ++y)
                back.append(reinterpret_cast<const char*>(&texels[first + y * pitch]), row);
            if (!blocks)
            {
                // Block formats are not compared: the loader may have transcoded the texels, so
                // their bytes need not match the stream's.
                ++compared;
                equal += source && std::memcmp(back.data(), source, back.size()) == 0;
            }
            if (dumpPath && source)
            {
                // A 64 x 64 RGBA TSegm whose stream form is RGBA too makes a record of 16 + 16384
                // + 8 + 16384 = 32792 bytes. Both byte counts are stored because the two forms can
                // differ in size.
                AppendWord(dump, w);
                AppendWord(dump, h);
                AppendWord(dump, state.tsegms.header.sampleFormat);
                AppendWord(dump, uint32_t(state.tsegms.GetTSegmSize()));
                dump.append(reinterpret_cast<const char*>(source), size_t(state.tsegms.GetTSegmSize()));
                AppendWord(dump, uint32_t(format));
                AppendWord(dump, uint32_t(back.size()));
                dump += back;
            }
        }
    };
    // Root slots can be empty, and visit expects a node.
    for (const _KEVVRenderer::RootSlot& slot : renderer.GetLiveEntity(entity)->rootSlots)
        if (slot.node)
            visit(visit, slot.node);
    // Reads "0 of 0" when no node had a TSegm loaded.
    if (!blocks)
        kvOut.WriteStr("TSegm check: ")
            .WriteInt64(equal)
            .WriteStr(" of ")
            .WriteInt64(compared)
            .WriteStr(" equal the stream's texels\n");
    if (dumpPath && !ke::FileStream::WriteFile(dumpPath, dump))
    {
        std::fprintf(stderr, "kevvrender: cannot write %s\n", dumpPath);
        return false;
    }
    return true;
}

// Prints one line for each client's action list. Slot 0 is the view and is skipped.
void PrintActionTypes(const _KEVVRenderer& renderer, int32_t clients)
{
    const _Streaming& streaming = renderer.Streaming();
    for (int32_t slot = 1; slot <= clients; ++slot)
    {
        kvOut.WriteStr("Client ").WriteInt(slot).WriteStr(" actions:");
        // Stays -1, and is printed so, when the list holds no node data.
        int32_t firstNodeData = -1;
        for (int32_t i = 0; i < streaming.GetClientListCount(slot); ++i)
        {
            const int32_t type = streaming.GetClientListItem(slot, i)->type;
            // Only the first eight types are printed, but the loop runs on through the list,
            // because the first node data may come later.
            if (i < 8)
                kvOut.WriteStr(" ").WriteInt(type);
            if (type == kActionNodeData && firstNodeData < 0)
                firstNodeData = i;
        }
        kvOut.WriteStr(", first node data at ").WriteInt(firstNodeData).WriteStr("\n");
    }
}

// The picture: 192 x 108 pixels through a 60-degree vertical field (within
// the renderer camera's), cleared to (51, 102, 153) with depth 1.
constexpr uint32_t kPictureWidth = 192;
constexpr uint32_t kPictureHeight = 108;
constexpr float kClearColour[4] = {0.2f, 0.4f, 0.6f, 1.0f};

// The renderer core on the device: the TSegm material's texture, the gchunk
// stream, the voxel material and the picture's target.
class CoreView
{
public:
    // Null after a line on stderr.
    std::unique_ptr<GpuLoader> Start(const Options& o, const ke::CommandLine& deviceOptions,
                                     const ke::graphics::AdapterDesc& desc, const _RAtomTSegmMan::_Mat& mat)
    {
        // Data is looked for beside the executable, whatever the working directory is. The
        // error_code form does not throw; if the link cannot be read, the path becomes plain
        // "Data".
        std::error_code error;
        namespace fs = std::filesystem;
        const fs::path data = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data";
        ke::renderer::RegisterRendererTypes();
        m_renderer = ke::renderer::Renderer::Create(desc, data.generic_string(), &deviceOptions, nullptr);
        if (!m_renderer)
            return Failed(o, "does not start");
        // From here until the destructor takes it back, this is the renderer that code without a
        // pointer to it gets.
        ke::renderer::SetRenderer(m_renderer.get());
        ke::Assets::AddSource((data / "Sdk/Assets").generic_string(), "built-in assets", false, false, true, true);
        // A null result is reported further down, after the checks on the device's memory.
        m_material = ke::renderer::Material::Find("vpuzzle_material");
        ke::graphics::IAdapter& adapter = *m_renderer->adapter;
        // Asked before the texture is created, so an unsupported format gets its own message.
        if (!adapter.GetCaps().pixelFormatSupported[size_t(DevicePixelFormat(mat.format))])
            return Failed(o, "does not take the TSegm material's texel format");
        ke::graphics::TextureDesc textureDesc;
        textureDesc.type = ke::graphics::TextureType::Texture2D;
        textureDesc.format = DevicePixelFormat(mat.format);
        textureDesc.width = uint32_t(mat.textureSize[0]);
        textureDesc.height = uint32_t(mat.textureSize[1]);
        textureDesc.mipCount = 1;
        // Sampled for drawing, a transfer destination for GpuLoader's writes, and a transfer
        // source for the read in CheckTSegms.
        textureDesc.usage = ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageSampledBIT) |
                            ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageTransferDstBIT) |
                            ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageTransferSrcBIT);
        m_texture = ke::graphics::RefPtr<ke::graphics::ITexture>(
            adapter.CreateTexture(&textureDesc, textureDesc.format, nullptr, false, "kevv tsegms"));
        ke::renderer::SamplerParams params;
        // TSegms lie side by side in one texture, so filtering would mix texels of neighbouring
        // cells at their borders.
        params.wrappingModeS = params.wrappingModeT = params.wrappingModeR = ke::graphics::TextureWrap::ClampToEdge;
        params.filtering = ke::graphics::TextureFiltering::None;
        m_sampler = std::make_unique<ke::renderer::Sampler>(params);
        m_gchunks = std::make_unique<ke::renderer::VertexBuffer>(m_renderer.get(), "kevv gchunks");
        // The same product that Draw gives to the vram's buffer, so the offsets handed out there
        // fit this stream.
        m_gelms = uint64_t(o.gchunks) * KEVVVram::kGelmsPerChunk;
        m_target = m_renderer->CreateRenderTarget("kevvrender", 3, kPictureWidth, kPictureHeight, 1,
                                                  {ke::PixelFormat::RGBA8888, ke::PixelFormat::Depth24});
        // The stream is added inside this test, and a negative index means it failed. The sampler
        // object always exists, so its resource is what gets checked.
        if (!m_texture || !m_sampler->GetResource() || AddCoreGChunkStream(*m_gchunks, m_gelms * kCoreGelmBytes) < 0 ||
            !m_target)
            return Failed(o, "does not hold the video memory");
        if (!m_material)
            return Failed(o, "has no vpuzzle_material");
        // The loader keeps pointers into this object and must not outlive it.
        return std::make_unique<GpuLoader>(adapter, m_texture.Get(), mat.format, *m_gchunks);
    }

    // Valid only once Start has created the renderer.
    ke::graphics::IAdapter& Adapter() { return *m_renderer->adapter; }
    ke::graphics::ITexture* TSegmTexture() { return m_texture.Get(); }

    // The view of the camera (pose rows in DC) into the cleared picture.
    void BeginPicture(const float pose[16])
    {
        // The pose holds rows of four floats: the upper 3 x 3 part is copied as it is, and
        // elements 12 to 14 are the position.
        TMatrix4<float> eye;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                eye(r, c) = pose[r * 4 + c];
        // 8192 units make a metre, so 16384 becomes 2.
        for (int c = 0; c < 3; ++c)
            eye(3, c) = pose[12 + c] / 8192;
        const auto width = int32_t(kPictureWidth), height = int32_t(kPictureHeight);
        m_renderer->SetViewContext(
            0, ke::renderer::Context({0, 0, width, height}, eye,
                                     TMatrix4<float>::Perspective(60.0f, float(width) / float(height), 0.1f, 2048.0f),
                                     TMatrix4<float>()));
        ke::graphics::IRenderTarget* layer = m_target->layerTargets[0].Get();
        // Bound before the viewport and the clears, and left bound for the pass that Draw draws
        // next.
        m_renderer->SetRenderTarget(layer);
        ke::graphics::ViewportState viewport;
        viewport.viewport = {0, 0, width, height};
        Adapter().SetViewport(&viewport);
        ke::graphics::ClearValue colour{};
        std::memcpy(colour.color, kClearColour, sizeof(kClearColour));
        Adapter().ClearRenderTarget(layer, ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0), &colour,
                                    ke::graphics::GfxResourceStateTransitionMode::Transition);
        ke::graphics::ClearValue depth{};
        depth.depthStencil = {1.0f, 0};
        Adapter().ClearRenderTarget(layer, ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Depth), &depth,
                                    ke::graphics::GfxResourceStateTransitionMode::Transition);
    }
    // The result refers to this object's texture, sampler, stream and material, so it is made for
    // one pass and dropped at once.
    KEVVCoreDrawTarget Target(int32_t grouping)
    {
        return KEVVCoreDrawTarget({{m_texture.Get(), m_sampler->GetResource()}}, m_gchunks->view, m_gelms,
                                  m_material.get(), grouping, KEVVCoreDrawTarget::kColourForm);
    }
    bool SavePicture(const char* path)
    {
        // Unbinding and flushing come before the texture is read, so the file gets the finished
        // pass. This ends the drawing; nothing binds the target again.
        m_renderer->SetRenderTarget(nullptr);
        Adapter().Flush(true);
        ke::graphics::ITexture* colour =
            m_target->layerTargets[0]->GetAttachment(ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0));
        return colour && ke::SaveTexturePicture(Adapter(), colour, kPictureWidth, kPictureHeight, path, true);
    }

    // Everything the adapter made goes before it.
    ~CoreView()
    {
        // Without a renderer nothing else was made. A Start that failed later leaves some members
        // empty, which is why the target is tested below.
        if (!m_renderer)
            return;
        m_renderer->SetRenderTarget(nullptr);
        if (m_target)
        {
            // The pipeline states belong to the target's layer, so they go while the layer still
            // exists.
            m_renderer->ReleasePipelineStates(m_target->layerTargets[0].Get());
            m_renderer->RemoveRenderTarget(m_target);
        }
        m_target.reset();
        // Dropping this reference is not enough, since the asset database may hold the material
        // too; it is reset below, still ahead of the renderer.
        m_material.reset();
        m_gchunks.reset();
        m_sampler.reset();
        m_texture = {};
        m_renderer->graphicsPso.ReleaseAll();
        ke::asset::detail::ResetDatabase();
        ke::renderer::ReleaseLoadedEffectShaders();
        m_renderer->ReleaseShaderConstantProvider();
        // The global pointer is cleared before the object goes, so it never points at a deleted
        // renderer.
        ke::renderer::SetRenderer(nullptr);
        m_renderer.reset();
    }

private:
    // Returns null so that Start can report and leave in one statement.
    std::unique_ptr<GpuLoader> Failed(const Options& o, const char* what)
    {
        std::fprintf(stderr, "kevvrender: the %s device %s\n", o.device, what);
        return nullptr;
    }

    std::unique_ptr<ke::renderer::Renderer> m_renderer;
    ke::graphics::RefPtr<ke::graphics::ITexture> m_texture;
    std::unique_ptr<ke::renderer::Sampler> m_sampler;
    std::unique_ptr<ke::renderer::VertexBuffer> m_gchunks;
    // Length of the gchunk stream in gelms, also passed to the draw target.
    uint64_t m_gelms = 0;
    std::shared_ptr<ke::renderer::RenderTarget> m_target;
    std::shared_ptr<ke::renderer::Material> m_material;
};

// Returns 0 on success and 1 when a step failed.
int Draw(const Options& o)
{
    int32_t streamIndex = -1;
    // Comes first, so a stream that does not open leaves nothing to undo.
    _PrecompiledRAtomManag* stream = OpenStream(o.path, streamIndex);
    if (!stream)
        return 1;
    // A back end reports through the logger: its warnings, the validation
    // layer's among them, go to the standard output.
    const bool logging =
        o.Core() && ke::InitLogger("kevvrender", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
    int result = 0;
    {
        // The inner block makes the renderer and its context go before the streams are destroyed
        // below. The context is declared first because the renderer uses it until its own end.
        _KEVVRendContext context;
        _KEVVRenderer renderer;
        renderer.Init(&context);
        // With a manual clock the playback time depends on the frame number alone, not on how fast
        // the machine is.
        renderer.Clock().SetManualUs(0);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, o.grouping);
        renderer.Params().raGroupingMode = o.grouping;
        renderer.RenderPasses().passesEnabled = uint8_t(o.passes);
        // Clients turn on both the server's streaming and the printed preparation statistics.
        renderer.Streaming().isServerRenderer = o.clients > 0 ? 1 : 0;
        renderer.printFrameNodePrepStats = o.clients > 0 ? 1 : 0;
        KEVVVram& vram = context.GetVram();
        NullLoader nullLoader;
        // Vulkan presents to a surface: the tool's adapter gives it a small window.
        ke::ToolAdapter toolAdapter("kevvrender");
        // The renderer core reads its options as long as it lives.
        const ke::CommandLine deviceOptions(std::string("--render-device ") + o.device + " --render-device-dbglvl " +
                                                std::to_string(o.debugLevel),
                                            "kevvrender");
        // Declared after the adapter and the options it uses and before the loader that uses it,
        // so the reverse order of destruction suits all of them.
        CoreView core;
        std::unique_ptr<GpuLoader> gpuLoader;
        // These become material 0 and buffer 0, the indices used by the rest of the code. The
        // buffer's size is given in gelms, not in chunks.
        if (AddMaterial(vram, o.tsegms, o.targetFormat) < 0 || vram.AddBuffer(1, o.gchunks * KEVVVram::kGelmsPerChunk) < 0)
        {
            std::fputs("kevvrender: cannot set up the video memory\n", stderr);
            result = 1;
        }
        else if (o.Core())
        {
            ke::graphics::AdapterDesc desc;
            RegisterCoreTypes();
            ke::graphics::RegisterGraphicsTypes();
            if (toolAdapter.Prepare(deviceOptions, desc) == 0)
                gpuLoader = core.Start(o, deviceOptions, desc, *vram.TSegms().GetMat(0));
            else
                std::fprintf(stderr, "kevvrender: the %s device does not start\n", o.device);
            // Covers both an adapter that did not prepare and a view that did not start.
            if (!gpuLoader)
                result = 1;
        }
        // The cast gives both branches a common type, since the two loaders are unrelated to each
        // other. After a failed start this picks nullLoader, but then no entity is made and no
        // frame runs.
        VRAMMultiDataConsumer& loader = gpuLoader ? static_cast<VRAMMultiDataConsumer&>(*gpuLoader) : nullLoader;
        LoadBudget& budget = context.GetLoadBudget();
        budget.SetUseTimeLimit(1);
        budget.SetBudgets(50000, 8000);
        budget.SetAdaptToCamera(1);
        budget.SetMotionScales(4.0f, 0.2f);

        const int32_t source = renderer.SourceMan().CreateSource();
        _PrecompiledRAtomManag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        // After an earlier failure the && skips SetSource, so the message is printed only for a
        // real refusal.
        if (result == 0 && renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
        {
            std::fputs("kevvrender: the renderer refuses the stream\n", stderr);
            result = 1;
        }
        // A negative entity skips both the frames and the report, while the clean-up at the end
        // still runs.
        const int32_t entity =
            result == 0 ? renderer.CreateEntity(source, renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr))
                        : -1;
        if (entity >= 0)
        {
            StartPlayback(renderer, entity);
            _KEVVRenderer::_Entity& e = *renderer.GetLiveEntity(entity);
            // Visibility is forced and every pass bit is set, so the entity is let into whichever
            // shadow or colour pass is drawn.
            e.renderFlags |= _KEVVRenderer::kRenderLocallyVisible | _KEVVRenderer::kRenderGloballyVisible;
            e.entityPassMask = ~uint64_t{0};
        }
        // Metres become units of 8192 to the metre and degrees become radians: 2 m is 16384, 90
        // degrees is about 1.5708.
        float position[3] = {o.camera[0] * 8192, o.camera[1] * 8192, o.camera[2] * 8192};
        const float yaw = o.camera[3] * 0.017453292f, pitch = o.camera[4] * 0.017453292f;
        // Frames count from 1, so the clock has already moved on when the first one starts. With
        // --frames 0 the loop is skipped and the report still printed.
        for (int32_t frame = 1; entity >= 0 && frame <= o.frames; ++frame)
        {
            // kFrameUs is 64 bits wide, which the product needs: a million frames reach
            // 16667000000.
            renderer.Clock().SetManualUs(frame * kFrameUs);
            renderer.StartFrame(uint64_t(frame - 1), uint64_t(frame * kFrameUs));
            renderer.SetFrameIndex(uint64_t(frame));
            CameraRecord camera = MakeCamera(position, yaw, pitch);
            camera.sceneLocal = 1;
            // Slot 0 is the view and slots 1 up to the client count are the clients; client 2
            // stands 128 m along x.
            for (int32_t k = 0; k <= o.clients; ++k)
            {
                // Each client stands 64 m to the side of the view.
                const float p[3] = {position[0] + float(k) * 64 * 8192, position[1], position[2]};
                const CameraRecord record = k == 0 ? camera : MakeCamera(p, yaw, pitch);
                // Client 3 gets 1003. The view gets -2 beside clients and -3 when it is alone.
                const int64_t gid = k > 0 ? 1000 + k : o.clients > 0 ? -2 : -3;
                // Only frame 1 connects; the other frames update the stored record.
                PlaceCamera(renderer, k, gid, record, frame == 1);
            }
            // The context's view camera is a separate copy and has to follow the pose of slot 0.
            std::memcpy(context.GetViewCamera().pose, camera.pose, sizeof(camera.pose));
            // The budget takes seconds: frame 3 gives 0.050001.
            budget.Update(double(frame * kFrameUs) * 1e-6);
            loader.SetTargetFormat(vram.TSegms().GetMat(0)->format, VRAMMultiDataConsumer::kDefaultEtc2Effort);
            renderer.LoadPhase(loader);
            // LoadPhase can leave batches partly filled, so they are flushed here; otherwise this
            // frame could draw nodes whose data is not on the device yet.
            loader.FlushTSegms();
            loader.FlushGChunks();
            if (o.clients > 0)
            {
                renderer.QueuePendingSources();
                renderer.QueuePendingEntityInfos();
                renderer.QueuePendingTransforms(false);
            }
            renderer.ScanPhase(1.0f / 60);

            RenderPassArr& passes = renderer.RenderPasses();
            // Passes are rebuilt for each frame, shadow passes before the one colour pass.
            passes.Reset();
            if (o.shadowMaps > 0)
                passes.SetShadowPassCount(o.shadowMaps);
            passes.SetColorPassCount(1);
            renderer.framePassCountSet = 1;
            renderer.framePassCount = passes.GetTotalPasses();
            // Reset here so that the line printed below counts this frame alone.
            renderer.ResetDrawStats();
            renderer.RenderStart();
            // The last frame's colour pass (the last pass) is drawn into the
            // picture; the shadow passes and earlier frames only count.
            const bool picture = gpuLoader && frame == o.frames;
            if (picture)
            {
                ke::FrameBudget::Get().appFrame = uint64_t(frame);
                core.BeginPicture(camera.pose);
            }
            for (int32_t p = 0; p < passes.GetTotalPasses(); ++p)
            {
                // Set before each draw so the renderer's current pass agrees with the index passed
                // along.
                renderer.currentPassIdx = p;
                if (picture && p == passes.GetTotalPasses() - 1)
                {
                    KEVVCoreDrawTarget target = core.Target(o.grouping);
                    renderer.DrawCollectedRAs(p, &target);
                }
                else
                    renderer.DrawCollectedRAs(p, nullptr);
            }
            renderer.RenderEnd();

            const auto& c = renderer.GetLoadCounters();
            const KEVVDrawStats& d = renderer.DrawStats();
            kvOut.WriteStr("Frame ")
                .WriteInt(frame)
                .WriteStr(": load db ")
                .WriteInt(c.dbRequested)
                .WriteStr("/")
                .WriteInt(c.dbWithin)
                .WriteStr(" stream ")
                .WriteInt(c.streamRequested)
                .WriteStr("/")
                .WriteInt(c.streamWithin)
                .WriteStr(" limits ")
                .WriteInt(budget.GetLimit(0))
                .WriteStr("/")
                .WriteInt(budget.GetLimit(1))
                .WriteStr(" draw BindMaterial ")
                .WriteInt64(int64_t(d.bindMaterialCnt))
                .WriteStr(" DrawRange ")
                .WriteInt64(int64_t(d.drawRangeCnt))
                .WriteStr(" gelms ")
                .WriteInt64(int64_t(d.gelmCnt))
                .WriteStr(" RAs ")
                .WriteInt64(int64_t(d.raCnt))
                .WriteStr("\n");
            // Applied after the frame, so frame 1 is seen from the --camera position; --move 1,0,0
            // adds 8192 to x each time.
            for (int a = 0; a < 3; ++a)
                position[a] += o.move[a] * 8192;
        }
        if (entity >= 0)
        {
            renderer.RenderPasses().DebugPrintPasses();
            const _RAtomTSegmMan::_Mat& mat = *vram.TSegms().GetMat(0);
            const _CompiledQuadBuffer& buffer = *vram.Buffers().GetBuffer(0);
            // The buffer keeps its free chunks, so the used ones are the difference: 4096 chunks
            // with 4000 free print as 96/4096.
            kvOut.WriteStr("TSegm slots ")
                .WriteInt(mat.used)
                .WriteStr("/")
                .WriteInt(mat.total)
                .WriteStr(" gchunks ")
                .WriteInt(buffer.chunkCount - buffer.freeCount)
                .WriteStr("/")
                .WriteInt(buffer.chunkCount)
                .WriteStr("\n");
            // The || runs these in order, so no picture is saved once the TSegm check has returned
            // false.
            if (gpuLoader &&
                (!CheckTSegms(renderer, *stream, core.Adapter(), core.TSegmTexture(), entity, o.dumpTSegms) ||
                 (o.out && !core.SavePicture(o.out))))
            {
                if (o.out)
                    std::fprintf(stderr, "kevvrender: cannot write the picture %s\n", o.out);
                result = 1;
            }
            NodeStats totals;
            renderer.CollectNodeStats(entity, totals);
            PrintNodeStatsTotals(totals, "");
            PrintActionTypes(renderer, o.clients);
        }
        // The renderer lets go of its entities and sources while the stream and the device still
        // exist.
        renderer.RemoveAll();
        // The loader points into core, which is destroyed at the end of this block.
        gpuLoader.reset();
    }
    // Runs after the block because the renderer in it was still using the stream.
    CoderMan::Get().DestroyAllStreams();
    if (logging)
        ke::ShutdownLogger();
    return result;
}
} // namespace

// Returns 2 for a bad command line, otherwise Draw's 0 or 1.
int RunDraw(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options))
        return DrawUsage();
    return Draw(options);
}
