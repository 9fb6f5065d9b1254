#pragma once

// The ports file of a standalone server: "server.xml" in the user data
// folder, where the server publishes the two ports it really listens on and
// its client reads them before it connects. Written and read through
// Context::WriteServerPorts, ReadServerPorts and DeleteServerPortsFile.
//
// Content, in the XML form of XNode:
//   <?xml version="1.0" encoding="utf-8"?>
//   <kelvora>
//       <server>
//           <voxel_port>57313</voxel_port>
//           <ui_port>57575</ui_port>
//       </server>
//   </kelvora>
// Whitespace between the elements is free. A file is read as ports only when
// it parses as a whole document whose root "kelvora" has the child "server"
// with both port children, each holding a decimal number from 1 to 65535
// and nothing else; anything else reads as absent, which the client treats
// like a server that has not published its ports yet.
//
// ParseServerPorts is the reader over a text in memory (bytes from outside:
// any text, never throws); Malformed is a text that is not XML at all.

#include <cstdint>
#include <string_view>

namespace ke::studio
{
inline constexpr const char* kServerPortsFileName = "server.xml";
// A longer file is refused unread: the document holds two short numbers.
inline constexpr uint64_t kMaxServerPortsFileBytes = uint64_t{64} << 10;

enum class ServerPortsText
{
    Ports,     // both ports read and written to the outputs
    Absent,    // XML, but not the shape or the range above
    Malformed, // not an XML document
};

// Writes the outputs only with Ports.
ServerPortsText ParseServerPorts(std::string_view text, uint16_t& voxelPort, uint16_t& uiPort);
class Context;
// Whether this process writes and deletes the ports file: the server
// application started as a standalone server ("standalone-server").
bool PublishesServerPorts(const Context& context);
} // namespace ke::studio
