#include "Core/Services/OSServices.h"

#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

extern char** environ;

namespace ke::system
{
namespace
{
constexpr const char* kDesktopOpener = "xdg-open";
// Link prefixes that may be handed to the desktop, compared in lower case:
// web pages and the program's own world links.
constexpr std::string_view kOpenableLinkPrefixes[] = {"http://", "https://", "qovira://"};

// A child started without waiting is reaped the moment it ends by a thread
// of its own, so that it never lingers as a zombie; nobody reads its status.
void ReapWhenDone(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}

// Starts the program from the argument vector; 0 or the error number. A
// detached child gets a session of its own and /dev/null as its standard
// streams. Signals that this process ignores are default again in the child.
int Spawn(const std::vector<std::string>& arguments, bool detached, pid_t& pid)
{
    if (arguments.empty() || arguments[0].empty())
        return EINVAL;
    std::vector<char*> argv;
    for (const auto& argument : arguments)
    {
        // The system would end the argument at a NUL byte.
        if (argument.find('\0') != std::string::npos)
            return EINVAL;
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    if (detached)
    {
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The arguments as one line for the log, those with blanks or quotes quoted.
std::string DescribeArguments(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const auto& argument : arguments)
    {
        if (!line.empty())
            line += ' ';
        const bool quote = argument.empty() || argument.find_first_of(" \t\"'") != std::string::npos;
        line += quote ? '"' + argument + '"' : argument;
    }
    return line;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A link of an allowed scheme with something after the scheme and no blank
// or control character anywhere.
bool IsOpenableLink(std::string_view target)
{
    const bool clean = std::none_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
    if (!clean)
        return false;
    return std::any_of(std::begin(kOpenableLinkPrefixes), std::end(kOpenableLinkPrefixes),
                       [&](std::string_view prefix) {
                           return target.size() > prefix.size() && StartsWithNoCase(target, prefix);
                       });
}

// Hands one argument to the desktop's opener, detached.
void RunDesktopOpener(const std::string& argument)
{
    pid_t pid = 0;
    if (const int error = Spawn({kDesktopOpener, argument}, true, pid); error != 0)
    {
        KE_LOG_WARN("ShellOpen: {} could not be started: {}", kDesktopOpener, std::strerror(error));
        return;
    }
    ReapWhenDone(pid);
}

// The first executable regular file of that name in the folders of PATH.
// Empty entries (the current folder) are not searched.
FilePath FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string_view folders(path);
    while (!folders.empty())
    {
        const size_t end = std::min(folders.find(':'), folders.size());
        const std::string_view folder = folders.substr(0, end);
        folders.remove_prefix(std::min(end + 1, folders.size()));
        if (folder.empty())
            continue;
        FilePath candidate = FilePath(std::string(folder)) / name;
        struct stat info{};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Editors take "--goto <file>:<line>".
bool OpenWithGoto(const FilePath& editor, const FilePath& file, int32_t line)
{
    if (!IsRegularFile(file) || editor.empty())
        return false;
    return LaunchProcess({editor.string(), "--goto", GetAbsolutePath(file).string() + ":" + std::to_string(line)},
                         false);
}

// The value after "<key>:" in /proc/self/status; none when the key is absent.
std::optional<int64_t> ReadProcStatusValue(std::string_view key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
    return std::nullopt;
}
} // namespace

std::string GetDragDropBlockedReason()
{
    // The desktop hands dropped files over the window system to whoever shows
    // the window; there is no desktop shell process whose privileges could
    // differ from ours.
    KE_LOG_INFO("Drag and drop: no desktop shell window to compare privileges with, assuming OK");
    return {};
}

System GetOS()
{
    return System::Linux;
}

int64_t GetSystemRamMB()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20);
}

uint64_t GetProcessMemoryMB()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t sizePages = 0;
    uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return 0;
    return (residentPages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) >> 20;
}

namespace
{
std::optional<std::string> ReadSmallFile(const FilePath& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

// A limit as the groups write it: digits, then an optional line end.
std::optional<uint64_t> ParseLimitBytes(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool ListsMemoryController(std::string_view controllers)
{
    while (!controllers.empty())
    {
        const size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory")
            return true;
        if (comma == std::string_view::npos)
            break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}
} // namespace

std::optional<int64_t> MemoryLimitMB(std::string_view cgroupList, const FilePath& mount, int64_t systemRamMB)
{
    const std::optional<int64_t> host = systemRamMB > 0 ? std::optional<int64_t>(systemRamMB) : std::nullopt;
    std::optional<std::string> v1Group;
    std::optional<std::string> v2Group;
    while (!cgroupList.empty())
    {
        const size_t end = cgroupList.find('\n');
        const std::string_view line = cgroupList.substr(0, end);
        cgroupList.remove_prefix(end == std::string_view::npos ? cgroupList.size() : end + 1);
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string group(line.substr(second + 1));
        while (!group.empty() && group.front() == '/')
            group.erase(0, 1);
        if (line.substr(0, first) == "0" && controllers.empty())
            v2Group = group;
        else if (ListsMemoryController(controllers))
            v1Group = group;
    }
    // A limit at or above the machine's memory bounds nothing.
    const auto toMB = [&](uint64_t bytes) -> std::optional<int64_t> {
        const auto mb = static_cast<int64_t>(std::min<uint64_t>(bytes >> 20, INT64_MAX));
        return host && mb >= *host ? host : std::optional<int64_t>(mb);
    };
    if (v1Group)
    {
        const std::optional<std::string> text =
            ReadSmallFile(JoinPath(JoinPath(JoinPath(mount, "memory"), *v1Group), "memory.limit_in_bytes"));
        const std::optional<uint64_t> bytes = text ? ParseLimitBytes(*text) : std::nullopt;
        return bytes ? toMB(*bytes) : std::nullopt;
    }
    if (!v2Group || v2Group->empty())
        return host;
    // Hybrid hosts mount the unified hierarchy below "unified".
    for (const FilePath& base : {mount, JoinPath(mount, "unified")})
    {
        const std::optional<std::string> text = ReadSmallFile(JoinPath(JoinPath(base, *v2Group), "memory.max"));
        if (!text)
            continue;
        if (text->starts_with("max"))
            return host;
        const std::optional<uint64_t> bytes = ParseLimitBytes(*text);
        return bytes ? toMB(*bytes) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int64_t> GetMemoryLimitMB()
{
    return MemoryLimitMB(ReadSmallFile("/proc/self/cgroup").value_or(std::string()), "/sys/fs/cgroup",
                         GetSystemRamMB());
}

bool IsDebuggerPresent()
{
    return ReadProcStatusValue("TracerPid").value_or(0) > 0;
}

bool LaunchProcess(const std::vector<std::string>& arguments, bool ownConsole)
{
    pid_t pid = 0;
    const std::string description = DescribeArguments(arguments);
    if (const int error = Spawn(arguments, !ownConsole, pid); error != 0)
    {
        KE_LOG_ERROR("LaunchProcess failed: {} (error={})", description, error);
        return false;
    }
    ReapWhenDone(pid);
    KE_LOG_INFO("LaunchProcess: {}", description);
    return true;
}

int32_t RunProcessAndWait(const std::vector<std::string>& arguments)
{
    pid_t pid = 0;
    if (Spawn(arguments, false, pid) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

void ShellOpen(const std::string& target)
{
    if (IsOpenableLink(target))
    {
        RunDesktopOpener(target);
        return;
    }
    // Anything else must name an existing file or folder. Made absolute, the
    // path starts with '/' and cannot be taken for an option of the opener.
    FilePath path;
    try
    {
        path = Utf8ToGenericPath(target);
    }
    catch (const std::system_error&)
    {
    }
    if (!path.empty() && FileExists(path))
    {
        RunDesktopOpener(GetAbsolutePath(path).string());
        return;
    }
    // A script's text: what is refused may hold the very controls that made it so.
    KE_LOG_WARN("ShellOpen: refusing to open '{}': neither an http(s) or qovira:// link nor an existing file",
                EscapePeerText(target));
}

void OpenURL(const std::string& url)
{
    if (IsOpenableLink(url) && (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")))
    {
        RunDesktopOpener(url);
        return;
    }
    KE_LOG_WARN("OpenURL: refusing to open '{}': not an http(s) link", EscapePeerText(url));
}

bool OpenFolderInFileBrowser(const FilePath& folder)
{
    if (!FileExists(folder) || !IsDirectory(folder))
        return false;
    RunDesktopOpener(GetAbsolutePath(folder).string());
    return true;
}

FilePath FindExecutableOnPath(const std::string& name)
{
    return FindOnPath(name.c_str());
}

bool OpenFileInIDE(const FilePath& file, int32_t line, std::string_view luaIDESetting)
{
    if (luaIDESetting == "VS")
        return OpenFileInVisualStudio(file, line);
    if (luaIDESetting == "Cursor")
        return OpenFileInCursor(file, line);
    return OpenFileInVSCode(file, line);
}

bool OpenFileInVSCode(const FilePath& file, int32_t line)
{
    return OpenWithGoto(FindVSCodeExecutable(), file, line);
}

bool OpenFileInCursor(const FilePath& file, int32_t line)
{
    return OpenWithGoto(FindCursorExecutable(), file, line);
}

bool OpenFileInVisualStudio(const FilePath& file, int32_t /*line*/)
{
    if (!IsRegularFile(file))
        return false;
    KE_LOG_WARN("OpenFileInVisualStudio: Visual Studio and its automation are not available on this platform");
    return false;
}

const FilePath& FindVSCodeExecutable()
{
    static const FilePath path = FindOnPath("code");
    return path;
}

const FilePath& FindCursorExecutable()
{
    static const FilePath path = FindOnPath("cursor");
    return path;
}

void Quit()
{
    KE_LOG_DEBUG("system::Quit()");
    KE_LOG_ERROR("system::Quit() not implemented for this platform");
}

bool Restart()
{
    KE_LOG_DEBUG("system::Restart()");
    KE_LOG_ERROR("system::Restart() not implemented for this platform");
    return false;
}

bool ShowImagePickerDialog()
{
    KE_LOG_DEBUG("system::ShowImagePickerDialog()");
    KE_LOG_ERROR("system::ShowImagePickerDialog() not implemented for this platform");
    return false;
}
} // namespace ke::system
