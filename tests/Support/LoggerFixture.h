#pragma once

// Runs a test with the real application logger (all sinks) and gives access
// to the records it produced through KELog's message list.

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke::test
{
// How many lines logged after the message `since` contain the text.
inline size_t CountLoggedSince(int64_t since, const std::string& text)
{
    size_t count = 0;
    for (const auto& message : KELog::Get().GetMessagesSince(since))
        if (message.text.find(text) != std::string::npos)
            ++count;
    return count;
}

class LoggerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ke::InitLogger("studio", ke::CoreMessageLevel::Trace, false, ke::CoreMessageLevel::Error);
        m_firstId = KELog::Get().GetLastMessageId();
    }
    void TearDown() override { ke::ShutdownLogger(); }

    // The lines logged since the test started, oldest first.
    std::vector<std::string> LoggedLines() const
    {
        std::vector<std::string> lines;
        for (const auto& message : KELog::Get().GetMessagesSince(m_firstId))
            lines.push_back(message.text);
        return lines;
    }

    // Whether some line logged since the test started contains the text.
    bool Logged(const std::string& text) const
    {
        for (const auto& line : LoggedLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    size_t CountLogged(const std::string& text) const { return CountLoggedSince(m_firstId, text); }

private:
    int64_t m_firstId = 0;
};
} // namespace ke::test
