#pragma once

// The status lines a rendering client sends its server as debug texts: the
// render flags ("Frame:{} PBR: rv:{} kevv_rend:{}  RA grouping: rv:{}
// kevv_rend:{}") at once and then after 1, 2, 4, 8 ... seconds, and its
// memory footprint ("In frame {} total footprint is {} bytes; VV data storage
// total pages count changed from {} to {} ...") on the first frame and then
// whenever the voxel data storage's page count moved by at least 10 %. The
// intervals read the application time (`ke::FrameBudget::appTime`). Main
// thread only.

#include <cstdint>

namespace ke::studio
{
// The footprint line is due on the first report, or when the page count
// changed by at least a tenth of the previous count.
bool FootprintReportDue(bool first, int64_t pages, int64_t previousPages);

class ClientDebugReports
{
public:
    // The lines due in this frame.
    void SendClientDebugReports(uint64_t frame);

private:
    double m_interval = 1.0;
    double m_lastFlagsLine = -1e300;
    bool m_first = true;
    int64_t m_previousPages = 0;
};
} // namespace ke::studio
