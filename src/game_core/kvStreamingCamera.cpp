/*
 * Builds, validates, sends and receives the camera record that streaming peers exchange. A sender
 * fills a record from the view camera, repairs bad values and sends it when the link's flow state
 * says one is due. A receiver refuses records of the wrong size or holding NaN, repairs those out
 * of range, then stores the result in the client's record and in the scene's render slot. Both
 * directions use the same validator, so they agree on what a legal camera is. Reports are
 * throttled through function-local statics, which are shared by all clients and calls.
 */
#include "game_core/kvStreamingCamera.h"

#include "Core/System/Log.h"
#include "Network/Stream/ClientStream.h"
#include "game_core/kvStreaming.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string>

namespace ke::kvstreaming
{
namespace
{
// The field of view limits are in radians and equal 9 and 179 degrees.
constexpr float kMinFov = 0.15707964f;
constexpr float kMaxFov = 3.1241393f;
// Ten thousand full turns in radians, so accumulated rotation passes while runaway values do not.
constexpr float kMaxRot = 62831.855f;
constexpr float kDegPerRad = 57.295776f;

// At most once per interval of program time; the first call passes.
struct Every
{
    // Far enough in the past that the first subtraction exceeds any interval used here.
    double last = -1e18;
    bool Pass(double interval)
    {
        const double now = StreamingClock::Get().NowSeconds();
        if (now - last < interval)
            return false;
        // Moved only by a call that passes, so refused calls do not push the next report further
        // away.
        last = now;
        return true;
    }
};

bool Within(float v, float low, float high)
{
    return v >= low && v <= high; // false for NaN
}

// Formats n floats with two decimals, for instance 1 and 2.5 as "(1.00,2.50)".
std::string Tuple(const float* v, int n)
{
    std::string s("(");
    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
            s.append(",");
        s.append(fmt::format("{:.2f}", v[i]));
    }
    return s.append(")");
}

// Prints sixteen consecutive floats as four nested tuples, one per row, with the translation in
// the last.
std::string Matrix(const float* m)
{
    std::string s("(");
    for (int r = 0; r < 4; ++r)
    {
        if (r > 0)
            s.append(",");
        s.append(Tuple(m + 4 * r, 4));
    }
    return s.append(")");
}

bool AxisOk(const float* row)
{
    // Accepts a row whose first three elements have a length within 5 percent of one. A NaN
    // element makes the length NaN, which Within refuses.
    const float len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    return Within(len, 0.95f, 1.05f);
}

// Packs the characters into an integer with the first one highest, so "2x2" gives 0x327832. Four
// characters fill the 32 bits; a longer text would shift its first ones out.
uint32_t Code(const char* text)
{
    uint32_t code = 0;
    for (const char* p = text; *p != 0; ++p)
        code = code << 8 | static_cast<uint8_t>(*p);
    return code;
}

void SuperSampleOf(uint32_t mode, float out[2])
{
    // A mode that matches none of the codes keeps factor 1, and both axes get the same factor.
    float f = 1.0f;
    if (mode == Code("1.5"))
        f = 1.5f;
    else if (mode == Code("2x2"))
        f = 2.0f;
    else if (mode == Code("3x3"))
        f = 3.0f;
    else if (mode == Code("4x4"))
        f = 4.0f;
    out[0] = out[1] = f;
}
} // namespace

// Covers the float groups except superSample. A NaN there fails Within in CheckAndFixBadValues and
// is replaced by 1 when fixing is on.
bool _CameraInfo::HasNaN() const
{
    auto nan = [](const float* v, int n) {
        for (int i = 0; i < n; ++i)
            if (std::isnan(v[i]))
                return true;
        return false;
    };
    return nan(pos, 3) || nan(rot, 3) || nan(mtx, 16) || nan(fov, 2) || nan(zNearFar, 2) || std::isnan(detail);
}

// Tests the placement (position, rotation, matrix) and, if checkView is set, the view settings.
// The result describes the values as they came in, so it is false even when fix has just repaired
// them. With checkView false the view group is neither tested nor repaired.
bool _CameraInfo::CheckAndFixBadValues(float scale, bool checkView, bool report, bool fix)
{
    // Shared by the sending and receiving paths, so a report from one silences the same group in
    // the other for two seconds.
    static Every firstReport;
    static Every secondReport;
    // Positions count 8192 units to the metre, so a scale of 1000 allows 1000 metres, or 8,192,000
    // units, either side of the origin.
    const float range = scale * 8192.0f;
    bool posOk = true;
    bool rotOk = true;
    bool mtxOk = true;
    for (int i = 0; i < 3; ++i)
    {
        posOk = posOk && Within(pos[i], -range, range);
        rotOk = rotOk && Within(rot[i], -kMaxRot, kMaxRot);
        // Elements 12 to 14 hold the matrix translation, which gets the same limit as pos.
        mtxOk = mtxOk && Within(mtx[12 + i], -range, range);
    }
    // The first three rows are the axes; the fourth is the translation checked above.
    for (int r = 0; r < 3; ++r)
        mtxOk = mtxOk && AxisOk(mtx + 4 * r);
    // Pass comes last because it starts a new interval when it succeeds; a good camera or a silent
    // call must not use that up.
    if (report && !(posOk && rotOk && mtxOk) && firstReport.Pass(2.0))
    {
        std::string text("_KvStreaming::_CameraInfo::CheckAndFixBadValues: ");
        if (!posOk)
            text.append("Pos error ");
        if (!rotOk)
            text.append("Rot error ");
        if (!mtxOk)
            text.append("Mtx error ");
        const float metres[3] = {pos[0] / 8192.0f, pos[1] / 8192.0f, pos[2] / 8192.0f};
        const std::string values =
            fmt::format("posf={} posf[m]={} rotf={} mtx={}", Tuple(pos, 3), Tuple(metres, 3), Tuple(rot, 3), Matrix(mtx));
        KE_LOG_WARN("{}", text);
        KE_LOG_WARN("{}", values);
        kvOut.SetMsgType(kvMsgRed).WriteStr(text.c_str()).WriteStr("\n").WriteStr(values.c_str()).WriteStr("\n")
            .SetMsgType(kvMsgGrey);
    }
    if (fix)
    {
        // Groups are replaced whole, so one bad component resets all three. This comes after the
        // report, which therefore shows the original values.
        if (!posOk)
            pos[0] = pos[1] = pos[2] = 0.0f;
        if (!rotOk)
            rot[0] = rot[1] = rot[2] = 0.0f;
        if (!mtxOk)
        {
            // Identity also clears the translation, moving the matrix to the origin even if only
            // an axis was bad.
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            std::memcpy(mtx, identity, sizeof mtx);
        }
    }
    // Taken from the flags and not from the repaired fields, which is what keeps the verdict on
    // the original input.
    const bool first = posOk && rotOk && mtxOk;
    if (!checkView)
        return first;

    const bool fovOk = Within(fov[0], kMinFov, kMaxFov) && Within(fov[1], kMinFov, kMaxFov);
    // The limits are one millimetre and 100 kilometres in 8192 units to the metre. Equal near and
    // far values are accepted.
    const bool zOk = Within(zNearFar[0], 8.192f, 819200000.0f) && Within(zNearFar[1], 8.192f, 819200000.0f) &&
                     zNearFar[0] <= zNearFar[1];
    const bool detailOk = Within(detail, 5.0f, 10000.0f);
    const bool viewOk = viewRes[0] >= 1 && viewRes[0] <= 16384 && viewRes[1] >= 1 && viewRes[1] <= 16384;
    const bool ssOk = Within(superSample[0], 0.25f, 4.0f) && Within(superSample[1], 0.25f, 4.0f);
    if (report && !(fovOk && zOk && detailOk && viewOk && ssOk) && secondReport.Pass(2.0))
    {
        std::string text("_KvStreaming::_CameraInfo::CheckAndFixBadValues: ");
        if (!fovOk)
            text.append("FOV error ");
        if (!zOk)
            text.append("ZRange error ");
        if (!detailOk)
            text.append("Detail error ");
        if (!viewOk)
            text.append("View Res error ");
        if (!ssOk)
            text.append("Super sample error ");
        const float deg[2] = {fov[0] * kDegPerRad, fov[1] * kDegPerRad};
        const float metres[2] = {zNearFar[0] / 8192.0f, zNearFar[1] / 8192.0f};
        const std::string values = fmt::format("fov[dg]={} detail={:.2f} z_n_f={} z_n_f[m]={} view=({},{}) ss=[{:.2f}, {:.2f}]",
                                               Tuple(deg, 2), detail, Tuple(zNearFar, 2), Tuple(metres, 2), viewRes[0],
                                               viewRes[1], superSample[0], superSample[1]);
        KE_LOG_WARN("{}", text);
        KE_LOG_WARN("{}", values);
        kvOut.SetMsgType(kvMsgRed).WriteStr(text.c_str()).WriteStr("\n").WriteStr(values.c_str()).WriteStr("\n")
            .SetMsgType(kvMsgGrey);
    }
    if (fix)
    {
        if (!fovOk)
        {
            // The defaults are 60 and 45 degrees.
            fov[0] = 1.0471976f;
            fov[1] = 0.7853982f;
        }
        if (!zOk)
        {
            // The default range runs from one centimetre to 1000 metres, and both ends are
            // replaced together so that near stays below far.
            zNearFar[0] = 81.92f;
            zNearFar[1] = 8192000.0f;
        }
        if (!detailOk)
            detail = 400.0f;
        if (!viewOk)
        {
            viewRes[0] = 640;
            viewRes[1] = 400;
        }
        if (!ssOk)
            superSample[0] = superSample[1] = 1.0f;
    }
    return first && fovOk && zOk && detailOk && viewOk && ssOk;
}

namespace
{
// Whether a camera info is due on a link in that flow state.
bool CameraDue(const FlowControl::FlowRecord& flow, int64_t now)
{
    // Measured from the last send on this link, so each link keeps its own pace. The comparisons
    // below are strict: an elapsed time equal to the interval is not yet due.
    const int64_t elapsed = now - flow.silence.lastCameraSendTime;
    const auto& s = flow.settings;
    switch (flow.summary.finalState)
    {
    case FlowControl::FLOWING:
        return elapsed > s.cameraInfoInterval;
    case FlowControl::JAMMING:
    {
        // Blends linearly from the normal interval at fraction 0 to the slow one at 1. With
        // intervals of 100 and 500 and a fraction of 0.25, the result is 75 + 125 = 200.
        const float f = flow.summary.finalFraction;
        const auto interval = static_cast<int64_t>((1.0f - f) * static_cast<float>(s.cameraInfoInterval) +
                                                   f * static_cast<float>(s.cameraInfoSlowInterval));
        return elapsed > interval;
    }
    case FlowControl::STALLING:
        return elapsed > s.cameraInfoSlowInterval;
    default:
        // In any other flow state no camera is sent, however long ago the last one went out.
        return false;
    }
}
} // namespace

// Builds one record, then sends it over the client stream if there is one, otherwise to each
// current client that is due. Returns -1 when a message cannot be assembled and 0 in the other
// cases, including when nothing was due or no stream exists.
int32_t _KvStreaming::SendCameraInfo(int64_t now, const ViewCamera& camera)
{
    static Every badValues;
    _CameraInfo info;
    info.valid = 1;
    std::memcpy(info.pos, camera.pos, sizeof info.pos);
    std::memcpy(info.rot, camera.rot, sizeof info.rot);
    std::memcpy(info.mtx, camera.mtx, sizeof info.mtx);
    // The view camera gives degrees; the record and its limits use radians.
    info.fov[0] = camera.fovDeg[0] * 0.017453292f;
    info.fov[1] = camera.fovDeg[1] * 0.017453292f;
    info.viewRes[0] = camera.viewRes[0];
    info.viewRes[1] = camera.viewRes[1];
    info.zNearFar[0] = camera.zNearFar[0];
    info.zNearFar[1] = camera.zNearFar[1];
    info.detail = camera.detail;
    SuperSampleOf(camera.superSampleMode, info.superSample);
    info.sendTime = EngineNowUs();
    info.useTime = -1;
    // Fixing is on, so the payload leaves repaired, while the false result still triggers the
    // warning. Pass is again tested last to keep its interval for real problems.
    if (!info.CheckAndFixBadValues(_CameraInfo::kPositionScale, true, true, true) && badValues.Pass(2.0))
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming::SendCameraInfo: some values loaded into _CameraInfo were bad\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KvStreaming::SendCameraInfo: some values loaded into _CameraInfo were bad");
    }
    MessageHeader header;
    header.sendTime = static_cast<uint64_t>(now);
    header.senderMsgIdx = m_senderMsgIdx;
    header.type = CAMERA_INFO;
    // The two sizes are equal because the record goes out uncompressed; the receiver refuses any
    // other data size and reports a mismatch between the two.
    header.dataSize = header.uncomprDataSizeHint = sizeof(_CameraInfo);
    const auto* payload = reinterpret_cast<const uint8_t*>(&info);

    if (m_clientStream != nullptr)
    {
        if (m_clientStream->GetClientState() != network::ClientStream::ClientState::Connected ||
            !CameraDue(m_flowControl.ownFlow, now))
            return 0;
        // Stamped before assembly, so a failed attempt also waits a full interval before the next
        // one.
        m_flowControl.ownFlow.silence.lastCameraSendTime = now;
        header.flowWord = m_flowControl.ownFlow.PackedWord();
        const int32_t total = AssembleMessage(header, payload, msg_assembly_buff);
        if (total < 0)
            return -1;
        SendMsg(-1, now, CAMERA_INFO, msg_assembly_buff.Bytes(), static_cast<uint64_t>(total));
        return 0;
    }
    if (m_serverStream == nullptr)
        return 0;
    for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
    {
        // The list holds indices into m_clients, and a negative one marks an entry without a
        // client.
        const int32_t index = m_clientLists.current[j].index;
        if (index < 0)
            continue;
        FlowControl::FlowRecord& flow = m_clients[index].flow;
        if (!CameraDue(flow, now))
            continue;
        flow.silence.lastCameraSendTime = now;
        // The index and flow word are set again for each client, as the flow word belongs to that
        // link and the header is reused across the loop.
        header.senderMsgIdx = m_senderMsgIdx;
        header.flowWord = flow.PackedWord();
        // The assembly buffer is shared, so each message is handed to SendMsg before the next one
        // overwrites it.
        const int32_t total = AssembleMessage(header, payload, msg_assembly_buff);
        // Stops the whole round: clients handled earlier have been sent their camera, later ones
        // keep their old send time and stay due.
        if (total < 0)
            return -1;
        SendMsg(index, now, CAMERA_INFO, msg_assembly_buff.Bytes(), static_cast<uint64_t>(total));
    }
    return 0;
}

// Takes one camera message through size check, sender lookup, NaN refusal and range repair, in
// that order, before anything is stored. A sender id of -2 skips the client lookup and the
// unknown-sender warning, so its camera reaches lastCameraInfo alone.
void _KvStreaming::UseCameraInfoMessage(int64_t now, int64_t senderId, const uint8_t* message, uint64_t size)
{
    static Every badRecord;
    static uint64_t discrepancies = 0;
    static uint64_t unknownSenders = 0;
    static Every countWindow;
    static int32_t countReports = 0;
    static double longestInterval = 0.0;

    ++m_stats.recvCamInfos;
    MessageHeader header;
    // Copied out because a byte buffer need not be aligned for the header type.
    std::memcpy(&header, message, sizeof header);
    m_stats.CountReceived(header);
    // Both tests are needed: the first checks the size the header claims, the second that the
    // message really holds that many bytes.
    if (header.dataSize != sizeof(_CameraInfo) || size < kMessageHeaderBytes + sizeof(_CameraInfo))
    {
        // Only a whole record is read; anything else is refused unread.
        if (header.dataSize < sizeof(_CameraInfo))
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _KvStreaming::UseCameraInfoMessage: Camera info message too small: message size is ")
                .WriteStr(kvUInt64ToStrGrouped(header.dataSize, 0, '0', ','))
                .WriteStr("B vs _CameraInfo size of 152B!\n")
                .SetMsgType(kvMsgGrey);
        ReportDrop(m_drops.badCamera, "camera info of the wrong size", senderId);
        return;
    }
    // Only mismatches advance the counter, so the first, the 21st, the 41st and so on are
    // reported. The record is still used afterwards.
    if (header.dataSize != header.uncomprDataSizeHint && discrepancies++ % 20 == 0)
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Error: _KvStreaming::UseCameraInfoMessage: Message sizes discrepancy: data_size=")
            .WriteStr(kvUInt64ToStrGrouped(header.dataSize, 0, '0', ','))
            .WriteStr("B vs uncompr_data_size_hint=")
            .WriteStr(kvUInt64ToStrGrouped(header.uncomprDataSizeHint, 0, '0', ','))
            .WriteStr("B vs _CameraInfo size of 152B!\n")
            .SetMsgType(kvMsgGrey);
    _CameraInfo info;
    std::memcpy(&info, message + kMessageHeaderBytes, sizeof info);

    // Stays -1 when no client in use has this id; the search ends at the first match.
    int32_t clientIndex = -1;
    if (senderId != -2)
        for (int32_t i = 0; i < kMaxClients && clientIndex < 0; ++i)
            if (m_clients[i].clientId == static_cast<uint64_t>(senderId) && m_clients[i].InUse())
                clientIndex = i;

    const bool rejected = info.HasNaN();
    // A record with NaN skips the range check. Fixing is off here so that the report below prints
    // the values as received.
    const bool inRange = rejected || info.CheckAndFixBadValues(_CameraInfo::kPositionScale, true, true, false);
    if ((rejected || !inRange) && badRecord.Pass(2.0))
    {
        if (rejected)
            kvOut.SetMsgType(kvMsgRed).WriteStr(
                "Error: _KvStreaming::UseCameraInfoMessage: Anomaly found - some number(s) in camera info record of client ");
        else
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::UseCameraInfoMessage: Some number(s) in camera info record of client ");
        const float deg[2] = {info.fov[0] * kDegPerRad, info.fov[1] * kDegPerRad};
        kvOut.WriteInt64(senderId)
            .WriteStr(" @ client_ctx #")
            .WriteInt(clientIndex)
            .WriteStr(rejected ? " are not valid:\n" : " are out of range:\n")
            .WriteStr(("posf=" + Tuple(info.pos, 3) + "\n").c_str())
            .WriteStr(("rotf=" + Tuple(info.rot, 3) + "\n").c_str())
            .WriteStr(("mtx=" + Matrix(info.mtx) + "\n").c_str())
            .WriteStr(("fov[dg]=" + Tuple(deg, 2) + "\n").c_str())
            .WriteStr(fmt::format("detail={:.2f}\n", info.detail).c_str())
            .WriteStr(("z_n_f=" + Tuple(info.zNearFar, 2) + "\n").c_str())
            .SetMsgType(kvMsgGrey);
    }
    if (rejected)
    {
        // Runs for each refused record, whereas the detailed report above is limited to one in two
        // seconds.
        ReportDrop(m_drops.badCamera, "camera info holding NaN", senderId);
        return;
    }
    if (!inRange)
    {
        // Fixed as a sender would have fixed it, so that no record or slot
        // ever holds an impossible camera.
        info.CheckAndFixBadValues(_CameraInfo::kPositionScale, true, false, true);
        // Counts repaired records even when their report was throttled.
        ++m_drops.fixedCamera;
    }

    if (clientIndex >= 0)
    {
        ClientRecord& rec = m_clients[clientIndex];
        rec.camera = info;
        // Local receive time, replacing the -1 the sender put there.
        rec.camera.useTime = now;
        // Logging stops after a client's first 1000 cameras, and within that is limited to ten
        // lines per 60-second window for all clients together.
        if (rec.cameraCount < 1000)
        {
            // The first call after 60 seconds opens a new window and gives back the full allowance
            // of ten.
            if (countWindow.Pass(60.0))
                countReports = 0;
            if (countReports < 10)
            {
                ++countReports;
                kvOut.WriteStr("_KvStreaming::UseCameraInfoMessage: Camera info #")
                    .WriteInt64(rec.cameraCount)
                    .WriteStr(" received from client ")
                    .WriteUInt64(rec.clientId)
                    .WriteStr(" (ctxIdx=")
                    .WriteInt(clientIndex)
                    .WriteStr(")\n");
                KE_LOG_DEBUG("_KvStreaming::UseCameraInfoMessage: Camera info #{} received from client {} (ctxIdx={})",
                             rec.cameraCount, rec.clientId, clientIndex);
            }
        }
        // Raised after the log lines, so a client's first camera is shown as number 0.
        ++rec.cameraCount;
        const double t = StreamingClock::Get().NowSeconds();
        // For the first camera the previous time is set to the present one, giving an interval of
        // 0 and not a false maximum.
        if (!rec.cameraTimeSet)
        {
            rec.cameraTimeSet = true;
            rec.lastCameraSeconds = t;
        }
        const double interval = t - rec.lastCameraSeconds;
        rec.lastCameraSeconds = t;
        // The maximum is shared by all clients and never reset, so a line appears only when the
        // longest gap so far is exceeded.
        if (interval > longestInterval)
        {
            longestInterval = interval;
            KE_LOG_DEBUG("New max camera info time {}, ctxIdx={}", interval, clientIndex);
        }
        // Filled from the repaired record, so the scene gets values within the limits.
        RenderCameraSlot slot;
        slot.inUse = 1;
        std::memcpy(slot.mtx, info.mtx, sizeof slot.mtx);
        std::memcpy(slot.fov, info.fov, sizeof slot.fov);
        std::memcpy(slot.zNearFar, info.zNearFar, sizeof slot.zNearFar);
        slot.detail = info.detail;
        std::memcpy(slot.viewRes, info.viewRes, sizeof slot.viewRes);
        std::memcpy(slot.superSample, info.superSample, sizeof slot.superSample);
        // The position comes from the matrix translation and not from info.pos, so it agrees with
        // the matrix in the same slot.
        std::memcpy(slot.pos, info.mtx + 12, sizeof slot.pos);
        slot.scale = 8192.0f;
        m_scene->WriteRenderCamera(clientIndex, slot);
    }
    else if (senderId != -2 && unknownSenders++ % 100 == 0)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming::UseCameraInfoMessage: Received camera info from client ")
            .WriteStr(kvInt64ToStrGrouped(senderId, 0, '0', ','))
            .WriteStr(" (")
            .WriteStr(fmt::format("{:016x}", static_cast<uint64_t>(senderId)).c_str())
            .WriteStr(") but such client doesn't seem to have a ctx/camera on server (client disconnected?).\n")
            .SetMsgType(kvMsgGrey);
    }
    // Holds the latest accepted camera from any sender, including one without a client record.
    // Refused records returned earlier and leave it unchanged.
    lastCameraInfo = info;
    lastCameraInfo.useTime = now;
}
} // namespace ke::kvstreaming
