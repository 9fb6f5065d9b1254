/*
 * Hands out one build record, filled on the first call and shared by reference, with fallback
 * texts for each macro the build leaves undefined.
 */
#include "Studio/App/BuildInfo.h"

#ifndef KE_GIT_BRANCH
#define KE_GIT_BRANCH "unknown"
#endif
#ifndef KE_GIT_HASH
#define KE_GIT_HASH "unknown"
#endif
#ifndef KE_BUILD_TIME
#define KE_BUILD_TIME "1970-01-01T00:00+0000"
#endif
#ifndef KE_BUILD_TYPE
#define KE_BUILD_TYPE "unknown"
#endif

namespace ke::studio
{
const BuildInfo& GetBuildInfo()
{
    static const BuildInfo info{0, 1, 0, KE_GIT_BRANCH, KE_GIT_HASH, KE_BUILD_TYPE, KE_BUILD_TIME};
    return info;
}
} // namespace ke::studio
