// The server program's voxel stream as a wire peer sees it (the Python
// peer of tests/Tools/kestream, each client on a scene session of its
// own), checked against the terrain's .kv read here through the database:
// every received state's faces are exactly the exposed voxel sides of the
// level its node shows, with their voxels' colours, and nodes that show
// nothing come as marks. Then a crowd of hostile peers over a 4 km plane:
// the server compiles within its per-frame limit, stays within a memory
// bound and goes on serving a well-behaved peer.

#include "BC1/BC1.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "kv_t/ColorWord.h"

#include "Support/ExternalTool.h"
#include "Support/FreePort.h"
#include "Support/ProgramsFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using ke::test::Python3;
using ke::test::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kRaData = 11, kActionList = 26, kEntityInfo = 30;
constexpr int32_t kMarkEmpty = 11, kMarkNosurf = 13;
constexpr uint8_t kRgba = 0, kEncoded = 1, kDxt1 = 2;

// The render data messages a peer recorded: plain type and payload.
using Messages = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

Messages ReadRecord(const fs::path& path)
{
    Messages messages;
    std::ifstream in(path, std::ios::binary);
    uint32_t head[2];
    while (in.read(reinterpret_cast<char*>(head), sizeof head))
    {
        std::vector<uint8_t> data(head[1]);
        in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
        messages.emplace_back(head[0], std::move(data));
    }
    return messages;
}

template <typename T>
T At(const std::vector<uint8_t>& data, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= data.size())
        std::memcpy(&value, data.data() + offset, sizeof(T));
    return value;
}

// A node as the stream names it: cell at its level (SDP - 13).
using NodeKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;
// One exposed side of a voxel: voxel cell, axis, facing (1: towards +).
using Face = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;

// The terrain's "volume" and "rend/color32" levels, read from its .kv.
class Terrain
{
public:
    explicit Terrain(const fs::path& path)
    {
        EXPECT_TRUE(ke::database::ImportKvScene(*m_manager, path.string(), nullptr, nullptr)) << path;
        for (const char* name : {"volume", "rend/color32"})
        {
            const int64_t index = m_manager->FindLayerIndex(name, 0);
            ke::database::ILayer* layer = index >= 0 ? m_manager->GetLayer(int32_t(index)) : nullptr;
            EXPECT_NE(layer, nullptr) << name;
            std::vector<VLod*> lods;
            for (uint32_t l = 0; layer && l < layer->GetLodCount(); ++l)
                lods.push_back(layer->GetLod(l));
            m_layers.push_back(lods);
            if (m_bounds.empty() && layer)
                ReadBounds(*layer);
        }
    }

    // The level a node of this SDP shows: voxels of SDP - 5 (32 an edge),
    // SDP - 6 for the finest nodes, within the levels the file has; -1
    // where no level fits the gelm's 64 positions an edge.
    int32_t LevelOf(int32_t sdp, bool finest) const
    {
        const std::vector<VLod*>& volume = m_layers[0];
        if (volume.empty())
            return -1;
        const int32_t first = volume.front()->GetVoxelShift();
        const int32_t level = std::clamp(sdp - (finest ? 6 : 5) - first, 0, int32_t(volume.size()) - 1);
        const int32_t shift = volume[size_t(level)]->GetVoxelShift();
        return sdp - shift <= 6 && sdp >= shift ? level : -1;
    }
    int32_t Shift(int32_t level) const { return m_layers[0][size_t(level)]->GetVoxelShift(); }
    bool Occupied(int32_t level, int32_t x, int32_t y, int32_t z) const
    {
        const int32_t s = Shift(level);
        return m_layers[0][size_t(level)]->IsVoxelSet(CellPos{x * (1 << s), y * (1 << s), z * (1 << s)});
    }
    // 8-bit red, green and blue of the voxel's colour word.
    std::array<int32_t, 3> Colour(int32_t level, int32_t x, int32_t y, int32_t z) const
    {
        const int32_t s = Shift(level);
        const uint32_t word =
            m_layers[1][size_t(level)]->GetVoxelAttr32(CellPos{x * (1 << s), y * (1 << s), z * (1 << s)}, 0);
        const std::array<float, 4> rgb = UnpackVec3_11_11_10(word);
        return {int32_t(rgb[0] * 255.0f + 0.5f), int32_t(rgb[1] * 255.0f + 0.5f), int32_t(rgb[2] * 255.0f + 0.5f)};
    }
    // Every exposed side of the voxels of the node's cube (cell c of edge
    // n voxels at the level), neighbours read across its border.
    std::set<Face> ExposedFaces(int32_t level, const std::array<int32_t, 3>& corner, int32_t n) const
    {
        std::set<Face> faces;
        // Only voxels within the level's BTs can be set.
        const Bounds& b = m_bounds[size_t(level)];
        for (int32_t z = std::max(corner[2], b.low[2]); z < std::min(corner[2] + n, b.high[2]); ++z)
            for (int32_t y = std::max(corner[1], b.low[1]); y < std::min(corner[1] + n, b.high[1]); ++y)
                for (int32_t x = std::max(corner[0], b.low[0]); x < std::min(corner[0] + n, b.high[0]); ++x)
                {
                    if (!Occupied(level, x, y, z))
                        continue;
                    for (int32_t axis = 0; axis < 3; ++axis)
                        for (int32_t facing = 0; facing < 2; ++facing)
                        {
                            int32_t q[3] = {x, y, z};
                            q[axis] += facing ? 1 : -1;
                            if (!Occupied(level, q[0], q[1], q[2]))
                                faces.insert({x, y, z, axis, facing});
                        }
                }
        return faces;
    }

private:
    // Voxels [low, high) that the BTs of one level of "volume" span.
    struct Bounds
    {
        std::array<int32_t, 3> low{0, 0, 0}, high{0, 0, 0};
    };

    void ReadBounds(ke::database::ILayer& layer)
    {
        for (uint32_t l = 0; l < layer.GetLodCount(); ++l)
        {
            Bounds bounds{{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
            const int32_t voxels = layer.GetLod(l)->GetBtShift() - layer.GetLod(l)->GetVoxelShift();
            for (auto it = layer.GetBtCount(l) == 0 ? ke::database::ReadBtIterator()
                                                    : layer.ReadBtIteratorAll(l, false);
                 it.IsValid(); it.Next())
            {
                const CellPos c = it.GetBtPosition();
                const int32_t cell[3] = {c.x, c.y, c.z};
                for (size_t k = 0; k < 3; ++k)
                {
                    bounds.low[k] = std::min(bounds.low[k], cell[k] * (1 << voxels));
                    bounds.high[k] = std::max(bounds.high[k], (cell[k] + 1) * (1 << voxels));
                }
            }
            m_bounds.push_back(bounds);
        }
    }

    std::unique_ptr<LayerManager> m_manager = LayerManager::CreateInMemory(13);
    std::vector<std::vector<VLod*>> m_layers;
    std::vector<Bounds> m_bounds;
};

// One received RA state: its node and the parts of its payload.
struct State
{
    NodeKey key;
    uint16_t childMarks = 0;
    uint8_t resolution = 0, sampleFormat = 0;
    std::vector<uint8_t> texels;
    std::vector<uint64_t> gelms;
    uint8_t uShift = 0, uWidth = 0, vShift = 0, vWidth = 0;
};

// The RA data payload: position, times, child marks, the TSegm header and
// data, the geometry header, its length and the gelms.
State ParseState(const std::vector<uint8_t>& data)
{
    State state;
    state.key = {At<int32_t>(data, 0), At<int32_t>(data, 4), At<int32_t>(data, 8), int32_t(At<uint8_t>(data, 12))};
    state.childMarks = At<uint16_t>(data, 24);
    state.resolution = At<uint8_t>(data, 28);
    state.sampleFormat = At<uint8_t>(data, 33);
    const uint32_t t = At<uint32_t>(data, 40);
    EXPECT_LE(64 + size_t(t), data.size());
    if (64 + size_t(t) > data.size())
        return state;
    state.texels.assign(data.begin() + 44, data.begin() + 44 + t);
    const size_t geometry = 44 + t;
    const uint16_t count = At<uint16_t>(data, geometry + 4);
    EXPECT_EQ(At<uint8_t>(data, geometry + 6), 8u) << "gelm size";
    state.uShift = At<uint8_t>(data, geometry + 7);
    state.uWidth = At<uint8_t>(data, geometry + 8);
    state.vShift = At<uint8_t>(data, geometry + 9);
    state.vWidth = At<uint8_t>(data, geometry + 10);
    const uint32_t g = At<uint32_t>(data, geometry + 16);
    EXPECT_EQ(data.size(), 64 + size_t(t) + g);
    EXPECT_GE(size_t(g), size_t(count) * 8);
    for (uint16_t i = 0; i < count && 64 + t + 8 * size_t(i + 1) <= data.size(); ++i)
        state.gelms.push_back(At<uint64_t>(data, 64 + t + 8 * size_t(i)));
    return state;
}

// The texel's red, green and blue from the state's sample format.
std::array<int32_t, 3> Texel(const State& state, int32_t serial, int32_t u, int32_t v)
{
    const int32_t r = state.resolution;
    if (state.sampleFormat == kDxt1)
    {
        const size_t at = size_t(serial) * r * r / 2 + size_t((v / 4) * (r / 4) + u / 4) * 8;
        uint64_t block = 0;
        if (at + 8 <= state.texels.size())
            std::memcpy(&block, state.texels.data() + at, 8);
        uint32_t texels[16];
        uint32_t* rows[4] = {texels, texels + 4, texels + 8, texels + 12};
        ke::DecodeBC1Block(block, rows);
        const uint32_t word = texels[(v % 4) * 4 + u % 4];
        return {int32_t(word & 0xFF), int32_t(word >> 8 & 0xFF), int32_t(word >> 16 & 0xFF)};
    }
    const size_t at = (size_t(serial) * r * r + size_t(v) * r + size_t(u)) * 4;
    uint32_t word = 0;
    if (at + 4 <= state.texels.size())
        std::memcpy(&word, state.texels.data() + at, 4);
    if (state.sampleFormat == kEncoded)
        return {int32_t(word >> 16 & 31) << 3, int32_t(word >> 21 & 31) << 3, int32_t(word >> 26 & 31) << 3};
    return {int32_t(word & 0xFF), int32_t(word >> 8 & 0xFF), int32_t(word >> 16 & 0xFF)};
}

int32_t Tolerance(uint8_t format)
{
    return format == kRgba ? 1 : format == kDxt1 ? 10 : 8;
}

struct CheckCounts
{
    int32_t states = 0, faces = 0, marks = 0;
};

// Every state and mark of the messages against the terrain. The finest
// node SDP comes from the entity record (its smallest node SDP - 13 at
// byte 8).
CheckCounts CheckMessages(const Terrain& terrain, const Messages& messages)
{
    CheckCounts counts;
    int32_t finestLevel = INT32_MIN;
    for (const auto& [type, data] : messages)
        if (type == kEntityInfo && data.size() >= 64)
            finestLevel = At<int8_t>(data, 8);
    EXPECT_NE(finestLevel, INT32_MIN) << "no entity record";
    // The level, first voxel and voxels an edge of a node.
    const auto shown = [&](const NodeKey& key, int32_t& level, std::array<int32_t, 3>& corner, int32_t& n) {
        const auto [x, y, z, l] = key;
        const int32_t sdp = l + 13;
        level = terrain.LevelOf(sdp, l == finestLevel);
        if (level < 0)
            return false;
        const int32_t perEdge = sdp - terrain.Shift(level);
        n = 1 << perEdge;
        corner = {x * n, y * n, z * n};
        return true;
    };
    // A node that the stream says shows nothing has no exposed side.
    const auto checkMark = [&](const NodeKey& key, const char* what) {
        int32_t level, n;
        std::array<int32_t, 3> corner;
        if (!shown(key, level, corner, n))
            return;
        ++counts.marks;
        EXPECT_TRUE(terrain.ExposedFaces(level, corner, n).empty())
            << what << " on a node with faces: " << std::get<0>(key) << "," << std::get<1>(key) << ","
            << std::get<2>(key) << " level " << std::get<3>(key);
    };
    // The last state of each node, as a client keeps it.
    std::map<NodeKey, State> states;
    for (const auto& [type, data] : messages)
    {
        if (type == kRaData)
        {
            State state = ParseState(data);
            states[state.key] = std::move(state);
        }
        else if (type == kActionList)
            for (size_t at = 0; at + 32 <= data.size(); at += 32)
            {
                const int32_t kind = At<int32_t>(data, at + 24);
                if (kind == kMarkEmpty || kind == kMarkNosurf)
                    checkMark({At<int32_t>(data, at), At<int32_t>(data, at + 4), At<int32_t>(data, at + 8),
                               int32_t(At<uint8_t>(data, at + 12))},
                              kind == kMarkEmpty ? "EMPTY mark" : "NOSURF mark");
            }
    }
    // In-plane axes (first, second) and the normal by orientation.
    const int32_t axes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& entry : states)
    {
        const NodeKey& key = entry.first;
        const State& state = entry.second;
        SCOPED_TRACE(testing::Message() << "node " << std::get<0>(key) << "," << std::get<1>(key) << ","
                                        << std::get<2>(key) << " level " << std::get<3>(key));
        ++counts.states;
        // A failed assertion ends this state's check only.
        [&] {
            EXPECT_FALSE(state.gelms.empty()) << "a state without faces was sent";
            int32_t level, n;
            std::array<int32_t, 3> corner;
            ASSERT_TRUE(shown(key, level, corner, n));
            const int32_t unit = 64 / n, r = state.resolution;
            ASSERT_GT(r, 0);
            std::set<Face> covered;
            bool wrong = false;
            for (uint64_t gelm : state.gelms)
            {
                const int32_t c[3] = {int32_t(gelm & 63), int32_t(gelm >> 6 & 63), int32_t(gelm >> 12 & 63)};
                const int32_t width = int32_t(gelm >> 19 & 31) + 1, height = int32_t(gelm >> 58 & 31) + 1;
                const int32_t orientation = int32_t(gelm >> 24 & 3), facing = int32_t(gelm >> 26 & 1);
                ASSERT_LT(orientation, 3);
                const uint64_t uField = gelm >> state.uShift & ((uint64_t{1} << state.uWidth) - 1);
                const uint64_t vField = gelm >> state.vShift & ((uint64_t{1} << state.vWidth) - 1);
                const uint32_t reference = uint32_t((vField << state.uWidth) + uField);
                const int32_t serial = int32_t(reference / uint32_t(r * r)),
                              u0 = int32_t(reference % uint32_t(r * r)) % r,
                              v0 = int32_t(reference % uint32_t(r * r)) / r;
                ASSERT_EQ(width % unit, 0);
                ASSERT_EQ(height % unit, 0);
                ASSERT_LE(u0 + width, r);
                ASSERT_LE(v0 + height, r);
                const int32_t* a = axes[orientation];
                for (int32_t j = 0; j < height; j += unit)
                    for (int32_t i = 0; i < width; i += unit)
                    {
                        int32_t units[3];
                        units[a[0]] = c[a[0]] + i;
                        units[a[1]] = c[a[1]] + j;
                        units[a[2]] = c[a[2]];
                        const int32_t v[3] = {corner[0] + units[0] / unit, corner[1] + units[1] / unit,
                                              corner[2] + units[2] / unit};
                        const bool once = covered.insert({v[0], v[1], v[2], a[2], facing}).second;
                        const std::array<int32_t, 3> want = terrain.Colour(level, v[0], v[1], v[2]);
                        // Every texel of the voxel's square holds its colour.
                        bool coloured = true;
                        for (int32_t dv = 0; dv < unit; ++dv)
                            for (int32_t du = 0; du < unit; ++du)
                            {
                                const std::array<int32_t, 3> got = Texel(state, serial, u0 + i + du, v0 + j + dv);
                                for (int k = 0; k < 3; ++k)
                                    coloured = coloured && std::abs(got[size_t(k)] - want[size_t(k)]) <=
                                                               Tolerance(state.sampleFormat);
                            }
                        if (!wrong && (!once || !coloured))
                        {
                            wrong = true;
                            ADD_FAILURE() << (once ? "texel not the voxel's colour" : "face twice") << " at " << v[0]
                                          << "," << v[1] << "," << v[2] << " axis " << a[2];
                        }
                    }
            }
            const std::set<Face> exposed = terrain.ExposedFaces(level, corner, n);
            std::vector<Face> extra, missing;
            std::set_difference(covered.begin(), covered.end(), exposed.begin(), exposed.end(),
                                std::back_inserter(extra));
            std::set_difference(exposed.begin(), exposed.end(), covered.begin(), covered.end(),
                                std::back_inserter(missing));
            EXPECT_TRUE(extra.empty()) << extra.size() << " faces on no exposed voxel side, the first at "
                                       << std::get<0>(extra.front()) << "," << std::get<1>(extra.front()) << ","
                                       << std::get<2>(extra.front()) << " axis " << std::get<3>(extra.front());
            EXPECT_TRUE(missing.empty()) << missing.size() << " exposed sides without a face, the first at "
                                         << std::get<0>(missing.front()) << "," << std::get<1>(missing.front()) << ","
                                         << std::get<2>(missing.front()) << " axis " << std::get<3>(missing.front());
            counts.faces += int32_t(covered.size());
            // Children the state marks empty or without surface show nothing;
            // below the finest nodes the marks only say that no node follows.
            const auto [x, y, z, l] = key;
            for (int32_t i = 0; i < 8 && l > finestLevel; ++i)
            {
                const uint32_t mark = state.childMarks >> (2 * i) & 3;
                if (mark == 1 || mark == 2)
                    checkMark({2 * x + (i & 1), 2 * y + (i >> 1 & 1), 2 * z + (i >> 2 & 1), l - 1},
                              mark == 1 ? "EMPTY child mark" : "NOSURF child mark");
            }
        }();
    }
    return counts;
}

// Resident memory of a process in MiB, 0 once it is gone.
int64_t ResidentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) / 1024;
    return 0;
}

// The processor seconds a process's threads have used, 0 once it is gone.
double ProcessorSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    // State, parent, group, session, terminal, its group, flags, four fault
    // counts; then the user and system times in clock ticks.
    for (int i = 0; i < 11; ++i)
        fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class ServerOutStreamTest : public ke::test::ProgramsFixture
{
protected:
    void SetUp() override
    {
        m_port = ke::test::FreePortPair();
        ASSERT_NE(m_port, 0);
    }

    // The demo Corvane in the server's folder with the terrain kvtool makes.
    fs::path MakeCorvane(const std::string& kvtoolArguments)
    {
        const fs::path corvane = m_temp / "work" / "Corvane";
        fs::create_directories(corvane.parent_path());
        fs::copy(fs::path(KE_BUILD_DATA_FOLDER) / "Sdk" / "Corvane", corvane, fs::copy_options::recursive);
        const fs::path terrain = corvane / "Voxels" / "Terrain" / "InitScene Terrain.kv";
        const auto made = ke::test::RunCommand(std::string(KE_KVTOOL_PATH " ") + kvtoolArguments + " " +
                                               ke::test::Quoted(terrain) + " >/dev/null 2>&1");
        EXPECT_EQ(made.status, 0) << kvtoolArguments;
        return terrain;
    }

    pid_t StartServer(std::vector<std::string> extra = {})
    {
        fs::create_directories(m_temp / "empty");
        std::vector<std::string> arguments = {"env",
                                              "XDG_DATA_HOME=" + (m_temp / "xdg").string(),
                                              "ASAN_OPTIONS=detect_leaks=0",
                                              KE_KELVORA_SERVER_PATH,
                                              "--windowless",
                                              "1",
                                              "--force-stdout-logsink",
                                              "1",
                                              "--use-persist-folder",
                                              (m_temp / "work").string(),
                                              "--common-assets-path",
                                              (m_temp / "empty").string(),
                                              "--server-port",
                                              std::to_string(m_port)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const pid_t pid = Start(arguments, "server.txt");
        EXPECT_TRUE(WaitForText("server.txt", "TcpServer 'scene-stream' listening", 60.0))
            << ReadFile(m_temp / "server.txt");
        return pid;
    }

    // The peer's mode with the port and the record's path first.
    std::string RunPeer(const std::string& mode, std::vector<std::string> arguments)
    {
        std::vector<std::string> command = {Python3(), KE_STREAM_PEER, mode, std::to_string(m_port),
                                            (m_temp / "record.bin").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const pid_t peer = Start(command, "peer.txt");
        EXPECT_EQ(Wait(peer, 120.0), 0) << ReadFile(m_temp / "peer.txt");
        return ReadFile(m_temp / "peer.txt");
    }

    std::string StopServer(pid_t server)
    {
        Signal(server, SIGTERM);
        EXPECT_EQ(Wait(server, 60.0), 0);
        return ReadFile(m_temp / "server.txt");
    }

    uint16_t m_port = 0;
};

// kvtool's checker plane (8 m squares of two colours and a raised block)
// seen from above: the whole tree of its nodes reaches the peer.
TEST_F(ServerOutStreamTest, EveryStateHoldsTheExposedSidesOfItsLevelOnce)
{
    const fs::path terrain = MakeCorvane("make-checker");
    const pid_t server = StartServer();
    const std::string peer = RunPeer("voxel-record", {"40", "0", "20", "0", "3000"});
    EXPECT_THAT(peer, HasSubstr("ok voxel record"));
    const std::string log = StopServer(server);
    EXPECT_THAT(log, Not(HasSubstr("cannot calculate RAST size")));

    const CheckCounts counts = CheckMessages(Terrain(terrain), ReadRecord(m_temp / "record.bin"));
    // Five nodes on each of the four levels from the root to the finest:
    // the plane's four quarters below y = 0 and the block's one above; the
    // air around them comes as marks.
    EXPECT_EQ(counts.states, 20) << peer;
    EXPECT_GT(counts.faces, 1000);
    EXPECT_GT(counts.marks, 0);
    std::printf("checker: %d states, %d faces, %d marks checked\n", counts.states, counts.faces, counts.marks);
}

// 62 hostile peers beside a well-behaved one over a 4 km plane: cameras
// roaming it at the finest detail or far outside it, NaN cameras and
// bubbles, bubbles of the finest detail. The server compiles at most
// ra-compile-nodes-max nodes a frame, keeps its resident memory within
// 400 MiB of what it held before they came, and the well-behaved peer's
// frames go on to the end with the right faces. The bounds leave room for
// a machine busy with other tests.
TEST_F(ServerOutStreamTest, HostilePeersLeaveTheServerWithinItsBudgets)
{
    const fs::path terrain = MakeCorvane("make-terrain --size 512x1x512 --sdp 16 --lods 3");
    constexpr int32_t kCompileMax = 4;
    const pid_t server =
        StartServer({"--max-connections", "64", "--ra-compile-nodes-max", std::to_string(kCompileMax)});
    const int64_t before = ResidentMiB(server);
    std::atomic<bool> running{true};
    std::atomic<int64_t> peak{0};
    std::thread sampler([&] {
        while (running)
        {
            peak = std::max<int64_t>(peak, ResidentMiB(server));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const double cpuBefore = ProcessorSeconds(server);
    const std::string peer = RunPeer("voxel-crowd", {"8", "62"});
    const double serverSeconds = ProcessorSeconds(server) - cpuBefore;
    running = false;
    sampler.join();
    const std::string log = StopServer(server);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(peer, m,
                                  std::regex("ok voxel crowd 63 peers, ([0-9]+) distinct states, ([0-9]+) frames, "
                                             "([0-9]+) states, last frame ([0-9.]+) s of ([0-9.]+) s")))
        << peer;
    const int32_t distinct = std::stoi(m[1]), frames = std::stoi(m[2]), states = std::stoi(m[3]);
    const double sinceLast = std::stod(m[4]), seconds = std::stod(m[5]);
    // A frame for every two seconds of the server's processor time at
    // least (158 frames for 7 s here, one in the whole run when a frame's
    // compiles took all they were let), to the end, and the view's states.
    // Processor time, not the run's: a busy machine gives the server less
    // of it, and fewer frames.
    EXPECT_GE(frames, int32_t(serverSeconds / 2)) << peer << " in " << serverSeconds << " s of processor time";
    EXPECT_LT(sinceLast, 2.0) << peer;
    EXPECT_GT(states, 0) << peer;
    // Everything any peer got was compiled in those frames.
    EXPECT_LE(distinct, frames * kCompileMax) << peer;
    EXPECT_GT(before, 0);
    EXPECT_LT(peak - before, 400) << "before " << before << " MiB, peak " << peak << " MiB";
    EXPECT_THAT(log, HasSubstr("RA compiled<=" + std::to_string(kCompileMax) + " "));
    EXPECT_THAT(log, HasSubstr("camera info holding NaN"));
    EXPECT_THAT(log, Not(HasSubstr("Disconnecting client")));

    const CheckCounts counts = CheckMessages(Terrain(terrain), ReadRecord(m_temp / "record.bin"));
    EXPECT_EQ(counts.states, states);
    std::printf("crowd: %d distinct states in %d frames of %.1f s, resident %lld -> %lld MiB\n", distinct, frames,
                seconds, (long long)before, (long long)peak.load());
}

} // namespace
