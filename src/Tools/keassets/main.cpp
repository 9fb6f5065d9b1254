// keassets: the asset database on the command line.
//
//   keassets scan DIR
//     Adds DIR as a source that reads its "assets.list" and writes side
//     files, then prints one line per asset: Guid, type name, relative path.
//   keassets sync SRC DST [--request ID] [--backlog FRAMES]
//     Serves SRC as "Corvane-Server" and receives into DST as
//     "Corvane-Client": every asset of SRC outside ".ke-thumbnails" is queued
//     on the server side, the client asks for the thumbnail of ID, and the
//     two transfers pass their messages once per simulated frame (the first
//     FRAMES frames with a backlog on the server's connection) until both are
//     idle. Prints a summary of frames, bytes and message sizes.
//
// Exit status 0 on success, 1 on failure, 2 for bad arguments. The log goes
// to stdout at info level.

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/FrameBudget.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

int Usage()
{
    std::fputs("usage:\n  keassets scan DIR\n  keassets sync SRC DST [--request ID] [--backlog FRAMES]\n", stderr);
    return kBadArguments;
}

std::string Folder(std::string_view argument)
{
    return ke::PathToUtf8(ke::GetAbsolutePath(ke::Utf8ToGenericPath(argument)));
}

int Scan(const std::vector<std::string_view>& arguments)
{
    if (arguments.size() != 1)
        return Usage();
    ke::TakeFirstLoggedProblem();
    ke::AssetSource* source = ke::Assets::AddSource(Folder(arguments[0]), "Scan", true, true, true, true);
    if (!source)
    {
        ke::PrintToolFailure("keassets", "scan", arguments[0]);
        return kFailed;
    }
    std::vector<std::shared_ptr<ke::Asset>> assets = source->GetAllAssets();
    std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a->relpath < b->relpath; });
    for (const auto& asset : assets)
        if (!asset->deleted)
            std::printf("%s %s %s\n", asset->id.ToHexString().c_str(), KETypeToName(asset->type),
                        asset->relpath.c_str());
    return 0;
}

int Sync(const std::vector<std::string_view>& arguments)
{
    if (arguments.size() < 2)
        return Usage();
    ke::Guid request;
    uint64_t backlogFrames = 0;
    for (size_t i = 2; i < arguments.size(); i += 2)
    {
        if (i + 1 >= arguments.size())
            return Usage();
        if (arguments[i] == "--request")
            request = ke::Guid::FromHexString(arguments[i + 1]);
        else if (arguments[i] == "--backlog")
            backlogFrames = std::stoull(std::string(arguments[i + 1]));
        else
            return Usage();
    }
    ke::TakeFirstLoggedProblem();
    ke::AssetSource* from = ke::Assets::AddSource(Folder(arguments[0]), "Corvane-Server", false, true, true, false);
    if (!from)
    {
        ke::PrintToolFailure("keassets", "scan", arguments[0]);
        return kFailed;
    }
    ke::AssetSource* to = ke::Assets::AddSource(Folder(arguments[1]), "Corvane-Client", false, true, false, true);
    if (!to)
    {
        ke::PrintToolFailure("keassets", "scan", arguments[1]);
        return kFailed;
    }
    ke::AssetSync server(false);
    ke::AssetSync client(true);
    size_t stored = 0;
    client.onReceived = [&stored](const std::shared_ptr<ke::Asset>&) { ++stored; };
    for (const auto& asset : from->GetAllAssets())
        if (!asset->deleted && !asset->relpath.starts_with(".ke-thumbnails/"))
            server.QueueSend(asset, false);
    if (request != ke::Guid{})
        client.RequestById(request);

    uint64_t frames = 0;
    uint64_t bytes = 0;
    size_t largest = 0;
    uint64_t smallestWindow = server.GetWindow();
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    for (int idle = 0; idle < 2; ++frames)
    {
        clock.appTime = static_cast<double>(frames) / 60.0;
        const std::string down = server.BuildSyncMessage(frames < backlogFrames ? 1 : 0);
        const std::string up = client.BuildSyncMessage(0);
        smallestWindow = std::min(smallestWindow, server.GetWindow());
        idle = down.empty() && up.empty() && !server.IsSending() && frames >= backlogFrames ? idle + 1 : 0;
        for (const auto& [message, receiver] : {std::pair{&down, &client}, std::pair{&up, &server}})
        {
            if (message->empty())
                continue;
            bytes += message->size();
            largest = std::max(largest, message->size());
            ke::XFile buffer(message->data(), message->size());
            receiver->ReceiveSyncMessage(buffer, true);
        }
    }
    std::printf("sync: %zu files stored in %llu frames, %llu message bytes (%llu per frame), largest message %zu "
                "bytes, smallest window %llu\n",
                stored, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(frames ? bytes / frames : 0), largest,
                static_cast<unsigned long long>(smallestWindow));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string_view command = argv[1];
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    if (command != "scan" && command != "sync")
        return Usage();
    try
    {
        RegisterCoreTypes();
        ke::InitLogger("keassets", ke::CoreMessageLevel::Info, true, ke::CoreMessageLevel::Info);
        auto* pools = new ke::ThreadPools(true);
        const int status = command == "scan" ? Scan(arguments) : Sync(arguments);
        ke::asset::detail::ResetDatabase();
        pools->Release();
        ke::ShutdownLogger();
        std::fflush(stdout);
        return status;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "keassets: %s\n", error.what());
        return kFailed;
    }
}
