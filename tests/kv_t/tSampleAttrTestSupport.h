#pragma once

// Helpers of the normal-set tests. The set is process-wide, so a test that
// loads or generates other entries puts the previous ones back when it ends.

#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <vector>

namespace kvtest
{
class HUSetEntriesGuard
{
public:
    HUSetEntriesGuard()
        : m_saved(std::begin(KE_SAMPLE_ATTR::_HUSet::entries), std::end(KE_SAMPLE_ATTR::_HUSet::entries))
    {
    }
    ~HUSetEntriesGuard() { std::copy(m_saved.begin(), m_saved.end(), KE_SAMPLE_ATTR::_HUSet::entries); }
    HUSetEntriesGuard(const HUSetEntriesGuard&) = delete;
    HUSetEntriesGuard& operator=(const HUSetEntriesGuard&) = delete;

private:
    std::vector<uint32_t> m_saved;
};
} // namespace kvtest
