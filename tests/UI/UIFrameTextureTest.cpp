/*
 * Checks how a frame texture is stored: in a binary record that carries the scale mode and the
 * texture link, and in a tree form that also carries the colour. The binary test patches or
 * shortens small records to cover each version and each kind of damage. The tree test saves and
 * loads through fixture helpers that run the same XSer call in both directions.
 */
#include "UI/UIFrameTexture.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"
#include "UI/UITypes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::UIFrameTexture;
using ke::ui::UITextureScaleMode;

class UIFrameTextureTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::ui::RegisterUITypes();
    }

    static std::string Saved(UIFrameTexture& texture)
    {
        XNode node;
        node.Clear(false);
        texture.XSer(node);
        return node.ToJSONString(false);
    }

    // The node is parsed first and only then marked as loading, so that XSer reads from it into
    // the texture.
    static void LoadInto(UIFrameTexture& texture, const std::string& json)
    {
        XNode node;
        node.Clear(true);
        ASSERT_TRUE(node.LoadJSONFileStr(json, ""));
        node.loading = true;
        texture.XSer(node);
    }
};

TEST_F(UIFrameTextureTest, BinaryRecordByVersion)
{
    UIFrameTexture texture;
    texture.scaleMode = UITextureScaleMode::FitWidth;
    texture.color = {1, 2, 3, 4};
    ke::XFile file;
    texture.Save(file);
    // Tag, version 3, scale mode, then the link's own record.
    EXPECT_EQ(file.data.substr(0, 5), std::string("\x44\x01\x03\x00\x02", 5));
    UIFrameTexture loaded;
    loaded.Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(loaded.scaleMode, UITextureScaleMode::FitWidth);
    EXPECT_EQ(loaded.color, (ke::Colori{255, 255, 255, 255})) << "the tint is not stored";

    for (const uint8_t version : {0, 1, 2})
    {
        ke::XFile old;
        // The lengths are passed explicitly because the second literal begins with a zero byte, at
        // which a plain C string would end. That zero is the high byte of the version, and 3 is
        // the mode.
        old.data = std::string("\x44\x01", 2) + static_cast<char>(version) + std::string("\x00\x03", 2);
        UIFrameTexture kept;
        kept.scaleMode = UITextureScaleMode::Fit;
        kept.Load(old);
        EXPECT_EQ(kept.scaleMode, version >= 2 ? UITextureScaleMode::FitHeight : UITextureScaleMode::Fit) << version;
        // Versions 0 and 1 do not hold a mode, so the last byte stays unread and the field keeps
        // Fit. Version 2 reads it and ends there, without a link record.
        EXPECT_EQ(old.Remaining(), version >= 2 ? 0U : 1U) << version;
    }
    // A mode byte that the enum lacks (a damaged file) keeps the mode, as an
    // unknown name does in the tree form.
    ke::XFile damaged;
    damaged.data = std::string("\x44\x01\x02\x00\x05", 5);
    UIFrameTexture kept;
    kept.scaleMode = UITextureScaleMode::Fit;
    kept.Load(damaged);
    EXPECT_EQ(kept.scaleMode, UITextureScaleMode::Fit);
    EXPECT_EQ(damaged.Remaining(), 0U);

    // The cuts also run through the link's own record, so an incomplete link must fail with the
    // same message.
    for (size_t cut = 0; cut < file.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = file.data.substr(0, cut);
        UIFrameTexture broken;
        EXPECT_EQ(ke::test::ThrownMessage([&] { broken.Load(part); }), "XFile: File data load failed.") << cut;
    }
    // The earlier Load moved the read position to the end. Without this rewind the copies would
    // start there too, and reading would fail before the header checks are reached.
    file.pos = 0;
    ke::XFile newer = file;
    newer.data[2] = 4;
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.Load(newer); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    ke::XFile frame = file;
    frame.data[0] = 0x45; // 325, the frame record
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.Load(frame); }), "XFile: LoadTypeVer: Serializable type mismatch.");
}

TEST_F(UIFrameTextureTest, TreeForm)
{
    UIFrameTexture fresh;
    const std::string plain = Saved(fresh);
    EXPECT_EQ(plain.find("Colori"), std::string::npos);
    EXPECT_EQ(plain.find("ScaleMode"), std::string::npos);
    // The texture key is written even for a fresh object, unlike colour and scale mode, which
    // appear only when changed.
    EXPECT_NE(plain.find("\"Texture\""), std::string::npos);

    UIFrameTexture changed;
    changed.color = {10, 20, 30, 40};
    changed.scaleMode = UITextureScaleMode::FrameStretch;
    const std::string json = Saved(changed);
    // A missing colour key fails here too, since npos is the largest possible position.
    EXPECT_LT(json.find("Colori"), json.find("ScaleMode"));
    EXPECT_NE(json.find("\"FrameStretch\""), std::string::npos);
    UIFrameTexture loaded;
    LoadInto(loaded, json);
    EXPECT_EQ(loaded.color, changed.color);
    EXPECT_EQ(loaded.scaleMode, UITextureScaleMode::FrameStretch);

    // Absent keys give white and Stretch; an unknown name keeps the field.
    LoadInto(loaded, "{}");
    EXPECT_EQ(loaded.color, (ke::Colori{255, 255, 255, 255}));
    EXPECT_EQ(loaded.scaleMode, UITextureScaleMode::Stretch);
    loaded.scaleMode = UITextureScaleMode::Fit;
    LoadInto(loaded, R"({"ScaleMode":"Sideways"})");
    EXPECT_EQ(loaded.scaleMode, UITextureScaleMode::Fit);
}
} // namespace
