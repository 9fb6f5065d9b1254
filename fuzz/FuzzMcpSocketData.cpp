// Any bytes from the bridge's connection into the MCP of either side, cut
// into reads at places the input chooses: every answer is one line of a
// JSON object of JSON-RPC 2.0, and no line gets more than one answer. A
// server's MCP has no session behind it here, so what it hands to clients
// finds none.

#include "FuzzCheck.h"
#include "FuzzMcpAnswer.h"
#include "Core/XNode/XNode.h"
#include "Studio/Mcp/Mcp.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the side (bit 7 set: the server) and the read
    // size (1 to 128 bytes).
    const bool onServer = (data[0] & 0x80) != 0;
    const size_t step = static_cast<size_t>(data[0] & 0x7f) + 1;
    data += 1;
    size -= 1;

    std::vector<std::string> answers;
    double now = 0.0;
    {
        ke::studio::MCP mcp(onServer);
        mcp.SetOutput([&](const std::string& line) { answers.push_back(line); });
        // Every frame is eleven seconds later: a pending capture times out.
        mcp.SetClock([&] { return now += 11.0; });
        for (size_t offset = 0; offset < size; offset += step)
        {
            const size_t length = std::min(step, size - offset);
            mcp.OnSocketData(1, data + offset, static_cast<int32_t>(length));
            mcp.Update(nullptr);
        }
        for (int frame = 0; frame < 4 && mcp.GetQueueSize() > 0; ++frame)
            mcp.Update(nullptr);
    }

    size_t lines = 0;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\n')
            ++lines;
    KE_FUZZ_CHECK(answers.size() <= lines);
    for (const std::string& answer : answers)
    {
        XNode document;
        ke::fuzz::CheckMcpAnswerLine(answer, document);
    }
    return 0;
}
