#pragma once

// What the build fixed: the program's version (major, minor, build), the
// build configuration, the branch and commit it was built from. The branch
// and commit are read when the build is configured ("unknown" outside a
// git checkout), like the build time (UTC, to the minute).

#include <string>

namespace ke::studio
{
struct BuildInfo
{
    int major;
    int minor;
    int build;
    const char* branch;
    const char* commit;
    const char* buildType; // CMake's build type ("Debug", "RelWithDebInfo")
    const char* buildTime; // when the build was configured, "YYYY-MM-DDTHH:MM+0000"
};

const BuildInfo& GetBuildInfo();
} // namespace ke::studio
