/*
 * Traces batches of rays or image tiles through voxel collections and shades the hits with bounced
 * light and sky. TraceRays copies its rays into a job; RunJob builds materials, sky and direction
 * sets when they are needed and passes the job to a JobRunner. An image tile is marched as one
 * cone and split into quarters at a hit, down to single pixels, while _ShadeHit and _TraceBounce
 * call each other to follow the light. Bind has to come before TraceRays, and Reset drops the
 * binding together with everything built. Scene, materials, sky, level grids and statistics live
 * in the one tracer state that these steps share.
 */
#include "ke_raytrace/Tracer.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace/DataFolder.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kv_t/KvTimer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"
#include "kv_t/TruncToInt.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <string>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
using Tracer = _KERaytrace::_Tracer;

// These index a head's slotLayer and also the layers of a level buffer set: Bind fills layer i
// from slot i, so one numbering serves both.
constexpr int32_t kColour4Slot = 3, kColour16Slot = 5, kColour32Slot = 6, kNormal16Slot = 11;

// One flag per message for the whole process: every tracer shares them and Reset leaves them set,
// so a failure that repeats is printed once only while its return value still reports it each
// time.
bool g_countReported = false;
bool g_unboundReported = false;
bool g_noLevelsReported = false;
bool g_sdpNoteReported = false;
bool g_startReported = false;

float Luminance(const KvVec3f& v)
{
    return 0.299f * v.x + 0.587f * v.y + 0.114f * v.z;
}

KvVec3f Times(const KvVec3f& a, const KvVec3f& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

void ReportOnce(bool& reported, const char* text)
{
    if (reported)
        return;
    reported = true;
    kvOut.SetMsgType(kvMsgRed).WriteStr(text).SetMsgType(kvMsgGrey);
}

ke::database::ILayer* SlotLayer(_KvVPlotterHead& head, int32_t slot)
{
    return head.layerManager ? head.layerManager->GetLayerChecked(head.slotLayer[size_t(slot)]) : nullptr;
}

// The job's camera as the ray's frame: origin, forward along the ray, x
// axis forward x (0, 1, 0) normalised, up x axis x forward.
void SetRayFrame(_KERaytrace::_Job& job, const KvRayRecord::Input& ray)
{
    const KvVec3f forward = ray.direction;
    KvVec3f x = KvCross(forward, KvVec3f{0.0f, 1.0f, 0.0f});
    // The tiny addend keeps a ray along the y axis from dividing 0 by 0; its x axis, and with it
    // up, then comes out as zero.
    x = x / (KvLength(x) + 1e-18f);
    const KvVec3f up = KvCross(x, forward);
    const float axes[3][3] = {{x.x, x.y, x.z}, {up.x, up.y, up.z}, {forward.x, forward.y, forward.z}};
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    for (int a = 0; a < 3; ++a)
    {
        // Marching starts from this whole-number position (see Camera()), so a ray from x = 10.9
        // is traced from x = 10; the exact origin is kept beside it.
        job.cameraPositionInt[a] = kvphys::TruncToInt(origin[a]);
        job.cameraPosition[a] = origin[a];
        job.forward[a] = axes[2][a];
        job.xAxis[a] = axes[0][a];
        job.up[a] = axes[1][a];
        for (int row = 0; row < 3; ++row)
            job.cameraMatrix[row * 4 + a] = axes[row][a];
        // Rows 0 to 2 of the matrix are the axes and row 3 the origin; the fourth column is not
        // written here.
        job.cameraMatrix[12 + a] = origin[a];
    }
}

// Every collection's level buffer set cleared and its grid unbound, with
// no layer of a head kept.
void ForgetHeads(Tracer& t)
{
    // The grids point into the level sets, so both are dropped in one pass; a grid that kept
    // lentBuffers would go on reading a cleared set.
    for (int32_t i = 0; i < 8; ++i)
    {
        t.levelSets[i].set.Clear();
        std::fill(std::begin(t.levelSets[i].layers), std::end(t.levelSets[i].layers), nullptr);
        t.levelSets[i].flags = 0;
        t.grids[i].lentBuffers = nullptr;
        t.grids[i].colour32 = t.grids[i].colour16 = t.grids[i].palette4 = nullptr;
    }
}

// Runs one job. It only refers to the tracer and the job, so both must outlive it, and a frame
// that RunJob changes between two rays takes effect at once. A _RayState is passed by value where
// sibling tiles or pixels must not see each other's counters, and by reference where the bounces
// of one ray have to add up in it.
class JobRunner
{
public:
    JobRunner(Tracer& tracer, _KERaytrace::_Job& job, float maxMaterialLuminance)
        : m_tracer(tracer), m_job(job), m_maxMaterialLuminance(maxMaterialLuminance)
    {
    }

    // One pixel's ray (for a ray job: record x, invCos 1); writes its record.
    void _TraceJobRay(const _KERaytrace::_PixelRay& ray, _KERaytrace::_RayState state)
    {
        KvRayRecord& record = m_job.rays[RecordIndex(ray.x, ray.y)];
        _KERaytrace::JobStats& stats = m_job.stats;
        if (m_job.params.skyOnly)
        {
            _KERaytrace::_WriteSkyRecord(record, _SampleSky(ray.direction, 0), state, stats);
            return;
        }
        const KvIsectQueryFn query = [this](const _KERaytrace::_Segment& segment, int32_t sdp, int32_t margin,
                                            int32_t& work) { return Query(segment, sdp, margin, 0.0f, work); };
        const KvMarchResult result = KvMarchRay(Camera(), ray.direction, ray.invCos, m_job.params.maxDistance,
                                                m_job.params.margin, state, stats, query);
        if (result.kind == KvMarchResult::Hit)
        {
            // Drawn whether or not debugFlag is set, so the number of draws per hit does not
            // depend on the flag. With the flag set, about one hit in 5000 starts a debug path if
            // the values spread evenly over 0 to 1.
            const float value = kvRandTableNext(0, -1);
            const _KERaytrace::_Path path{0, 1.0f, 1.0f, value < 0.0002f && m_tracer.debugFlag != 0};
            const KvTraceTerms terms = _ShadeHit(result.segment, result.hit, state, path);
            const KvRayFrame frame{{m_job.xAxis[0], m_job.xAxis[1], m_job.xAxis[2]},
                                   {m_job.up[0], m_job.up[1], m_job.up[2]},
                                   {m_job.forward[0], m_job.forward[1], m_job.forward[2]}};
            _KERaytrace::_WriteHitRecord(record, terms, frame, state, stats);
        }
        else if (result.kind == KvMarchResult::Sky)
            _KERaytrace::_WriteSkyRecord(record, _SampleSky(ray.direction, 0), state, stats);
        else
            _KERaytrace::_WriteFailRecord(record, state, stats);
        // The bounces add their work to state alone, so this is where it reaches the job's
        // statistics.
        stats.AddWork(uint32_t(state.work));
    }

    // The image path: the tile's root state and its four corner rays, the
    // hierarchical trace, then the records into the result maps.
    void TraceImageTile()
    {
        // A job holds the records of at most 32 x 32 pixels, whatever tile
        // size it was given.
        const int32_t n = std::clamp(m_job.tileSize, 0, 32);
        _KERaytrace::_RayState root;
        // The root starts at the finest SDP the job allows; the marching only ever raises it with
        // distance.
        root.sdp = int8_t(m_job.params.minTermSdp);
        const float nearDistance = m_job.nearDistance;
        root.startDistance = nearDistance;
        // Where a pixel is two voxels of the SDP wide, then doubled past
        // the near plane.
        // 2 << sdp as a float, which no SDP of a job can shift out of range.
        float end = std::max(std::ldexp(2.0f, root.sdp) * float(m_job.width) * (1.0f / m_job.tanHalf[0]) * 0.5f,
                             nearDistance + 1.0f);
        // A near distance that is no finite number is never passed: the
        // doubling ends at infinity.
        while (!(end > nearDistance) && std::isfinite(end))
        {
            // Reached when the 1 added above is lost to rounding: from 2^24 on, near + 1 can equal
            // near in a float, and the first segment would have no length. Each doubling takes one
            // SDP step with it, since a pixel is then twice as wide.
            end *= 2.0f;
            ++root.sdp;
        }
        root.endDistance = end;
        // Each split multiplies the weight by 4 and the last step by the pixels left. A 32 x 32
        // tile starts at 1/1024, reaches 1/4 after four splits down to 2 x 2, and ends at 1 for a
        // pixel.
        root.weight = 1.0f / float(n * n);
        const int32_t x = m_job.tileX, y = m_job.tileY;
        _TraceTile({x, y, x + n - 1, y + n - 1}, root);
        const KvMapScales scales = Scales();
        m_tracer.maps.StoreTile(m_job.rays, m_job.tileX, m_job.tileY, n, m_job.width, m_job.height,
                                {1.0f, 1.0f, 1.0f}, m_tracer.selectedPreview, scales);
    }

private:
    struct Rect
    {
        int32_t x0, y0, x1, y1; // inclusive
    };

    KvVec3i Camera() const
    {
        return {m_job.cameraPositionInt[0], m_job.cameraPositionInt[1], m_job.cameraPositionInt[2]};
    }

    int32_t RecordIndex(int32_t x, int32_t y) const
    {
        // Image records lie in rows of 32 whatever the tile size: in a tile at (64, 32), pixel
        // (66, 33) is record 1 * 32 + 2 = 34. A ray job numbers its records by x alone.
        return m_job.rayCount > 0 ? x : (y - m_job.tileY) * 32 + (x - m_job.tileX);
    }

    bool InImage(int32_t x, int32_t y) const { return x < m_job.width && y < m_job.height; }

    KvMapScales Scales() const
    {
        // The running job's counters are not yet part of the tracer's, so the sum counts nothing
        // twice.
        const _KERaytrace::JobStats all = m_tracer.stats + m_job.stats;
        return {all.queries, all.recordWork, int32_t(all.records), m_maxMaterialLuminance};
    }

    // The state is a copy, so what one quarter's marching changes does not reach the next quarter.
    void _TraceTile(const Rect& tile, _KERaytrace::_RayState state)
    {
        const int32_t w = tile.x1 - tile.x0 + 1, h = tile.y1 - tile.y0 + 1;
        if (m_job.params.skyOnly)
            _FillTileWithSky(tile, state);
        // Two pixels wide, and the strips an odd split leaves (one pixel
        // wide or high, whose cone has no width to split): pixel by pixel.
        else if (w <= 2 || h <= 2)
        {
            state.weight *= float(w * h);
            for (int32_t y = tile.y0; y <= tile.y1; ++y)
                for (int32_t x = tile.x0; x <= tile.x1; ++x)
                    _TraceJobRay(_KERaytrace::_PixelRayAt(m_job, x, y), state);
        }
        else
        {
            // Takes a quarter's share of the work handed down before this tile's own cone adds to
            // it: 100 units from the parent count as 25 here.
            state.workF *= 0.25f;
            MarchCone(tile, state);
        }
        // Only tiles at least 16 pixels wide report, which keeps the clock and the text formatting
        // out of the small tiles.
        if (w > 15 && m_tracer.maps.targetMap.data)
            _PrintRemoteProgress();
    }

    struct Cone
    {
        KvVec3f axis;
        float invCos;    // from distance along the view axis to along the axis
        float halfWidth; // at the state's end distance
    };

    // The cone that bounds the tile's corner rays between the state's start
    // and end distances: the axis joins the mid-points of the near and far
    // corner pairs (unit length unless shorter than 1).
    Cone _TileCone(const Rect& tile, const _KERaytrace::_RayState& state) const
    {
        const _KERaytrace::_PixelRay topLeft = _KERaytrace::_PixelRayAt(m_job, tile.x0, tile.y0);
        const _KERaytrace::_PixelRay bottomRight = _KERaytrace::_PixelRayAt(m_job, tile.x1, tile.y1);
        const KvVec3f camera = KvVecCast<float>(Camera());
        const auto at = [&](const _KERaytrace::_PixelRay& ray, float distance) {
            return camera + ray.direction * (distance * ray.invCos);
        };
        const float s = state.startDistance, e = state.endDistance;
        const KvVec3f farTL = at(topLeft, e), farBR = at(bottomRight, e);
        // Start and end are distances along the view axis; each corner ray's invCos stretches them
        // to its own length, so the four points lie on two planes across the view.
        KvVec3f axis = (farTL + farBR) * 0.5f - (at(topLeft, s) + at(bottomRight, s)) * 0.5f;
        const float axisLength = KvLength(axis);
        if (axisLength > 1.0f)
            axis = axis / axisLength;
        const KvVec3f forward{m_job.forward[0], m_job.forward[1], m_job.forward[2]};
        // The half width is half the diagonal between the far corners. It grows in proportion to
        // the distance from the camera, which lets MarchCone double it along with the end
        // distance.
        return {axis, 1.0f / KvDot(axis, forward), 0.5f * KvLength(farTL - farBR)};
    }

    // The tile's cone is marched like a ray; a hit refines the start and
    // splits the tile, a miss moves on or gives the sky.
    void MarchCone(const Rect& tile, _KERaytrace::_RayState& state)
    {
        const Cone cone = _TileCone(tile, state);
        const KvVec3f camera = KvVecCast<float>(Camera());
        const KvVec3f axis = cone.axis;
        const float invCos = cone.invCos;
        float halfWidth = cone.halfWidth;
        const float s = state.startDistance;
        float e = state.endDistance;
        // The coarsest detail that still suits the cone's width: a half width of 20.7 is cut to
        // 20, has bit width 5 and gives SDP 3, voxels of 8 units. It is worked out once only,
        // because the SDP then rises by one each time the width doubles.
        const int32_t minSdp = int32_t(std::bit_width(uint32_t(std::max(0, kvphys::TruncToInt(halfWidth))))) - 2;

        const float maxD = m_job.params.maxDistance;
        // From here h and g measure along the cone's axis, while s and e stay distances along the
        // view axis. The maximum distance is compared with the axis lengths.
        float h = s * invCos, g = e * invCos;
        if (h > 0.999f * maxD)
        {
            _FillTileWithSky(tile, state);
            return;
        }
        float remaining = std::min(g, maxD) - h;
        // The state's SDP already grows by one per segment, as a ray's does.
        for (int32_t step = 0; remaining > 1.0f; ++step)
        {
            const int32_t targetSdp = std::max(int32_t(state.sdp), minSdp);
            // Widening the query by the half width makes a single ray stand for the whole cone.
            // The sum is formed in 64 bits and then limited, so a huge width cannot wrap into a
            // negative margin.
            const int64_t wideMargin = int64_t(kvphys::TruncToInt(halfWidth)) + m_job.params.margin;
            const int32_t margin = SaturateToInt(wideMargin);
            int32_t work = 0;
            const KvIsectHit hit = Query({camera + axis * h, axis, remaining}, targetSdp, margin, 0.0f, work);
            m_job.stats.AddWork(uint32_t(work));
            state.work += work;
            state.workF += float(work);
            ++state.queries;
            ++m_job.stats.queries;
            if (hit.collection != -1)
            {
                _RefineTile(tile, targetSdp, hit.world, axis, invCos, margin, state);
                return;
            }
            // Tested after the query, so a hit in the seventeenth segment still splits the tile;
            // only a seventeenth miss gives up.
            if (step == 16)
            {
                FillTileUnresolved(tile, state);
                return;
            }
            // A miss moves on to a segment that begins where this one ended and is as long as the
            // whole distance so far: 0 to 800 is followed by 800 to 1600.
            state.startDistance = e;
            state.endDistance = 2.0f * e;
            halfWidth *= 2.0f;
            const float oldG = g;
            g *= 2.0f;
            if (g > maxD)
            {
                // Trims the last segment to the maximum distance and shrinks end and half width by
                // the same factor, so that they still describe one place on the cone. With maxD
                // 1000 and g 1600 the factor is 0.625.
                const float scale = maxD / g;
                g = maxD;
                state.endDistance *= scale;
                halfWidth *= scale;
            }
            e = state.endDistance;
            state.sdp = int8_t(targetSdp + 1);
            // The segment just missed already reached the maximum distance, so nothing is left but
            // sky. The factor 0.999 absorbs rounding in the scaling above.
            if (oldG > 0.999f * maxD)
                break;
            remaining = std::min(g, maxD) - oldG;
            h = oldG;
        }
        _FillTileWithSky(tile, state);
    }

    // Moves the state's start up to where the cone, widened by its margin,
    // reaches the hit voxel's near corner, then splits the tile.
    void _RefineTile(const Rect& tile, int32_t targetSdp, const KvVec3i& hit, const KvVec3f& axis, float invCos,
                     int32_t margin, _KERaytrace::_RayState& state)
    {
        // Half a voxel at the SDP queried. Going against the sign of the axis on each coordinate
        // turns the hit voxel's centre into its corner nearest the camera.
        const float t = std::ldexp(1.0f, targetSdp - 1);
        const KvVec3f h = KvVecCast<float>(hit);
        const KvVec3f q{axis.x < 0.0f ? h.x + t : h.x - t, axis.y < 0.0f ? h.y + t : h.y - t,
                        axis.z < 0.0f ? h.z + t : h.z - t};
        // The distance of that corner along the axis. The square root below is the tangent of the
        // angle between axis and view direction: it takes off what the margin reaches forward on a
        // tilted cone, and dividing by invCos returns to view distance. For d 200, invCos 1.25 and
        // margin 10 this is (200 - 0.75 * 10) / 1.25 = 154. The inner maximum guards the root
        // against an invCos rounded to just below 1, the outer one keeps the start from moving
        // back.
        const float d = KvDot(q - KvVecCast<float>(Camera()), axis);
        const float start =
            std::max((d - std::sqrt(std::max(0.0f, invCos * invCos - 1.0f)) * float(margin)) / invCos,
                     state.startDistance);
        state.startDistance = start;
        // Less than 1 unit of the segment is left, too little for the quarters to march, so they
        // begin with the next one: a start of 799.5 before an end of 800 becomes 800 to 1600, one
        // SDP coarser.
        if (start >= state.endDistance - 1.0f)
        {
            ++state.sdp;
            state.startDistance = state.endDistance;
            state.endDistance *= 2.0f;
        }
        // The SDP of the query is not handed down; each quarter derives its own from its narrower
        // cone and may look at finer voxels.
        _SplitTile(tile, state);
    }

    void _SplitTile(const Rect& tile, _KERaytrace::_RayState state)
    {
        state.weight *= 4.0f;
        // Both middles belong to the left and upper quarters, so the quarters cover the tile
        // without overlap: columns 0 to 4 split into 0 to 2 and 3 to 4.
        const int32_t mx = (tile.x0 + tile.x1) >> 1, my = (tile.y0 + tile.y1) >> 1;
        const Rect quarters[4] = {{tile.x0, tile.y0, mx, my},
                                  {mx + 1, tile.y0, tile.x1, my},
                                  {tile.x0, my + 1, mx, tile.y1},
                                  {mx + 1, my + 1, tile.x1, tile.y1}};
        // A quarter's top left pixel has its smallest x and y, so if that one lies outside the
        // image, the whole quarter does.
        for (const Rect& quarter : quarters)
            if (InImage(quarter.x0, quarter.y0))
                _TraceTile(quarter, state);
    }

    void _FillTileWithSky(const Rect& tile, const _KERaytrace::_RayState& state)
    {
        // Every pixel samples the sky along its own ray, so a tile settled by one cone still shows
        // the sky at full detail.
        for (int32_t y = tile.y0; y <= tile.y1; ++y)
            for (int32_t x = tile.x0; x <= tile.x1; ++x)
                if (InImage(x, y))
                    _KERaytrace::_WriteSkyRecord(m_job.rays[RecordIndex(x, y)],
                                                 _SampleSky(_KERaytrace::_PixelRayAt(m_job, x, y).direction, 0), state,
                                                 m_job.stats);
    }

    // The cone's queries are the tile's, not a pixel's: the records carry
    // no counters, only their share of the work.
    void FillTileUnresolved(const Rect& tile, const _KERaytrace::_RayState& state)
    {
        _KERaytrace::_RayState pixel = state;
        pixel.queries = pixel.work = 0;
        for (int32_t y = tile.y0; y <= tile.y1; ++y)
            for (int32_t x = tile.x0; x <= tile.x1; ++x)
                if (InImage(x, y))
                    _KERaytrace::_WriteFailRecord(m_job.rays[RecordIndex(x, y)], pixel, m_job.stats);
    }

    // Progress of the image: elapsed time, share done, the estimated total
    // and the remote jobs, each line erased by backspaces for the next.
    void _PrintRemoteProgress()
    {
        const float done = float(m_tracer.stats.records + m_job.stats.records) /
                           float(std::max<int64_t>(1, int64_t(m_job.width) * m_job.height));
        // Prints only after the share has grown by 1 / progressInterval: an interval of 200 gives
        // a line every half percent.
        if ((done - m_tracer.progressFraction) * m_tracer.progressInterval < 1.0f)
            return;
        m_tracer.progressFraction = done;
        // The clock starts with the first line printed, not with the first ray, so the first line
        // shows almost no time.
        if (m_tracer.progressStartUs == 0)
            m_tracer.progressStartUs = kvTimeNowUs();
        const float elapsed = float(kvTimeNowUs() - m_tracer.progressStartUs) * 1e-6f;
        char share[32];
        // One byte of the buffer is held back for the terminator written below, since to_chars
        // adds none.
        const auto written = std::to_chars(share, share + sizeof share - 1, double(done) * 100.0,
                                           std::chars_format::fixed, 1);
        *written.ptr = '\0';
        std::string line = kvSecondsToClockStr(elapsed, 0, 0, 1);
        line += std::string(" (") + share + "%) of ";
        // The total is extrapolated from the share done: 30 seconds at 25 % give 120. The floor of
        // 0.001 avoids a division by zero at the start.
        line += kvSecondsToClockStr(elapsed / std::max(done, 0.001f), 0, 0, 1);
        line += ", " + std::to_string(m_tracer.remoteDone) + " of " + std::to_string(m_tracer.remoteIssued) +
                " remote jobs done  ";
        kvOut.WriteStr(line.c_str()).WriteStr(std::string(line.size(), '\b').c_str());
    }

    KvIsectHit Query(const _KERaytrace::_Segment& segment, int32_t sdp, int32_t margin, float threshold, int32_t& work)
    {
        // The threshold is 0 for marched cones and camera rays and 0.1 for bounces. Without a
        // query function the caller gets a default-built KvIsectHit.
        return m_tracer.scene.query ? m_tracer.scene.query(segment, sdp, margin, threshold, work) : KvIsectHit{};
    }

    KvVec3f _SampleSky(const KvVec3f& direction, int32_t level) const
    {
        return m_tracer.sky.Sample(direction, level, m_job.jobIndex);
    }

    // The normal of the hit voxel: the normal layer's code where its BT
    // holds data (source 2), else estimated from the volume (source 1).
    KvVec3f Normal(_KvVPlotterHead& head, const KvIsectHit& hit, uint8_t& source) const
    {
        ke::database::ILayer* normals = SlotLayer(head, kNormal16Slot);
        // Either the layer or its level may be absent, and the level may hold no data around this
        // voxel; each case falls through to the estimate.
        ke::database::VLod* lod = normals ? normals->GetLodChecked(uint32_t(hit.level)) : nullptr;
        // The 16-bit layers hold positions as (x, z, y).
        const ke::database::CellPos p{hit.voxel.x, hit.voxel.z, hit.voxel.y};
        if (lod && lod->GetCachedBtForRead(lod->CellOf(p)).HasBt())
        {
            source = 2;
            return KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(lod->GetVoxelAttr16(p, 0));
        }
        source = 1;
        return EstimateVoxelNormal(head.levelCaches[size_t(hit.level)], hit.voxel, true, nullptr);
    }

    KvTraceTerms _ShadeHit(const _KERaytrace::_Segment& segment, const KvIsectHit& hit, _KERaytrace::_RayState& state,
                           const _KERaytrace::_Path& path)
    {
        KvTraceTerms result;
        const int32_t c = hit.collection;
        // The collection number comes from the query, so it is checked against the arrays' eight
        // slots and the scene's head count before it picks a head. A missing head or level yields
        // default-built terms.
        _KvVPlotterHead* head = c >= 0 && c < 8 && c < m_tracer.scene.headCount ? m_tracer.scene.heads[c] : nullptr;
        if (!head || hit.level < 0 || hit.level >= head->lodRecordCount)
            return result;
        const int32_t levelSdp = head->levelCaches[size_t(hit.level)].VoxelShift();
        // A hit may name its own voxel size; 0 means it has none, and the level's size is taken.
        const int32_t voxelSdp = hit.voxelSdp != 0 ? hit.voxelSdp : levelSdp;
        // These minima run over every hit of the ray, bounces included, unlike the surface fields
        // below.
        state.minSdp = std::min<int8_t>(state.minSdp, int8_t(levelSdp));
        state.minLevel = std::min<int8_t>(state.minLevel, int8_t(hit.level));

        uint8_t source = 0;
        const KvVec3f normal = Normal(*head, hit, source);
        const _KERaytrace::_MaterialSample material =
            _KERaytrace::_AverageMaterialAt(m_tracer.materials[c], *head, hit.voxel, hit.level);
        // Only the first hit describes the pixel. Bounces arrive here with the same state, and
        // without this test they would overwrite its colours and normal.
        if (path.depth == 0)
        {
            state.baseColour = material.base;
            state.secondColour = material.second;
            state.materialRatio = material.ratio;
            state.normal = normal;
            state.normalSource = source;
            state.materialMask = uint8_t(material.mask & 0xFF);
        }
        const _KERaytrace::_Segment mirror =
            _KERaytrace::_MirrorRay(m_job, segment, hit.world, normal, std::ldexp(1.0f, voxelSdp));

        QvLodSample sample;
        const float red[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        const int32_t position[3] = {hit.voxel.x, hit.voxel.y, hit.voxel.z};
        // The search starts at the level that was hit and may go on to the head's last one.
        const QvLodRange range = m_tracer.grids[c].LocateLevels(0xFFFFFFFFu, position, hit.level,
                                                                 head->lodRecordCount - 1, sample, hit.level + 1, red);
        // A low level of -1 leaves sample unread and gives a pure blue tint.
        const KvVec3f tint = range.low == -1 ? KvVec3f{0.0f, 0.0f, 1.0f}
                                             : KvVec3f{sample.rgba[0], sample.rgba[1], sample.rgba[2]};
        const float mix = m_job.params.lumMix;
        // Blends the factor from 1, at lumMix 0, to the tint's luminance, at lumMix 1: a luminance
        // of 0.4 and a mix of 0.5 give 0.7.
        const float l = Luminance(tint) * mix + (1.0f - mix);
        // The glossy paths below scale w1 with this: a power of 127 gives e close to 1 and keeps
        // w1, a power of 0 leaves a tenth of it. A smaller w1 makes _TraceBounce choose a coarser
        // sky level.
        const float e = std::sqrt(material.power * 0.007874016f);

        // The gathers' rays are queried at the hit level's SDP; only the
        // mirror ray below takes the size of the voxel that was hit.
        const KvBounceFn bounce = [&](const _KERaytrace::_Segment& child, const _KERaytrace::_Path& childPath) {
            return _TraceBounce(child, levelSdp, state, childPath);
        };
        KvTraceTerms diffuse, glossy, mirrored;
        const bool deeper = path.depth < m_job.params.maxDepth;
        if (deeper)
        {
            diffuse = _KERaytrace::GatherDiffuse(m_tracer.dirSets, m_job.params.diffuseSamples, levelSdp, mirror,
                                                 normal, tint, {path.depth + 1, path.w1 * l, path.w2 * l, path.debug},
                                                 m_job.stats, bounce);
            // A nearly black base colour could add next to nothing, so its rays are saved; the
            // mirror ray below is skipped for the same reason.
            const KvVec3f& base = material.base;
            if (base.x + base.y + base.z > 0.001f)
                glossy = _KERaytrace::GatherGlossy(
                    m_tracer.dirSets, m_job.params.specularSamples, levelSdp, mirror, normal, base, material.power,
                    {path.depth + 1, path.w1 * ((1.0f - e) * 0.1f + e * e), path.w2 * Luminance(base), path.debug},
                    m_job.stats, bounce);
        }
        if (deeper && Luminance(material.second) > 0.00001f)
            mirrored = _TraceBounce(mirror, voxelSdp, state,
                                    {path.depth + 1, path.w1, path.w2 * Luminance(material.second), path.debug});
        // The diffuse term holds the diffuse gather alone. What a mirror shows counts as specular,
        // and the total takes the mirrored total, so diffuse light seen in a reflection is not
        // lost.
        result.diffuse = diffuse.diffuse;
        result.specular = glossy.specular + Times(mirrored.specular, material.second);
        result.total = diffuse.total + glossy.total + Times(mirrored.total, material.second);
        return result;
    }

    KvTraceTerms _TraceBounce(const _KERaytrace::_Segment& segment, int32_t sdp, _KERaytrace::_RayState& state,
                              const _KERaytrace::_Path& path)
    {
        int32_t work = 0;
        // Bounces use only the job's margin, without the cone widening of MarchCone.
        const KvIsectHit hit = Query(segment, sdp, m_job.params.margin, 0.1f, work);
        state.work += work;
        state.workF += float(work);
        ++state.queries;
        ++m_job.stats.queries;
        KvTraceTerms result;
        if (hit.collection == -1)
        {
            // Bounces see no sky below the horizon.
            if (segment.direction.y <= 0.0f)
                return result;
            // The sky is read coarser the less a path counts: w1 of 0.25 asks for level 4, w1 of 1
            // for level 1, each then held between midResLevel and lowResLevel. The floor of
            // 0.000001 keeps the quotient within an int32_t, and the upper bound is never below
            // the lower one, as std::clamp demands.
            const int32_t level = std::clamp(int32_t(1.0f / std::max(path.w1, 0.000001f)), m_tracer.sky.midResLevel,
                                             std::max(m_tracer.sky.lowResLevel, m_tracer.sky.midResLevel));
            const KvVec3f sky = _SampleSky(segment.direction, level);
            result.diffuse = result.specular = result.total = sky;
            return result;
        }
        // The depth limit stops surfaces but not the sky. With maxDepth 1 the rays from the first
        // hit bring light where they miss and nothing where they strike a voxel.
        if (path.depth < m_job.params.maxDepth)
            return _ShadeHit(segment, hit, state, path);
        return result;
    }

    Tracer& m_tracer;
    _KERaytrace::_Job& m_job;
    float m_maxMaterialLuminance;
};
} // namespace

_KERaytrace::_Segment _KERaytrace::_MirrorRay(const _KERaytrace::_Job& job, const _KERaytrace::_Segment& segment,
                                              const KvVec3i& hitWorld, const KvVec3f& normal, float voxelSize)
{
    const KvVec3f d = segment.direction, p = segment.start;
    const KvVec3f h = KvVecCast<float>(hitWorld);
    // Projects the voxel's centre onto the ray and steps back by half a voxel diagonal (0.866 of
    // its size), so the point lies in front of the voxel wherever the ray enters it. For a voxel
    // of 4 units that is about 3.46.
    const float t = KvDot(h - d * (0.8660254f * voxelSize) - p, d);
    // The start is lifted by one and a half voxels along the normal so that the new ray does not
    // strike the surface it leaves. The direction is reflected about the normal, which has to be
    // of unit length: (0, -1, 0) on a normal of (0, 1, 0) becomes (0, 1, 0).
    return {p + d * t + normal * (1.5f * voxelSize), d - normal * (2.0f * KvDot(normal, d)), job.params.maxDistance};
}

_KERaytrace::_KERaytrace() : m_state(std::make_unique<_Tracer>()) {}

// Remote jobs still out when the tracer goes are asked to stop, as on any
// reset; the rest is freed with the state.
_KERaytrace::~_KERaytrace()
{
    Reset();
}

void _KERaytrace::Bind(const KvVoxelCollectionSet* scene)
{
    _Tracer& t = *m_state;
    // Goes first because the level sets still refer to the layers of the scene bound before.
    ForgetHeads(t);
    t.bound = scene != nullptr;
    // The record is copied, but the heads it points to stay the caller's and must live until the
    // next Bind or Reset.
    t.scene = scene ? *scene : KvVoxelCollectionSet{};
    t.dataFolder = scene ? KvRaytraceDataFolder(scene->dataPath, scene->subFolder) : std::string();
    if (!scene)
        return;
    // Only collections 0 and 3 get level buffers and a grid.
    for (const int32_t slot : {0, 3})
    {
        _KvVPlotterHead* head = slot < std::min(scene->headCount, 8) ? scene->heads[slot] : nullptr;
        if (!head || head->lodRecordCount < 1)
            continue;
        ke::database::ILayer* layers[KvLevelBufferSetEx::kLayers];
        for (int32_t i = 0; i < KvLevelBufferSetEx::kLayers; ++i)
            layers[i] = SlotLayer(*head, i);
        // The flags are read from level 0 of layer 0 and are 0 where that is absent.
        const uint64_t levelFlags =
            layers[0] && layers[0]->IsLodIndexValid(0) ? layers[0]->GetLodChecked(0)->GetFlags() : 0;
        KvLevelBufferSetEx& levels = t.levelSets[slot];
        levels.Init(layers, levelFlags, KvLevelBufferSet::Range(0, head->lodRecordCount - 1), t.levelStorage[slot]);
        QvVolumeLodGrid& grid = t.grids[slot];
        // The grid borrows the level set, which stays in the tracer state beside it; ForgetHeads
        // clears the two together.
        grid.lentBuffers = &levels.set;
        grid.colour32 = levels.layers[kColour32Slot];
        grid.colour16 = levels.layers[kColour16Slot];
        grid.palette4 = levels.layers[kColour4Slot];
        grid.base = head->levelCaches[0].VoxelShift();
    }
}

_KERaytrace& _KERaytrace::Global()
{
    // Built at the first call and kept until the program ends, so its Reset then runs during
    // static destruction.
    static _KERaytrace tracer;
    return tracer;
}

int _KERaytrace::TraceRaysGlobal(KvRayRecord* rays, int32_t count, const KvTraceParams* params)
{
    return Global().TraceRays(rays, count, params);
}

bool _KERaytrace::IsBound() const
{
    return m_state->bound;
}

int _KERaytrace::TraceRays(KvRayRecord* rays, int32_t count, const KvTraceParams* params)
{
    _Tracer& t = *m_state;
    // The job's ray array has a fixed size, and this test protects the copies into and out of it
    // below.
    if (count < 1 || count > _Job::kMaxRays)
    {
        if (!g_countReported)
        {
            g_countReported = true;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: Raytrace started with ")
                .WriteInt(count)
                .WriteStr(" rays (must be within <1, ")
                .WriteInt(_Job::kMaxRays)
                .WriteStr(">), job_size=")
                .WriteInt(int32_t(sizeof(_Job)))
                .WriteStr("B.. \n")
                .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    if (!t.bound)
    {
        ReportOnce(g_unboundReported, "Error: _KERaytrace::TraceRays: the tracer is not bound to a scene!\n");
        return -1;
    }
    // A batch of sky rays needs no voxels, so a missing head or level is no error yet; the SDP is
    // then 0.
    _KvVPlotterHead* head0 = t.scene.headCount > 0 ? t.scene.heads[0] : nullptr;
    const bool levels = head0 && head0->lodRecordCount > 0;
    const int32_t sdp0 = levels ? head0->levelCaches[0].VoxelShift() : 0;
    KvTraceParams chosen = params ? *params : KvTraceParams::Defaults(sdp0);
    if (!chosen.skyOnly)
    {
        if (!levels)
        {
            ReportOnce(g_noLevelsReported, "Error: _KERaytrace::TraceRays: collection 0 has no level of detail to "
                                           "take the first segment's SDP from!\n");
            return -1;
        }
        if (!g_sdpNoteReported)
        {
            g_sdpNoteReported = true;
            kvOut.WriteStr("TODO: min_term_sdp should be calculated from all raytraced databases.\n");
        }
        // Nothing is traced finer than level 0 of collection 0, even if the caller asks for it; a
        // larger value from the caller stays.
        chosen.minTermSdp = std::max(chosen.minTermSdp, sdp0);
    }
    // The job is large (53,808 bytes) but lives on the stack for one batch.
    _Job job;
    job.InitTemplate();
    job.params = chosen;
    job.width = count;
    job.height = 1;
    job.invSize[0] = 1.0f / float(count);
    job.invSize[1] = 1.0f;
    job.rayCount = count;
    // Input and result share one record: RunJob reads a ray from it and writes the answer over it,
    // and the copy back below returns both to the caller.
    std::memcpy(job.rays, rays, sizeof(KvRayRecord) * size_t(count));
    job.stats = {};
    // Cleared first and added to afterwards, so the tracer's statistics describe this batch alone.
    t.stats = {};
    RunJob(job);
    t.stats = t.stats + job.stats;
    std::memcpy(rays, job.rays, sizeof(KvRayRecord) * size_t(count));
    return 0;
}

void _KERaytrace::RunJob(_Job& job)
{
    _Tracer& t = *m_state;
    const bool skyOnly = job.params.skyOnly != 0;
    // Runs once per binding of materials: as soon as one collection has its materials, later jobs
    // skip it until Reset. It has to come before MaxMaterialLuminance reads the entries.
    if (!skyOnly && std::none_of(std::begin(t.materials), std::end(t.materials),
                                 [](const _CollectionCtx& c) { return c.materialsDone != 0; }))
    {
        _KERaytrace::_InitMaterials(t.materials, t.scene.heads, t.scene.headCount);
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("NOTE: Disable material LODs reconstruction if done properly in scene generation!\n")
            .SetMsgType(kvMsgGrey);
        if (t.scene.headCount > 0 && t.scene.heads[0])
            _KERaytrace::_ReconstructMaterialLODs(*t.scene.heads[0]);
    }
    // A sky that could not be loaded stays not set up, so each later job tries again.
    if (!t.sky.isSetUp)
        _LoadSkyboxInfo(nullptr);
    // Sky-only jobs cast no bounces and do without the direction sets.
    if (!skyOnly && t.dirSets.NeedsInit())
        t.dirSets.InitAll(t.dataFolder, t.scene.counter);
    if (job.rayCount <= 0)
    {
        JobRunner(t, job, MaxMaterialLuminance()).TraceImageTile();
        return;
    }
    if (!g_startReported)
    {
        g_startReported = true;
        kvOut.WriteStr("\nRaytrace started with ")
            .WriteInt(job.rayCount)
            .WriteStr(" rays with job_size=")
            .WriteInt(int32_t(sizeof(_Job)))
            .WriteStr("B..\n");
    }
    _RayState base;
    base.sdp = int8_t(job.params.minTermSdp);
    base.weight = 1.0f / float(job.rayCount);
    // Made once for the whole batch, so the search through all materials for the brightest one is
    // not repeated per ray.
    JobRunner runner(t, job, MaxMaterialLuminance());
    for (int32_t i = 0; i < job.rayCount; ++i)
    {
        // Read out before tracing, because the ray's result goes into the same record.
        const KvRayRecord::Input input = job.rays[i].ReadInput();
        // Each ray brings its own camera. The frame must be set before the trace, since the
        // marching takes its origin from the job and the hit is written in these axes.
        SetRayFrame(job, input);
        _RayState state = base;
        state.startDistance = input.startDistance;
        state.endDistance = input.endDistance;
        // The ray itself is the view axis here, so distances along both are equal and invCos is 1.
        runner._TraceJobRay({i, 0, 1.0f, input.direction}, state);
    }
}

void _KERaytrace::_LoadSkyboxInfo(const char* debugPath)
{
    _Tracer& t = *m_state;
    _SkyProps& sky = t.sky;
    const QvObjWorld* world = QvObjWorld::Existing();
    const int32_t objectId = t.bound ? t.scene.skyObject : -1;
    sky.skyboxObjectId = objectId;
    // Follows object, material, texture slot 0 and texture in turn; a missing link leaves null or
    // -1 in all that come after it, so no step needs a return of its own.
    const _QvObj2_* object =
        world && objectId >= 0 && world->objects.IsUsed(objectId) ? world->objects.Get(objectId) : nullptr;
    sky.skyboxObject = object;
    sky.skyboxMaterialId = object ? object->materialIndex : -1;
    const int32_t materialId = sky.skyboxMaterialId;
    const QvObjMaterial* material = world && materialId >= 0 && materialId < world->materialCount
                                        ? &world->materials[size_t(materialId)]
                                        : nullptr;
    sky.skyboxMaterial = material;
    sky.skyboxTextureId = material ? material->GetSlotId(0) : -1;
    const QvObjTexture* texture = world ? world->Texture(sky.skyboxTextureId) : nullptr;
    sky.skyboxTexture = texture;
    sky.sourceBitmap = nullptr;
    if (texture && texture->hasPixels)
    {
        // Set before the pyramid is built, as GenHDRPyramid falls back on it when given no image.
        // The pixels still belong to the object world.
        sky.sourceBitmap = &texture->bitmap;
        const int32_t size[2] = {_SkyProps::SourcePixelWidth(texture->bitmap), texture->bitmap.height};
        if (sky.GenHDRPyramid(size, nullptr, _SkyProps::DOME, 1.0f, 2.2f, 100.0f) == 0)
        {
            // An explicit path wins over the data folder; with neither, no debug image is written.
            // Whether the writing succeeds has no effect on the sky.
            const std::string fallback = t.dataFolder.empty() ? std::string() : t.dataFolder + "/skybox_pyramid.jpg";
            const char* path = debugPath ? debugPath : (fallback.empty() ? nullptr : fallback.c_str());
            if (path)
                sky.DebugSavePyramid(path, 10.0f, 0.45454544f);
        }
    }
    if (!sky.isSetUp)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KERaytrace::_LoadSkyboxInfo: Failed to load skybox!\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    // A pyramid of an earlier call stays set up when this call found no
    // texture: nothing to name then.
    const char* name = texture && !texture->name.empty() ? texture->name.c_str() : "?";
    kvOut.WriteStr("Skybox '").WriteStr(name).WriteStr("' loaded.\n");
}

// With stop set, asks every raytrace job to cancel; otherwise takes in the tiles of finished ones.
// Returns the number of slots handled, 0 without job blocks.
int _KERaytrace::_RemoteProcessing(int stop)
{
    _Tracer& t = *m_state;
    if (!t.remoteBlocks)
        return 0;
    int handled = 0;
    for (int32_t b = 0; b < t.remoteBlocks->BlockCount(); ++b)
    {
        // A block someone else holds is passed over rather than waited for; a later call can pick
        // it up.
        if (!t.remoteBlocks->TryLock(b))
            continue;
        int32_t count = 0;
        KvRemoteJobBlocks::Slot* slots = t.remoteBlocks->Slots(b, count);
        uint64_t size = 0;
        uint8_t* bytes = t.remoteBlocks->Bytes(b, size);
        for (int32_t i = 0; slots && i < count; ++i)
        {
            KvRemoteJobBlocks::Slot& slot = slots[i];
            if (slot.kind != KvRemoteJobBlocks::Slot::kRaytraceJob)
                continue;
            if (stop)
            {
                slot.status = KvRemoteJobBlocks::Slot::kCancelRequested;
                ++handled;
                continue;
            }
            // The offset is compared with the size first: the subtraction is unsigned and would
            // wrap to a huge number for an offset past the end.
            if (slot.status != KvRemoteJobBlocks::Slot::kFinished || !bytes || slot.jobOffset > size ||
                size - slot.jobOffset < sizeof(_Job))
                continue;
            _Job job;
            // Copied out whole, so the offset need not be aligned for a _Job.
            std::memcpy(&job, bytes + slot.jobOffset, sizeof job);
            const KvMapScales scales{t.stats.queries, t.stats.recordWork, int32_t(t.stats.records),
                                     MaxMaterialLuminance()};
            t.maps.StoreTile(job.rays, job.tileX, job.tileY, job.tileSize, job.width, job.height, {1.0f, 1.0f, 1.0f},
                             t.selectedPreview, scales);
            // Added after the tile is stored, so the scales used for it do not yet include its own
            // counters.
            t.stats = t.stats + job.stats;
            // Given back last: once the slot is free, the job's bytes in the block may be reused.
            slot.status = KvRemoteJobBlocks::Slot::kFree;
            ++handled;
        }
        t.remoteBlocks->Unlock(b);
    }
    return handled;
}

float _KERaytrace::MaxMaterialLuminance() const
{
    const auto luminance = [](const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
    // Starts at 0, which is also the result without any materials.
    float largest = 0.0f;
    for (const _CollectionCtx& collection : m_state->materials)
        for (int32_t i = 0; i < collection.count; ++i)
        {
            const _MaterialEntry& entry = collection.entries[i];
            largest = std::max({largest, luminance(entry.base), luminance(entry.second)});
        }
    return largest;
}

void _KERaytrace::Reset()
{
    _Tracer& t = *m_state;
    // Done while remoteBlocks is still known, since the cancel requests are written through it.
    if (t.remoteDone < t.remoteIssued)
    {
        _RemoteProcessing(1);
        if (t.remoteDone < t.remoteIssued)
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KERaytrace::_RemoteProcessing: Some remote jobs probably haven't been stopped!\n")
                .SetMsgType(kvMsgGrey);
    }
    t.remoteIssued = t.remoteDone = 0;
    t.remoteBlocks = nullptr;
    // The heads may go after a reset: no pointer into them is kept, and a
    // batch is refused until the tracer is bound again (which sets the
    // level grids up anew).
    ForgetHeads(t);
    t.bound = false;
    t.scene = KvVoxelCollectionSet{};
    t.dataFolder.clear();
    // Bind leaves materials, sky and direction sets alone, so this is what makes the next job
    // build them for its own scene.
    for (_CollectionCtx& materials : t.materials)
        materials.ResetMaterials();
    t.sky.Reset();
    for (auto& group : t.dirSets.nset)
        for (_DirSet& set : group)
        {
            // Destroying the set and constructing it anew in the same place releases what it holds
            // and returns it to its initial state, without relying on an assignment.
            set.~_DirSet();
            new (&set) _DirSet();
        }
    t.dirSets.specular.~_DirSet();
    new (&t.dirSets.specular) _DirSet();
    t.maps.Release();
    // A share of -1 puts the next image at least a full 1 ahead, so for an interval of 1 or more
    // its first report is printed at once.
    t.progressFraction = -1.0f;
    t.progressStartUs = 0;
}
