// The JPEG and PNG encoders: sizes after the fit, the row order, closeness
// after scaling, what they refuse, and that other decoders read their files.

#include "Core/Image/Image.h"

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;
using Bytes = std::vector<uint8_t>;
using ke::test::WriteBytes;

// A smooth picture with a marked first row in memory: red grows to the
// right, green downwards (by row index in memory), blue is constant, alpha
// grows to the right. Row 0 in memory is all white.
Image Gradient(int width, int height, PixelFormat format)
{
    // Pixels are written tightly packed, width * channels bytes to a row with no padding, and the
    // comparisons below count on that layout.
    Image image({width, height}, format);
    // Every format other than RGB888 is treated as four bytes per pixel, so callers pass RGB888 or
    // RGBA8888 here.
    const int channels = format == PixelFormat::RGB888 ? 3 : 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* pixel = image.data.data() + (size_t(y) * width + x) * channels;
            // The integer division truncates but still hits 0 and 255 at the two ends: with width
            // 61, column 30 gives 30 * 255 / 60 = 127. The max(1, ...) keeps a picture one pixel
            // wide, such as the 1x1000 case, from dividing by zero.
            pixel[0] = y == 0 ? 255 : uint8_t(x * 255 / std::max(1, width - 1));
            pixel[1] = y == 0 ? 255 : uint8_t(y * 255 / std::max(1, height - 1));
            pixel[2] = y == 0 ? 255 : 96;
            // Alpha follows its ramp in row 0 as well, from 128 at the left to 255 at the right.
            if (channels == 4)
                pixel[3] = uint8_t(128 + x * 127 / std::max(1, width - 1));
        }
    return image;
}

// Decoded by stb_image without any flip: the file's first row first.
struct Decoded
{
    int width = 0;
    int height = 0;
    int channels = 0;
    Bytes pixels;
};

// Passing 0 as the wanted channel count keeps the file's own count, which comes back in channels.
// If decoding fails, pixels stays empty.
Decoded DecodeAsStored(const Bytes& file)
{
    Decoded decoded;
    stbi_uc* pixels =
        stbi_load_from_memory(file.data(), int(file.size()), &decoded.width, &decoded.height, &decoded.channels, 0);
    if (pixels)
        decoded.pixels.assign(pixels, pixels + size_t(decoded.width) * decoded.height * decoded.channels);
    stbi_image_free(pixels);
    return decoded;
}

// Peak signal-to-noise ratio in decibels; higher means closer. The loop runs over a, so b must
// hold at least as many bytes. Equal inputs divide by a zero error and give infinity, which still
// passes a "greater than" check.
double Psnr(const Bytes& a, const Bytes& b)
{
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i)
        squared += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    return 10 * std::log10(255.0 * 255.0 / (squared / double(a.size())));
}

class ImageEncodeTest : public ke::test::LoggerFixture
{
};

TEST_F(ImageEncodeTest, FitScalesDownOnlyAndKeepsTheAspectRatio)
{
    const struct
    {
        // A maximum of zero or less sets no limit on that side. 1920x1080 within 256x256 is bound
        // by its width: 1080 * 256 / 1920 = 144. 1000x1 within 10x10 would shrink to a height of
        // 0.01, which is held at 1, and 400x200 within 800x900 is not enlarged.
        int width, height, maxWidth, maxHeight, expectedWidth, expectedHeight;
    } cases[] = {
        {1920, 1080, 256, 256, 256, 144}, {400, 200, 0, 100, 200, 100}, {400, 200, 100, 0, 100, 50},
        {400, 200, 0, 0, 400, 200},       {400, 200, -5, -1, 400, 200}, {400, 200, 800, 900, 400, 200},
        {1000, 1, 10, 10, 10, 1},         {1, 1000, 10, 10, 1, 10},     {64, 48, 64, 48, 64, 48},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " max " +
                     std::to_string(c.maxWidth) + "x" + std::to_string(c.maxHeight));
        const Image image = Gradient(c.width, c.height, PixelFormat::RGBA8888);
        Bytes png, jpg;
        ASSERT_TRUE(image.SaveAsPNG(c.maxWidth, c.maxHeight, png));
        ASSERT_TRUE(image.SaveAsJPG(c.maxWidth, c.maxHeight, jpg, 92));
        for (const Bytes* file : {&png, &jpg})
        {
            TVector2<int> size;
            PixelFormat format = PixelFormat::Unknown;
            // The size is read back from the encoded bytes, so it is the file's header that is
            // checked, for both encoders.
            ASSERT_TRUE(Image::ReadInfoFromMemory(file->data(), file->size(), size, format));
            EXPECT_EQ(size, (TVector2<int>{c.expectedWidth, c.expectedHeight}));
        }
    }
}

// The file's first row is level 0's last row in memory, so a decode of this
// program (bottom row first) gives the same bytes back; scaled pictures stay
// close to the original.
TEST_F(ImageEncodeTest, FilesStartWithTheLastRowInMemory)
{
    for (PixelFormat format : {PixelFormat::RGB888, PixelFormat::RGBA8888})
    {
        SCOPED_TRACE(int(format));
        const int channels = format == PixelFormat::RGB888 ? 3 : 4;
        // The odd width makes an RGB888 row 183 bytes long, not a multiple of four, so any row
        // padding would shift the pixels and show up below.
        const Image image = Gradient(61, 37, format);
        Bytes png;
        ASSERT_TRUE(image.SaveAsPNG(0, 0, png));
        const Decoded stored = DecodeAsStored(png);
        // Stops here on a wrong channel count, because the slice of the last row below relies on
        // it.
        ASSERT_EQ(stored.channels, channels);
        // Row 0 in memory (white) is the file's last row.
        const size_t pitch = 61u * channels;
        EXPECT_TRUE(Bytes(stored.pixels.end() - pitch, stored.pixels.end()) == Bytes(image.data.begin(),
                                                                                        image.data.begin() + pitch));
        const Image again(png.data(), png.size(), 0);
        EXPECT_EQ(again.format, format);
        // Comparing all the bytes covers every row and the alpha channel, not just the marked row.
        // This works because PNG is lossless and limits of 0 leave the size alone.
        EXPECT_TRUE(again.data == image.data);

        Bytes jpg;
        ASSERT_TRUE(image.SaveAsJPG(0, 0, jpg, 92));
        // JPEG keeps colour only.
        const Image fromJpg(jpg.data(), jpg.size(), 3);
        Bytes rgb;
        for (size_t i = 0; i < image.data.size(); i += channels)
            rgb.insert(rgb.end(), image.data.begin() + i, image.data.begin() + i + 3);
        // 38 dB allows a mean squared error of about 10.3, which is roughly 3.2 levels per byte.
        EXPECT_GT(Psnr(fromJpg.data, rgb), 38.0);

        // Halved: each scaled pixel is close to the source around it.
        Bytes half;
        // Only the width is limited, so the height follows from the ratio: 37 * 30 / 61 = 18.2,
        // stored as 18.
        ASSERT_TRUE(image.SaveAsPNG(30, 0, half));
        const Image scaled(half.data(), half.size(), 0);
        ASSERT_EQ(scaled.levels.at(0).width, 30);
        ASSERT_EQ(scaled.levels.at(0).height, 18);
        // The outer rows and columns are left out: the white row 0 can mix into the first scaled
        // rows, and a scaling filter has neighbours on one side only at the borders.
        for (int y = 2; y < 16; ++y)
            for (int x = 1; x < 29; ++x)
            {
                const uint8_t* pixel = &scaled.data[(size_t(y) * 30 + x) * channels];
                // Maps the centre of a scaled pixel back to source coordinates. For x = 15 that is
                // 15.5 * 61 / 30 - 0.5 = 31.02, so the expected red is 31.02 * 255 / 60 = 131.8.
                // The rows use their own factor, 37 / 18, because the height was rounded.
                const double sourceX = (x + 0.5) * 61.0 / 30.0 - 0.5;
                const double sourceY = (y + 0.5) * 37.0 / 18.0 - 0.5;
                // One source column is 4.25 levels of red and one source row about 7.1 of green,
                // so a tolerance of 6 catches a shift of one row or of two columns.
                EXPECT_NEAR(pixel[0], sourceX * 255 / 60, 6) << x << "," << y;
                EXPECT_NEAR(pixel[1], sourceY * 255 / 36, 6) << x << "," << y;
            }
    }
    // Successful encodes and decodes must log nothing.
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(ImageEncodeTest, QualityIsClampedAndOutputOnlyGrows)
{
    const Image image = Gradient(40, 30, PixelFormat::RGB888);
    auto jpeg = [&](int quality) {
        Bytes out;
        EXPECT_TRUE(image.SaveAsJPG(0, 0, out, quality));
        return out;
    };
    EXPECT_EQ(jpeg(0), jpeg(1));
    EXPECT_EQ(jpeg(-20), jpeg(1));
    EXPECT_EQ(jpeg(150), jpeg(100));
    // Shows that the quality reaches the encoder; if it were ignored, the three equalities above
    // would hold as well.
    EXPECT_NE(jpeg(50), jpeg(100));

    Bytes out = {1, 2, 3};
    ASSERT_TRUE(image.SaveAsPNG(0, 0, out));
    ASSERT_TRUE(image.SaveAsJPG(0, 0, out, 92));
    // The three bytes already there survive both calls, and 0x89, the first byte of the PNG
    // signature, follows directly after them.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{1, 2, 3, 0x89}));
}

TEST_F(ImageEncodeTest, RefusedImagesAppendNothing)
{
    Image unknown = Gradient(4, 4, PixelFormat::RGB888);
    unknown.format = PixelFormat::Unknown;
    Image released = Gradient(4, 4, PixelFormat::RGB888);
    released.ReleaseData();
    Image shortLevel = Gradient(4, 4, PixelFormat::RGBA8888);
    // A 4x4 RGBA8888 level needs 64 bytes, so this one is a single byte short.
    shortLevel.levels[0].byteSize = 63;
    // A grey-with-alpha PNG decodes to an Unknown image with its bytes.
    const uint8_t greyAlphaPixels[18] = {0, 255, 50, 128, 100, 0, 150, 255, 200, 128, 250, 0, 0, 255, 0, 255, 0, 255};
    Bytes greyAlphaPng;
    // The writer hands over its output through this callback, and the context pointer is the
    // vector to append to. The last argument, 6, is the row stride: three pixels of two bytes.
    stbi_write_png_to_func([](void* out, void* bytes, int size) {
        static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), static_cast<uint8_t*>(bytes),
                                         static_cast<uint8_t*>(bytes) + size);
    }, &greyAlphaPng, 3, 3, 2, greyAlphaPixels, 6);
    Image greyAlpha;
    ASSERT_TRUE(greyAlpha.LoadFromMemory(greyAlphaPng.data(), greyAlphaPng.size(), 0));
    ASSERT_EQ(greyAlpha.format, PixelFormat::Unknown);
    ASSERT_EQ(greyAlpha.data.size(), 18u);
    const struct
    {
        const char* name;
        Image image;
        // Null means the refusal is silent. Otherwise both placeholders are filled with JPG or
        // PNG.
        const char* line;
    } cases[] = {
        {"unknown", unknown, nullptr},
        {"grey and alpha", greyAlpha, nullptr},
        {"released", released, "Image::SaveAs{} - Image has no data to save as {}"},
        {"short level", shortLevel, "Image::SaveAs{} - Image has no data to save as {}"},
        {"BGRA8888", Image({4, 4}, PixelFormat::BGRA8888),
         "Image::SaveAs{} - Image must be in RGB888 or RGBA8888 format to save as {}"},
        {"RGB32f", Image({4, 4}, PixelFormat::RGB32f),
         "Image::SaveAs{} - Image must be in RGB888 or RGBA8888 format to save as {}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log keeps growing from case to case, so each one looks only at the lines added after
        // this count.
        const size_t before = LoggedLines().size();
        Bytes out = {7};
        EXPECT_FALSE(c.image.SaveAsJPG(0, 0, out, 92));
        EXPECT_FALSE(c.image.SaveAsPNG(0, 0, out));
        EXPECT_EQ(out, Bytes{7});
        const std::vector<std::string> lines = LoggedLines();
        if (!c.line)
        {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        // Must stop the test on a mismatch, since the next lines index two entries. The JPG call
        // came first, so its line does too.
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_NE(lines[before].find(fmt::format(fmt::runtime(c.line), "JPG", "JPG")), std::string::npos);
        EXPECT_NE(lines[before + 1].find(fmt::format(fmt::runtime(c.line), "PNG", "PNG")), std::string::npos);
    }
}

// No process-wide writer setting: encodes on several threads at once give
// the bytes of an encode alone.
TEST_F(ImageEncodeTest, EncodesOnSeveralThreadsAgree)
{
    // The PNG is scaled to fit 50x50, giving 50x21, while the JPG keeps its size, so the threads
    // run the encoders both with and without scaling.
    const Image image = Gradient(97, 41, PixelFormat::RGBA8888);
    Bytes png, jpg;
    ASSERT_TRUE(image.SaveAsPNG(50, 50, png));
    ASSERT_TRUE(image.SaveAsJPG(0, 0, jpg, 92));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 10; ++n)
            {
                Bytes p, j;
                EXPECT_TRUE(image.SaveAsPNG(50, 50, p) && p == png);
                EXPECT_TRUE(image.SaveAsJPG(0, 0, j, 92) && j == jpg);
            }
        });
    // The threads hold references to image, png and jpg, so they must end before these locals go
    // out of scope.
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(ImageEncodeTest, PngcheckAndDjpegReadTheFiles)
{
    if (!ke::test::HaveTool("pngcheck") || !ke::test::HaveTool("djpeg"))
        FAIL() << "needs pngcheck and djpeg (packages pngcheck, libjpeg-turbo-progs)";
    ke::test::TempDir dir;
    const Image image = Gradient(1920, 1080, PixelFormat::RGBA8888);
    Bytes png, jpg;
    ASSERT_TRUE(image.SaveAsPNG(256, 256, png));
    ASSERT_TRUE(image.SaveAsJPG(0, 0, jpg, 92));
    WriteBytes(dir / "out.png", png);
    WriteBytes(dir / "out.jpg", jpg);
    const std::string pngPath = ke::test::ShellQuote((dir / "out.png").string());
    const std::string jpgPath = ke::test::ShellQuote((dir / "out.jpg").string());
    const auto check = ke::test::RunTool("pngcheck " + pngPath);
    ASSERT_TRUE(check.has_value());
    EXPECT_NE(check->find("256x144"), std::string::npos) << *check;
    EXPECT_NE(check->find("OK"), std::string::npos) << *check;
    // djpeg's PPM: "P6\n1920 1080\n255\n" and the pixels.
    const auto ppm = ke::test::RunTool("djpeg -pnm " + jpgPath);
    ASSERT_TRUE(ppm.has_value());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(ppm->rfind("P6\n1920 1080\n255\n", 0), 0u);
    // The header takes 3 + 10 + 4 = 17 bytes, and the pixels 1920 * 1080 * 3 = 6220800.
    EXPECT_EQ(ppm->size(), 17u + 1920u * 1080u * 3u);
}
} // namespace
