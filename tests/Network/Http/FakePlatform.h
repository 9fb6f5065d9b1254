#pragma once

// The fake platform of the HTTP tests: fake_platform.py beside this file,
// started on 127.0.0.1 at a free port and stopped by the destructor. It
// records every request; Requests() reads them back.
//
// FakePlatformFixture is the base of a suite that talks to it: one platform
// for the whole suite, emptied before each test, and the platform settings
// (which a test may point at it) restored after each test.

#include "Core/XNode/XNode.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"
#include "Support/ChildProcesses.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::test
{
class FakePlatform
{
public:
    struct Request
    {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    FakePlatform() : m_server({"python3", KE_FAKE_PLATFORM_SCRIPT}, {.pipeOutput = true})
    {
        const std::optional<std::string> port = m_server.ReadLine();
        if (!port)
            throw std::runtime_error("FakePlatform: the server did not say its port");
        m_port = std::stoi(*port);
        m_server.CloseOutput();
    }

    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // The next request to the path (without query) gets this answer.
    void Push(const std::string& path, int status, const std::string& jsonBody)
    {
        std::string pushed;
        network::http request;
        const std::string body = "{\"path\":\"" + path + "\",\"status\":" + std::to_string(status) +
                                 ",\"body\":" + Quote(jsonBody) + "}";
        request.post(&pushed, Url("/_push"), body);
    }

    void Reset()
    {
        std::string ignored;
        network::http().post(&ignored, Url("/_reset"), "");
    }

    std::vector<Request> Requests() const
    {
        network::http request;
        std::vector<Request> requests;
        const auto text = request.get(Url("/_requests"));
        XNode root;
        root.Clear(true);
        if (!text || !root.LoadJSONFileStr(*text, std::string()))
            return requests;
        for (auto& item : root.children)
        {
            Request& r = requests.emplace_back();
            r.method = item->FindChild("method")->value.GetText();
            r.path = item->FindChild("path")->value.GetText();
            r.body = item->FindChild("body")->value.GetText();
            for (auto& header : item->FindChild("headers")->children)
                r.headers[header->name] = header->value.GetText();
        }
        return requests;
    }

    static std::string Quote(const std::string& text)
    {
        std::string quoted = "\"";
        for (char c : text)
        {
            if (c == '"' || c == '\\')
                quoted.push_back('\\');
            quoted.push_back(c);
        }
        return quoted.append("\"");
    }

private:
    ChildProcess m_server;
    int m_port = 0;
};

template <typename Base = LoggerFixture>
class FakePlatformFixture : public Base
{
protected:
    static void SetUpTestSuite() { s_fake = new FakePlatform(); }
    static void TearDownTestSuite()
    {
        delete s_fake;
        s_fake = nullptr;
    }
    void SetUp() override
    {
        Base::SetUp();
        s_fake->Reset();
        m_saved = network::GetPlatformSettings();
    }
    void TearDown() override
    {
        network::SetPlatformSettings(m_saved);
        Base::TearDown();
    }

    static inline FakePlatform* s_fake = nullptr;
    network::PlatformSettings m_saved;
};
} // namespace ke::test
