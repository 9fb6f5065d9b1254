// The OpenGL adapter's objects on llvmpipe: texture and buffer round trips,
// refused regions and mappings, shader and pipeline errors.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Graphics/Private/GL/ConvertGL.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"
#include "Graphics/ShaderErrors.h"

#include <squish.h>

#include <cmath>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

// Sends textures, buffers, samplers, shaders and pipelines through the adapter on a live GL
// context and checks what comes back. Round trips compare bytes read back with a model kept in
// ordinary vectors; refusals are checked by the returned null or false, the log text and an empty
// GL error state. Many tests walk a table of cases, so a new case is usually one more row. Some
// tests swap a GL function pointer to imitate a driver, and must put it back before they end,
// since those pointers are shared with whatever runs next.
class AdapterResourcesGLTest : public GLAdapterFixture
{
protected:
    // A data format of Unknown means that the data is in the texture's own format, and null data
    // leaves the contents unset. A refused texture comes back as a null RefPtr, which callers test
    // directly.
    RefPtr<ITexture> Texture(PixelFormat format, uint32_t width, uint32_t height, PixelFormat dataFormat,
                             const void* data, uint32_t mips = 1)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = format;
        desc.width = width;
        desc.height = height;
        desc.mipCount = mips;
        return adapter->CreateTexture(&desc, dataFormat, data, false, "texture");
    }

    // A 4 x 4 RGBA cube holding the six faces given.
    RefPtr<ITexture> Cube(const void* faces)
    {
        TextureDesc desc;
        desc.type = TextureType::TextureCube;
        desc.format = PixelFormat::RGBA8888;
        desc.width = desc.height = 4;
        // A face takes 4 x 4 x 4 = 64 bytes, so the data passed in must hold 384 bytes.
        desc.layerCount = 6;
        return adapter->CreateTexture(&desc, PixelFormat::Unknown, faces, false, "cube");
    }

    // The type stays Vertex whatever the usage bits say, so the tests vary storage and usage
    // alone. A refused buffer comes back as a null RefPtr.
    RefPtr<IBuffer> Buffer(uint32_t usage, ResourceUsage resourceUsage, uint64_t size, const void* data,
                           const char* name = "buffer")
    {
        BufferDesc desc{GfxIBufferType::Vertex, resourceUsage, usage, size};
        return adapter->CreateBuffer(&desc, data, name, GfxResourceStateTransitionMode::None);
    }
};

// Texel bytes that survive the format unchanged: finite floats and halves,
// depths GL stores exactly.
std::vector<uint8_t> Pattern(PixelFormat format, size_t texels)
{
    // For an uncompressed format a block is one texel, so this is the texel's size in the
    // transferred data, which may differ from what GL stores.
    const uint64_t texelBytes = gl::TransferBytesPerBlock(format);
    std::vector<uint8_t> bytes(texels * texelBytes);
    // Gives neighbouring bytes different values: 11, 48, 85 and so on. As 37 is odd, the sequence
    // runs through 256 values before it repeats. Formats without a case below keep these bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    // Copies as many bytes as the value's type has, so the casts at the calls decide the width
    // written. Using memcpy avoids alignment trouble in a byte vector.
    auto put = [&](size_t offset, auto value) { std::memcpy(bytes.data() + offset, &value, sizeof(value)); };
    switch (format)
    {
    case PixelFormat::R32f:
    case PixelFormat::RGB32f:
    case PixelFormat::RGBA32f:
    case PixelFormat::Depth32:
        // Gives 0 to 0.75 in steps of an eighth. These are exact in a float and lie between 0 and
        // 1, so they also suit a depth format; arbitrary bytes could form a NaN or a depth out of
        // range.
        for (size_t i = 0; i * 4 < bytes.size(); ++i)
            put(i * 4, static_cast<float>(i % 7) / 8.0f);
        break;
    case PixelFormat::R16f:
    case PixelFormat::RGB16f:
    case PixelFormat::RGBA16f:
        // A half is infinite or NaN from 0x7C00 up in its positive range. Starting at 0x3000 and
        // adding 3 a step leaves room for over 6000 values; 32 RGBA texels need 128 and end at
        // 0x317D.
        for (size_t i = 0; i * 2 < bytes.size(); ++i)
            put(i * 2, static_cast<uint16_t>(0x3000 + i * 3)); // finite halves
        break;
    case PixelFormat::Depth24:
        // Depth24 travels as 32 bits here but keeps 24, so a value in between could come back with
        // other low bits. Zero and the largest value convert exactly both ways.
        for (size_t i = 0; i < texels; ++i)
            put(i * 4, i % 2 ? 0xFFFFFFFFu : 0u);
        break;
    case PixelFormat::Depth32Stencil8X24:
        // A texel is 8 bytes: a float depth, then a word with the stencil in its low byte. Staying
        // below 200 fits the stencil and leaves the word's 24 unused bits zero, which GL need not
        // preserve.
        for (size_t i = 0; i < texels; ++i)
        {
            put(i * 8, static_cast<float>(i % 5) / 4.0f);
            put(i * 8 + 4, static_cast<uint32_t>(i % 200));
        }
        break;
    default: break;
    }
    return bytes;
}

// Walks the format enum by number, so that a format added later is covered without a change here.
TEST_F(AdapterResourcesGLTest, EverySupportedUncompressedFormatReadsBackWhatItWasGiven)
{
    MakeAdapter();
    constexpr uint32_t kWidth = 8;
    constexpr uint32_t kHeight = 4;
    int tested = 0;
    for (int32_t value = 1; value < static_cast<int32_t>(kPixelFormatCount); ++value)
    {
        const auto format = static_cast<PixelFormat>(value);
        // Three kinds are passed over: compressed formats, which need valid blocks and have their
        // own test, formats the driver does not support, and formats without a sized GL format to
        // store them in.
        if (gl::IsCompressed(format) || !adapter->GetCaps().pixelFormatSupported[static_cast<size_t>(value)] ||
            gl::GetPixelFormatGL(format).sizedInternal == 0)
            continue;
        const std::vector<uint8_t> data = Pattern(format, kWidth * kHeight);
        RefPtr<ITexture> texture = Texture(format, kWidth, kHeight, PixelFormat::Unknown, data.data());
        ASSERT_TRUE(texture) << pixelformat::GetName(format);
        // Exactly sized: a read that wrote past it would stop the sanitizer.
        std::vector<uint8_t> back(data.size(), 0xCD);
        const TextureRegion all{0, kWidth, 0, kHeight, 0, 1};
        ASSERT_TRUE(adapter->ReadTexture(texture.Get(), &all, 0, 1, PixelFormat::Unknown, back.data(), 0));
        // The buffer was filled with 0xCD beforehand, so a read that reported success without
        // writing would differ from the pattern.
        EXPECT_EQ(back, data) << pixelformat::GetName(format);
        ++tested;
    }
    // Keeps the test from passing on nothing if the conditions above came to skip nearly
    // everything.
    EXPECT_GE(tested, 25);

    // sRGB storage filled from plain RGBA bytes keeps the bytes.
    const std::vector<uint8_t> rgba = Pattern(PixelFormat::RGBA8888, 16);
    // The upload and the read both name RGBA8888 while the storage is sRGB. Equal bytes show that
    // no colour curve was applied in either direction.
    RefPtr<ITexture> srgb = Texture(PixelFormat::SRGB888A8, 4, 4, PixelFormat::RGBA8888, rgba.data());
    std::vector<uint8_t> back(rgba.size());
    const TextureRegion all{0, 4, 0, 4, 0, 1};
    ASSERT_TRUE(adapter->ReadTexture(srgb.Get(), &all, 0, 1, PixelFormat::RGBA8888, back.data(), 0));
    EXPECT_EQ(back, rgba);
}

TEST_F(AdapterResourcesGLTest, BlockCompressedTexturesKeepTheirBlocks)
{
    MakeAdapter();
    std::vector<uint8_t> pixels(8 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 29) ^ (i >> 3));
    // Pairs the adapter's format with the squish flag that produces the same block layout.
    for (const auto& [format, flags] : {std::pair{PixelFormat::DXT1, squish::kDxt1},
                                        std::pair{PixelFormat::DXT3, squish::kDxt3},
                                        std::pair{PixelFormat::DXT5, squish::kDxt5}})
    {
        // An 8 x 8 image is four blocks of 4 x 4: 32 bytes in DXT1, 64 bytes in DXT3 and DXT5.
        std::vector<uint8_t> blocks(static_cast<size_t>(squish::GetStorageRequirements(8, 8, flags)));
        squish::CompressImage(pixels.data(), 8, 8, blocks.data(), flags);
        RefPtr<ITexture> texture = Texture(format, 8, 8, PixelFormat::Unknown, blocks.data());
        ASSERT_TRUE(texture);
        std::vector<uint8_t> back(blocks.size());
        const TextureRegion all{0, 8, 0, 8, 0, 1};
        ASSERT_TRUE(adapter->ReadTexture(texture.Get(), &all, 0, 1, PixelFormat::Unknown, back.data(), 0));
        // Compares blocks with blocks, not with the source pixels: compression loses detail, but
        // blocks already made must be stored as they are.
        EXPECT_EQ(back, blocks) << pixelformat::GetName(format);
    }
}

// GL has no conversion between block-compressed data and other formats: it
// refuses the call with an error and the texture keeps no such contents.
TEST_F(AdapterResourcesGLTest, CompressedDataGoesOnlyToTexturesOfItsOwnFormat)
{
    MakeAdapter();
    // 1024 bytes are more than any of these cases would transfer at 8 x 8, so the memory is large
    // enough even for a call that is let through by mistake.
    const std::vector<uint8_t> data(8 * 8 * 16);
    const TextureRegion all{0, 8, 0, 8, 0, 1};
    // Covers the three ways to mismatch: blocks into a plain texture, blocks into a texture of
    // another block format, and plain texels into a block texture.
    const struct
    {
        PixelFormat texture, data;
    } cases[] = {
        {PixelFormat::RGBA8888, PixelFormat::DXT1},
        {PixelFormat::DXT1, PixelFormat::DXT5},
        {PixelFormat::DXT1, PixelFormat::RGBA8888},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::to_string(static_cast<int>(c.data)) + " into " +
                                 std::to_string(static_cast<int>(c.texture));
        EXPECT_FALSE(Texture(c.texture, 8, 8, c.data, data.data())) << what;
        // Made without data, so the format of the later write and read is the one thing left to
        // refuse.
        RefPtr<ITexture> texture = Texture(c.texture, 8, 8, PixelFormat::Unknown, nullptr);
        ASSERT_TRUE(texture) << what;
        EXPECT_FALSE(adapter->WriteTexture(texture.Get(), &all, 0, 1, c.data, data.data(), 0)) << what;
        std::vector<uint8_t> back(data.size());
        EXPECT_FALSE(adapter->ReadTexture(texture.Get(), &all, 0, 1, c.data, back.data(), 0)) << what;
    }
    // Creation, writing and reading each log the refusal under their own name, so a check dropped
    // from one of them is noticed.
    for (const char* operation : {"CreateTexture", "WriteTexture", "ReadTexture"})
        EXPECT_TRUE(Logged(std::string(operation) + ": block-compressed data needs a texture of its own format"));
}

// GL converts texel data only within one kind (colour, depth, depth with
// stencil, integers) and refuses the rest with an error only: the adapter
// refuses them itself, and data of the texture's kind still goes through.
TEST_F(AdapterResourcesGLTest, DataOfAnotherKindThanItsTextureIsRefused)
{
    MakeAdapter();
    // 16 bytes a texel is at least as much as the real formats below need, for the uploads as well
    // as the reads.
    const std::vector<uint8_t> data(4 * 4 * 16);
    const TextureRegion all{0, 4, 0, 4, 0, 1};
    const char* kind = "depth, stencil and integer data go only to textures of their kind";
    // Depth alone does not go to a texture with depth and stencil, although both hold depth.
    // Inside a kind, width and sign may differ: Depth16 data goes to Depth32, and Int8 data to
    // UInt16. The value 999 is no listed format and gets a message of its own.
    const struct
    {
        PixelFormat texture, data;
        const char* refusal; // null: taken
    } cases[] = {
        {PixelFormat::RGBA8888, PixelFormat::Depth24, kind},
        {PixelFormat::Depth24, PixelFormat::RGBA8888, kind},
        {PixelFormat::Depth24Stencil8, PixelFormat::Depth32, kind},
        {PixelFormat::RGBA8888, PixelFormat::UInt32, kind},
        {PixelFormat::UInt16, PixelFormat::R32f, kind},
        {PixelFormat::RGBA8888, static_cast<PixelFormat>(999), "GL transfers no data of this format"},
        {PixelFormat::SRGB888A8, PixelFormat::RGBA8888, nullptr},
        {PixelFormat::Depth32, PixelFormat::Depth16, nullptr},
        {PixelFormat::UInt16, PixelFormat::Int8, nullptr},
    };
    for (const auto& c : cases)
    {
        const std::string what = std::to_string(static_cast<int>(c.data)) + " into " +
                                 std::to_string(static_cast<int>(c.texture));
        // The outcome follows from the message, so a row cannot expect success and a refusal text
        // at once.
        const bool taken = c.refusal == nullptr;
        EXPECT_EQ(static_cast<bool>(Texture(c.texture, 4, 4, c.data, data.data())), taken) << what;
        RefPtr<ITexture> texture = Texture(c.texture, 4, 4, PixelFormat::Unknown, nullptr);
        ASSERT_TRUE(texture) << what;
        EXPECT_EQ(adapter->WriteTexture(texture.Get(), &all, 0, 1, c.data, data.data(), 0), taken) << what;
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(adapter->ReadTexture(texture.Get(), &all, 0, 1, c.data, back.data(), 0), taken) << what;
        // Read after creation, write and read, so an error left in GL by one of the three fails
        // the case.
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
        if (!taken)
        {
            for (const char* operation : {"CreateTexture", "WriteTexture", "ReadTexture"})
                EXPECT_TRUE(Logged(std::string(operation) + ": " + c.refusal)) << what;
        }
    }
}

// Faces are read by sub-image where the driver has it; without it only whole
// levels can be read, face by face for a cube.
TEST_F(AdapterResourcesGLTest, TexturesReadBackWithAndWithoutSubImageReads)
{
    MakeAdapter();
    const std::vector<uint8_t> faces = Pattern(PixelFormat::RGBA8888, 6 * 4 * 4);
    RefPtr<ITexture> cube = Cube(faces.data());
    // Takes the first 64 bytes of the same pattern, so its contents equal face 0 of the cube and
    // one vector serves both comparisons.
    RefPtr<ITexture> flat = Texture(PixelFormat::RGBA8888, 4, 4, PixelFormat::Unknown, faces.data());
    ASSERT_TRUE(cube && flat);
    // Kept so that the pointers can be put back. The loop clears them to imitate a driver without
    // sub-image reads.
    const auto saved = std::pair{gl::glGetTextureSubImage, gl::glGetCompressedTextureSubImage};
    // With sub-image reads, both part of the cube's faces and all six come back. Without them, a
    // box must cover the whole level: faces 2 and 3 alone, or two of the flat texture's four
    // columns, are refused.
    const struct
    {
        bool subImage;
        ITexture* texture;
        TextureRegion box;
        bool read;
    } cases[] = {
        {true, cube.Get(), {0, 4, 0, 4, 2, 4}, true},  {true, cube.Get(), {0, 4, 0, 4, 0, 6}, true},
        {false, cube.Get(), {0, 4, 0, 4, 0, 6}, true}, {false, cube.Get(), {0, 4, 0, 4, 2, 4}, false},
        {false, flat.Get(), {0, 4, 0, 4, 0, 1}, true}, {false, flat.Get(), {0, 2, 0, 4, 0, 1}, false},
    };
    for (const auto& c : cases)
    {
        gl::glGetTextureSubImage = c.subImage ? saved.first : nullptr;
        gl::glGetCompressedTextureSubImage = c.subImage ? saved.second : nullptr;
        const bool layered = c.texture == cube.Get();
        // Where the expected bytes start in the pattern: a box from face 2 on starts at 2 x 64 =
        // 128. The flat texture starts at 0.
        const size_t first = (layered ? c.box.z0 : 0) * 64;
        // The exact size of the box in tight rows: columns x 4 bytes x 4 rows x faces. Faces 2 and
        // 3 give 4 x 4 x 4 x 2 = 128 bytes.
        const size_t bytes = (c.box.x1 - c.box.x0) * 4 * 4 * (c.box.z1 - c.box.z0);
        std::vector<uint8_t> back(bytes);
        EXPECT_EQ(adapter->ReadTexture(c.texture, &c.box, 0, 1, PixelFormat::Unknown, back.data(), 0), c.read)
            << c.subImage << " faces " << c.box.z0 << "-" << c.box.z1;
        if (c.read)
        {
            EXPECT_TRUE(std::equal(back.begin(), back.end(), faces.begin() + static_cast<std::ptrdiff_t>(first)))
                << c.subImage << " faces " << c.box.z0 << "-" << c.box.z1;
        }
    }
    // The loop above uses EXPECT, which does not leave the function, so this restoring is reached
    // even when a case fails. An ASSERT there could leave the pointers null for later tests.
    gl::glGetTextureSubImage = saved.first;
    gl::glGetCompressedTextureSubImage = saved.second;
    EXPECT_TRUE(Logged("ReadTexture: this driver reads whole levels only"));
}

// A size GL cannot store leaves the texture without storage: no texture.
TEST_F(AdapterResourcesGLTest, TexturesGLCannotStoreAreNotMade)
{
    MakeAdapter();
    GLint largest = 0;
    gl::glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // Derived from the driver's own limit, so the width is too large on whatever driver runs the
    // test.
    const uint32_t tooWide = static_cast<uint32_t>(largest) * 2;
    // The first three sizes are valid numbers beyond GL's limits. The last two set the top bit of
    // 32, which turns negative in GL's signed sizes.
    const struct
    {
        TextureType type;
        uint32_t width, layers;
    } cases[] = {
        {TextureType::Texture2D, tooWide, 1},
        {TextureType::TextureCube, tooWide, 6},
        {TextureType::Texture2DArray, 4, 1u << 20}, // more layers than GL has
        {TextureType::Texture2D, 1u << 31, 1},       // negative as a GL size
        {TextureType::Texture2DArray, 4, 1u << 31},
    };
    for (const auto& c : cases)
    {
        TextureDesc desc;
        desc.type = c.type;
        desc.format = PixelFormat::RGBA8888;
        desc.width = c.width;
        desc.height = 4;
        desc.layerCount = c.layers;
        EXPECT_FALSE(RefPtr<ITexture>(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "huge")))
            << static_cast<int>(c.type);
        // The adapter has to collect the error GL raised for the failed storage; left behind, it
        // could be blamed on a later call.
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << static_cast<int>(c.type);
    }
    EXPECT_TRUE(Logged("CreateTexture: GL could not store texture 'huge'"));
    // An ordinary texture made right after the failures shows that nothing from them sticks to the
    // next creation.
    TextureDesc fits;
    fits.type = TextureType::Texture2D;
    fits.format = PixelFormat::RGBA8888;
    fits.width = fits.height = 4;
    EXPECT_TRUE(RefPtr<ITexture>(adapter->CreateTexture(&fits, PixelFormat::Unknown, nullptr, false, "fits")));
}

// Cube faces travel as the other layers do: the data of a write or a read
// holds the faces of its box, from its first face on.
TEST_F(AdapterResourcesGLTest, CubeFacesWrittenAndReadAsTheirBoxSays)
{
    MakeAdapter();
    const std::vector<uint8_t> faces = Pattern(PixelFormat::RGBA8888, 6 * 4 * 4);
    RefPtr<ITexture> cube = Cube(faces.data());
    ASSERT_TRUE(cube);
    // The vector holds two faces and no more. The data's first byte belongs to face 2, the box's
    // first face; an adapter that counted from face 0 would start 128 bytes in, at the vector's
    // end.
    const std::vector<uint8_t> two(2 * 64, 0x5A); // faces 2 and 3, exactly sized
    const TextureRegion middle{0, 4, 0, 4, 2, 4};
    ASSERT_TRUE(adapter->WriteTexture(cube.Get(), &middle, 0, 1, PixelFormat::Unknown, two.data(), 0));
    std::vector<uint8_t> expected = faces;
    // The model changes bytes 128 to 255, so the final comparison also proves that faces 0, 1, 4
    // and 5 kept theirs.
    std::copy(two.begin(), two.end(), expected.begin() + 2 * 64);
    std::vector<uint8_t> back(faces.size());
    const TextureRegion all{0, 4, 0, 4, 0, 6};
    ASSERT_TRUE(adapter->ReadTexture(cube.Get(), &all, 0, 1, PixelFormat::Unknown, back.data(), 0));
    EXPECT_EQ(back, expected);
}

// A script may ask for any layer count: a cube of other than six square
// faces a cube would leave faces unset, or name GL targets past its last.
TEST_F(AdapterResourcesGLTest, CubesOfOtherThanSixSquareFacesAreNotMade)
{
    MakeAdapter();
    // A plain cube takes exactly 6 layers, so 12 is refused there although it is a multiple of
    // six; for a cube array 12 makes two cubes and 7 leaves one incomplete. The 4 x 8 case has the
    // right layer count and fails on its shape.
    const struct
    {
        TextureType type;
        uint32_t width, height, layers;
        bool made;
    } cases[] = {
        {TextureType::TextureCube, 4, 4, 6, true},      {TextureType::TextureCube, 4, 4, 0, false},
        {TextureType::TextureCube, 4, 4, 5, false},     {TextureType::TextureCube, 4, 4, 12, false},
        {TextureType::TextureCube, 4, 8, 6, false},     {TextureType::TextureCubeArray, 4, 4, 12, true},
        {TextureType::TextureCubeArray, 4, 4, 7, false},
    };
    for (const auto& c : cases)
    {
        TextureDesc desc;
        desc.type = c.type;
        desc.format = PixelFormat::RGBA8888;
        desc.width = c.width;
        desc.height = c.height;
        desc.layerCount = c.layers;
        RefPtr<ITexture> texture(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "cube"));
        EXPECT_EQ(static_cast<bool>(texture), c.made) << c.layers << " " << c.height;
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.layers << " " << c.height;
    }
    // The numbers in the text come from the plain cube of 12 layers, so the message is checked
    // with a value that varies between the cases.
    EXPECT_TRUE(Logged("CreateTexture: a cube texture is square and of six layers a cube, not 4x4 with 12 layers"));
}

TEST_F(AdapterResourcesGLTest, BoxesAndMipRangesOutsideTheTextureAreRefused)
{
    MakeAdapter();
    // Two mips: level 0 is 8 x 8 and level 1 is 4 x 4, so the valid mip numbers are 0 and 1.
    RefPtr<ITexture> texture = Texture(PixelFormat::RGBA8888, 8, 8, PixelFormat::Unknown, nullptr, 2);
    std::vector<uint8_t> data(16 * 16 * 4);
    // The upper bounds are exclusive: 0 to 8 is the whole width and 0 to 9 is one too many. The
    // box from 4 to 12 has a valid size but starts too low down to fit. One level from mip 2, or
    // two levels from mip 1, both reach for a level 2 that does not exist.
    const struct
    {
        TextureRegion box;
        uint32_t firstMip;
        uint32_t levels;
    } cases[] = {
        {{0, 9, 0, 8, 0, 1}, 0, 1}, // one column too wide
        {{0, 8, 4, 12, 0, 1}, 0, 1},
        {{0, 8, 0, 8, 0, 2}, 0, 1}, // a 2-D texture has one slice
        {{0, 8, 0, 8, 0, 1}, 2, 1}, // no third level
        {{0, 8, 0, 8, 0, 1}, 1, 2},
        {{4, 4, 0, 8, 0, 1}, 0, 1}, // empty
    };
    for (const auto& c : cases)
    {
        // Counted before and after, because the same text is logged by the earlier cases and a
        // plain search would find theirs. The write and the read add one message each.
        const size_t before = CountLogged("lies outside the texture");
        EXPECT_FALSE(adapter->WriteTexture(texture.Get(), &c.box, c.firstMip, c.levels, PixelFormat::Unknown,
                                           data.data(), 0));
        EXPECT_FALSE(adapter->ReadTexture(texture.Get(), &c.box, c.firstMip, c.levels, PixelFormat::Unknown,
                                          data.data(), 0));
        EXPECT_EQ(CountLogged("lies outside the texture"), before + 2);
    }
    const TextureRegion whole{0, 8, 0, 8, 0, 1};
    // One box serves both levels although level 1 is half as large, so the box is given in the
    // measure of the first level.
    EXPECT_TRUE(adapter->WriteTexture(texture.Get(), &whole, 0, 2, PixelFormat::Unknown, data.data(), 0));
}

TEST_F(AdapterResourcesGLTest, BuffersRoundTripThroughWritesCopiesAndReads)
{
    MakeAdapter();
    const uint32_t vertex = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    const uint32_t immutable = vertex | Bits(GfxIBufferUsage::ImmutableStorage);
    // Crosses mutable and immutable storage with the resource usages and write flags, since these
    // decide which upload path a write takes. Whatever the path, the bytes must come out the same.
    const struct
    {
        uint32_t usage;
        ResourceUsage resourceUsage;
        uint32_t writeFlags;
    } cases[] = {
        {vertex, ResourceUsage::Static, 0},    {vertex, ResourceUsage::Dynamic, 1},
        {vertex, ResourceUsage::Stream, 2},    {vertex, ResourceUsage::Dynamic, 4},
        {immutable, ResourceUsage::Static, 0}, // no sub-data upload: through a mapping
        {immutable, ResourceUsage::Dynamic, 0}, {immutable, ResourceUsage::Dynamic, 2},
        {Bits(GfxIBufferUsage::UsageUniformBufferBIT), ResourceUsage::Dynamic, 0},
    };
    std::vector<uint8_t> initial(256);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> patch(64, 0xA5);
    for (const auto& c : cases)
    {
        RefPtr<IBuffer> source = Buffer(c.usage, c.resourceUsage, 256, initial.data());
        // A separate plain buffer as the destination, so a copy is tested against each kind of
        // source while its own storage stays the same.
        RefPtr<IBuffer> target = Buffer(vertex, ResourceUsage::Static, 256, nullptr);
        // Patches bytes 32 to 95 and leaves both ends of the buffer alone, so that a wrong offset
        // and a wrong size would both show.
        ASSERT_TRUE(adapter->WriteBuffer(source.Get(), 32, patch.data(), patch.size(), c.writeFlags));
        ASSERT_TRUE(adapter->CopyBuffer(source.Get(), 0, target.Get(), 0, 256));
        std::vector<uint8_t> expected = initial;
        std::copy(patch.begin(), patch.end(), expected.begin() + 32);
        for (IBuffer* buffer : {source.Get(), target.Get()})
        {
            std::vector<uint8_t> back(256);
            ASSERT_TRUE(adapter->ReadBuffer(buffer, 0, back.size(), back.data()));
            // Flag bit 1 discards the old contents. Bytes 32 to 95 are then the one part with a
            // known value, so the comparison is limited to them.
            if (c.writeFlags & 1) // the rest of a discarded buffer is undefined
                EXPECT_TRUE(std::equal(patch.begin(), patch.end(), back.begin() + 32)) << c.usage;
            else
            {
                EXPECT_EQ(back, expected) << c.usage << " flags " << c.writeFlags;
            }
        }
    }
}

// Small plain writes are held back and uploaded together; whatever reads a
// buffer afterwards sees every write in the order it was made: runs that go
// on, restart elsewhere, switch buffers, overwrite held bytes, pass the
// largest run, or are followed by a write too large to hold or a mapped one.
TEST_F(AdapterResourcesGLTest, HeldBackWritesLandInTheOrderTheyWereMade)
{
    MakeAdapter();
    const uint32_t vertex = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    // Large enough for the long run below: from 8192 to 98304 it appends 22 writes of 4096 bytes.
    constexpr uint64_t kSize = 96 * 1024;
    // The model of both buffers, starting at zero like the buffers made from it. Each write
    // changes model and buffer together.
    std::vector<uint8_t> expected[2] = {std::vector<uint8_t>(kSize), std::vector<uint8_t>(kSize)};
    RefPtr<IBuffer> buffers[2] = {Buffer(vertex, ResourceUsage::Dynamic, kSize, expected[0].data()),
                                  Buffer(vertex, ResourceUsage::Dynamic, kSize, expected[1].data())};
    // The order of the rows is the test: each relies on bytes that earlier rows may have left
    // held. In the last pair, bytes 600 to 615 are written plainly and 608 to 623 through a
    // mapping, so if the held bytes were uploaded late they would cover the newer ones.
    const struct
    {
        size_t buffer;
        uint64_t offset, size;
        uint32_t writeFlags;
    } writes[] = {
        {0, 0, 64, 0},   {0, 64, 64, 0},  // a run
        {0, 32, 64, 0},                   // over the held run
        {1, 0, 32, 0},   {0, 512, 16, 0}, // another buffer, then back elsewhere
        {1, 16, 8, 0},   {1, 0, 8192, 0}, // held, then over it too large to hold
        {0, 600, 16, 0}, {0, 608, 16, 2}, // held, then mapped over part of it
    };
    uint8_t value = 1;
    // Fills the write with one value, puts the same value in the model, then moves to the next, so
    // a stale byte tells which write it came from. The 31 writes of this test fit a byte without
    // repeating. The vector ends with the lambda, so bytes held back must be the adapter's own
    // copy.
    const auto write = [&](size_t index, uint64_t offset, uint64_t size, uint32_t writeFlags) {
        const std::vector<uint8_t> bytes(size, value);
        std::fill_n(expected[index].begin() + static_cast<std::ptrdiff_t>(offset), size, value++);
        return adapter->WriteBuffer(buffers[index].Get(), offset, bytes.data(), size, writeFlags);
    };
    for (const auto& w : writes)
        ASSERT_TRUE(write(w.buffer, w.offset, w.size, w.writeFlags));
    // One run of 4 KiB appends longer than the largest run held at once.
    for (uint64_t offset = 8192; offset < kSize; offset += 4096)
        ASSERT_TRUE(write(1, offset, 4096, 0));
    {
        // Held bytes of a buffer that goes land nowhere.
        RefPtr<IBuffer> doomed = Buffer(vertex, ResourceUsage::Dynamic, 64, nullptr);
        // The buffer is released at the end of this block, right after the write and without a
        // read, so the bytes may still be waiting then. The final comparison shows whether they
        // landed in one of the other two buffers.
        const std::vector<uint8_t> bytes(64, 0xEE);
        ASSERT_TRUE(adapter->WriteBuffer(doomed.Get(), 0, bytes.data(), bytes.size(), 0));
    }
    for (size_t i = 0; i < 2; ++i)
    {
        std::vector<uint8_t> back(kSize);
        // The read has to send out whatever is still held for the buffer first; otherwise the end
        // of the long run would be missing.
        ASSERT_TRUE(adapter->ReadBuffer(buffers[i].Get(), 0, back.size(), back.data()));
        EXPECT_EQ(back, expected[i]) << "buffer " << i;
    }
}

// A copy whose source bytes are still held is itself held for its
// destination; every buffer then reads back what plain writes and copies in
// the same order would have left, whether the copy was held or went to GL.
TEST_F(AdapterResourcesGLTest, CopiesOfHeldBytesLandAsPlainCopiesWould)
{
    MakeAdapter();
    const uint32_t vertex = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    constexpr uint64_t kSize = 1024;
    // One operation on three buffers, known by index. A write uses the destination fields and the
    // size; the source fields are then left at zero.
    struct Step
    {
        bool copy; // else a write of `size` new bytes to buffer `to` at `toOffset`
        size_t from;
        uint64_t fromOffset;
        size_t to;
        uint64_t toOffset, size;
    };
    const auto w = [](size_t to, uint64_t offset, uint64_t size) { return Step{false, 0, 0, to, offset, size}; };
    const auto c = [](size_t from, uint64_t fromOffset, size_t to, uint64_t toOffset, uint64_t size) {
        return Step{true, from, fromOffset, to, toOffset, size};
    };
    // The cases differ in how the copied range lies on the held bytes. In the third, bytes 0 to 63
    // are held and 32 to 95 are copied, so the first half comes from the held run and the second
    // from the buffer's older contents. In the seventh, buffer 2 receives bytes that came from
    // buffer 0 by way of buffer 1.
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the whole held run", {w(0, 0, 64), c(0, 0, 1, 0, 64)}},
        {"inside the held run", {w(0, 0, 128), c(0, 32, 1, 100, 64)}},
        {"past the held run", {w(0, 0, 64), c(0, 32, 1, 0, 64)}},
        {"over the destination's own run", {w(1, 0, 128), w(0, 0, 64), c(0, 0, 1, 32, 64)}},
        {"with a third buffer's run held", {w(2, 0, 32), w(0, 0, 64), c(0, 0, 1, 0, 64), w(2, 32, 32)}},
        {"both written on after", {w(0, 0, 64), c(0, 0, 1, 0, 64), w(0, 64, 64), w(1, 64, 64), w(1, 16, 8)}},
        {"a stream growing twice", {w(0, 0, 64), c(0, 0, 1, 0, 64), w(1, 64, 64), c(1, 0, 2, 0, 128), w(2, 128, 64)}},
        {"inside one buffer", {w(0, 0, 64), c(0, 0, 0, 128, 64)}},
    };
    uint8_t value = 1;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        std::vector<uint8_t> expected[3];
        RefPtr<IBuffer> buffers[3];
        for (size_t i = 0; i < 3; ++i)
        {
            // Each buffer starts with its own fill, 0x40, 0x41 or 0x42, so bytes copied from an
            // unwritten part still show which buffer they came from.
            expected[i].assign(kSize, static_cast<uint8_t>(0x40 + i));
            buffers[i] = Buffer(vertex, ResourceUsage::Dynamic, kSize, expected[i].data());
        }
        for (const Step& step : entry.steps)
        {
            const auto at = [](std::vector<uint8_t>& bytes, uint64_t offset) {
                return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            };
            if (step.copy)
            {
                // The model's bytes are taken out before they are put in place, which stays right
                // when source and destination are the same vector, as in the last case.
                const std::vector<uint8_t> moved(at(expected[step.from], step.fromOffset),
                                                 at(expected[step.from], step.fromOffset + step.size));
                std::copy(moved.begin(), moved.end(), at(expected[step.to], step.toOffset));
                ASSERT_TRUE(adapter->CopyBuffer(buffers[step.from].Get(), step.fromOffset, buffers[step.to].Get(),
                                                step.toOffset, step.size));
                continue;
            }
            std::vector<uint8_t> bytes(step.size);
            for (uint8_t& byte : bytes)
                byte = value++; // each byte its own, so that a copy from the wrong place shows
            std::copy(bytes.begin(), bytes.end(), at(expected[step.to], step.toOffset));
            ASSERT_TRUE(adapter->WriteBuffer(buffers[step.to].Get(), step.toOffset, bytes.data(), step.size, 0));
        }
        // Reads the three buffers even where a case uses one or two, so a held run sent to the
        // wrong buffer is found as well.
        for (size_t i = 0; i < 3; ++i)
        {
            std::vector<uint8_t> back(kSize);
            ASSERT_TRUE(adapter->ReadBuffer(buffers[i].Get(), 0, back.size(), back.data()));
            EXPECT_EQ(back, expected[i]) << "buffer " << i;
        }
    }
}

// A size GL refuses leaves the buffer without storage: no buffer.
TEST_F(AdapterResourcesGLTest, BuffersGLCannotStoreAreNotMade)
{
    MakeAdapter();
    const uint32_t vertex = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    // The two usages take different ways to storage in GL, fixed and respecifiable, and each has
    // to notice the failure by itself.
    for (const uint32_t usage : {vertex, vertex | Bits(GfxIBufferUsage::ImmutableStorage)})
    {
        // The top bit of 64 is set, so the size is negative as GL's signed size.
        EXPECT_FALSE(Buffer(usage, ResourceUsage::Static, uint64_t{1} << 63, nullptr, "huge")) << usage;
        // Within GL's signed sizes, but more than llvmpipe allocates.
        EXPECT_FALSE(Buffer(usage, ResourceUsage::Static, uint64_t{1} << 33, nullptr, "huge")) << usage;
        EXPECT_TRUE(Buffer(usage, ResourceUsage::Static, 64, nullptr, "fits")) << usage;
        // Size 0 is a valid buffer in both forms, although glBufferStorage itself takes no size of
        // 0. Reading nothing from it succeeds, with a null destination.
        RefPtr<IBuffer> empty = Buffer(usage, ResourceUsage::Static, 0, nullptr, "empty");
        ASSERT_TRUE(empty) << usage;
        EXPECT_TRUE(adapter->ReadBuffer(empty.Get(), 0, 0, nullptr)) << usage;
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << usage;
    }
    // Two usages with two refused sizes each give four messages.
    EXPECT_EQ(CountLogged("CreateBuffer: GL could not store buffer 'huge'"), 4u);
}

// GL refuses such a copy with an error of its own: the adapter must not call
// it a success.
TEST_F(AdapterResourcesGLTest, CopiesOutsideTheirBuffersAreRefusedAndCopyNothing)
{
    MakeAdapter();
    const uint32_t vertex = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    const std::vector<uint8_t> first(128, 0x11);
    const std::vector<uint8_t> second(64, 0x22);
    // The source has 128 bytes and the destination 64. In turn: 100 + 64 = 164 is past 128, and 32
    // + 64 = 96 is past 64. The third offset is 8 below 2 to the 64th, so adding 16 wraps to 8,
    // which looks valid unless the check avoids the sum. The last copies bytes 0 to 63 onto 32 to
    // 95.
    const struct
    {
        bool sameBuffer;
        uint64_t fromOffset, toOffset, size;
    } cases[] = {
        {false, 100, 0, 64},              // past the source's end
        {false, 0, 32, 64},               // past the destination's end
        {false, ~uint64_t{0} - 7, 0, 16}, // an offset that wraps
        {true, 0, 32, 64},                // overlapping ranges of one buffer
    };
    for (const auto& c : cases)
    {
        RefPtr<IBuffer> from = Buffer(vertex, ResourceUsage::Static, first.size(), first.data());
        // For the overlap case both names refer to one buffer object, which is how the adapter can
        // tell that the ranges share memory.
        RefPtr<IBuffer> to = c.sameBuffer ? from : Buffer(vertex, ResourceUsage::Static, second.size(), second.data());
        EXPECT_FALSE(adapter->CopyBuffer(from.Get(), c.fromOffset, to.Get(), c.toOffset, c.size)) << c.fromOffset;
        std::vector<uint8_t> back(to->GetDesc()->size);
        ASSERT_TRUE(adapter->ReadBuffer(to.Get(), 0, back.size(), back.data()));
        // The two buffers have different fills, so a copy that was made despite the false result
        // would show as 0x11 among the 0x22.
        EXPECT_EQ(back, c.sameBuffer ? first : second) << c.fromOffset;
    }
    EXPECT_TRUE(Logged("CopyBuffer: the range lies outside a buffer"));
    EXPECT_TRUE(Logged("CopyBuffer: the ranges overlap in one buffer"));
}

// GL maps neither a range outside the buffer nor an empty one: such reads
// are answered before GL sees them, and leave no GL error behind.
TEST_F(AdapterResourcesGLTest, ReadsAndMappedWritesAnswerOddRangesThemselves)
{
    MakeAdapter();
    const std::vector<uint8_t> data(64, 0x33);
    RefPtr<IBuffer> buffer = Buffer(Bits(GfxIBufferUsage::UsageVertexBufferBIT), ResourceUsage::Static, 64, data.data());
    // The buffer has 64 bytes. Offset 64 with size 0 sits exactly at the end and is accepted,
    // while 65 is refused even with nothing to read. The wrapping case starts 4 below 2 to the
    // 64th, where adding 8 gives 4.
    const struct
    {
        uint64_t offset, size;
        bool read;
    } cases[] = {
        {32, 64, false},             // past the end
        {65, 0, false},              // starts past the end
        {~uint64_t{0} - 3, 8, false}, // an offset that wraps
        {0, 0, true},                // nothing to read
        {64, 0, true},
    };
    // Larger than the longest range asked for and filled with a marker, so the comparison after
    // the loop proves that neither the refused nor the empty reads wrote to it.
    std::vector<uint8_t> back(128, 0xEE);
    for (const auto& c : cases)
    {
        EXPECT_EQ(adapter->ReadBuffer(buffer.Get(), c.offset, c.size, back.data()), c.read) << c.offset;
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.offset;
    }
    EXPECT_EQ(back, std::vector<uint8_t>(128, 0xEE));
    EXPECT_TRUE(Logged("ReadBuffer: the range lies outside the buffer"));
    // Flag 1 sends a write through a mapping, and GL maps no empty range. A write of no bytes must
    // therefore succeed without reaching GL.
    EXPECT_TRUE(adapter->WriteBuffer(buffer.Get(), 16, data.data(), 0, 1));
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(AdapterResourcesGLTest, OrphaningTakesTheWholeBufferAndFailedMappingsWriteNothing)
{
    MakeAdapter();
    const std::vector<uint8_t> data(128, 7);
    RefPtr<IBuffer> buffer = Buffer(Bits(GfxIBufferUsage::UsageVertexBufferBIT), ResourceUsage::Stream, 128, data.data());
    // Null data asks for the storage to be replaced, with no bytes written. It is accepted for
    // offset 0 and the full 128 bytes.
    EXPECT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, nullptr, 128, 0));
    // The range 16 to 127 reaches the buffer's end but misses its start, so it is not the whole
    // buffer and is refused.
    EXPECT_FALSE(adapter->WriteBuffer(buffer.Get(), 16, nullptr, 112, 0));
    EXPECT_TRUE(Logged("expected whole buffer to be orphaned"));
    // With real data the range is checked as well: 100 + 64 = 164 is past the 128 bytes.
    EXPECT_FALSE(adapter->WriteBuffer(buffer.Get(), 100, data.data(), 64, 0));

    auto saved = gl::glMapBufferRange;
    // Imitates a driver whose mapping fails. A lambda without captures converts to the plain
    // function pointer that GL's entry needs.
    gl::glMapBufferRange = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
    // Flag 1 is used because it leads through the mapping that now fails.
    EXPECT_FALSE(adapter->WriteBuffer(buffer.Get(), 0, data.data(), 16, 1));
    std::vector<uint8_t> back(16);
    EXPECT_FALSE(adapter->ReadBuffer(buffer.Get(), 0, 16, back.data()));
    // Put back before the log is checked. The calls in between use EXPECT, so a failure there does
    // not skip this line.
    gl::glMapBufferRange = saved;
    EXPECT_TRUE(Logged("Failed to map buffer for writing"));
    EXPECT_TRUE(Logged("Failed to map buffer for reading"));
}

TEST_F(AdapterResourcesGLTest, WritesCountInTheAttachedFrameStatistics)
{
    MakeAdapter();
    RefPtr<IBuffer> unnamed = Buffer(Bits(GfxIBufferUsage::UsageVertexBufferBIT), ResourceUsage::Dynamic, 64,
                                     nullptr, "");
    // The value 9 is cast in and is refused as a type. The same description with the type Auto is
    // then accepted, so the type was the reason.
    BufferDesc oddDesc{static_cast<GfxIBufferType>(9), ResourceUsage::Dynamic,
                       Bits(GfxIBufferUsage::UsageVertexBufferBIT), 64};
    EXPECT_EQ(adapter->CreateBuffer(&oddDesc, nullptr, "odd", GfxResourceStateTransitionMode::None), nullptr);
    EXPECT_TRUE(Logged("CreateBuffer: invalid buffer description for 'odd'"));
    oddDesc.type = GfxIBufferType::Auto;
    RefPtr<IBuffer> odd(adapter->CreateBuffer(&oddDesc, nullptr, "odd", GfxResourceStateTransitionMode::None));
    RefPtr<ITexture> texture = Texture(PixelFormat::DXT1, 8, 8, PixelFormat::Unknown, nullptr);
    const std::vector<uint8_t> data(64, 1);
    const TextureRegion blocks{0, 8, 0, 8, 0, 1};

    // Nothing is counted while no record is attached.
    ASSERT_TRUE(adapter->WriteBuffer(unnamed.Get(), 0, data.data(), 16, 0));
    FrameStatistics statistics;
    // The adapter keeps a plain pointer to this local record, so it is detached below before the
    // counts are read and the record ends.
    adapter->frameStatistics = &statistics;
    ASSERT_TRUE(adapter->WriteBuffer(unnamed.Get(), 0, data.data(), 16, 0));
    ASSERT_TRUE(adapter->WriteBuffer(unnamed.Get(), 16, data.data(), 32, 2));
    ASSERT_TRUE(adapter->WriteBuffer(odd.Get(), 0, data.data(), 8, 0));
    ASSERT_TRUE(adapter->WriteBuffer(unnamed.Get(), 0, nullptr, 64, 0)); // orphaning counts nothing
    ASSERT_TRUE(adapter->WriteTexture(texture.Get(), &blocks, 0, 1, PixelFormat::Unknown, data.data(), 0));
    adapter->frameStatistics = nullptr;

    // The writes of 16, 32 and 8 bytes made while the record was attached add up to 56. The first
    // write came before it was attached and the orphaning carries no data, so neither counts.
    EXPECT_EQ(statistics.bufferWrites, 3u);
    EXPECT_EQ(statistics.bufferBytesWritten, 56u);
    // Both writes to the buffer without a name are gathered here: 16 + 32 = 48 bytes.
    EXPECT_EQ(statistics.bufferWritesByName["(unnamed)"].writes, 2u);
    EXPECT_EQ(statistics.bufferWritesByName["(unnamed)"].bytes, 48u);
    // The table is indexed by the type's number. Entry 6 holds the single write to the Auto
    // buffer, and the entry repeats its own index in its type field.
    EXPECT_EQ(statistics.bufferWritesByType[6].writes, 1u);
    EXPECT_EQ(statistics.bufferWritesByType[6].type, 6u);
    EXPECT_EQ(statistics.textureWrites, 1u);
    EXPECT_EQ(statistics.textureBytesWritten, 32u); // four DXT1 blocks of 8 bytes
    EXPECT_EQ(statistics.textureWritesByName["texture"].writes, 1u);
}

// Sampler values may come from an asset: GL refuses an anisotropy below 1
// and has no value for an unknown wrap, compare or border value.
TEST_F(AdapterResourcesGLTest, SamplersTakeOnlyValuesGLHas)
{
    MakeAdapter();
    // Static because the replacement below must convert to a plain function pointer and so cannot
    // capture; it reaches this list and the saved function as statics.
    static std::vector<float> anisotropies;
    // The list outlives the test function, so a repeated run in one process would otherwise start
    // with the values of the run before.
    anisotropies.clear();
    auto saved = gl::glSamplerParameterf;
    static decltype(saved) forward = saved;
    // Notes the anisotropy values and passes each call on, so GL still sets the parameter and can
    // still raise an error for a bad one.
    gl::glSamplerParameterf = [](GLuint sampler, GLenum name, GLfloat value) {
        if (name == GL_TEXTURE_MAX_ANISOTROPY)
            anisotropies.push_back(value);
        forward(sampler, name, value);
    };
    // The argument is ignored. The result is a wrap value outside the known ones, with its type
    // taken from the description's own field.
    const auto unknown = [](auto) { return static_cast<decltype(SamplerDesc{}.wrapS)>(99); };
    // A field that the other settings make irrelevant is not judged: 99 as a compare function
    // fails with compare on and passes with it off, and 99 as a border colour fails when the wrap
    // mode uses a border and passes otherwise.
    const struct
    {
        TextureFiltering filtering;
        float anisotropy;
        TextureWrap wrap;
        bool compare;
        uint32_t compareFunc, border;
        bool made;
    } cases[] = {
        {TextureFiltering::Anisotropic, 0.0f, TextureWrap::Repeat, false, 0, 0, true},
        {TextureFiltering::Anisotropic, -3.0f, TextureWrap::Repeat, false, 0, 0, true},
        {TextureFiltering::Anisotropic, std::nanf(""), TextureWrap::Repeat, false, 0, 0, true},
        {TextureFiltering::Anisotropic, 8.0f, TextureWrap::Repeat, false, 0, 0, true},
        {TextureFiltering::Trilinear, 8.0f, TextureWrap::Repeat, false, 0, 0, true},
        {TextureFiltering::Linear, 1.0f, unknown(0), false, 0, 0, false},
        {TextureFiltering::Linear, 1.0f, TextureWrap::Repeat, true, 99, 0, false},
        {TextureFiltering::Linear, 1.0f, TextureWrap::Repeat, false, 99, 0, true}, // compare off: not read
        {TextureFiltering::Linear, 1.0f, TextureWrap::ClampToBorder, false, 0, 99, false},
        {TextureFiltering::Linear, 1.0f, TextureWrap::ClampToEdge, false, 0, 99, true}, // no border: not read
    };
    for (const auto& c : cases)
    {
        SamplerDesc desc;
        desc.filtering = c.filtering;
        desc.maxAnisotropy = c.anisotropy;
        desc.wrapS = desc.wrapT = desc.wrapR = c.wrap;
        desc.compareEnable = c.compare;
        desc.compareFunc = static_cast<CompareFunc>(c.compareFunc);
        desc.borderColor = static_cast<SamplerBorderColor>(c.border);
        RefPtr<ISampler> sampler(adapter->CreateSampler(&desc, "sampler"));
        EXPECT_EQ(static_cast<bool>(sampler), c.made) << static_cast<uint32_t>(c.wrap) << " " << c.compareFunc;
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.anisotropy;
    }
    gl::glSamplerParameterf = saved;
    // Four entries for the four anisotropic cases: 0, -3 and NaN are raised to 1, and 8 passes
    // unchanged. The trilinear case asks for 8 as well but sends nothing. NaN compares false with
    // any number, so a bare test for less than 1 would miss it.
    EXPECT_EQ(anisotropies, (std::vector<float>{1.0f, 1.0f, 1.0f, 8.0f}));
    EXPECT_TRUE(Logged("CreateSampler: a wrap, compare or border value of 'sampler' is unknown"));
}

TEST_F(AdapterResourcesGLTest, ShaderAndPipelineErrorsAreReportedAndGiveNull)
{
    MakeAdapter();
    // The error list is shared beyond this test. Emptying it first is what makes the exact count
    // below meaningful.
    ClearShaderErrors();
    const ShaderDesc fragment{ShaderType::Fragment};
    EXPECT_EQ(adapter->CreateShader(&fragment, "void KEMain() { undeclared = 1.0; }", 0, "x"), nullptr);
    EXPECT_TRUE(Logged("Failed to compile Fragment shader x: '"));
    // Refused for its type, whatever its source says, and logged without an entry in the list of
    // shader errors.
    const ShaderDesc rayGen{ShaderType::RayGen};
    EXPECT_EQ(adapter->CreateShader(&rayGen, "void main() {}", 0, "rg"), nullptr);
    EXPECT_TRUE(Logged("shader type 'RayGen' not supported"));

    const ShaderDesc vertex{ShaderType::Vertex};
    RefPtr<IShader> vs(adapter->CreateShader(&vertex, "void KEMain() { keSetPosition(vec4(0.0)); }", 0, "vs"));
    // Compiles, but a program needs an entry point.
    RefPtr<IShader> fs(adapter->CreateShader(&fragment, "float Helper() { return 1.0; }", 0, "fs"));
    ASSERT_TRUE(vs && fs);
    GraphicsPipelineDesc graphics;
    graphics.vertexShader = vs.Get();
    graphics.fragmentShader = fs.Get();
    // Holds a pointer to the graphics description, not a copy, so the change to the vertex shader
    // further down is seen by the next pipeline made from it.
    const PipelineDesc pipeline{GfxIPipelineType::Graphics, &graphics};
    EXPECT_EQ(adapter->CreatePipeline(&pipeline, "broken"), nullptr);
    EXPECT_TRUE(Logged("link: "));
    EXPECT_TRUE(Logged("Failed to create shader program for pipeline broken"));
    // A vertex shader that did not load: refused before any program is linked.
    graphics.vertexShader = nullptr;
    EXPECT_EQ(adapter->CreatePipeline(&pipeline, "unloaded"), nullptr);
    EXPECT_TRUE(Logged("Graphics pipeline 'unloaded' has no vertex shader"));
    // The absence of this message shows that the missing shader was caught before a program was
    // attempted.
    EXPECT_FALSE(Logged("Failed to create shader program for pipeline unloaded"));

    // A vertex shader stands in for a compute shader here; the pipeline's type alone is enough for
    // the refusal.
    const ComputePipelineDesc compute{vs.Get()};
    const PipelineDesc computePipeline{GfxIPipelineType::Compute, &compute};
    EXPECT_EQ(adapter->CreatePipeline(&computePipeline, "compute"), nullptr);
    EXPECT_TRUE(Logged("Other than graphics pipelines are not supported in OpenGL"));

    const std::vector<ShaderError> errors = GetShaderErrors();
    // Two entries: the compile failure and the link failure. The refused shader type, the pipeline
    // without a vertex shader and the compute pipeline were logged but add none.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].effect, "x");
    EXPECT_EQ(errors[0].stage, "Fragment");
    // For a link failure the effect is the pipeline's name and the stage is Link, since no single
    // shader is to blame.
    EXPECT_EQ(errors[1].effect, "broken");
    EXPECT_EQ(errors[1].stage, "Link");

    // A server's effect name cannot forge a log record.
    EXPECT_EQ(adapter->CreateShader(&fragment, "void KEMain() { undeclared = 1.0; }", 0, "y\n[error] forged"), nullptr);
    // The line break in the name appears in the log as a backslash and the letter n, so the rest
    // of the name stays on the same line as the message.
    EXPECT_TRUE(Logged("Failed to compile Fragment shader y\\n[error] forged: '"));
}
} // namespace
} // namespace ke::test
