#include "Core/Services/CrashRptUtils.h"

#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/System/LogSetup.h"
#include "Core/System/PeerText.h"

#include <fmt/format.h>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ke::crashrpt
{
namespace
{
constexpr size_t kMaxBreadcrumbs = 100;
constexpr size_t kBreadcrumbBytes = 1024;
constexpr size_t kHeadBytes = 16384;
constexpr size_t kFolderBytes = 4096;
constexpr size_t kModuleBytes = 512;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr size_t kLogBufferBytes = 2048;
// Nothing uploads the event files, and a script can ask for one per call
// (OnLuaError): a run writes this many at most, each message cut to
// kMaxEventMessageBytes.
constexpr size_t kMaxEventsPerRun = 100;
constexpr size_t kMaxEventMessageBytes = 16384;
constexpr const char* kReportFolderName = ".sentry-native";
constexpr const char* kEnvironment = "development";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kFatalSignalCount = std::size(kFatalSignals);

// --- State -----------------------------------------------------------------
//
// The signal handler may run at any moment on any thread, so everything it
// reads lives in fixed buffers that writers fill under g_mutex and publish
// with atomics; the handler itself takes no lock and allocates nothing.

std::atomic<bool> g_reporting{false};
std::atomic<bool> g_debug{false};

// Guards the settings and the writers of the buffers below (the breadcrumb
// ring, the head being refilled, the folder and the installed handlers).
std::mutex g_mutex;
struct Settings
{
    std::string dsn;
    std::string release;
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<std::string> attachments;
    FilePath folder;
};
Settings g_settings;

// The latest breadcrumbs, as "[level] text" lines, in a ring.
char g_breadcrumbText[kMaxBreadcrumbs][kBreadcrumbBytes];
std::atomic<size_t> g_breadcrumbLength[kMaxBreadcrumbs];
std::atomic<uint64_t> g_breadcrumbCount{0};
// Event files asked for since Init, the refused ones included.
std::atomic<size_t> g_eventCount{0};

// The report head (environment, release, tags, attachments) in two buffers:
// one is read while the other is refilled.
char g_head[2][kHeadBytes];
std::atomic<size_t> g_headLength[2];
std::atomic<int> g_activeHead{0};

char g_folder[kFolderBytes];

bool g_handlersInstalled = false;
struct sigaction g_previousActions[kFatalSignalCount];
std::atomic<bool> g_handling{false};
std::atomic<pid_t> g_handlingThread{0};
alignas(16) char g_alternateStack[kAltStackBytes];

// --- Writing without locks or allocation ------------------------------------

class SafeWriter
{
public:
    explicit SafeWriter(int fd) : m_fd(fd) {}

    void Text(const char* text, size_t length)
    {
        while (length > 0)
        {
            const ssize_t written = write(m_fd, text, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            text += written;
            length -= static_cast<size_t>(written);
        }
    }
    void Text(const char* text) { Text(text, std::strlen(text)); }
    void Decimal(uint64_t value)
    {
        char digits[24];
        size_t count = 0;
        do
        {
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        Text(digits + sizeof digits - count, count);
    }
    void Hex(uintptr_t value)
    {
        char digits[2 + 2 * sizeof value];
        size_t count = 0;
        do
        {
            digits[sizeof digits - 1 - count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        digits[sizeof digits - 1 - count++] = 'x';
        digits[sizeof digits - 1 - count++] = '0';
        Text(digits + sizeof digits - count, count);
    }

private:
    int m_fd;
};

// Appends text to a fixed buffer, cutting what does not fit.
void AppendTo(char* buffer, size_t capacity, size_t& length, const char* text)
{
    while (*text && length + 1 < capacity)
        buffer[length++] = *text++;
    buffer[length] = '\0';
}

void AppendDecimalTo(char* buffer, size_t capacity, size_t& length, uint64_t value)
{
    char digits[24];
    size_t count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && length + 1 < capacity)
        buffer[length++] = digits[--count];
    buffer[length] = '\0';
}

// One backtrace entry and the module that holds it, with the address as a
// virtual address of that module's file (what addr2line takes).
struct Frame
{
    uintptr_t address = 0;
    uintptr_t offset = 0;
    char module[kModuleBytes] = {};
};

uintptr_t ParseHex(const char*& text)
{
    uintptr_t value = 0;
    for (;; ++text)
    {
        const char c = *text;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return value;
    }
}

const char* SkipField(const char* text)
{
    while (*text && *text != ' ')
        ++text;
    while (*text == ' ')
        ++text;
    return text;
}

// Where the module whose mappings are being read was loaded: the start of
// its mapping at file offset 0, which holds its ELF header. The mappings of
// one file follow each other in /proc/self/maps, lowest first.
struct ModuleBase
{
    uintptr_t start = 0;
    bool positionIndependent = true;
    char module[kModuleBytes] = {};
};

// One line of /proc/self/maps: "start-end perms offset dev inode path". A
// frame's file address is its distance from the module's load base (for a
// position-independent file) or the address itself (for one linked at a
// fixed address). Taking the distance from the executable mapping plus its
// file offset instead is only right where the linker lays file offsets out
// equal to addresses, which lld does not.
void MatchMapping(const char* line, Frame* frames, int count, ModuleBase& base)
{
    const char* cursor = line;
    const uintptr_t start = ParseHex(cursor);
    if (*cursor++ != '-')
        return;
    const uintptr_t end = ParseHex(cursor);
    cursor = SkipField(cursor);
    if (std::strlen(cursor) < 4)
        return;
    const bool readable = cursor[0] == 'r';
    const bool executable = cursor[2] == 'x';
    cursor = SkipField(cursor);
    const uintptr_t fileOffset = ParseHex(cursor);
    cursor = SkipField(SkipField(SkipField(cursor))); // offset, device, inode
    if (*cursor == '\0')
        return;
    // Only files start with an ELF header; kernel pages such as [vvar] may
    // not even be readable.
    if (fileOffset == 0 && readable && *cursor == '/')
    {
        base.start = start;
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(start);
        base.positionIndependent =
            std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_type != ET_EXEC;
        size_t length = 0;
        base.module[0] = '\0';
        AppendTo(base.module, sizeof base.module, length, cursor);
    }
    if (!executable)
        return;
    const bool baseKnown = std::strncmp(base.module, cursor, sizeof base.module - 1) == 0;
    for (int i = 0; i < count; ++i)
    {
        Frame& frame = frames[i];
        if (frame.module[0] != '\0' || frame.address < start || frame.address >= end)
            continue;
        if (!baseKnown)
            frame.offset = frame.address - start + fileOffset;
        else
            frame.offset = base.positionIndependent ? frame.address - base.start : frame.address;
        size_t length = 0;
        AppendTo(frame.module, sizeof frame.module, length, cursor);
    }
}

// Buffers for reading the process's memory map; the signal handler has its
// own so that it needs no stack space for them.
struct MapsBuffers
{
    char chunk[4096];
    char line[1024];
};
MapsBuffers g_handlerMaps;
Frame g_handlerFrames[kMaxFrames + 1];
char g_handlerPath[kFolderBytes + 64];

void ResolveModules(Frame* frames, int count, MapsBuffers& buffers)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t lineLength = 0;
    bool overlong = false;
    ModuleBase base;
    for (;;)
    {
        const ssize_t got = read(fd, buffers.chunk, sizeof buffers.chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
        {
            const char c = buffers.chunk[i];
            if (c == '\n')
            {
                buffers.line[lineLength] = '\0';
                if (!overlong)
                    MatchMapping(buffers.line, frames, count, base);
                lineLength = 0;
                overlong = false;
            }
            else if (lineLength + 1 < sizeof buffers.line)
            {
                buffers.line[lineLength++] = c;
            }
            else
            {
                overlong = true;
            }
        }
    }
    close(fd);
}

void WriteFrame(SafeWriter& out, const Frame& frame)
{
    out.Hex(frame.address);
    if (frame.module[0] == '\0')
    {
        out.Text(" ?\n");
        return;
    }
    out.Text(" ");
    out.Text(frame.module);
    out.Text("+");
    out.Hex(frame.offset);
    out.Text("\n");
}

void WriteBacktrace(SafeWriter& out, const Frame* frames, int count)
{
    out.Text("backtrace:\n");
    for (int i = 0; i < count; ++i)
    {
        out.Text("#");
        out.Decimal(static_cast<uint64_t>(i));
        out.Text(" ");
        WriteFrame(out, frames[i]);
    }
}

void WriteHeadAndBreadcrumbs(SafeWriter& out)
{
    const int head = g_activeHead.load(std::memory_order_acquire);
    out.Text(g_head[head], std::min(g_headLength[head].load(std::memory_order_acquire), kHeadBytes));
    out.Text("breadcrumbs:\n");
    const uint64_t count = g_breadcrumbCount.load(std::memory_order_acquire);
    for (uint64_t i = count > kMaxBreadcrumbs ? count - kMaxBreadcrumbs : 0; i < count; ++i)
    {
        const size_t slot = static_cast<size_t>(i % kMaxBreadcrumbs);
        out.Text("  ");
        out.Text(g_breadcrumbText[slot],
                 std::min(g_breadcrumbLength[slot].load(std::memory_order_acquire), kBreadcrumbBytes));
        out.Text("\n");
    }
}

// Frames from the unwinder, the first `skip` of them (this code's own) left out.
int CaptureFrames(Frame* frames, int capacity, int skip)
{
    void* addresses[kMaxFrames + 8];
    const int total = backtrace(addresses, std::min(capacity + skip, kMaxFrames + 8));
    int count = 0;
    for (int i = skip; i < total && count < capacity; ++i)
        frames[count++].address = reinterpret_cast<uintptr_t>(addresses[i]);
    return count;
}

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

uintptr_t FaultingInstruction(const void* context)
{
    const auto* machine = static_cast<const ucontext_t*>(context);
    if (!machine)
        return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(machine->uc_mcontext.pc);
#else
    return 0;
#endif
}

void WriteCrashReport(int signal, const siginfo_t* info, const void* context)
{
    size_t length = 0;
    AppendTo(g_handlerPath, sizeof g_handlerPath, length, g_folder);
    AppendTo(g_handlerPath, sizeof g_handlerPath, length, "/crash-");
    AppendDecimalTo(g_handlerPath, sizeof g_handlerPath, length, static_cast<uint64_t>(time(nullptr)));
    AppendTo(g_handlerPath, sizeof g_handlerPath, length, "-");
    AppendDecimalTo(g_handlerPath, sizeof g_handlerPath, length, static_cast<uint64_t>(getpid()));
    AppendTo(g_handlerPath, sizeof g_handlerPath, length, ".txt");
    const int fd = open(g_handlerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    SafeWriter out(fd);
    out.Text("Kelvora Studio crash report\nsignal: ");
    out.Decimal(static_cast<uint64_t>(signal));
    out.Text(" (");
    out.Text(SignalName(signal));
    out.Text(")\nfault address: ");
    out.Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    out.Text("\nthread: ");
    out.Decimal(static_cast<uint64_t>(gettid()));
    out.Text("\n");
    WriteHeadAndBreadcrumbs(out);

    // Entry 0 is the faulting instruction itself; the unwound frames follow.
    Frame* frames = g_handlerFrames;
    for (Frame& frame : g_handlerFrames)
        frame = Frame{};
    frames[0].address = FaultingInstruction(context);
    const int count = 1 + CaptureFrames(frames + 1, kMaxFrames, 0);
    ResolveModules(frames, count, g_handlerMaps);
    out.Text("crash address: ");
    WriteFrame(out, frames[0]);
    WriteBacktrace(out, frames + 1, count - 1);
    close(fd);
}

void RestorePreviousHandlers()
{
    for (size_t i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &g_previousActions[i], nullptr);
}

void HandleFatalSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const pid_t self = gettid();
    bool expected = false;
    if (!g_handling.compare_exchange_strong(expected, true))
    {
        // Another thread writes the report and then ends the process.
        if (g_handlingThread.load() != self)
            for (;;)
                pause();
        // A fault while writing the report: leave it to the previous handler.
        RestorePreviousHandlers();
        errno = savedErrno;
        return;
    }
    g_handlingThread.store(self);
    WriteCrashReport(signal, info, context);
    RestorePreviousHandlers();
    errno = savedErrno;
    // A fault repeats when the handler returns; a signal that was sent
    // (kill, raise, abort) has to be sent again.
    if (!info || info->si_code <= 0)
        raise(signal);
}

// Keeps an alternate stack that the thread has already (the sanitizers give
// each thread one and free it themselves), else installs ours.
void EnsureAlternateStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    sigaltstack(&stack, nullptr);
}

// Called with g_mutex held.
void InstallHandlers()
{
    if (g_handlersInstalled)
        return;
    // The unwinder loads and allocates on its first use, which must not
    // happen inside a signal handler.
    void* warmUp[2];
    backtrace(warmUp, 2);
    EnsureAlternateStack();
    struct sigaction action{};
    action.sa_sigaction = HandleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < kFatalSignalCount; ++i)
        sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
    g_handlersInstalled = true;
}

// --- Normal context ----------------------------------------------------------

const char* LevelName(int32_t level)
{
    switch (level)
    {
    case LevelDebug: return "debug";
    case LevelInfo: return "info";
    case LevelWarning: return "warning";
    case LevelError: return "error";
    case LevelFatal: return "fatal";
    default: return "info";
    }
}

CoreMessageLevel ReporterLogLevel(int level)
{
    switch (level)
    {
    case LevelDebug: return CoreMessageLevel::Debug;
    case LevelInfo: return CoreMessageLevel::Info;
    case LevelWarning: return CoreMessageLevel::Warn;
    case LevelError: return CoreMessageLevel::Error;
    case LevelFatal: return CoreMessageLevel::Critical;
    default: return CoreMessageLevel::Trace;
    }
}

void LogAsReporter(CoreMessageLevel level, const char* text)
{
    if (ke::system::detail::ShouldLog(level))
        ke::system::detail::Log(level, __FILE__, __LINE__, "SentryLoggerFunc", "[Sentry] {}", text);
}

// The logger's records: breadcrumbs, and critical ones also message events.
void ReportLogRecord(CoreMessageLevel level, const std::string& line)
{
    switch (level)
    {
    case CoreMessageLevel::Trace:
    case CoreMessageLevel::Debug: AddBreadcrumb(LevelDebug, line); break;
    case CoreMessageLevel::Info: AddBreadcrumb(LevelInfo, line); break;
    case CoreMessageLevel::Warn: AddBreadcrumb(LevelWarning, line); break;
    case CoreMessageLevel::Error: AddBreadcrumb(LevelError, line); break;
    case CoreMessageLevel::Critical:
        AddBreadcrumb(LevelFatal, line);
        CaptureMessage(LevelFatal, line);
        break;
    }
}

// The reporter's own diagnostics, logged only with the debug option.
[[gnu::format(printf, 2, 3)]] void Diagnose(int level, const char* format, ...)
{
    if (!g_debug.load())
        return;
    va_list args;
    va_start(args, format);
    SentryLoggerFunc(level, format, args, nullptr);
    va_end(args);
}

// One line of text: line breaks become blanks, trailing blanks go.
std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The endpoint without its key: scheme and host only.
std::string RedactDsn(const std::string& dsn)
{
    const size_t scheme = dsn.find("://");
    if (scheme == std::string::npos)
        return "<redacted>";
    const size_t at = dsn.find('@', scheme + 3);
    const size_t hostStart = at == std::string::npos ? scheme + 3 : at + 1;
    const size_t hostEnd = std::min(dsn.find_first_of("/?#", hostStart), dsn.size());
    return dsn.substr(0, scheme + 3) + dsn.substr(hostStart, hostEnd - hostStart);
}

// Refills the head buffer that is not being read and makes it the current
// one. Called with g_mutex held.
void PublishHead()
{
    std::string text = fmt::format("environment: {}\nrelease: {}\n", kEnvironment, g_settings.release);
    for (const auto& [name, value] : g_settings.tags)
        text += "tag " + name + ": " + value + "\n";
    for (const auto& attachment : g_settings.attachments)
        text += "attachment: " + attachment + "\n";
    const int next = 1 - g_activeHead.load(std::memory_order_relaxed);
    const size_t length = std::min(text.size(), kHeadBytes);
    std::memcpy(g_head[next], text.data(), length);
    g_headLength[next].store(length, std::memory_order_release);
    g_activeHead.store(next, std::memory_order_release);
}

// Called with g_mutex held.
void SetTagLocked(const std::string& name, const std::string& value)
{
    auto& tags = g_settings.tags;
    const auto it = std::find_if(tags.begin(), tags.end(), [&](const auto& tag) { return tag.first == name; });
    if (it != tags.end())
        it->second = OneLine(value);
    else
        tags.emplace_back(name, OneLine(value));
}

std::string NewEventId()
{
    std::random_device device;
    std::string id;
    for (int i = 0; i < 4; ++i)
        id += fmt::format("{:08x}", static_cast<uint32_t>(device()));
    return id;
}

struct Event
{
    std::string id;
    int32_t level;
    std::string message;
};

// Just before an event is written: the log files it names are brought up to
// date.
const Event& BeforeSend(const Event& event)
{
    FlushLogger();
    return event;
}

bool WriteEventFile(const Event& event)
{
    std::vector<Frame> frames(kMaxFrames);
    frames.resize(static_cast<size_t>(CaptureFrames(frames.data(), kMaxFrames, 2)));
    MapsBuffers buffers;
    ResolveModules(frames.data(), static_cast<int>(frames.size()), buffers);

    std::lock_guard lock(g_mutex);
    const FilePath path = g_settings.folder / ("event-" + event.id + ".txt");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    SafeWriter out(fd);
    const std::string header = "Kelvora Studio event " + event.id + "\nlevel: " + LevelName(event.level) +
                               "\nmessage: " + OneLine(event.message) + "\nthread: " + std::to_string(gettid()) +
                               "\n";
    out.Text(header.data(), header.size());
    WriteHeadAndBreadcrumbs(out);
    WriteBacktrace(out, frames.data(), static_cast<int>(frames.size()));
    return close(fd) == 0;
}
} // namespace

bool Init(const std::string& dsn, const std::string& version, const std::string& branch, const std::string& commit,
          const std::string& config, const std::vector<FilePath>& attachments, const FilePath& dataFolder,
          const FilePath& crashHandler, bool debug)
{
    KE_LOG_INFO("Sentry crash reporting is enabled in this build");
    if (IsReporting())
        Close();
    SetCrashReportHook(&ReportLogRecord);
    g_debug.store(debug);

    const FilePath folder = JoinPath(dataFolder, kReportFolderName);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec) || folder.native().size() >= kFolderBytes)
    {
        KE_LOG_ERROR("Failed to initialize Sentry crash reporting");
        return false;
    }
    {
        std::lock_guard lock(g_mutex);
        g_settings = Settings{};
        g_settings.dsn = dsn;
        g_settings.release = OneLine(commit);
        g_settings.folder = folder;
        for (const auto& attachment : attachments)
            g_settings.attachments.push_back(OneLine(attachment.string()));
        SetTagLocked("version", version);
        SetTagLocked("branch", branch);
        SetTagLocked("commit", commit);
        SetTagLocked("config", config);
        PublishHead();
        g_breadcrumbCount.store(0);
        g_eventCount.store(0);
        size_t length = 0;
        AppendTo(g_folder, sizeof g_folder, length, folder.c_str());
        InstallHandlers();
    }

    if (!crashHandler.empty())
        Diagnose(LevelDebug, "crash handler %s is not used: this process writes its own reports",
                 crashHandler.c_str());
    Diagnose(LevelInfo, "fatal signal handlers installed, reports go to %s", folder.c_str());
    if (dsn.empty())
        KE_LOG_INFO("Crash reports are kept in {}; no report endpoint is configured, nothing is sent",
                    folder.string());
    else
        KE_LOG_INFO("Crash reports are kept in {}; the report endpoint {} is configured, but this build has no "
                    "uploader, so nothing is sent",
                    folder.string(), RedactDsn(dsn));
    g_reporting.store(true, std::memory_order_release);
    return true;
}

void Close()
{
    g_reporting.store(false, std::memory_order_release);
    std::lock_guard lock(g_mutex);
    if (g_handlersInstalled)
    {
        RestorePreviousHandlers();
        g_handlersInstalled = false;
    }
}

bool IsReporting()
{
    return g_reporting.load(std::memory_order_acquire);
}

bool AddBreadcrumb(int32_t level, const std::string& message)
{
    if (!IsReporting())
        return false;
    const std::string line = std::string("[") + LevelName(level) + "] " + OneLine(message);
    std::lock_guard lock(g_mutex);
    const uint64_t index = g_breadcrumbCount.load(std::memory_order_relaxed);
    const size_t slot = static_cast<size_t>(index % kMaxBreadcrumbs);
    const size_t length = std::min(line.size(), kBreadcrumbBytes);
    g_breadcrumbLength[slot].store(0, std::memory_order_release);
    std::memcpy(g_breadcrumbText[slot], line.data(), length);
    g_breadcrumbLength[slot].store(length, std::memory_order_release);
    g_breadcrumbCount.store(index + 1, std::memory_order_release);
    return true;
}

bool CaptureMessage(int32_t level, const std::string& message)
{
    if (!IsReporting())
        return false;
    if (const size_t count = g_eventCount.fetch_add(1); count >= kMaxEventsPerRun)
    {
        if (count == kMaxEventsPerRun)
            Diagnose(LevelWarning, "%zu events written in this run, further events are dropped", kMaxEventsPerRun);
        return false;
    }
    const Event event{NewEventId(), level, CutWithCount(message, kMaxEventMessageBytes)};
    if (!WriteEventFile(BeforeSend(event)))
        return false;
    Diagnose(LevelDebug, "event %s written", event.id.c_str());
    return true;
}

bool SetTag(const char* name, const char* value)
{
    if (!name || !*name || !value || !*value || !IsReporting())
        return false;
    std::lock_guard lock(g_mutex);
    SetTagLocked(name, value);
    PublishHead();
    return true;
}

void SentryLoggerFunc(int level, const char* format, va_list args, void* /*userData*/)
{
    char buffer[kLogBufferBytes];
    const int written = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (written < 0)
        buffer[0] = '\0';
    else if (static_cast<size_t>(written) >= sizeof buffer)
        LogAsReporter(CoreMessageLevel::Warn, "Insufficient buffer space to log Sentry message fully.");
    LogAsReporter(ReporterLogLevel(level), buffer);
}

namespace
{
// Read through a volatile, so that the compiler cannot see the null pointer
// and the fault happens as written.
volatile uintptr_t g_invalidAddress = 0;
} // namespace

__attribute__((noinline, no_sanitize("address", "undefined"))) void TriggerCrash()
{
    KE_LOG_INFO("{}", __PRETTY_FUNCTION__);
    *reinterpret_cast<volatile int*>(g_invalidAddress) = 42;
}

void TriggerException()
{
    KE_LOG_INFO("{}", __PRETTY_FUNCTION__);
    std::thread thread([] { throw std::runtime_error("WTH an exception leaked out"); });
    thread.join();
}

void TriggerCriticalError()
{
    KE_LOG_INFO("{}", __PRETTY_FUNCTION__);
    KE_LOG_CRITICAL("Something very bad happened. Error id {}", std::rand() % 1000);
}
} // namespace ke::crashrpt
