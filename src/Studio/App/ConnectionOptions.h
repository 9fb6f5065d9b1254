#pragma once

// The option records from which the two message streams between a server
// and its clients are made, and the defaults both sides share.
//
// The scene stream ("scene-stream": UI, scene and sync messages) listens on
// 57575 with streaming version 79; the voxel stream on 57313 with version 35;
// both on the loopback address by default. The option "server-port" moves
// both: the voxel stream to that port, the scene stream to the port after it
// (each record's `portOffset` is added).
//
// MakeSceneStreamServerOptions applies the command line of the process
// context (none: the defaults):
//   "server-port"          a whole number from 1 to 65534; anything else
//                          logs one error line naming option and value, and
//                          the record keeps its default port;
//   "max-connections"      an unsigned number, default 32, at least 2;
//   "extra-connections"    a number, default -1;
//   "no-connection-ticket" present: clients need no connection ticket,
//                          except with the value "false" or "0"; the
//                          first such record of the process logs the
//                          warning "Connection tickets are off (option
//                          'no-connection-ticket'): any client that reaches
//                          the server's port may connect".
//
// Pure records and reads of the command line: any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
// One stream a client connects.
struct ClientStreamOptions
{
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    uint32_t version = 0;
    // Appended to a server URL to form this stream's URL (connect by URL).
    std::string urlSuffix;
    // Added to "server-port" to form this stream's port.
    uint16_t portOffset = 0;
    // Empty: the client fills it from its settings.
    std::string connectionTicket;
    // Handed unchanged to the TCP connection when it is opened.
    bool flag = false;
};

// The server's scene stream.
struct ServerStreamOptions
{
    std::string name;
    uint16_t port = 0;
    uint32_t version = 0;
    uint16_t portOffset = 0;
    uint32_t maxConnections = 8;
    int32_t extraConnections = -1;
    bool noConnectionTicket = false;
    bool standalone = false;

    // Reads the options from the process context's command line (nothing
    // without one).
    void ApplyCommandLine();
    void ApplyCommandLine(const CommandLine& commandLine);
};

inline constexpr uint16_t kSceneStreamPort = 57575;
inline constexpr uint32_t kSceneStreamVersion = 79;
inline constexpr uint16_t kVoxelStreamPort = 57313;
inline constexpr uint32_t kVoxelStreamVersion = 35;
inline constexpr uint32_t kMinServerConnections = 2;

ClientStreamOptions MakeSceneStreamClientOptions();
ClientStreamOptions MakeVoxelStreamClientOptions();
ServerStreamOptions MakeSceneStreamServerOptions();

// The option "server-port": none when absent; none with one error line
// ("Option 'server-port' value '{}' is not a port from 1 to 65534 - ignored")
// when it is not a whole number in that range. A second stream that reads
// the same option passes `reportRefusal` false, so a bad value is reported
// once.
std::optional<uint16_t> GetServerPortOption(const CommandLine& commandLine, bool reportRefusal = true);
} // namespace ke::studio
