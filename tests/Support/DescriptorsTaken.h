#pragma once

// Holds every free descriptor of the process under a lowered limit, so that
// the next socket or accept of the process fails (EMFILE); gives them back
// and restores the limit at its end. The sanitizers need descriptors of
// their own for some checks: a test checks nothing while they are taken.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace ke::test
{
class DescriptorsTaken
{
public:
    DescriptorsTaken()
    {
        // Every descriptor from the lowest free one to the lowered limit.
        m_source = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int lowestFree = dup(m_source);
        close(lowestFree);
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + 64);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = fcntl(m_source, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_fds.push_back(fd);
    }
    ~DescriptorsTaken()
    {
        for (const int fd : m_fds)
            close(fd);
        close(m_source);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // One descriptor back, for the caller's next.
    void FreeOne()
    {
        close(m_fds.back());
        m_fds.pop_back();
    }

private:
    int m_source = -1;
    rlimit m_saved{};
    std::vector<int> m_fds;
};
} // namespace ke::test
