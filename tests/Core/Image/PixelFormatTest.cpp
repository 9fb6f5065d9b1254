/*
 * Checks what can be asked about a pixel format: its descriptor, its bits per pixel and its name.
 * Descriptors come from a fixed table in which bad values fall back to the Unknown record, while
 * short names depend on the type registry and are empty until the enum is registered. The logger
 * fixture shows which queries complain.
 */
#include "Core/Image/PixelFormat.h"

#include "Core/KEType/FreshProcess.h"
#include "Core/KEType/KEType.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::PixelFormat;
namespace pf = ke::pixelformat;

class PixelFormatTest : public ke::test::LoggerFixture
{
};

TEST_F(PixelFormatTest, DescriptorsOfTheIrregularFormats)
{
    struct Case
    {
        PixelFormat format;
        const char* name;
        uint32_t bitsPerPixel;
        uint64_t bytesPerBlock;
        int blockWidth;
        int blockHeight;
    };
    // Bytes per block follow from bits per pixel and block size: DXT1 is 4 * 4 * 4 / 8 = 8, and
    // PVRTC2 with its 8x4 block is 2 * 32 / 8 = 8. Depth24 takes 3 bytes, with no padding to 4.
    const Case cases[] = {
        {PixelFormat::RGB888, "PixelFormat::RGB888", 24, 3, 1, 1},
        {PixelFormat::RGB565, "PixelFormat::RGB565", 16, 2, 1, 1},
        {PixelFormat::Depth24, "PixelFormat::Depth24", 24, 3, 1, 1},
        {PixelFormat::Depth32Stencil8X24, "PixelFormat::Depth32Stencil8X24", 64, 8, 1, 1},
        {PixelFormat::RGBA16f, "PixelFormat::RGBA16f", 64, 8, 1, 1},
        {PixelFormat::RGBA32f, "PixelFormat::RGBA32f", 128, 16, 1, 1},
        {PixelFormat::DXT1, "PixelFormat::DXT1", 4, 8, 4, 4},
        {PixelFormat::DXT5, "PixelFormat::DXT5", 8, 16, 4, 4},
        {PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA, "PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA", 4, 8, 4, 4},
        {PixelFormat::PVRTC2_RGBA, "PixelFormat::PVRTC2_RGBA", 2, 8, 8, 4},
        {PixelFormat::UInt32, "PixelFormat::UInt32", 32, 4, 1, 1},
    };
    for (const Case& c : cases)
    {
        const ke::PixelFormatDescriptor& descriptor = pf::GetPixelFormatDescriptor(c.format);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(descriptor.name), c.name);
        EXPECT_EQ(descriptor.format, c.format);
        EXPECT_TRUE(descriptor.isDefined);
        EXPECT_EQ(pf::GetBitsPerPixel(c.format), c.bitsPerPixel);
        EXPECT_EQ(descriptor.GetBytesPerBlock(), c.bytesPerBlock);
        EXPECT_EQ(descriptor.blockWidth, c.blockWidth);
        EXPECT_EQ(descriptor.blockHeight, c.blockHeight);
    }
    // Looking up a defined format must log nothing.
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(PixelFormatTest, UnknownAndOutOfRangeGiveTheEmptyRecord)
{
    const ke::PixelFormatDescriptor& unknown = pf::GetPixelFormatDescriptor(PixelFormat::Unknown);
    EXPECT_EQ(std::string(unknown.name), "PixelFormat::Unknown");
    EXPECT_FALSE(unknown.isDefined);
    EXPECT_EQ(unknown.GetBytesPerBlock(), 0u);
    // The block size is 0 here, so code that divides by it has to check isDefined first.
    EXPECT_EQ(unknown.blockWidth, 0);
    EXPECT_EQ(pf::GetBitsPerPixel(PixelFormat::Unknown), 0u);
    EXPECT_TRUE(LoggedLines().empty());

    // 47 is the first value past the range, and -1 checks the lower bound. Both give the very same
    // record as Unknown, compared by address, but unlike Unknown itself they are logged.
    for (int32_t value : {47, 1000, -1})
    {
        const auto format = static_cast<PixelFormat>(value);
        EXPECT_EQ(&pf::GetPixelFormatDescriptor(format), &unknown) << value;
        EXPECT_EQ(pf::GetBitsPerPixel(format), 0u) << value;
        EXPECT_TRUE(Logged("Texture format (" + std::to_string(value) + ") is out of allowed range [0, 46]"))
            << value;
    }
}

TEST_F(PixelFormatTest, NamesComeFromTheRegistryWithoutThePrefix)
{
    // Registration changes state shared by the whole process. The first checks need PixelFormat to
    // be unregistered, and the names added here must not reach other tests.
    ke::test::RunInFreshProcess([] {
        // Before the type is registered every value is nameless.
        EXPECT_STREQ(pf::GetName(PixelFormat::RGB888), "");
        // Held by reference, because the checks below compare its address; the string has to stay
        // in place across the registration.
        const std::string& none = ke::graphics::PixelFormatToString(PixelFormat::RGB888);
        EXPECT_EQ(none, "");

        KETypeInfo* info = KETypeRegister<PixelFormat>(200, 1);
        // Only two values get names. DXT5 is left out so that an in-range value without a name can
        // be tested.
        KETypeRegEnumValues(info, "RGB888", PixelFormat::RGB888, "DXT1_with_ALPHA", PixelFormat::DXT1_with_ALPHA);
        EXPECT_STREQ(pf::GetName(PixelFormat::RGB888), "RGB888");
        EXPECT_EQ(ke::graphics::PixelFormatToString(PixelFormat::DXT1_with_ALPHA), "DXT1_with_ALPHA");
        EXPECT_STREQ(pf::GetName(PixelFormat::DXT1_with_ALPHA),
                     ke::graphics::PixelFormatToString(PixelFormat::DXT1_with_ALPHA).c_str());
        // Values without a name share the one empty string.
        EXPECT_EQ(&ke::graphics::PixelFormatToString(PixelFormat::DXT5), &none);
        EXPECT_EQ(&ke::graphics::PixelFormatToString(static_cast<PixelFormat>(47)), &none);
        // The descriptor's name comes from the table, so it keeps its prefix whatever has been
        // registered.
        EXPECT_STREQ(pf::GetPixelFormatDescriptor(PixelFormat::RGB888).name, "PixelFormat::RGB888");
    });
}
} // namespace
