/*
 * Fills the option records of the scene and voxel streams from the shared constants. Only the
 * server record then takes overrides from the process context's command line. What a builder sets
 * beforehand serves as the fallback for an absent option, and the port offset is added during the
 * override, so both must be set first.
 */
#include "Studio/App/ConnectionOptions.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"

#include <algorithm>
#include <atomic>

namespace ke::studio
{
namespace
{
// The voxel stream takes the port itself, the scene stream the one after.
constexpr int32_t kHighestServerPort = 65534;
} // namespace

ClientStreamOptions MakeSceneStreamClientOptions()
{
    ClientStreamOptions options;
    options.port = kSceneStreamPort;
    options.version = kSceneStreamVersion;
    options.urlSuffix = "_ui";
    options.portOffset = 1;
    return options;
}

ClientStreamOptions MakeVoxelStreamClientOptions()
{
    ClientStreamOptions options;
    options.port = kVoxelStreamPort;
    options.version = kVoxelStreamVersion;
    return options;
}

ServerStreamOptions MakeSceneStreamServerOptions()
{
    ServerStreamOptions options;
    options.name = "scene-stream";
    options.port = kSceneStreamPort;
    options.version = kSceneStreamVersion;
    options.portOffset = 1;
    options.maxConnections = 32;
    options.standalone = GetContext().IsStandaloneServer();
    options.ApplyCommandLine();
    // Any client may connect: said once per process, however often the
    // record is built.
    static std::atomic<bool> warned{false};
    // The option is tested first, so a record that still requires tickets doesn't use up the one
    // warning; the atomic exchange lets a single thread log it.
    if (options.noConnectionTicket && !warned.exchange(true))
        KE_LOG_WARN("Connection tickets are off (option 'no-connection-ticket'): any client that reaches the "
                    "server's port may connect");
    return options;
}

std::optional<uint16_t> GetServerPortOption(const CommandLine& commandLine, bool reportRefusal)
{
    const std::string* value = commandLine.FindOption("server-port");
    if (!value)
        return std::nullopt;
    // The fallback 0 is itself out of range, so a value that yields it is refused. The highest
    // accepted port, 65534, still leaves 65535 for the scene stream, the last number a uint16_t
    // holds.
    const int32_t port = commandLine.GetOptionInt("server-port", 0);
    if (port < 1 || port > kHighestServerPort)
    {
        if (reportRefusal)
            KE_LOG_ERROR("Option 'server-port' value '{}' is not a port from 1 to {} - ignored", *value,
                         kHighestServerPort);
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

void ServerStreamOptions::ApplyCommandLine()
{
    if (const CommandLine* commandLine = GetContext().GetCommandLine())
        ApplyCommandLine(*commandLine);
}

void ServerStreamOptions::ApplyCommandLine(const CommandLine& commandLine)
{
    // With "server-port" 60000 and offset 1 the record gets 60001; an absent or refused value
    // leaves the port as it was.
    if (const std::optional<uint16_t> serverPort = GetServerPortOption(commandLine))
        port = static_cast<uint16_t>(*serverPort + portOffset);
    maxConnections = std::max(commandLine.GetOptionUInt("max-connections", maxConnections), kMinServerConnections);
    extraConnections = commandLine.GetOptionInt("extra-connections", extraConnections);
    // The comparison is exact, so "False" or "no" still turns tickets off.
    if (const std::string* ticket = commandLine.FindOption("no-connection-ticket"))
        noConnectionTicket = *ticket != "false" && *ticket != "0";
}
} // namespace ke::studio
