#include "Network/Stream/NetMessage.h"

#include <unordered_map>

namespace ke::network
{
const std::string& GetStatusMessageText(uint16_t code)
{
    static const std::unordered_map<uint16_t, std::string> texts = {
        {0, "unknown status message"},
        {1, "non Kelvora message header"},
        {2, "data hash mismatch"},
        {3, "out of order message"},
        {4, "incompatible versions"},
        {5, "invalid status message"},
        {6, "unexpected message type during handshake"},
        {7, "invalid handshake data"},
        {8, "unexpected message type during acknowledgment"},
        {9, "unexpected message type"},
        {10, "invalid connection ticket"},
        {11, "server is full"},
        {13, "client session already bound on this stream"},
    };
    static const std::string unrecognized = "unrecognized status message";
    const auto it = texts.find(code);
    return it == texts.end() ? unrecognized : it->second;
}
} // namespace ke::network
