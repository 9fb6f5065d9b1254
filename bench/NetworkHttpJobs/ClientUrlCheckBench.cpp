// The client's URL check for script web requests next to libcurl's URL
// parser taking the host out of the same URLs (one handle reused, as a
// caller checking many URLs would). Both run over the same mix: allowed
// platform URLs with paths and queries, other hosts, user info, ports, a
// trailing dot and a wrong scheme.

#include "Network/Http/Jobs/HttpJobs.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

namespace
{
const std::vector<std::string> kHosts{"www.qovira.io", "www.qovira-dev.io"};

const std::vector<std::string>& Urls()
{
    static const std::vector<std::string> urls{
        "https://www.qovira.io/api/v1/corvanes/12345/thumbnail.png",
        "https://WWW.Qovira.IO/status?x=1&y=2",
        "https://www.qovira-dev.io#top",
        "https://www.qovira.io/" + std::string(200, 'p') + "?q=" + std::string(60, 'v'),
        "https://evil.example/a/b/c",
        "https://www.qovira.io@evil.example/a",
        "https://www.qovira.io:8443/a",
        "https://www.qovira.io./a",
        "https://cdn.www.qovira.io/a.png",
        "HTTPS://www.qovira.io/a",
    };
    return urls;
}

void BM_ClientUrlCheck(benchmark::State& state)
{
    const std::vector<std::string>& urls = Urls();
    std::string reason;
    for (auto _ : state)
        for (const std::string& url : urls)
            benchmark::DoNotOptimize(ke::studio::IsUrlAllowed(url, kHosts, reason));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_ClientUrlCheck);

void BM_CurlUrlHost(benchmark::State& state)
{
    const std::vector<std::string>& urls = Urls();
    CURLU* handle = curl_url();
    for (auto _ : state)
        for (const std::string& url : urls)
        {
            char* host = nullptr;
            if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            {
                benchmark::DoNotOptimize(host[0]);
                curl_free(host);
            }
        }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
}
BENCHMARK(BM_CurlUrlHost);
} // namespace
