#pragma once

// What every answer of the MCP must be: one JSON-RPC 2.0 line with an id,
// read into `document` for the target's own checks.

#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <string>

namespace ke::fuzz
{
inline void CheckMcpAnswerLine(const std::string& answer, XNode& document)
{
    KE_FUZZ_CHECK(!answer.empty() && answer.back() == '\n');
    KE_FUZZ_CHECK(std::count(answer.begin(), answer.end(), '\n') == 1);
    document.Clear(true);
    KE_FUZZ_CHECK(document.LoadJSONFileStr(answer, ""));
    KE_FUZZ_CHECK(answer.starts_with(R"({"jsonrpc":"2.0","id":)"));
}
} // namespace ke::fuzz
