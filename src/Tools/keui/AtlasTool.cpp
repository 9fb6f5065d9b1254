/*
 * Builds a 1024 texel wide glyph atlas from font files and computed shapes and writes it as a PNG
 * with an atlas record. RenderFont and Icon bring letters and icons into one form, a byte field
 * with its glyph data. MakeAtlas gathers these in a list, packs them on shelves, paints them and
 * fills in their texture rectangles. The list must be complete before packing, because positions
 * are kept in a second vector under the same index. With --ui it also writes a texture asset and
 * sidecars, whose ids lead from atlas to texture to image.
 */
#include "Tools/keui/Keui.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "UI/Atlas.h"
#include "UI/UIGlyph.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ke::keui
{
namespace
{
namespace fs = std::filesystem;

// The width is fixed and the height grows, so a field may be at most 1022 texels wide: its cell
// adds a border texel on either side.
constexpr int kAtlasWidth = 1024;
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kInter = "/usr/share/fonts/opentype/inter/";

// The program's atlas "NewUI/uiatlas.keAtlas" and the image and texture it
// draws from, with the ids of the built-in asset table.
constexpr const char* kUIAtlasId = "03674e442574f2f91f8c4ecc170b8523";
constexpr const char* kUIImageId = "faeb2413178b8bd150bdd1708e10d122";
constexpr const char* kUITextureId = "ec0ec7c322edb6c49788677167fcd101";
constexpr int kIconSize = 32;

// One rendered glyph before packing: its field with the spread around it.
struct Rendered
{
    // For a letter, glyph.size is the box without the spread, while width and height measure the
    // whole field. A space keeps both at zero.
    ui::UIGlyph glyph;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> field;
    // A plain icon: white, the field is its coverage (alpha).
    bool coverage = false;
};

struct Point
{
    float x;
    float y;
};

// Projects p onto the segment and clamps the fraction t, so past an end the distance is to that
// end point and strokes get round caps. For a (0,0), b (1,0) and p (2,0), t is 2, clamped to 1,
// and the result is 1. The points a and b must differ, since their squared distance is the
// divisor.
float SegmentDistance(Point p, Point a, Point b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0F, 1.0F);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Tells from the signs on which side of each edge p lies. Only mixed signs mean outside, so the
// corners may run in either direction and a point on an edge counts as inside.
bool InTriangle(Point p, Point a, Point b, Point c)
{
    const auto side = [](Point p1, Point p2, Point p3) {
        return (p1.x - p3.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p3.y);
    };
    const float d1 = side(p, a, b);
    const float d2 = side(p, b, c);
    const float d3 = side(p, c, a);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// An icon of kIconSize square from an inside test in 0..1 coordinates,
// 4 x 4 samples a texel.
template <typename Inside>
Rendered Icon(const std::string& name, Inside inside)
{
    Rendered r;
    r.glyph.name = name;
    r.coverage = true;
    r.width = r.height = kIconSize;
    r.glyph.size = {kIconSize, kIconSize};
    r.field.resize(static_cast<size_t>(kIconSize) * kIconSize);
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x)
        {
            // The samples are the centres of a 4 x 4 grid in the texel: for texel 0 at 0.125,
            // 0.375, 0.625 and 0.875, divided by 32. Sixteen hits give the byte 255, eight give
            // 127.
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside(Point{(static_cast<float>(x) + (static_cast<float>(sx) + 0.5F) / 4) / kIconSize,
                                         (static_cast<float>(y) + (static_cast<float>(sy) + 0.5F) / 4) / kIconSize})
                                ? 1
                                : 0;
            r.field[static_cast<size_t>(y) * kIconSize + x] = static_cast<uint8_t>(hits * 255 / 16);
        }
    return r;
}

std::vector<Rendered> Icons()
{
    std::vector<Rendered> icons;
    // The returned test owns its points, so it outlives this call. It does not close the line by
    // itself, so a closed outline such as "file" repeats its first point at the end.
    const auto stroke = [](std::vector<Point> points, float width) {
        return [points = std::move(points), width](Point p) {
            for (size_t i = 0; i + 1 < points.size(); ++i)
                if (SegmentDistance(p, points[i], points[i + 1]) <= width / 2)
                    return true;
            return false;
        };
    };
    // The highlight and shadow frame: full in the middle, fading to nothing
    // at the edges, so that its outer cells soften an outline.
    Rendered frame = Icon("framehl", [](Point) { return false; });
    // Fills the empty field made above. The distance counts from the middle square, 0.35 to 0.65:
    // in column 5 of a middle row u is 0.172, dx 0.178 and fall 0.491, whose square gives the byte
    // 61.
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5F) / kIconSize;
            const float v = (static_cast<float>(y) + 0.5F) / kIconSize;
            const float dx = std::max({0.35F - u, u - 0.65F, 0.0F});
            const float dy = std::max({0.35F - v, v - 0.65F, 0.0F});
            const float fall = std::clamp(1 - std::hypot(dx, dy) / 0.35F, 0.0F, 1.0F);
            frame.field[static_cast<size_t>(y) * kIconSize + x] = static_cast<uint8_t>(fall * fall * 255);
        }
    icons.push_back(std::move(frame));
    icons.push_back(Icon("cross", [](Point p) {
        return SegmentDistance(p, {0.2F, 0.2F}, {0.8F, 0.8F}) <= 0.06F ||
               SegmentDistance(p, {0.8F, 0.2F}, {0.2F, 0.8F}) <= 0.06F;
    }));
    icons.push_back(Icon("arrow down", [](Point p) { return InTriangle(p, {0.2F, 0.35F}, {0.8F, 0.35F}, {0.5F, 0.7F}); }));
    icons.push_back(Icon("arrow right", [](Point p) { return InTriangle(p, {0.35F, 0.2F}, {0.7F, 0.5F}, {0.35F, 0.8F}); }));
    icons.push_back(Icon("check", stroke({{0.18F, 0.52F}, {0.4F, 0.74F}, {0.82F, 0.28F}}, 0.12F)));
    icons.push_back(Icon("file", stroke({{0.25F, 0.12F}, {0.6F, 0.12F}, {0.78F, 0.3F}, {0.78F, 0.88F}, {0.25F, 0.88F},
                                         {0.25F, 0.12F}},
                                        0.08F)));
    icons.push_back(Icon("cursor_ew", [](Point p) {
        return SegmentDistance(p, {0.25F, 0.5F}, {0.75F, 0.5F}) <= 0.05F ||
               InTriangle(p, {0.05F, 0.5F}, {0.3F, 0.28F}, {0.3F, 0.72F}) ||
               InTriangle(p, {0.95F, 0.5F}, {0.7F, 0.28F}, {0.7F, 0.72F});
    }));
    return icons;
}

bool WriteSidecar(const fs::path& file, const char* id, const char* typeName)
{
    const AssetMeta meta(file.filename().string(), Guid::ParseHexString(id), KETypeFromName(typeName));
    return meta.SaveSidecar(file.generic_string() + ".zma", false, false);
}

// Printable ASCII (95 codes), Latin-1 from 160 (96 codes) and the replacement character, 192 in
// all; the control codes 127 to 159 are left out.
std::vector<uint32_t> CodePoints()
{
    std::vector<uint32_t> codes;
    for (uint32_t c = 32; c < 127; ++c)
        codes.push_back(c);
    for (uint32_t c = 160; c < 256; ++c)
        codes.push_back(c);
    codes.push_back(0xFFFD);
    return codes;
}

// The font's glyphs named after it: unhinted advances, fields of spread
// kAtlasSpread, placed so that the image sits on the baseline once the
// font's descender (every glyph's descendY) is added.
bool RenderFont(FT_Library library, const std::string& file, const std::string& name, std::vector<Rendered>& out)
{
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), 0, &face) != 0)
    {
        std::fprintf(stderr, "keui: the font %s does not load\n", file.c_str());
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, kAtlasFontSize);
    // Unhinted, like the advances.
    const float descender = static_cast<float>(face->descender) * kAtlasFontSize / face->units_per_EM;
    for (const uint32_t code : CodePoints())
    {
        // Index 0 means that the font lacks the character. It is skipped without an error, so a
        // font may add fewer glyphs than CodePoints lists.
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0)
            continue;
        Rendered r;
        r.glyph.name = name;
        r.glyph.codePoint = static_cast<int32_t>(code);
        // The linear advance is 16.16 fixed point, so 622592 becomes 9.5 pixels.
        r.glyph.advance = static_cast<float>(face->glyph->linearHoriAdvance) / 65536.0F;
        r.glyph.descendY = descender;
        // Every letter is a field glyph, a space too (its field is empty).
        r.glyph.mode = 1;
        // The field changes over kAtlasSpread texels on either side of the outline, so its full
        // value range covers twice that.
        r.glyph.pxRange = 2 * kAtlasSpread;
        // A space has no outline points and skips the rendering, but is still added below for its
        // advance. A glyph whose rendering fails is kept the same way, with an empty field.
        if (face->glyph->outline.n_points > 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0)
        {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            r.width = static_cast<int>(bitmap.width);
            r.height = static_cast<int>(bitmap.rows);
            // Rows are copied one by one because the bitmap's pitch may differ from its width. The
            // copy is needed, as the next glyph loaded reuses the face's slot.
            r.field.resize(static_cast<size_t>(r.width) * r.height);
            for (int y = 0; y < r.height; ++y)
                std::copy_n(bitmap.buffer + y * bitmap.pitch, r.width, r.field.begin() + y * r.width);
            // The bitmap is larger than the letter by the spread on each side, which is taken off
            // here. For a letter reaching 10 pixels above the baseline, bitmap_top is 10 +
            // kAtlasSpread, so the vertical bearing is -10 - descender, and adding descendY gives
            // -10.
            r.glyph.size = {std::max(0, r.width - 2 * kAtlasSpread), std::max(0, r.height - 2 * kAtlasSpread)};
            r.glyph.bearing = {static_cast<float>(face->glyph->bitmap_left + kAtlasSpread),
                               static_cast<float>(kAtlasSpread - face->glyph->bitmap_top) - descender};
        }
        out.push_back(std::move(r));
    }
    FT_Done_Face(face);
    return true;
}
} // namespace

int MakeAtlas(const CommandLine& commandLine)
{
    const std::string* output = commandLine.FindOption("out");
    if (!output)
    {
        std::fputs("keui: atlas needs --out DIR\n", stderr);
        return 2;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
    {
        std::fputs("keui: FreeType does not start\n", stderr);
        return 1;
    }
    // Must be set before the first glyph is rendered and equal the spread that RenderFont and the
    // texture rectangles subtract, or boxes and bearings would be off.
    FT_Int spread = kAtlasSpread;
    FT_Property_Set(library, "sdf", "spread", &spread);
    // The program's atlas (--ui) draws with Inter; the test atlas with DejaVu.
    const bool forUI = commandLine.HasOption("ui");
    const std::string dejavu = kDejaVu;
    const std::string inter = kInter;
    std::vector<Rendered> rendered;
    // Each chain stops at the first font that fails. The test atlas files DejaVu under "Inter" and
    // "InterB", the names the draw tool gives its fonts.
    bool fonts = forUI ? RenderFont(library, inter + "Inter-Regular.otf", "Inter", rendered) &&
                             RenderFont(library, inter + "Inter-Bold.otf", "InterB", rendered) &&
                             RenderFont(library, dejavu + "DejaVuSans.ttf", "Game", rendered)
                       : RenderFont(library, dejavu + "DejaVuSans.ttf", "Inter", rendered) &&
                             RenderFont(library, dejavu + "DejaVuSans-Bold.ttf", "InterB", rendered);
    FT_Done_FreeType(library);
    if (!fonts)
        return 1;
    Rendered solid;
    solid.glyph.name = "solid";
    solid.width = solid.height = 8;
    solid.field.assign(64, 255);
    solid.glyph.size = {8, 8};
    rendered.push_back(solid);
    if (forUI)
        for (Rendered& icon : Icons())
            rendered.push_back(std::move(icon));

    // Shelves, each cell one texel of clear border around the field.
    std::vector<TVector2<int>> at(rendered.size());
    // Fields are placed in list order, unsorted. A cell that would pass the right edge opens a new
    // shelf below the tallest cell so far: at x = 1000 a cell of 30 would end at 1030, past 1024.
    // The stored position is the field's corner, inside the border.
    int x = 0;
    int y = 0;
    int shelf = 0;
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        const int w = rendered[i].width + 2;
        const int h = rendered[i].height + 2;
        if (x + w > kAtlasWidth)
        {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        at[i] = {x + 1, y + 1};
        x += w;
        shelf = std::max(shelf, h);
    }
    // Doubles from 64 until the last shelf fits: 300 used rows give 512.
    int height = 64;
    while (height < y + shelf)
        height *= 2;

    ui::Atlas atlas;
    atlas.size = {kAtlasWidth, height};
    std::vector<uint8_t> pixels(static_cast<size_t>(kAtlasWidth) * height * 4, 0);
    // The UI atlas leaves the space between glyphs clear, so that filtering
    // at an icon's edge blends with nothing.
    for (size_t p = 3; p < pixels.size(); p += 4)
        pixels[p] = forUI ? 0 : 255;
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        Rendered& r = rendered[i];
        for (int row = 0; row < r.height; ++row)
            for (int col = 0; col < r.width; ++col)
            {
                uint8_t* pixel = &pixels[(static_cast<size_t>(at[i].y + row) * kAtlasWidth + at[i].x + col) * 4];
                const uint8_t value = r.field[static_cast<size_t>(row) * r.width + col];
                // Letters and the solid square carry their field in the colour channels and are
                // opaque; icons are white with the field in alpha.
                pixel[0] = pixel[1] = pixel[2] = r.coverage ? 255 : value;
                pixel[3] = r.coverage ? value : 255;
            }
        // The texture rectangle is the glyph's own box, inside its spread.
        const int inset = r.glyph.mode == 1 ? kAtlasSpread : 0;
        // A solid square placed at x = 101 spans 101/1024 to 109/1024. An empty field gets no
        // rectangle, though its glyph is still added.
        const float w = static_cast<float>(kAtlasWidth);
        const float h = static_cast<float>(height);
        if (r.width > 0)
            r.glyph.texCoords = {static_cast<float>(at[i].x + inset) / w, static_cast<float>(at[i].y + inset) / h,
                                 static_cast<float>(at[i].x + inset + r.glyph.size.x) / w,
                                 static_cast<float>(at[i].y + inset + r.glyph.size.y) / h};
        *atlas.AddGlyph() = r.glyph;
    }
    for (const Rendered& r : rendered)
        if (r.glyph.mode != 1)
            atlas.glyphNames.insert(r.glyph.name);

    std::error_code error;
    fs::create_directories(*output, error);
    // Images keep their bottom row first.
    const size_t row = static_cast<size_t>(kAtlasWidth) * 4;
    // Row r takes source row height - 1 - r: of 256 rows, row 0 comes from row 255.
    std::vector<uint8_t> flipped(pixels.size());
    for (size_t r = 0; r < static_cast<size_t>(height); ++r)
        std::copy_n(pixels.begin() + static_cast<ptrdiff_t>((height - 1 - r) * row), row,
                    flipped.begin() + static_cast<ptrdiff_t>(r * row));
    // The UI atlas's picture is its texture as the program uploads it from
    // the image, so its rows stay in the glyphs' order, top row first.
    const std::vector<uint8_t>& rows = forUI ? pixels : flipped;
    const Image image({kAtlasWidth, height}, rows.data(), rows.size(), PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    const fs::path folder(*output);
    const fs::path picture = folder / (forUI ? "FontAtlas.png" : "atlas.png");
    const fs::path texture = folder / "FontAtlas_texture.keTexture";
    const fs::path record = folder / (forUI ? "uiatlas.keAtlas" : "atlas.keAtlas");
    // Has to be set before the record is saved below. The test atlas gets no texture reference;
    // the draw tool assigns its texture to the glyphs itself.
    if (forUI)
    {
        atlas.texture.id = Guid::ParseHexString(kUITextureId);
        atlas.texture.type = KETypeFromName("Texture");
    }
    XFile file;
    atlas.SaveXFile(file);
    // Each write runs only if the ones before it succeeded, so a failure can leave the earlier
    // files in the folder.
    bool written = image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(picture, png.data(), png.size()) &&
                   file.SaveToFile(record.generic_string());
    if (forUI)
        written = written && Assets::WriteTextureAssetFile(texture.generic_string(), Guid::ParseHexString(kUIImageId)) &&
                  WriteSidecar(picture, kUIImageId, "Image") && WriteSidecar(texture, kUITextureId, "Texture") &&
                  WriteSidecar(record, kUIAtlasId, "Atlas");
    if (!written)
    {
        std::fprintf(stderr, "keui: the atlas could not be written into '%s'\n", output->c_str());
        return 1;
    }
    std::printf("atlas: %d x %d, %zu glyphs\n", kAtlasWidth, height, atlas.glyphs.size());
    return 0;
}
} // namespace ke::keui
