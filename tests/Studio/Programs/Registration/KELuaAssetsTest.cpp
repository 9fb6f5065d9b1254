// The KE asset members over the fixture's application data source.

#include "Core/Asset/Assets.h"
#include "Studio/Client/ClientFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);

class KELuaAssetsTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
    }

    void AddFile(const std::string& relpath)
    {
        const std::filesystem::path path = Root() / "app" / relpath;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "text";
        ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
    }
};

TEST_F(KELuaAssetsTest, ListsAreSortedAndTheCounterMoves)
{
    const std::string before = Run("return KE:GetAssetsChangeCounter()");
    for (const char* name : {"pick/b.txt", "pick/A.txt", "pick/c.txt"})
        AddFile(name);
    EXPECT_NE(Run("return KE:GetAssetsChangeCounter()"), before);
    EXPECT_EQ(Run(R"(
        local names = {}
        for _, a in ipairs(KE:GetAssets()) do
            if a.name == 'A' or a.name == 'b' or a.name == 'c' then names[#names + 1] = a.name end
        end
        return table.concat(names, ' ')
    )"),
              "A b c");
    EXPECT_EQ(Run("for _, n in ipairs(KE:GetAssetSources()) do if n:find('AppData', 1, true) then return true end "
                  "end return false"),
              "true");
}

TEST_F(KELuaAssetsTest, MissingAssetsGiveNeutralAnswers)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"return KE:AssetPathInCorvane(nil)", ""},
        {"return KE:GetBuiltinMaterial('gold'), KE:GetTextureForImage(nil), KE:MakeTextureForImage(42)", "nil nil nil"},
        {"return KE:GetThumbnailForAsset('0123456789abcdef0123456789abcde')", "nil"},
        {"return KE:GetThumbnailForAsset('0123456789abcdef0123456789abcdef')", "nil"},
        {"return KE:GetThumbnailForAsset(false), KE:CopyAssetToCorvane(nil)", "nil nil"},
        {"return #KE:GetAssetsMemUsage('NoSuchType')", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
}
} // namespace
