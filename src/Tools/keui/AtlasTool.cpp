#include "Tools/keui/Keui.h"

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
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ke::keui
{
namespace
{
namespace fs = std::filesystem;

constexpr int kAtlasWidth = 1024;
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// One rendered glyph before packing: its field with the spread around it.
struct Rendered
{
    ui::UIGlyph glyph;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> field;
};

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
    if (FT_New_Face(library, (std::string(kFontFolder) + file).c_str(), 0, &face) != 0)
    {
        std::fprintf(stderr, "keui: the font %s%s does not load\n", kFontFolder, file.c_str());
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, kAtlasFontSize);
    // Unhinted, like the advances.
    const float descender = static_cast<float>(face->descender) * kAtlasFontSize / face->units_per_EM;
    for (const uint32_t code : CodePoints())
    {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0)
            continue;
        Rendered r;
        r.glyph.name = name;
        r.glyph.codePoint = static_cast<int32_t>(code);
        r.glyph.advance = static_cast<float>(face->glyph->linearHoriAdvance) / 65536.0F;
        r.glyph.descendY = descender;
        // Every letter is a field glyph, a space too (its field is empty).
        r.glyph.mode = 1;
        r.glyph.pxRange = 2 * kAtlasSpread;
        if (face->glyph->outline.n_points > 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0)
        {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            r.width = static_cast<int>(bitmap.width);
            r.height = static_cast<int>(bitmap.rows);
            r.field.resize(static_cast<size_t>(r.width) * r.height);
            for (int y = 0; y < r.height; ++y)
                std::copy_n(bitmap.buffer + y * bitmap.pitch, r.width, r.field.begin() + y * r.width);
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
    FT_Int spread = kAtlasSpread;
    FT_Property_Set(library, "sdf", "spread", &spread);
    std::vector<Rendered> rendered;
    const bool fonts = RenderFont(library, "DejaVuSans.ttf", "Inter", rendered) &&
                       RenderFont(library, "DejaVuSans-Bold.ttf", "InterB", rendered);
    FT_Done_FreeType(library);
    if (!fonts)
        return 1;
    Rendered solid;
    solid.glyph.name = "solid";
    solid.width = solid.height = 8;
    solid.field.assign(64, 255);
    solid.glyph.size = {8, 8};
    rendered.push_back(solid);

    // Shelves, each cell one texel of clear border around the field.
    std::vector<TVector2<int>> at(rendered.size());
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
    int height = 64;
    while (height < y + shelf)
        height *= 2;

    ui::Atlas atlas;
    atlas.size = {kAtlasWidth, height};
    std::vector<uint8_t> pixels(static_cast<size_t>(kAtlasWidth) * height * 4, 0);
    for (size_t p = 3; p < pixels.size(); p += 4)
        pixels[p] = 255;
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        Rendered& r = rendered[i];
        for (int row = 0; row < r.height; ++row)
            for (int col = 0; col < r.width; ++col)
            {
                uint8_t* pixel = &pixels[(static_cast<size_t>(at[i].y + row) * kAtlasWidth + at[i].x + col) * 4];
                pixel[0] = pixel[1] = pixel[2] = r.field[static_cast<size_t>(row) * r.width + col];
            }
        // The texture rectangle is the glyph's own box, inside its spread.
        const int inset = r.glyph.mode == 1 ? kAtlasSpread : 0;
        const float w = static_cast<float>(kAtlasWidth);
        const float h = static_cast<float>(height);
        if (r.width > 0)
            r.glyph.texCoords = {static_cast<float>(at[i].x + inset) / w, static_cast<float>(at[i].y + inset) / h,
                                 static_cast<float>(at[i].x + inset + r.glyph.size.x) / w,
                                 static_cast<float>(at[i].y + inset + r.glyph.size.y) / h};
        *atlas.AddGlyph() = r.glyph;
    }
    atlas.glyphNames = {"solid"};

    std::error_code error;
    fs::create_directories(*output, error);
    // Images keep their bottom row first.
    const size_t row = static_cast<size_t>(kAtlasWidth) * 4;
    std::vector<uint8_t> flipped(pixels.size());
    for (size_t r = 0; r < static_cast<size_t>(height); ++r)
        std::copy_n(pixels.begin() + static_cast<ptrdiff_t>((height - 1 - r) * row), row,
                    flipped.begin() + static_cast<ptrdiff_t>(r * row));
    const Image image({kAtlasWidth, height}, flipped.data(), flipped.size(), PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    XFile file;
    atlas.SaveXFile(file);
    const fs::path folder(*output);
    if (!image.SaveAsPNG(0, 0, png) || !FileStream::WriteFile(folder / "atlas.png", png.data(), png.size()) ||
        !file.SaveToFile((folder / "atlas.keAtlas").generic_string()))
    {
        std::fprintf(stderr, "keui: the atlas could not be written into '%s'\n", output->c_str());
        return 1;
    }
    std::printf("atlas: %d x %d, %zu glyphs\n", kAtlasWidth, height, atlas.glyphs.size());
    return 0;
}
} // namespace ke::keui
