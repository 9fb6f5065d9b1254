/*
 * Lays out a text file with the test atlas, draws it on a rounded panel in a 256 x 256 target and
 * prints the layout, draw commands and clip records. Draw checks the options and prepares the
 * adapter, then DrawWith does the rest on one renderer. The order matters: glyphs get their
 * texture and fonts are registered before the text is compiled, and the draw list is built before
 * it is handed to the mesh. Fonts, glyphs and the global renderer are linked by plain pointers, so
 * the teardown clears these links while their targets still exist.
 */
#include "Tools/keui/Keui.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolPicture.h"
#include "Tools/keui/UIPicture.h"
#include "UI/Atlas.h"
#include "UI/UIDrawList.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/UIGlyph.h"
#include "UI/UIMeshObject.h"
#include "UI/UIText.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ke::keui
{
namespace
{
using namespace graphics;
namespace fs = std::filesystem;

constexpr int32_t kSize = 256;
// The order is left, top, right, bottom, so the panel is 224 pixels square with a margin of 16 in
// the picture.
constexpr ui::UIRect kPanel{16, 16, 240, 240};
constexpr float kPanelRadius = 24;
constexpr float kBorder = 4;
constexpr Colori kPanelColor{40, 60, 90, 255};
constexpr Colori kBorderColor{230, 180, 40, 255};
constexpr Colori kFrameColor{200, 60, 60, 255};

// Turns edges into centre and half size: kPanel becomes centre 128,128 and half extents 112,112,
// with one radius for all corners.
ui::UIClipShape RoundedShape(const ui::UIRect& r, float radius)
{
    ui::UIClipShape shape;
    shape.center = {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
    shape.halfExtents = {(r[2] - r[0]) / 2, (r[3] - r[1]) / 2};
    shape.radiusX = shape.radiusY = {radius, radius, radius, radius};
    return shape;
}

// The atlas picture with its rows turned top row first, as the glyphs'
// texture rectangles count them.
std::unique_ptr<renderer::Texture> LoadAtlasTexture(const fs::path& png)
{
    // Anything but a decoded RGBA8888 picture yields null, because the row copy below counts on
    // four bytes a pixel.
    const Image decoded{FilePath(png.generic_string())};
    if (!decoded.IsValid() || decoded.format != PixelFormat::RGBA8888 || decoded.levels.empty())
        return nullptr;
    const Image::MipLevel& level = decoded.levels[0];
    const auto width = static_cast<size_t>(level.width);
    const auto height = static_cast<size_t>(level.height);
    std::vector<uint8_t> rows(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        std::copy_n(level.pixels + (height - 1 - y) * width * 4, width * 4, rows.begin() + static_cast<ptrdiff_t>(y * width * 4));
    renderer::SamplerParams sampler;
    sampler.filtering = TextureFiltering::Linear;
    return std::make_unique<renderer::Texture>(
        "ui atlas", sampler, ResourceUsage::Static,
        Image({level.width, level.height}, rows.data(), rows.size(), PixelFormat::RGBA8888), true, false);
}

// Reads two decimal numbers, so "3,7" gives 3 and 7, while "3", "3,7x" and "3,4,5" fail. The empty
// checks are needed because strtoull stops at the end of an empty string just as after a full
// number. The outputs may be changed even on failure, so use them only when the result is true.
bool ParsePair(const std::string& text, uint64_t& a, uint64_t& b)
{
    const std::vector<std::string> items = SplitString(text, ",");
    if (items.size() != 2)
        return false;
    char* end = nullptr;
    a = std::strtoull(items[0].c_str(), &end, 10);
    if (items[0].empty() || *end != '\0')
        return false;
    b = std::strtoull(items[1].c_str(), &end, 10);
    return !items[1].empty() && *end == '\0';
}

void PrintShape(const char* what, const ui::UIClipShape& s)
{
    std::printf("  %s: centre %g,%g half %g,%g radii %g,%g,%g,%g curves %g,%g,%g,%g\n", what, s.center.x,
                s.center.y, s.halfExtents.x, s.halfExtents.y, s.radiusX[0], s.radiusX[1], s.radiusX[2],
                s.radiusX[3], s.cornerShape[0], s.cornerShape[1], s.cornerShape[2], s.cornerShape[3]);
}

// The scene: the panel, its border ring as a mask over the panel's shape, a
// frame reaching out over the panel's rounded top-left corner, and the text.
void BuildScene(ui::UIDrawList& list, ui::UIText& text, TVector2<float> origin, const ui::UIGlyph& solid)
{
    // The clip table has to exist from here on, as DrawWith reads the commands and clip records
    // through it.
    list.EnsureClipTable();
    list.Clear();
    const ui::UIClipShape outer = RoundedShape(kPanel, kPanelRadius);
    const ui::UIRect inside{kPanel[0] + kBorder, kPanel[1] + kBorder, kPanel[2] - kBorder, kPanel[3] - kBorder};
    // The radius shrinks with the border, 24 - 4 = 20, so both corner arcs share the centre 40,40
    // and the ring is equally wide all round.
    const ui::UIClipShape inner = RoundedShape(inside, kPanelRadius - kBorder);
    list.PushClipShape(kPanel, outer);
    list.AddQuad(kPanel, solid.insetRect, kPanelColor, solid.texture, {});
    // The next quad covers the whole panel; the mask cuts it down to the ring between the two
    // shapes. It is cleared right after, or the frame and the text would be cut to the ring too.
    list.SetClipMask(&outer, &inner);
    list.AddQuad(kPanel, solid.insetRect, kBorderColor, solid.texture, {});
    list.SetClipMask(nullptr, nullptr);
    list.AddQuad({0, 0, 96, 56}, solid.insetRect, kFrameColor, solid.texture, {});
    list.AppendGlyphListPlain(text.GetMesh(), origin, 1);
    list.PopClipRect();
}

int DrawWith(const CommandLine& commandLine, const AdapterDesc& desc, const fs::path& atlasDir,
             const std::string& content)
{
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    // The global pointer does not own the renderer, so it is set back to null before the local
    // owner goes out of scope.
    renderer::SetRenderer(renderer.get());
    std::error_code error;
    // The asset folder is looked up beside the executable, not in the working directory. If the
    // link cannot be read, the path is empty and the folder becomes relative to the working
    // directory.
    const fs::path shipped = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data/Sdk/Assets";
    Assets::AddSource(shipped.generic_string(), "built-in assets", false, false, true, true);
    // Stays 1 on each path that does not get as far as the picture.
    int status = 1;
    {
        // The block ends the life of the atlas, the texture and everything drawn with them before
        // the renderer is taken down below.
        XFile file;
        ui::Atlas atlas;
        std::unique_ptr<renderer::Texture> texture;
        if (!file.LoadFromFile((atlasDir / "atlas.keAtlas").generic_string()))
            std::fprintf(stderr, "keui: no atlas in '%s'\n", atlasDir.string().c_str());
        else
        {
            atlas.LoadXFile(file);
            texture = LoadAtlasTexture(atlasDir / "atlas.png");
        }
        const ui::UIGlyph* solid = atlas.FindGlyphByName("solid");
        if (texture && solid)
        {
            // The glyphs point to the texture without owning it, so it must outlive the drawing;
            // it is reset after the fonts and the mesh are gone.
            for (const auto& glyph : atlas.glyphs)
                glyph->texture = texture.get();
            ui::UIFont regular(0, kAtlasFontSize, "Inter", L"DejaVuSans.ttf");
            ui::UIFont bold(1, kAtlasFontSize, "InterB", L"DejaVuSans-Bold.ttf");
            regular.SetGlyphs(atlas);
            bold.SetGlyphs(atlas);
            // Registers pointers to local fonts and to a glyph inside the atlas, which is why the
            // list is emptied again at the end of this block.
            ui::SetUIFonts({&regular, &bold, &regular, solid});

            ui::UIFrame panel;
            panel.rect = kPanel;
            panel.sizePx = {kPanel[2] - kPanel[0], kPanel[3] - kPanel[1]};
            panel.paddingPx = {12, 12};
            panel.borderWidth = kBorder;
            panel.rounding = kPanelRadius;
            panel.bgColor = kPanelColor;
            panel.borderColor = kBorderColor;
            ui::UIText& text = panel.EnsureText();
            text.SetString(content);
            text.SetMultiLine(true);
            text.SetMaxWidth(commandLine.GetOptionFloat("wrap", 240));
            text.align = {0, 0};
            text.SetOutline(commandLine.HasOption("outline"));
            text.SetShadow(commandLine.HasOption("shadow"));
            uint64_t from = 0;
            uint64_t to = 0;
            // With --select 2,5 the anchor is 2 and the caret 5. A malformed pair is ignored
            // without a message.
            if (const std::string* select = commandLine.FindOption("select"); select && ParsePair(*select, from, to))
            {
                text.selAnchor = from;
                text.caret = to;
                text.selecting = true;
            }
            // Comes after the selection and so replaces its caret: --select 2,5 --caret 9 leaves
            // anchor 2 and caret 9.
            if (commandLine.HasOption("caret"))
            {
                text.editing = true;
                text.caret = commandLine.GetOptionUInt64("caret", 0);
            }
            // The string, wrap width and styles must be set by now, because the lines printed next
            // are the result of this call.
            text.CompileText();
            for (size_t i = 0; i < text.lines.size(); ++i)
                std::printf("line %zu: end %llu baseline %g width %.3f\n", i,
                            static_cast<unsigned long long>(text.lines[i].end), text.lines[i].baseline,
                            text.lines[i].width);
            const TVector2<float> origin = text.GetOrigin();
            for (const TVector2<float> at : {TVector2<float>{30, 30}, TVector2<float>{120, 60},
                                             TVector2<float>{230, 200}})
                std::printf("hit %g,%g: %llu\n", at.x, at.y, static_cast<unsigned long long>(text.HitTest(at)));

            ui::UIDrawList list;
            // The text origin is relative to the panel, while the draw list works in picture
            // pixels, so the panel's corner is added.
            const TVector2<float> placed{kPanel[0] + origin.x, kPanel[1] + origin.y};
            text.GetMesh();
            BuildScene(list, text, placed, *solid);
            std::printf("vertices: %zu\ncommands: %zu\n", list.positions.size(), list.GetCommandCount());
            for (const auto& command : list.clipTable->commands)
                std::printf("  %s first %u count %u text %d clip %u\n",
                            command.kind == ui::UIDrawCommand::Kind::Texture ? "texture" : "range",
                            command.firstIndex, command.indexCount, command.textFlag ? 1 : 0, command.clipIndex);
            std::printf("clip records: %zu\n", list.clipTable->clipData.size());
            for (size_t i = 0; i < list.clipTable->clipData.size(); ++i)
            {
                const ui::UIClipData& record = list.clipTable->clipData[i];
                std::printf("record %zu: shapes %d mask %d\n", i, record.count, record.hasMask ? 1 : 0);
                // Prints at most four shapes, even if the record counts more.
                for (int32_t s = 0; s < record.count && s < 4; ++s)
                    PrintShape("shape", record.shapes[static_cast<size_t>(s)]);
                if (record.hasMask)
                    PrintShape("mask", record.mask);
            }

            ui::UIMeshObject mesh;
            // The same square is set twice, here on the renderer's context and below on the
            // adapter once the target is bound.
            renderer->contextStack.back()[0].SetViewport({0, 0, kSize, kSize});
            const auto target = renderer->CreateRenderTarget("keui", 3, kSize, kSize, 1, {PixelFormat::RGBA8888});
            if (target && mesh.material)
            {
                IRenderTarget* layer = target->layerTargets[0].Get();
                renderer->SetRenderTarget(layer);
                ViewportState viewport;
                viewport.viewport = {0, 0, kSize, kSize};
                renderer->adapter->SetViewport(&viewport);
                renderer->adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Color0), &kUIBackground,
                                                     GfxResourceStateTransitionMode::Transition);
                mesh.SetMesh(list);
                mesh.UpdateViewport(0);
                mesh.Render();
                std::printf("clip uploads: %llu\n", static_cast<unsigned long long>(mesh.clipUploads));
                // The target is unbound and the drawing flushed before its colour texture is read
                // for the picture.
                renderer->SetRenderTarget(nullptr);
                renderer->adapter->Flush(true);
                XFile record;
                panel.Save(record);
                std::string hex;
                // The unsigned type keeps each byte in 0 to 255 and so at two digits: 7 becomes
                // "07" and 200 "c8".
                for (const unsigned char c : record.data)
                    hex += fmt::format("{:02x}", c);
                std::printf("frame record (%zu bytes): %s\n", record.data.size(), hex.c_str());
                const std::string* output = commandLine.FindOption("out");
                ITexture* color = layer->GetAttachment(Bits(RTAttachmentFlags::Color0));
                // Without --out nothing is saved and the run counts as a success; with it, both
                // the colour texture and the saving must succeed.
                status = !output || (color && SaveTexturePicture(*renderer->adapter, color, kSize, kSize, *output, true)) ? 0 : 1;
                if (status != 0)
                    std::fputs("keui: the picture could not be saved\n", stderr);
                // The layer belongs to the target, so its pipeline states are released before the
                // target is removed.
                renderer->ReleasePipelineStates(layer);
                renderer->RemoveRenderTarget(target);
            }
            else
                std::fputs("keui: no target or no \"ui_basic_material\"\n", stderr);
            ui::SetUIFonts({});
        }
        else if (file.data.size() > 0)
            std::fputs("keui: the atlas has no picture or no \"solid\" glyph\n", stderr);
        // The texture, the asset database and the effect shaders are let go while the renderer
        // still exists and is still the global one.
        texture.reset();
        asset::detail::ResetDatabase();
        renderer::ReleaseLoadedEffectShaders();
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int Draw(const CommandLine& commandLine)
{
    const std::string* atlasDir = commandLine.FindOption("atlas");
    const std::string* textFile = commandLine.FindOption("text");
    if (!atlasDir || !textFile)
    {
        std::fputs("keui: draw needs --atlas DIR and --text FILE\n", stderr);
        return 2;
    }
    std::string content;
    if (!FileStream::ReadBinaryFile(*textFile, content))
    {
        std::fprintf(stderr, "keui: the text file '%s' does not read\n", textFile->c_str());
        return 1;
    }
    AdapterDesc desc;
    ToolAdapter adapter("keui");
    // A result other than 0 is the exit code to pass on. The adapter object stays alive until
    // DrawWith has returned.
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    return DrawWith(commandLine, desc, fs::path(*atlasDir), content);
}
} // namespace ke::keui
