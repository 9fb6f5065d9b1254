#pragma once

// The fake platform of the HTTP tests: fake_platform.py beside this file,
// started on 127.0.0.1 at a free port and stopped by the destructor. It
// records every request; Requests() reads them back. Given a folder and
// host names, it also serves https on TlsPort() with a certificate for
// those hosts that it makes there, CaFile(); the test's own requests to
// it (Push, Reset, Requests) stay on plain http.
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

#include <filesystem>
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

    FakePlatform() : FakePlatform(std::vector<std::string>{"python3", KE_FAKE_PLATFORM_SCRIPT}) {}
    // The hosts separated by commas ("www.a.test,www.b.test").
    FakePlatform(const std::filesystem::path& tlsFolder, const std::string& tlsHosts)
        : FakePlatform(
              std::vector<std::string>{"python3", KE_FAKE_PLATFORM_SCRIPT, "--tls", tlsFolder.string(), tlsHosts})
    {
        m_caFile = tlsFolder / "ca.pem";
    }

    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    const std::filesystem::path& CaFile() const { return m_caFile; }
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
    explicit FakePlatform(const std::vector<std::string>& command) : m_server(command, {.pipeOutput = true})
    {
        const std::optional<std::string> port = m_server.ReadLine();
        if (!port)
            throw std::runtime_error("FakePlatform: the server did not say its port");
        m_port = std::stoi(*port);
        if (command.size() > 2)
        {
            const std::optional<std::string> tlsPort = m_server.ReadLine();
            if (!tlsPort)
                throw std::runtime_error("FakePlatform: the server did not say its https port");
            m_tlsPort = std::stoi(*tlsPort);
        }
        m_server.CloseOutput();
    }

    ChildProcess m_server;
    int m_port = 0;
    int m_tlsPort = 0;
    std::filesystem::path m_caFile;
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
