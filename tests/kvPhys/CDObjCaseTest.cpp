/*
 * Checks how a collider is dispatched by its declared simple and complex volume types. Each test
 * places a collider beside one registered neighbour, optionally gives it a volume structure, and
 * runs the query with a new record. Types that match the structure must give exactly one contact
 * and print nothing; types that do not must give no contact and one printed report per burst. The
 * fake clock of the base fixture decides when a report may appear again, so tests move it on
 * between cases.
 */
#include "kvPhys/CDObjCase.h"

#include "../kv_t/OutputCapture.h"
#include "CDPairWalkFixture.h"
#include "kvPhys/VolumeHierarchy.h"

#include <gtest/gtest.h>

namespace
{
// A collider at the centre of the scene and a sphere of class 1 next to it,
// registered in the octree.
class CDObjCase : public kvtest::CDSceneFixture
{
protected:
    static constexpr int32_t kAt = 500000;

    void SetUp() override
    {
        // The base set-up has to run first, since it creates the octree and the classes that the
        // neighbour is registered with.
        kvtest::CDSceneFixture::SetUp();
        // The fixture keeps its objects in a deque, which leaves elements in place when others are
        // appended, so this pointer stays valid as colliders are added.
        neighbour = &Object(kAt + 3000, kAt, kAt, 2000);
    }

    _QvObj2_& Collider(uint32_t simpleType, uint32_t complexType)
    {
        // The last argument keeps the collider out of the octree, so a query cannot find it as its
        // own neighbour.
        _QvObj2_& o = Object(kAt, kAt, kAt, 2000, simpleType, complexType, false);
        o.name.Assign("probe");
        o.path.Assign("/scene/probe");
        return o;
    }

    // Queries the collider count times; the printed text and the contacts
    // of the last query.
    std::string Query(_QvObj2_& collider, int count, int64_t* contacts = nullptr)
    {
        kvtest::KvOutCapture out;
        for (int i = 0; i < count; ++i)
        {
            // A new record for each query keeps contacts from adding up over the burst.
            QvCDRec rec;
            _KvCDObjCase(collider, rec);
            if (contacts)
                *contacts = rec.count;
        }
        return out.Text();
    }

    _QvObj2_* neighbour = nullptr;
};

TEST_F(CDObjCase, EachColliderCaseWalksWithItsOwnVolume)
{
    // Each volume reaches the neighbour, whose centre is 3000 away along x with radius 2000. A
    // radius of 1500 gives a reach of 3500, and the box face at 1500 leaves 1500 to that centre.
    Sphere<int32_t> sphere{kAt, kAt, kAt, 1500};
    Capsulef capsule{{float(kAt), float(kAt), float(kAt) - 1000}, {0, 0, 1}, 2000, 1500};
    QvCDOBBm4 box{{float(kAt), float(kAt), float(kAt)}, {1500, 1500, 1500}, nullptr};
    const Sphere<float> leaf{float(kAt), float(kAt), float(kAt), 1500.0f};
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &leaf);
    ASSERT_NE(tree, nullptr);

    struct Case
    {
        uint32_t simpleType, complexType;
        uint32_t simpleKind;
        void* simple;
        bool withTree;
    };
    const Case cases[] = {
        {0, 0, 0, nullptr, false},
        {1, 0, CDV_SIMPLE_SPHI32, &sphere, false},
        {2, 0, CDV_SIMPLE_CAPSF32, &capsule, false},
        {3, 0, CDV_SIMPLE_OBBM4, &box, false},
        {0, 1, CDV_SIMPLE_NONE, nullptr, true},
        {1, 2, CDV_SIMPLE_SPHI32, &sphere, true},
        {2, 1, CDV_SIMPLE_CAPSF32, &capsule, true},
    };
    for (const Case& c : cases)
    {
        _QvObj2_& collider = Collider(c.simpleType, c.complexType);
        // The case with both types 0 gets no structure and is tested by the object's own position
        // and radius: 2000 + 2000 is more than 3000.
        if (c.simpleType != 0 || c.withTree)
            Volumes(collider, c.simpleKind, c.simple, c.withTree ? uint32_t(CDV_COMPLEX_HIERARCHY) : 0u,
                    c.withTree ? tree : nullptr);
        int64_t contacts = 0;
        EXPECT_EQ(Query(collider, 1, &contacts), "") << c.simpleType << "/" << c.complexType;
        EXPECT_EQ(contacts, 1) << c.simpleType << "/" << c.complexType;
    }
    QvvHierarchyElm::FreeTree(tree);
}

TEST_F(CDObjCase, StructuresThatBreakTheDeclaredTypesAreReportedOncePerBurst)
{
    // The values in the capsule do not matter, because the case using it is refused for its kind
    // before any contact is made.
    Capsulef capsule{};
    Sphere<int32_t> sphere{kAt, kAt, kAt, 1500};
    struct Case
    {
        uint32_t simpleType, complexType;
        int structure; // 0 none, 1 a capsule, 2 a sphere, 3 an index past the table
        const char* printed;
    };
    const Case cases[] = {
        {1, 0, 1,
         "Error: _KvCD: CD volume type(s) error around line 709: cldr-simple=V_BSPHERE_COMBI "
         "cldr-complex=V_COMPLEX_NONE vs-simple=3 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=probe "
         "cldr-path=/scene/probe\n"},
        {2, 0, 3,
         "Error: _KvCD: CD volume type(s) error around line 697: cldr-simple=V_BCAPS_COMBI "
         "cldr-complex=V_COMPLEX_NONE vs-simple=bad-vs (ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) "
         "cldr-name=probe cldr-path=/scene/probe\n"},
        {3, 0, 2,
         "Error: _KvCD: CD volume type(s) error around line 732: cldr-simple=V_BBOX cldr-complex=V_COMPLEX_NONE "
         "vs-simple=1 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=probe cldr-path=/scene/probe\n"},
        {1, 1, 2,
         "Error: _KvCD: CD volume type(s) error around line 767: cldr-simple=V_BSPHERE_COMBI "
         "cldr-complex=V_COMPLEX_HO vs-simple=1 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=probe "
         "cldr-path=/scene/probe\n"},
        {0, 3, 2,
         "Error: _KvCD: CD volume type(s) error around line 837: cldr-simple=V_SCENE_SPHERE "
         "cldr-complex=V_COMPLEX_WC_AA vs-simple=1 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=probe "
         "cldr-path=/scene/probe\n"},
        {1, 5, 0,
         "Error: _KvCD: CD volume type(s) error around line 697: cldr-simple=V_BSPHERE_COMBI "
         "cldr-complex=V_COMPLEX_COMBI vs-simple=bad-vs (ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) "
         "cldr-name=probe cldr-path=/scene/probe\n"},
    };
    for (const Case& c : cases)
    {
        // Moves the clock on so that the previous case's report does not hold this one back. It
        // then stands still during the 100 queries, which must therefore print a single line.
        kvtest::g_cdNow += 10.0;
        _QvObj2_& collider = Collider(c.simpleType, c.complexType);
        // Structure 0 leaves the index at the -1 set by the fixture. That and an index past the
        // table are both printed as bad-vs.
        if (c.structure == 1)
            Volumes(collider, CDV_SIMPLE_CAPSF32, &capsule);
        else if (c.structure == 2)
            Volumes(collider, CDV_SIMPLE_SPHI32, &sphere);
        else if (c.structure == 3)
            collider.worldVolumeIndex = 1 << 20;
        int64_t contacts = 0;
        EXPECT_EQ(Query(collider, 100, &contacts), c.printed);
        EXPECT_EQ(contacts, 0);
    }

    // Complex values 6 and 7 have no case: reported like the other
    // non-colliders, nothing tested.
    for (uint32_t code = 24; code < 32; ++code)
    {
        kvtest::g_cdNow += 10.0;
        // The low two bits are the simple type and the rest the complex one: 24 gives 0 and 6, 31
        // gives 3 and 7.
        _QvObj2_& collider = Collider(code & 3u, code >> 2);
        Volumes(collider, CDV_SIMPLE_SPHI32, &sphere);
        int64_t contacts = 0;
        const std::string text = Query(collider, 100, &contacts);
        EXPECT_NE(text.find("around line 837: "), std::string::npos) << code << ": " << text;
        EXPECT_NE(text.find("cldr-complex=invalid"), std::string::npos) << code << ": " << text;
        // The first line break being the last character means one line was printed. An empty text
        // would pass too, as size() - 1 wraps to npos, but the searches above rule that out.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << code << ": " << text;
        EXPECT_EQ(contacts, 0) << code;
    }
}

TEST_F(CDObjCase, SceneSphereNeedsNoStructureAndMeetsOnlyWhatItsClassTouches)
{
    _QvObj2_& collider = Collider(0, 0);
    // An index past the table would be reported for the other simple types; here it must go
    // unnoticed, since this case reads no structure.
    collider.worldVolumeIndex = 1 << 20;
    int64_t contacts = 0;
    EXPECT_EQ(Query(collider, 1, &contacts), "");
    EXPECT_EQ(contacts, 1);
    // The class is read at query time, so changing it needs no new registration. Class 2 touches
    // nothing, first as the collider and then, with the roles swapped, as the neighbour.
    collider.classIndex = 2;
    EXPECT_EQ(Query(collider, 1, &contacts), "");
    EXPECT_EQ(contacts, 0);
    collider.classIndex = 1;
    neighbour->classIndex = 2;
    Query(collider, 1, &contacts);
    EXPECT_EQ(contacts, 0);
}
} // namespace
