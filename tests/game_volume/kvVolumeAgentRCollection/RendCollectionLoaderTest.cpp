// The render collection of a prepared plotter head by slot and by name, a
// head without colours or masks, the 128-entry limit with its group masks,
// and the precedence warning on the first miss and then every 991st.

#include "game_volume/kvVolumeAgentRCollection/RendCollectionLoader.h"

#include "Support/LoggerFixture.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ke::database::ILayer;
using ke::database::LayerManager;
using Agent = KEPlotterAgent::_RendCollectionLoaderAgent;
using Set = _RendCollectionLayerSet;

// Call Prepare or VolumeOnly first, then take an agent from AllGroups. That agent holds raw
// pointers into the fixture, so it must not outlive it.
struct Fixture
{
    // Declared before the head and the set because members are destroyed in reverse order: both
    // are given pointers to this manager and go before it.
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    std::unique_ptr<Set> set = std::make_unique<Set>();

    // A head with every standard layer and the material masks.
    void Prepare()
    {
        head.SetLevels(13, 1, 0, 2);
        head.Init(0, &settings, manager.get(), "surface0");
        ASSERT_EQ(head.PrepareLayers(0), 0);
    }
    // A head whose only layer is "volume".
    void VolumeOnly()
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->name = "volume";
        layer->SetLodGenMethod(1, true);
        layer->AddLod(3, 13);
        head.Init(0, &settings, manager.get(), "bare");
        // The manager was empty, so the layer just created has number 0. The slot is set by hand
        // because PrepareLayers, which would add the standard layers, is not called here.
        head.slotLayer[0] = 0;
    }
    // Switches on every group the tests look at. With byName left at 0 the layers come from the
    // head's slots; the kByName flags make a group search by layer name instead.
    Agent AllGroups(uint8_t byName = 0)
    {
        Agent agent;
        agent.head = &head;
        agent.settings = &settings;
        agent.layerSet = set.get();
        agent.byNameFlags = byName;
        agent.colour = agent.normals = agent.precedenceMaterials = agent.metalRough = agent.ao = 1;
        agent.fog = agent.shine = agent.shadeDyn = agent.iiDyn = agent.lightProbes = 1;
        return agent;
    }
    // first is the index of the group's first entry, span reaches to its last one, and mask has
    // one bit per entry index. A group without entries reads -1, 0, 0.
    void ExpectGroup(int g, int first, int span, uint32_t mask) const
    {
        SCOPED_TRACE(testing::Message() << "group " << g);
        EXPECT_EQ(set->groups[size_t(g)].first, first);
        EXPECT_EQ(set->groups[size_t(g)].span, span);
        EXPECT_EQ(set->groups[size_t(g)].mask, mask);
    }
};

// A run of count ones starting at bit first: Bits(1, 3) is binary 1110, entries 1 to 3. The shift
// is done in 64 bits so that a count of 32 is still defined.
uint32_t Bits(int first, int count)
{
    return uint32_t(((uint64_t(1) << count) - 1) << first);
}

class RendCollectionLoaderTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // The miss count belongs to the class, not to an agent, so without this reset the load
        // that warns would depend on the tests run before.
        Agent::ResetPrecedenceWarning();
    }
};

TEST_F(RendCollectionLoaderTest, APreparedHeadFillsEveryGroupInOrder)
{
    Fixture f;
    f.Prepare();
    f.settings.gchunkLevelCount = 3;
    f.settings.tsegmLevelCount = 2;
    Agent agent = f.AllGroups();
    agent.PrepareLayerSet();
    EXPECT_EQ(f.set->settingsLevelA, 3);
    // The sum of both level counts, 3 + 2.
    EXPECT_EQ(f.set->settingsLevelSum, 5);
    EXPECT_EQ(f.set->auxLevel, 2);
    EXPECT_EQ(f.set->level, -1);
    // The set keeps the address of the head's own member, so the head has to stay alive while the
    // set is used.
    EXPECT_EQ(f.set->atlasGraph, &f.head.atlasGraphLayer);
    EXPECT_EQ(f.set->layerManager, f.manager.get());
    ASSERT_EQ(agent._LoadCollectionLayers(), 0);

    // volume; colour 32, 16, 4 by slot; n16; nine masks; ao 8..1; metallicity;
    // roughness; two light probes; fog; shine; shadedyn; iidyn.
    ASSERT_EQ(f.set->count, 26);
    EXPECT_EQ(f.set->entries[0].layer, f.manager->GetLayerChecked(f.head.slotLayer[0]));
    EXPECT_EQ(f.set->entries[1].layer->name, "surface0/rend/color32");
    EXPECT_EQ(f.set->entries[3].layer->name, "surface0/rend/color4");
    EXPECT_EQ(f.set->entries[5].layer->name, "sand mask");
    // A mask entry carries its base material number twice, from bit 25 and from bit 18. Masks
    // follow the order of the precedence table, so row 0 is entry 5 and row 2, material 22, is
    // entry 7.
    EXPECT_EQ(f.set->entries[5].word, 1u << 25 | 1u << 18);
    EXPECT_EQ(f.set->entries[7].layer->name, "gold mask");
    EXPECT_EQ(f.set->entries[7].word, 22u << 25 | 22u << 18);
    EXPECT_EQ(f.set->entries[13].layer->name, "chromium mask");
    EXPECT_EQ(f.set->entries[14].layer->name, "surface0/rend/ao8");
    EXPECT_EQ(f.set->entries[20].layer->name, "surface0/lprobeconfig");
    EXPECT_EQ(f.set->entries[25].layer->name, "surface0/rend/iidyn");
    EXPECT_EQ(f.set->entries[25].word, 0u);
    f.ExpectGroup(0, 0, 1, 1);
    f.ExpectGroup(1, 1, 3, Bits(1, 3));
    f.ExpectGroup(3, 4, 1, Bits(4, 1));
    f.ExpectGroup(4, 5, 9, Bits(5, 9));
    // Group numbers do not follow the load order: group 2 comes after the nine masks of group 4.
    f.ExpectGroup(2, 14, 4, Bits(14, 4));
    f.ExpectGroup(5, 18, 1, Bits(18, 1));
    f.ExpectGroup(6, 19, 1, Bits(19, 1));
    f.ExpectGroup(11, 20, 2, Bits(20, 2));
    f.ExpectGroup(10, 25, 1, Bits(25, 1));
    f.ExpectGroup(12, -1, 0, 0);
    f.ExpectGroup(13, -1, 0, 0);
    EXPECT_EQ(CountLogged("precedence table mat"), 0u);

    // By name the colour group takes all five widths, found by suffix.
    agent.byNameFlags = Agent::kByNameColor | Agent::kByNameNormals | Agent::kByNameMetalRough | Agent::kByNameOther;
    // Empties the set again. Loading only appends, so without this call the new entries would
    // follow the 26 already there.
    agent.PrepareLayerSet();
    agent._LoadCollectionLayers();
    // Two more than by slot, the 8- and 2-bit colours; everything behind them moves up by two.
    EXPECT_EQ(f.set->count, 28);
    f.ExpectGroup(1, 1, 5, Bits(1, 5));
    EXPECT_EQ(f.set->entries[3].layer->name, "surface0/rend/color8");
    EXPECT_EQ(f.set->entries[5].layer->name, "surface0/rend/color2");
}

TEST_F(RendCollectionLoaderTest, MissingLayersAddNoEntryAndMasksWarnOnce)
{
    Fixture f;
    f.VolumeOnly();
    Agent agent = f.AllGroups();
    kvtest::KvOutCapture capture;
    agent.PrepareLayerSet();
    ASSERT_EQ(agent._LoadCollectionLayers(), 0);
    EXPECT_EQ(f.set->count, 1);
    f.ExpectGroup(0, 0, 1, 1);
    for (int g = 1; g < Set::kGroupCount; ++g)
        f.ExpectGroup(g, -1, 0, 0);
    EXPECT_EQ(CountLogged("precedence table mat #0 which is base mat #1 `sand mask` layer not found in ph "
                                  "'bare'"),
              1u);
    // All nine masks were missed in this load, but only the first miss is reported.
    EXPECT_EQ(CountLogged("precedence table mat"), 1u);
    EXPECT_NE(capture.Text().find("_LoadCollectionLayers: Warning: A precedence table mat #0"), std::string::npos);

    // Nine misses a load: the 992nd miss (row 1 of the 111th load) is the
    // next one reported.
    for (int load = 2; load <= 110; ++load)
        agent._LoadCollectionLayers();
    // 110 loads make 990 misses. Each load also appends another volume entry, and 111 of them
    // still fit into the set's 128.
    EXPECT_EQ(CountLogged("precedence table mat"), 1u);
    agent._LoadCollectionLayers();
    // Row 0 of this load is miss 991 and stays silent; row 1, the concrete mask, is miss 992,
    // which is 991 after the first.
    EXPECT_EQ(CountLogged("precedence table mat"), 2u);
    EXPECT_EQ(CountLogged("mat #1 which is base mat #3 `concrete mask`"), 1u);

    // Without a volume layer the occupancy entry is still made, empty.
    Fixture none;
    none.head.Init(0, &none.settings, none.manager.get(), "none");
    Agent bare = none.AllGroups();
    bare.precedenceMaterials = 0;
    bare.PrepareLayerSet();
    bare._LoadCollectionLayers();
    ASSERT_EQ(none.set->count, 1);
    EXPECT_EQ(none.set->entries[0].layer, nullptr);
    EXPECT_EQ(none.set->entries[0].layerIndex, 0xFFFFFFFFu);
}

TEST_F(RendCollectionLoaderTest, TheSetHoldsAtMost128Entries)
{
    Fixture f;
    f.VolumeOnly();
    Agent agent = f.AllGroups();
    agent.PrepareLayerSet();
    Set& set = *f.set;
    // The same layer may be added repeatedly; each call makes a new entry and returns its index.
    for (int i = 0; i < 34; ++i)
        ASSERT_EQ(set.AddColorLayer(0, true), i);
    // Entry 33 sets bit 1; the span runs from the first to the last added.
    f.ExpectGroup(1, 0, 34, 0xFFFFFFFFu);
    // Only layer 0 exists. The second argument decides what a missing layer does: true refuses it
    // and uses up no entry, so the next call still gets 34, while false adds an entry with a null
    // layer.
    EXPECT_EQ(set.AddLayer(7, true, 0, 0), -1) << "required and absent";
    EXPECT_EQ(set.AddLayer(7, false, 5, 5), 34);
    EXPECT_EQ(set.entries[34].layer, nullptr);
    EXPECT_EQ(set.entries[34].word, 5u << 25 | 5u << 18);
    EXPECT_EQ(set.AddLayer(0, false, 200, 0), 35);
    // The third argument has seven bits, 18 to 24. 200 does not fit and is cut to 72, so it cannot
    // spill into the fourth argument's field at bit 25.
    EXPECT_EQ(set.entries[35].word, (200u << 18) & 0x1FFFFFFu);
    while (set.count < Set::kMaxEntries)
        set.AddLayer(0, true, 0, 0);
    EXPECT_EQ(set.AddColorLayer(0, true), -1) << "a 129th entry";
    EXPECT_EQ(set.AddLayer(0, false, 0, 0), -1);
    // Neither the plain AddLayer calls nor the refused colour layer changed the colour group.
    f.ExpectGroup(1, 0, 34, 0xFFFFFFFFu);
    // A full set skips even the occupancy entry.
    agent._LoadCollectionLayers();
    EXPECT_EQ(set.count, 128);
    f.ExpectGroup(0, -1, 0, 0);
}
} // namespace
