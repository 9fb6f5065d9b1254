#pragma once

// The program's dealings with the operating system that are not windowing or
// input: starting other programs, handing URLs, files and
// folders to the desktop, opening a script at a line in the user's code
// editor, and small queries. Free functions, callable from any thread.
//
// Programs are always started from an argument vector (posix_spawnp, looked
// up on PATH), never through a command interpreter, so no argument is ever
// read as shell syntax.

#include "Core/File/FilePathFwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ke::system
{
// The operating systems as scripts see them.
enum class System : int32_t
{
    Unknown = 0,
    Windows = 1,
    Linux = 2,
    WebBrowser = 3,
    MacOS = 4,
    iOS = 5,
    Android = 6,
    ChromeOS = 7,
};

// The user configuration key that names the external code editor, and the
// value that stands when nothing is stored.
inline constexpr const char* kLuaIDEKey = "UI/LuaIDE";
inline constexpr const char* kDefaultLuaIDE = "VS Code";

// Empty when drag and drop from the desktop can work, else a sentence for the
// user.
std::string GetDragDropBlockedReason();

System GetOS();
int64_t GetSystemRamMB();
// The resident set of this process in MiB.
uint64_t GetProcessMemoryMB();
// The memory this process may use, in MiB: the limit of its memory control
// group (v1 "memory.limit_in_bytes", v2 "memory.max") when one bounds it,
// else the physical RAM (nullopt when that is 0). Nullopt as well when the
// process is in a memory group whose limit cannot be read: the host's RAM
// would overstate a container's budget many times over.
std::optional<int64_t> GetMemoryLimitMB();
// The same rule over given inputs: the text of "/proc/self/cgroup", the
// folder where the groups are mounted, and the physical RAM.
std::optional<int64_t> MemoryLimitMB(std::string_view cgroupList, const FilePath& mount, int64_t systemRamMB);
// Whether a tracer (debugger) is attached to this process.
bool IsDebuggerPresent();

// Starts the program (arguments[0], looked up on PATH) without waiting for
// it. With ownConsole the child shares this program's terminal; otherwise it
// is detached: a session of its own, standard streams on /dev/null. The
// child is reaped as soon as it ends (it never stays a zombie). Logs
// "LaunchProcess: {}" or "LaunchProcess failed: {} (error={})".
bool LaunchProcess(const std::vector<std::string>& arguments, bool ownConsole);
// Runs the program and waits for it: its exit code, 128 + the signal number
// when a signal ended it, -1 when it could not be started.
int32_t RunProcessAndWait(const std::vector<std::string>& arguments);

// The first executable regular file of that name in the folders of PATH
// (empty entries, the current folder, are not searched); empty when none.
FilePath FindExecutableOnPath(const std::string& name);

// Hands an http(s) URL, a link of the program's own scheme ("qovira://") or
// an existing file or folder to the desktop's opener (xdg-open, with the
// target as its one argument). Anything else is refused with a warning.
void ShellOpen(const std::string& target);
// Hands an http(s) URL to the desktop's opener, which shows it in the
// user's browser; anything else is refused with a warning.
void OpenURL(const std::string& url);
// False unless the path is an existing folder.
bool OpenFolderInFileBrowser(const FilePath& folder);

// Opens the file at the line in the editor that the value of "UI/LuaIDE"
// selects ("VS": Visual Studio; "Cursor": Cursor; anything else: Visual
// Studio Code). Pass the stored value when it is a string, else the default.
bool OpenFileInIDE(const FilePath& file, int32_t line, std::string_view luaIDESetting);
bool OpenFileInVSCode(const FilePath& file, int32_t line);
bool OpenFileInCursor(const FilePath& file, int32_t line);
// Visual Studio and its automation do not exist on this platform: false, with
// one log line for an existing file.
bool OpenFileInVisualStudio(const FilePath& file, int32_t line);

// The editors' executables ("code", "cursor"), looked up on PATH once per
// process; empty when not installed.
const FilePath& FindVSCodeExecutable();
const FilePath& FindCursorExecutable();

// Entry points that this platform does not implement; each logs so.
void Quit();
bool Restart();
bool ShowImagePickerDialog();
} // namespace ke::system
