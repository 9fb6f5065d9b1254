#pragma once

// Makes an existing file or folder impossible to remove, rename or replace
// while the guard lives, for tests of what a caller does when a removal or
// an atomic rewrite fails. Reading it still works. A normal user gets this
// from a parent folder without write permission; the superuser, whom
// permissions do not bind, from the file system's immutable flag. Ask
// Holds() and skip the test when neither took (a file system without the
// flag, a superuser without the capability to set it).

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace ke::test
{
class Unremovable
{
public:
    explicit Unremovable(std::filesystem::path path) : m_path(std::move(path))
    {
        if (::geteuid() == 0)
            m_immutable = SetImmutable(true);
        else
        {
            std::error_code error;
            std::filesystem::permissions(
                m_path.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec, error);
            m_readOnlyParent = !error;
        }
    }
    ~Unremovable()
    {
        if (m_immutable)
            SetImmutable(false);
        if (m_readOnlyParent)
        {
            std::error_code error;
            std::filesystem::permissions(m_path.parent_path(), std::filesystem::perms::owner_all, error);
        }
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;

    bool Holds() const { return m_immutable || m_readOnlyParent; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done)
        {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path m_path;
    bool m_immutable = false;
    bool m_readOnlyParent = false;
};
} // namespace ke::test
