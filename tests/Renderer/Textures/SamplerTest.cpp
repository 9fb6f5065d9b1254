/*
 * Covers Sampler and its SamplerParams in three forms: the XML tree, the adapter's sampler object
 * and the binary record. Most tests start from the parameters of Unusual(), so that a lost or
 * swapped field shows up in a comparison. Parameters are what gets saved; the adapter object is
 * derived from them and may differ where the adapter lacks a feature. The binary tests pin the
 * record's exact layout and require a failed load to change nothing.
 */
#include "Renderer/Textures/Sampler.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/XNode/XNode.h"
#include "Renderer/RendererTestSupport.h"
#include "Support/ExternalTool.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
using ke::graphics::CompareFunc;
using ke::graphics::SamplerBorderColor;
using ke::graphics::TextureFiltering;
using ke::graphics::TextureWrap;
using ke::renderer::Sampler;
using ke::renderer::SamplerParams;

// A fragment of the message, enough for CountLogged to find it.
constexpr const char* kBorderWarning = "does not support TextureWrap::ClampToBorder";

SamplerParams Unusual()
{
    SamplerParams params;
    // A different mode on each axis, so that mixing up two axes cannot pass unnoticed.
    params.wrappingModeS = TextureWrap::Repeat;
    params.wrappingModeT = TextureWrap::MirroredRepeat;
    params.wrappingModeR = TextureWrap::ClampToBorder;
    params.filtering = TextureFiltering::Anisotropic;
    // 8.5 is exact in a float, so it survives text and binary and prints as 8.5.
    params.maxAnisotropy = 8.5f;
    params.compareEnable = true;
    params.compareOp = CompareFunc::Lequal;
    params.borderColor = SamplerBorderColor::WhiteOpaqueInt;
    return params;
}

std::string Saved(const Sampler& sampler)
{
    ke::XFile file;
    sampler.XSave(file);
    return file.data;
}

class SamplerTest : public ke::test::RendererFixture
{
};

TEST_F(SamplerTest, TreeFormKeepsEveryFieldByNameAndDefaultsWithoutParams)
{
    Sampler saved;
    saved.params = Unusual();
    XNode root;
    root.Clear(false);
    saved.XSer(root);
    XNode* params = root.FindChild("params");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->FindChild("wrappingModeR")->value.GetText(), "ClampToBorder");
    EXPECT_EQ(params->FindChild("filtering")->value.GetText(), "Anisotropic");
    EXPECT_EQ(params->FindChild("borderColor")->value.GetText(), "WhiteOpaqueInt");

    ke::KEAny value;
    value.Set(saved);
    ASSERT_TRUE(value.SaveXMLFile(PathOf("linear.keSampler")));
    ke::KEAny reread;
    ASSERT_TRUE(reread.LoadXMLFile("", PathOf("linear.keSampler")));
    // Must hold before the static_cast below, which checks nothing itself.
    ASSERT_EQ(reread.GetType(), ke::renderer::kSamplerTypeId);
    const auto* loaded = static_cast<const Sampler*>(reread.GetObject());
    EXPECT_EQ(loaded->params, Unusual());
    EXPECT_FALSE(loaded->resource) << "loading never makes the adapter sampler";

    XNode empty;
    empty.Clear(true);
    Sampler fresh;
    // On a node prepared with Clear(true) the same XSer reads instead of writing; finding no
    // "params" child, it leaves the defaults.
    fresh.XSer(empty);
    EXPECT_EQ(fresh.params, SamplerParams());
    EXPECT_EQ(fresh.params.filtering, TextureFiltering::None);
    EXPECT_EQ(fresh.params.compareOp, CompareFunc::Always);
}

TEST_F(SamplerTest, BorderWrapFallsBackToEdgeOnAnAdapterWithoutItButSavesUnchanged)
{
    ASSERT_TRUE(MakeRenderer());
    // The precondition of this test: on an adapter with border support nothing would fall back.
    ASSERT_FALSE(renderer->adapter->GetCaps().clampToBorder);

    SamplerParams border;
    border.wrappingModeS = border.wrappingModeT = border.wrappingModeR = TextureWrap::ClampToBorder;
    // Constructing from parameters makes the adapter sampler at once, whereas the default
    // constructor leaves it to the first GetResource, as the end of this test shows.
    Sampler sampler(border);
    ASSERT_TRUE(sampler.resource);
    const ke::graphics::SamplerDesc* sent = sampler.resource->GetDesc();
    EXPECT_EQ(sent->wrapS, TextureWrap::ClampToEdge);
    EXPECT_EQ(sent->wrapT, TextureWrap::ClampToEdge);
    EXPECT_EQ(sent->wrapR, TextureWrap::ClampToEdge);
    // One warning for the sampler, not one for each of its three axes.
    EXPECT_EQ(CountLogged(kBorderWarning), 1u);
    // The fallback goes into the descriptor sent to the adapter and not into the parameters;
    // otherwise saving would turn the border mode into edge for good.
    EXPECT_EQ(sampler.params.wrappingModeS, TextureWrap::ClampToBorder);
    XNode root;
    root.Clear(false);
    sampler.XSer(root);
    EXPECT_EQ(root.FindChild("params")->FindChild("wrappingModeT")->value.GetText(), "ClampToBorder");

    Sampler repeat(SamplerParams{TextureWrap::Repeat});
    ASSERT_TRUE(repeat.resource);
    EXPECT_EQ(repeat.resource->GetDesc()->wrapS, TextureWrap::Repeat);
    EXPECT_EQ(CountLogged(kBorderWarning), 1u) << "no ClampToBorder axis, no warning";

    Sampler lazy;
    EXPECT_FALSE(lazy.resource);
    EXPECT_NE(lazy.GetResource(), nullptr);
}

TEST_F(SamplerTest, BinaryRecordIs37BytesThatAStructReaderUnderstands)
{
    Sampler sampler;
    sampler.params = Unusual();
    const std::string bytes = Saved(sampler);
    // Four 2-byte tags and versions, four 4-byte enums, a 4-byte float, one byte for the switch
    // and two more 4-byte enums: 8 + 16 + 4 + 1 + 8 = 37.
    ASSERT_EQ(bytes.size(), 37u);
    ke::XFile params;
    sampler.params.XSave(params);
    EXPECT_EQ(params.data, bytes.substr(4)) << "SamplerParams alone is the record from offset 4";

    if (!ke::test::HaveTool("/usr/bin/python3"))
        FAIL() << "no python3 (package python3)";
    const std::filesystem::path path = Root() / "sampler.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    // The "<" makes struct read little-endian without padding. Native alignment would put 3 bytes
    // after the single B and expect 40.
    const auto fields = ke::test::RunTool(
        "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
        "print(len(d), *struct.unpack('<HHHHIIIIfBII', d))\" " +
        ke::test::ShellQuote(path.string()));
    ASSERT_TRUE(fields);
    // Tags and versions, wraps Repeat 2, MirroredRepeat 3, ClampToBorder 1,
    // Anisotropic 4, 8.5, compare on, Lequal 3 at offset 29, WhiteOpaqueInt 5.
    EXPECT_EQ(*fields, "37 903 1 904 1 2 3 1 4 8.5 1 3 5\n");
}

TEST_F(SamplerTest, DamagedBinaryRecordsThrowAndLeaveTheSamplerUnchanged)
{
    Sampler source;
    source.params = Unusual();
    const std::string good = Saved(source);
    // Offsets 0, 2 and 6 are the low bytes of the sampler's tag, its version and the parameters'
    // version.
    auto patched = [&](size_t offset, uint8_t value) {
        std::string bytes = good;
        bytes[offset] = static_cast<char>(value);
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* error; // null: loads
    };
    // Versions 0 and 1 load, 2 is refused. 0x88 in the first byte turns tag 903 (0x0387) into 904,
    // the parameters' own tag. The cut at 28 falls right after the float (8 + 16 + 4), and the one
    // at 36 leaves the last field a byte short.
    const Case cases[] = {
        {"intact", good, nullptr},
        {"sampler version 0", patched(2, 0), nullptr},
        {"params version 0", patched(6, 0), nullptr},
        {"sampler version 2", patched(2, 2), "XFile: LoadTypeVer: Serializable version mismatch."},
        {"params version 2", patched(6, 2), "XFile: LoadTypeVer: Serializable version mismatch."},
        {"foreign tag", patched(0, 0x88), "XFile: LoadTypeVer: Serializable type mismatch."},
        {"cut after the anisotropy", good.substr(0, 28), "XFile: File data load failed."},
        {"cut in the last field", good.substr(0, 36), "XFile: File data load failed."},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        Sampler target;
        // A value found neither in the record, which has 8.5, nor put back by a load, so a partial
        // assignment before the throw would be seen.
        target.params.maxAnisotropy = 3.0f;
        ke::XFile file(entry.bytes.data(), entry.bytes.size());
        const std::string thrown = ke::test::ThrownMessage([&] { target.XLoad(file); });
        if (entry.error == nullptr)
        {
            // ThrownMessage returns this text when the call ends normally.
            EXPECT_EQ(thrown, "no throw");
            EXPECT_EQ(target.params, Unusual());
            continue;
        }
        EXPECT_EQ(thrown, entry.error);
        SamplerParams untouched;
        untouched.maxAnisotropy = 3.0f;
        EXPECT_EQ(target.params, untouched);
    }
}
} // namespace
