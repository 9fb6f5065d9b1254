#pragma once

// The records every message stream passes around: the message type of the
// wire, the priority a sender gives, the timestamps delivered with every
// received user message and the status reports of a connection with their
// fixed texts.
//
// The message types themselves are the session protocol's
// (Core/Session/SessionProtocol.h): 3 to 7 belong to the connection
// protocol (Protocol.h), the others the streams carry untouched.

#include "Core/Session/SessionProtocol.h"

#include <cstdint>
#include <string>

namespace ke
{
// Received with every user message; all times are seconds since start-up
// (the queue and send times on the sender's clock, the rest on ours).
struct NetMsgTimestamps
{
    double queueTime = 0.0;
    double sendTime = 0.0;
    double receiveTime = 0.0;
    // Receive minus queue and send time of the connection's first user
    // message: the clock difference plus the first delay.
    double queueOffset = 0.0;
    double sendOffset = 0.0;
    // How much the delays changed since the first user message.
    double queueDelay = 0.0;
    double sendDelay = 0.0;
    // The last measured ping round trip, -1 before the first answer.
    double roundTrip = -1.0;
};
} // namespace ke

namespace ke::network
{
// Sessions send with 1, the voxel streaming with 2, pings and protocol
// messages with 0. The sending dispatchers keep posting order whatever the
// value.
enum class MessagePriority : uint32_t
{
    Protocol = 0,
    Session = 1,
    Voxel = 2,
};

// A status report of a connection: parsed from a received Status message
// (fromPeer 1) or produced by the local end (fromPeer 0). State 1 keeps the
// connection, 0 ends it.
struct StatusMessage
{
    uint8_t state = 0;
    uint8_t fromPeer = 0;
    uint16_t code = 0;
    std::string text;
};

// The fixed text of a status code, "unrecognized status message" for a code
// without one (12 carries its reason as the text instead).
const std::string& GetStatusMessageText(uint16_t code);
} // namespace ke::network
