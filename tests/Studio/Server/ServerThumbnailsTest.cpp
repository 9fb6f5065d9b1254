// A finished asset thumbnail reaches the clients: every connected client's
// asset sync sends the picture and its Texture asset; a zero id sends
// nothing.

#include "Studio/Server/Server.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Core/KEType/KEType.h"
#include "Studio/App/Context.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::studio::Server;

// Owns what the server leans on: the command line whose address the context is given, the
// temporary folder behind the asset source, and the server itself, held by pointer so that
// TearDown decides when it dies.
class ServerThumbnailsTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // The server goes first, while the asset database and the context it ran with are still in
        // place.
        server.reset();
        ke::asset::detail::ResetDatabase();
        // The context was handed a pointer to m_commandLine, so it is reset while that member is
        // still alive.
        ke::studio::GetContext().Reset();
        LoggerFixture::TearDown();
    }

    ke::CommandLine m_commandLine;
    ke::test::TempDir m_temp;
    std::unique_ptr<Server> server;
};

TEST_F(ServerThumbnailsTest, AReadyThumbnailIsSentToEveryConnectedClient)
{
    // Texture side files need the program's type records.
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled earlier in this process";
    ke::test::RegisterStudioTypesOnce();
    ke::studio::Context& context = ke::studio::GetContext();
    context.Reset();
    context.SetAppDataPath(m_temp.Path() / "Data");
    context.SetCommandLine(&m_commandLine);
    ASSERT_NE(ke::Assets::AddSource((m_temp.Path() / "assets").string(), "Assets", false, true, true, false),
              nullptr);
    const ke::Guid id{0x1111222233334444ULL, 0x5555666677778888ULL};
    // The picture is named after the asset's id inside the source's .ke-thumbnails folder; the
    // same relative path is looked for in the messages at the end.
    const std::string picture =
        (m_temp.Path() / "assets" / ".ke-thumbnails" / (id.ToHexString() + ".png")).generic_string();
    ke::Image image({2, 2}, ke::PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.SaveAsPNG(2, 2, png));
    ke::Assets::AssetPtr written;
    ASSERT_TRUE(ke::Assets::SaveBinaryFile(picture, std::string(png.begin(), png.end()), &written));
    ASSERT_NE(ke::Assets::MakeTextureForImage(written), nullptr);

    server = std::make_unique<Server>();
    ke::test::FakeServerStream* stream = ke::test::FakeServerStream::GiveTo(*server);
    stream->Connect(7, false);
    stream->Connect(8, false);
    server->CheckProcessConnections();
    ASSERT_EQ(server->GetClientCount(), 2u);

    // The zero id has to come before the real one: with nothing else marked ready, a sync that
    // starts sending here could only have been set off by it.
    server->MarkAssetThumbnailReady(ke::Guid{});
    for (const uint64_t client : stream->ids)
    {
        ke::AssetSync& sync = server->FindClientContext(client)->GetAssetSync();
        sync.BuildSyncMessage(0);
        EXPECT_FALSE(sync.IsSending()) << client;
    }
    server->MarkAssetThumbnailReady(id);
    // Both rounds build messages at time 0, so the application clock is moved on a second to keep
    // the second round from running at the same application time as the first.
    ke::FrameBudget::Get().appTime += 1.0;
    for (const uint64_t client : stream->ids)
    {
        ke::AssetSync& sync = server->FindClientContext(client)->GetAssetSync();
        const std::string message = sync.BuildSyncMessage(0);
        // The search starts at the folder name, so the temporary path in front of it does not
        // matter.
        EXPECT_NE(message.find(".ke-thumbnails/" + id.ToHexString() + ".png"), std::string::npos) << client;
    }
}
} // namespace
