#pragma once

// The fake platform of the HTTP tests: fake_platform.py beside this file,
// started on 127.0.0.1 at a free port and stopped by the destructor. It
// records every request; Requests() reads them back.

#include "Core/XNode/XNode.h"
#include "Network/Http/Http.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

    FakePlatform()
    {
        const std::string script = KE_FAKE_PLATFORM_SCRIPT;
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("FakePlatform: pipe failed");
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string line;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(pipeFds[0]);
        m_port = std::stoi(line);
    }

    ~FakePlatform()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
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
    pid_t m_pid = -1;
    int m_port = 0;
};
} // namespace ke::test
