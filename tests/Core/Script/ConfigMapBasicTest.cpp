/*
 * Tests a map of typed configuration values, its binary and tree forms, and the ConfigFile that
 * loads and saves it. The first fixture registers the value types, and the map itself as a value
 * type, before a test starts; maps can then hold maps. Refused input is checked both for its
 * message and for leaving the map unchanged. The second fixture adds a temporary directory and a
 * Python script that reads and writes the same file form independently. The last tests cover the
 * change signal and saves requested from threads other than the owner's.
 */
#include "Core/Script/ConfigMapBasic.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/TestAnyTypes.h"
#include "Core/Thread/Dispatcher.h"
#include "Support/FileText.h"
#include "Support/Thrown.h"
#include "Support/ExternalTool.h"
#include "Core/XNode/XNode.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::test::Bytes;
using ke::test::ThrownMessage;
using ke::ConfigFile;
using ke::ConfigMapBasic;
using ke::KEAny;
using ke::XFile;
using ke::test::Vec3;
using MapPtr = std::shared_ptr<ConfigMapBasic>;

const std::string kLoadFailed = "XFile: File data load failed.";
const std::string kTypeMismatch = "XFile: LoadTypeVer: Serializable type mismatch.";
const std::string kVersionMismatch = "XFile: LoadTypeVer: Serializable version mismatch.";

using ke::test::ReadFile;

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the bytes are written when
    // the function returns. Binary mode keeps them unchanged, and an existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The map type under its id with the operations the later core registration
// gives it, registered only while its record is free.
void RegisterConfigMapType()
{
    // The static makes the registration run once per process, however many tests call this.
    static const bool done = [] {
        // An id other than 0 means that the record is taken. It is then left alone, because
        // replacing its operations would affect values that already use them.
        KETypeInfo* info = KETypeTryGetInfo(ConfigMapBasic::kTag);
        if (info->id != 0)
            return true;
        info = KETypeRegister<ConfigMapBasic>(ConfigMapBasic::kTag, 1);
        // The stored object is a heap-allocated shared_ptr to a map, not a map. The casts in the
        // operations below must all name MapPtr.
        info->Create = [](void*& out) { out = new MapPtr(std::make_shared<ConfigMapBasic>()); };
        info->Destroy = [](void* object) { delete static_cast<MapPtr*>(object); };
        // Copies the owner, not the content: a copied value and its source refer to one map.
        info->Copy = [](void*& out, const void* source) { out = new MapPtr(*static_cast<const MapPtr*>(source)); };
        info->XFileSave = [](const void* object, XFile& file) { (*static_cast<const MapPtr*>(object))->SaveXFile(file); };
        // out is set last. If loading throws, the local pointer frees the half-read map and the
        // caller's out is untouched.
        info->XFileLoad = [](void*& out, XFile& file) {
            auto map = std::make_shared<ConfigMapBasic>();
            map->LoadXFile(file);
            out = new MapPtr(std::move(map));
        };
        info->XSer = [](XNode& node, void* object) { (*static_cast<MapPtr*>(object))->XSer(node); };
        return true;
    }();
    (void)done;
}

class ConfigMapBasicTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        // The base class sets up first, and the types must be registered before a test stores its
        // first value.
        LoggerFixture::SetUp();
        ke::test::RegisterTestAnyTypes();
        RegisterConfigMapType();
    }

    static std::string Saved(const ConfigMapBasic& map)
    {
        XFile file;
        map.SaveXFile(file);
        return file.data;
    }

    static void Load(ConfigMapBasic& map, const std::string& bytes)
    {
        // The reader works on the caller's bytes, which outlive it here.
        XFile file(bytes.data(), bytes.size());
        map.LoadXFile(file);
    }

    ConfigMapBasic map;
};

TEST_F(ConfigMapBasicTest, BinaryFormHasTheRecordLayout)
{
    // The eight bytes are the type id 127 and the version 1, two bytes each with the low byte
    // first, then a four-byte entry count of 0.
    EXPECT_EQ(Saved(map), Bytes({0x7F, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));

    map.Set<int32_t>("a", 5);
    // An entry is the key's length and text (1, 'a'), a two-byte type id (5 for int32) and the
    // value in four bytes. With the header that makes 8 + 2 + 2 + 4 = 16 bytes.
    EXPECT_EQ(Saved(map), Bytes({0x7F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x61, 0x05, 0x00, 0x05, 0x00,
                                 0x00, 0x00}));
}

TEST_F(ConfigMapBasicTest, BinaryRoundTripKeepsEveryValue)
{
    const std::string longKey(300, 'k'); // beyond the one-byte length of packed strings
    map.Set<int32_t>("Windows/Main Window/SizeX", 1600);
    map.Set<int64_t>(longKey, -7);
    map.Set<std::string>("UI/LuaIDE", "Cursor");
    map.Set("Camera/Position", Vec3{1.5f, -2.0f, 3.0f});
    map.Set("Windows/Main Window/Maximized", true);
    map.Set("Renderer/Scale", 0.25);
    // A type without a binary form is written as id 0 and comes back empty.
    map.Set("Counter", std::make_shared<ke::test::SharedCounter>());

    ConfigMapBasic loaded;
    Load(loaded, Saved(map));
    EXPECT_EQ(loaded.GetEntries().size(), 7u);
    EXPECT_EQ(loaded.Get<int32_t>("Windows/Main Window/SizeX", 0), 1600);
    EXPECT_EQ(loaded.Get<int64_t>(longKey, 0), -7);
    EXPECT_EQ(loaded.Get<std::string>("UI/LuaIDE", ""), "Cursor");
    EXPECT_EQ(loaded.Get("Camera/Position", Vec3{}), (Vec3{1.5f, -2.0f, 3.0f}));
    EXPECT_TRUE(loaded.Get("Windows/Main Window/Maximized", false));
    EXPECT_EQ(loaded.Get("Renderer/Scale", 0.0), 0.25);
    // The key survives although its value could not be written, so Has is true while the value is
    // empty.
    ASSERT_TRUE(loaded.Has("Counter"));
    EXPECT_TRUE(loaded.GetEntries().at("Counter").IsEmpty());
}

TEST_F(ConfigMapBasicTest, LoadingReplacesTheContent)
{
    map.Set<int32_t>("old", 1);
    // Version 0 records are read too; a key that occurs twice keeps the later value.
    Load(map, Bytes({0x7F, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 'a', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00,
                     0x01, 'a', 0x05, 0x00, 0x02, 0x00, 0x00, 0x00}));
    // Loading does not merge: an entry that the record lacks is gone afterwards.
    EXPECT_FALSE(map.Has("old"));
    EXPECT_EQ(map.Get<int32_t>("a", 0), 2);
    EXPECT_EQ(map.GetEntries().size(), 1u);
}

TEST_F(ConfigMapBasicTest, RefusedDataLeavesTheMapAsItWas)
{
    // Claims one entry but ends right after its key. Used as it is, the type id is missing; the
    // cases below append a type id and at most part of a value.
    const std::string oneEntry = Bytes({0x7F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 'a'});
    struct Case
    {
        std::string bytes;
        std::string message;
    };
    // The bytes differ from a good record in one respect each: wrong type id, version 2, a cut
    // count, a cut entry, or a value with one of its four bytes. 0xF5, 0x04 is read low byte first
    // as 0x04F5 = 1269, the type named in the last message.
    const Case cases[] = {
        {Bytes({0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), kTypeMismatch},
        {Bytes({0x7F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}), kVersionMismatch},
        {Bytes({0x7F, 0x00, 0x01, 0x00, 0x00}), kLoadFailed},
        {oneEntry, kLoadFailed},
        {oneEntry + Bytes({0x05, 0x00, 0x05}), kLoadFailed},
        // Entries claimed but not there: nothing is allocated for them.
        {Bytes({0x7F, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), kLoadFailed},
        // A type that cannot load a payload stops the whole record.
        {oneEntry + Bytes({0xF5, 0x04}), "KEAny::LoadXFile: no binary form for type 1269"},
    };
    // This entry must survive each refused load, which means that the content may be replaced only
    // after the whole record has been read.
    map.Set<int32_t>("keep", 1);
    for (const Case& c : cases)
    {
        const std::string message = ThrownMessage([&] { Load(map, c.bytes); });
        // Only the beginning is compared, so the message may carry more text after it.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(map.GetEntries().size(), 1u);
        EXPECT_EQ(map.Get<int32_t>("keep", 0), 1);
    }
}

TEST_F(ConfigMapBasicTest, TypedReadsGiveTheDefaultForOtherTypes)
{
    map.Set<int32_t>("int", 5);
    map.Set("double", 0.25);
    map.Set("huge", 1e300);
    const auto counter = std::make_shared<ke::test::SharedCounter>();
    map.Set("shared", counter);

    EXPECT_EQ(map.Get<int32_t>("missing", -1), -1);
    EXPECT_EQ(map.Get<std::string>("int", "default"), "default");
    // An int32 is not widened to int64: the default -1 comes back, not 5. A double read as float,
    // two lines below, is converted.
    EXPECT_EQ(map.Get<int64_t>("int", -1), -1);
    EXPECT_EQ(map.Get<int32_t>("int", -1), 5);
    EXPECT_EQ(map.Get<float>("double", 0.0f), 0.25f);
    // 1e300 is beyond the range of float, so the conversion gives infinity and not the default.
    EXPECT_EQ(map.Get<float>("huge", 0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(map.Get<int32_t>("double", -1), -1);
    // The same object comes back, not a copy of it.
    EXPECT_EQ(map.Get<std::shared_ptr<ke::test::SharedCounter>>("shared", nullptr), counter);
    // A shared value is not read as the plain object.
    EXPECT_EQ(map.Get("shared", ke::test::SharedCounter{7}).count, 7);
}

TEST_F(ConfigMapBasicTest, SetRemoveAndSnapshots)
{
    map.Set<int32_t>("a", 1);
    // Setting a key again replaces the type along with the value.
    map.Set<std::string>("a", "text");
    EXPECT_EQ(map.Get<std::string>("a", ""), "text");
    EXPECT_EQ(map.GetEntries().size(), 1u);

    map.Set("named", ke::test::Named{"n"});
    // The entries are copied here, so the changes below don't reach them: "a" still reads "text"
    // after the map has moved on to "changed".
    const ConfigMapBasic::Entries copy = map.GetEntries();
    map.Set<std::string>("a", "changed");
    map.Remove("named");
    // Removing a key that is absent does nothing.
    map.Remove("never there");
    EXPECT_FALSE(map.Has("named"));
    EXPECT_EQ(*static_cast<const std::string*>(copy.at("a").GetObject()), "text");
    EXPECT_TRUE(copy.at("named").IsEmpty()); // its type has no Copy

    struct NeverRegistered
    {
    };
    EXPECT_NE(ThrownMessage([&] { map.Set("b", NeverRegistered{}); }), "no throw");
    // A value of an unregistered type is refused before an entry is made, so no empty "b" is left
    // behind.
    EXPECT_FALSE(map.Has("b"));
}

TEST_F(ConfigMapBasicTest, MemorySizeCountsEveryKeyAndValue)
{
    // The size of an empty map, which the sum below builds on.
    EXPECT_EQ(map.GetMemorySize(), 168u);
    EXPECT_EQ(map.GetEntryCount(), 0u);
    map.Set<std::string>("ab", "text");
    map.Set<int32_t>("key", 7);
    ke::KEAny text;
    ke::KEAny number;
    ASSERT_TRUE(map.GetValue("ab", text));
    ASSERT_TRUE(map.GetValue("key", number));
    // An entry adds the length of its key, the size its value reports and a fixed 64: for "ab"
    // that is 2 + the text's size + 64.
    EXPECT_EQ(map.GetMemorySize(), 168u + 2 + text.GetMemorySize() + 64 + 3 + number.GetMemorySize() + 64);
    EXPECT_EQ(map.GetEntryCount(), 2u);
}

// Records its label and the map's current "n" when the signal fires. Deriving from slot_owner ends
// its connections when it is destroyed. It holds references to the map and the log, so both must
// outlive it.
struct ChangeReceiver : sigslot::slot_owner
{
    ChangeReceiver(ConfigMapBasic& watched, std::vector<std::string>& log, std::string name)
        : map(watched), calls(log), label(std::move(name))
    {
    }
    // Reads the map: the handler runs without the map's lock.
    void OnChanged() { calls.push_back(label + " " + std::to_string(map.Get<int32_t>("n", -1))); }

    ConfigMapBasic& map;
    std::vector<std::string>& calls;
    std::string label;
};

TEST_F(ConfigMapBasicTest, NotifyChangedCallsTheHandlersInConnectionOrder)
{
    map.NotifyChanged(); // nothing connected

    std::vector<std::string> calls;
    ChangeReceiver first(map, calls, "first");
    // Held by pointer so that it can be destroyed in the middle of the test while the signal still
    // exists.
    auto second = std::make_unique<ChangeReceiver>(map, calls, "second");
    map.changed.Connect(&first, &ChangeReceiver::OnChanged);
    map.changed.Connect(second.get(), &ChangeReceiver::OnChanged);
    // Set does not fire the signal by itself; otherwise the log would hold more than one pair of
    // calls for the value 3.
    map.Set<int32_t>("n", 3);
    map.NotifyChanged();
    // Destroying the receiver has to disconnect it, or the next notification would call a method
    // of a deleted object. That is why the last round adds "first 3" alone.
    second.reset();
    map.NotifyChanged();
    EXPECT_EQ(calls, (std::vector<std::string>{"first 3", "second 3", "first 3"}));
}

TEST_F(ConfigMapBasicTest, TreeFormKeepsAMapInsideASavedScene)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "level.keScene").string();
    {
        // The block destroys the original map and tree before the file is read, so the checks
        // below see loaded data.
        auto settings = std::make_shared<ConfigMapBasic>();
        settings->Set<int32_t>("Windows/Main Window/SizeX", 1600);
        // The text holds characters that XML must escape, and the loaded title is compared with
        // the same string.
        settings->Set<std::string>("Title", "a < b & \"c\"");
        settings->Set("Camera/Position", Vec3{1.5f, -2.0f, 3.0f});
        settings->Set("Counter", std::make_shared<ke::test::SharedCounter>()); // no tree form

        XNode tree;
        tree.Clear(false);
        XNode& scene = tree.AddChild("Scene");
        KEAny value;
        value.Set(settings);
        // XSer serves both directions. Here it fills the new node from the value; after loading,
        // the same call fills an empty value from the node.
        value.XSer(scene.AddChild("Settings"));
        ASSERT_TRUE(tree.SaveXMLFile(path, "Scene"));
    }
    const std::string text = ReadFile(path);
    // The key is kept as an attribute, since a name with slashes and spaces could not be an XML
    // element name.
    EXPECT_NE(text.find("key=\"Windows/Main Window/SizeX\""), std::string::npos) << text;

    XNode loaded;
    ASSERT_TRUE(loaded.LoadXMLFile(path));
    XNode* settingsNode = loaded.GetRoot().FindChild("Scene")->FindChild("Settings");
    ASSERT_NE(settingsNode, nullptr);
    KEAny value;
    value.XSer(*settingsNode);
    ASSERT_EQ(value.GetType(), ConfigMapBasic::kTag);
    // The value's object is a shared_ptr to the map, hence two dereferences: one for the stored
    // pointer, one for the map it owns.
    const ConfigMapBasic& settings = **static_cast<const MapPtr*>(value.GetObject());
    EXPECT_EQ(settings.GetEntries().size(), 4u);
    EXPECT_EQ(settings.Get<int32_t>("Windows/Main Window/SizeX", 0), 1600);
    EXPECT_EQ(settings.Get<std::string>("Title", ""), "a < b & \"c\"");
    EXPECT_EQ(settings.Get("Camera/Position", Vec3{}), (Vec3{1.5f, -2.0f, 3.0f}));
    EXPECT_TRUE(settings.GetEntries().at("Counter").IsEmpty());
}

TEST_F(ConfigMapBasicTest, TreeLoadReplacesTheContentAndSkipsUnkeyedChildren)
{
    map.Set<int32_t>("old", 1);
    XNode node;
    node.Clear(true);
    XNode& keyed = node.AddArrayItem();
    keyed.SetAttribute("key", "a");
    keyed.SetAttribute("type", "int32");
    keyed.SetValueText("5");
    // An item with a type but no key is skipped.
    node.AddArrayItem().SetAttribute("type", "int32");
    // Has a key but is not an array item, so it must be skipped as well; the count of 2 below
    // confirms both.
    XNode& foreign = node.AddChild("other");
    foreign.SetAttribute("key", "b");
    // JSON turns attributes into children.
    XNode& fromJson = node.AddArrayItem();
    fromJson.AddChild("key").SetValueText("c");
    fromJson.AddChild("type").SetValueText("Vec3f");
    fromJson.AddChild("x").SetValueText("4");

    map.XSer(node);
    EXPECT_FALSE(map.Has("old"));
    EXPECT_EQ(map.GetEntries().size(), 2u);
    EXPECT_EQ(map.Get<int32_t>("a", 0), 5);
    // The item gave only x, and the components it left out are 0.
    EXPECT_EQ(map.Get("c", Vec3{}), (Vec3{4.0f, 0.0f, 0.0f}));
}

TEST_F(ConfigMapBasicTest, AMapHoldingItselfIsWrittenWithoutItsEntriesTheSecondTime)
{
    auto self = std::make_shared<ConfigMapBasic>();
    self->Set<int32_t>("n", 1);
    // The map now owns itself through the stored shared_ptr. Writing it without a check would
    // recurse without end.
    self->Set("self", self);

    ConfigMapBasic loaded;
    Load(loaded, Saved(*self));
    EXPECT_EQ(loaded.Get<int32_t>("n", 0), 1);
    const MapPtr inner = loaded.Get<MapPtr>("self", nullptr);
    ASSERT_NE(inner, nullptr);
    // The outer record keeps both entries; where the map meets itself again it is written as an
    // empty map. The loaded inner map is therefore a separate, empty one.
    EXPECT_TRUE(inner->GetEntries().empty());

    XNode node;
    node.Clear(false);
    self->XSer(node);
    EXPECT_EQ(node.children.size(), 2u);
    // One logged line comes from the binary form and one from the tree form.
    EXPECT_EQ(CountLogged("a map that holds itself"), 2u);
    self->Remove("self"); // ends the cycle of owners
}

// A map whose one value is a map, and so on for `inner` maps below it, in
// the binary form.
std::string NestedMaps(size_t inner)
{
    const std::string header = Bytes({0x7F, 0x00, 0x01, 0x00});
    // An entry count of 1, the key 'm' and the type id 127, which says that the value is another
    // map; that map's own header has to follow.
    const std::string oneEntry = Bytes({0x01, 0x00, 0x00, 0x00, 0x01, 'm', 0x7F, 0x00});
    std::string bytes;
    for (size_t i = 0; i < inner; ++i)
        bytes += header + oneEntry;
    // The innermost map has a count of 0. One level adds 12 bytes and the end 8, so NestedMaps(2)
    // is 32 bytes long.
    return bytes + header + Bytes({0x00, 0x00, 0x00, 0x00});
}

TEST_F(ConfigMapBasicTest, MapsNestInMapsOnlyToABoundedDepth)
{
    Load(map, NestedMaps(KEAny::kMaxLoadNesting));
    size_t inner = 0;
    // Walks down through the "m" entries. The outer map is not counted, and the innermost has no
    // "m", so the default nullptr ends the loop.
    for (MapPtr below = map.Get<MapPtr>("m", nullptr); below; below = below->Get<MapPtr>("m", nullptr))
        ++inner;
    EXPECT_EQ(inner, KEAny::kMaxLoadNesting);

    // Bytes from outside can nest far deeper than a stack holds.
    map.Set<int32_t>("keep", 1);
    // The first depth is one past the limit and shows that the bound is exact. The second would
    // need 200000 nested calls if loading went on.
    for (const size_t deeper : {KEAny::kMaxLoadNesting + 1, size_t{200000}})
    {
        EXPECT_EQ(ThrownMessage([&] { Load(map, NestedMaps(deeper)); }), KEAny::kLoadNestingError);
        EXPECT_EQ(map.Get<int32_t>("keep", 0), 1);
    }
    // The refused load leaves no count behind: the limit is the same again.
    Load(map, NestedMaps(KEAny::kMaxLoadNesting));
}

TEST_F(ConfigMapBasicTest, ThreadsShareOneMap)
{
    EXPECT_EQ(&ke::GetUserConfig(), &ke::GetUserConfig());
    ConfigMapBasic* seenByThread = nullptr;
    // Joined within the statement, so seenByThread is written before it is read. The same address
    // shows that the configuration is not one per thread.
    std::thread([&] { seenByThread = &ke::GetUserConfig(); }).join();
    EXPECT_EQ(seenByThread, &ke::GetUserConfig());

    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // t is captured by value because the loop variable changes while the threads run. The
            // rest is captured by reference and stays valid, as the threads are joined below.
            const std::string own = "thread/" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i)
            {
                map.Set<int32_t>(own, i);
                map.Set<int32_t>("shared", i);
                // No other thread writes this key, so the value just set must come back. "shared"
                // is written by all four threads, and its value is not checked.
                EXPECT_EQ(map.Get<int32_t>(own, -1), i);
                map.Remove("gone");
                if (i % 50 == 0)
                {
                    // This thread's own key is already in the map, so a snapshot taken while
                    // others write holds at least one entry.
                    EXPECT_GE(map.GetEntries().size(), 1u);
                    XFile file;
                    map.SaveXFile(file);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Four keys of the threads' own plus "shared" make 5; "gone" is removed but never set.
    EXPECT_EQ(map.GetEntries().size(), kThreads + 1u);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(map.Get<int32_t>("thread/" + std::to_string(t), -1), kRounds - 1);
}

// Reads a configuration file, or writes one, with nothing but Python's struct
// module: the file form is checked against an independent reader.
const char* const kPythonConfigTool = R"py(
import struct, sys

def packed(text):
    data = text.encode('utf-8')
    if len(data) < 255:
        return bytes([len(data)]) + data
    return b'\xff' + struct.pack('<I', len(data)) + data

def read_packed(b, p):
    n = b[p]
    p += 1
    if n == 255:
        (n,) = struct.unpack_from('<I', b, p)
        p += 4
    if p + n > len(b):
        raise ValueError('short string')
    return b[p:p + n].decode('utf-8'), p + n

FORMS = {1: ('float', '<f'), 2: ('double', '<d'), 5: ('int32', '<i'), 6: ('int64', '<q'),
         11: ('bool', '<?'), 109: ('Vec3f', '<3f')}

def show(v):
    return ('true' if v else 'false') if isinstance(v, bool) else repr(v)

def read(path):
    b = open(path, 'rb').read()
    if b[:4] != b'\xff\x5b\xff\x01':
        raise ValueError('no file header')
    tag, version, count = struct.unpack_from('<HHI', b, 4)
    if (tag, version) != (127, 1):
        raise ValueError('not a configuration map record')
    p = 12
    lines = []
    for _ in range(count):
        key, p = read_packed(b, p)
        (type_id,) = struct.unpack_from('<H', b, p)
        p += 2
        if type_id == 0:
            text = 'empty'
        elif type_id == 12:
            s, p = read_packed(b, p)
            text = 'string ' + s
        else:
            name, form = FORMS[type_id]
            values = struct.unpack_from(form, b, p)
            p += struct.calcsize(form)
            text = name + ' ' + ' '.join(show(v) for v in values)
        lines.append(key + '=' + text)
    if p != len(b):
        raise ValueError('trailing bytes')
    sys.stdout.buffer.write(''.join(line + '\n' for line in lines).encode('utf-8'))

def write(path):
    def entry(key, type_id, payload=b''):
        return packed(key) + struct.pack('<H', type_id) + payload
    entries = [
        entry('Windows/Main Window/SizeX', 5, struct.pack('<i', 1600)),
        entry('k' * 300, 6, struct.pack('<q', -7)),
        entry('UI/LuaIDE', 12, packed('Cursor')),
        entry('Renderer/Scale', 2, struct.pack('<d', 0.25)),
        entry('Camera/Position', 109, struct.pack('<3f', 1.5, -2.0, 3.0)),
        entry('Windows/Main Window/Maximized', 11, b'\x01'),
        entry('Gr\u00f6\u00dfe', 1, struct.pack('<f', 0.5)),
        entry('Dup', 5, struct.pack('<i', 1)),
        entry('Dup', 5, struct.pack('<i', 2)),
        entry('Nothing', 0),
    ]
    body = struct.pack('<HHI', 127, 1, len(entries)) + b''.join(entries)
    with open(path, 'wb') as f:
        f.write(b'\xff\x5b\xff\x01' + body)

read(sys.argv[2]) if sys.argv[1] == 'read' else write(sys.argv[2])
)py";

// The literal is split because 'e' is a hexadecimal digit: written in one piece, the last escape
// would swallow it.
const std::string kUmlautKey = "Gr\xC3\xB6\xC3\x9F"
                               "e";

// Gives the file tests a map, a path in a temporary directory and the Python tool.
class ConfigFileTest : public ConfigMapBasicTest
{
protected:
    // The system's Python, or nothing when none is installed.
    static std::optional<std::string> Python()
    {
        // The fixed path is tried first, then whatever python3 the search path finds.
        for (const char* python : {"/usr/bin/python3", "python3"})
            if (ke::test::HaveTool(python))
                return python;
        return std::nullopt;
    }

    // The tool's output, or nothing when it failed.
    std::optional<std::string> RunPythonTool(const std::string& python, const std::string& mode,
                                             const std::filesystem::path& file)
    {
        const auto script = dir / "config_tool.py";
        WriteFile(script, kPythonConfigTool);
        // The two paths are quoted for the shell; the interpreter and the mode are fixed words
        // from this class and its tests.
        return ke::test::RunTool(python + " " + ke::test::ShellQuote(script.string()) + " " + mode + " " +
                                 ke::test::ShellQuote(file.string()));
    }

    static std::vector<std::string> SortedLines(const std::string& text)
    {
        std::vector<std::string> lines;
        // A line counts when its newline is found, so text after the last newline would be
        // dropped. The tool ends its lines with one. end gets its value in the condition, before
        // it is used.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        // The order of entries in the file is not part of what is tested, so both sides are sorted
        // before they are compared.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Must stay above path, which is initialized from it.
    const ke::test::TempDir dir;
    const std::filesystem::path path = dir / "UserCfg.keConfig";
};

TEST_F(ConfigFileTest, PythonReaderDecodesTheSavedFile)
{
    const std::string longKey(300, 'k');
    map.Set<int32_t>("Windows/Main Window/SizeX", 1600);
    map.Set<int64_t>(longKey, -7);
    map.Set<std::string>("UI/LuaIDE", "Cursor");
    // The fractions in this test (0.5, 0.25, 1.5) are exact in binary, so Python prints them
    // without rounding digits.
    map.Set(kUmlautKey, 0.5f);
    map.Set("Renderer/Scale", 0.25);
    map.Set("Camera/Position", Vec3{1.5f, -2.0f, 3.0f});
    map.Set("Windows/Main Window/Maximized", false);
    map.Set("Counter", std::make_shared<ke::test::SharedCounter>());

    ConfigFile file(map, path);
    ASSERT_TRUE(file.Save());
    const std::optional<std::string> python = Python();
    // FAIL returns from the test, so the empty optional is not dereferenced below.
    if (!python)
        FAIL() << "python3 is not installed (package python3)";
    const std::optional<std::string> decoded = RunPythonTool(*python, "read", path);
    ASSERT_TRUE(decoded.has_value());
    std::vector<std::string> expected = {
        "Windows/Main Window/SizeX=int32 1600",
        longKey + "=int64 -7",
        "UI/LuaIDE=string Cursor",
        kUmlautKey + "=float 0.5",
        "Renderer/Scale=double 0.25",
        "Camera/Position=Vec3f 1.5 -2.0 3.0",
        "Windows/Main Window/Maximized=bool false",
        "Counter=empty",
    };
    std::sort(expected.begin(), expected.end());
    // The counter's type has no binary form, so the tool finds type id 0 and prints "empty"; its
    // key is still in the file.
    EXPECT_EQ(SortedLines(*decoded), expected);
}

TEST_F(ConfigFileTest, FileWrittenByPythonLoads)
{
    const std::optional<std::string> python = Python();
    if (!python)
        FAIL() << "python3 is not installed (package python3)";
    ASSERT_TRUE(RunPythonTool(*python, "write", path).has_value());

    ConfigFile file(map, path);
    ASSERT_EQ(file.Load(), ConfigFile::LoadResult::Loaded);
    // The tool writes ten entries, two of them under "Dup". The later one wins, so nine remain and
    // "Dup" reads 2.
    EXPECT_EQ(map.GetEntries().size(), 9u);
    EXPECT_EQ(map.Get<int32_t>("Windows/Main Window/SizeX", 0), 1600);
    EXPECT_EQ(map.Get<int64_t>(std::string(300, 'k'), 0), -7);
    EXPECT_EQ(map.Get<std::string>("UI/LuaIDE", ""), "Cursor");
    // The file holds a double here, and reading it as float converts it.
    EXPECT_EQ(map.Get<float>("Renderer/Scale", 0.0f), 0.25f);
    EXPECT_EQ(map.Get("Camera/Position", Vec3{}), (Vec3{1.5f, -2.0f, 3.0f}));
    EXPECT_TRUE(map.Get("Windows/Main Window/Maximized", false));
    EXPECT_EQ(map.Get(kUmlautKey, 0.0f), 0.5f);
    EXPECT_EQ(map.Get<int32_t>("Dup", 0), 2);
    EXPECT_TRUE(map.Has("Nothing"));
}

TEST_F(ConfigFileTest, MissingFileKeepsTheDefaultsAndTheFirstSaveCreatesIt)
{
    map.Set<int32_t>("default", 1);
    ConfigFile file(map, path);
    EXPECT_EQ(file.Load(), ConfigFile::LoadResult::Missing);
    EXPECT_EQ(map.Get<int32_t>("default", 0), 1);
    // A missing file is a normal first start, not an error, so nothing is logged.
    EXPECT_TRUE(LoggedLines().empty());

    ASSERT_TRUE(file.Save());
    ConfigMapBasic reread;
    // A second map with its own file object, so that the value has to come from the disk.
    ConfigFile again(reread, path);
    EXPECT_EQ(again.Load(), ConfigFile::LoadResult::Loaded);
    EXPECT_EQ(reread.Get<int32_t>("default", 0), 1);
}

TEST_F(ConfigFileTest, DamagedFileIsMovedAsideAndTheDefaultsStay)
{
    // The four bytes that stand before the map record in a file. The cases add a damaged record to
    // them, add nothing, or leave them out.
    const std::string header = Bytes({0xFF, 0x5B, 0xFF, 0x01});
    const std::string cases[] = {
        "not a configuration file at all",
        header + Bytes({0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
        header + Bytes({0x7F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}),
        header + Bytes({0x7F, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 'a', 0x05, 0x00, 0x05}),
        header + Bytes({0x7F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 'a', 0xF5, 0x04}),
        header,
        "",
    };
    int index = 0;
    for (const std::string& bytes : cases)
    {
        // A file per case: the logger drops a line identical to a recent one.
        const std::filesystem::path file = dir / ("UserCfg" + std::to_string(index++) + ".keConfig");
        // Appending with += adds to the file name without a separator: UserCfg0.keConfig becomes
        // UserCfg0.keConfig.bad.
        std::filesystem::path aside = file;
        aside += ".bad";
        ConfigMapBasic defaults;
        defaults.Set<int32_t>("default", 1);
        WriteFile(file, bytes);
        const size_t linesBefore = LoggedLines().size();

        ConfigFile config(defaults, file);
        EXPECT_EQ(config.Load(), ConfigFile::LoadResult::Damaged);
        // One line per damaged file tells the user what happened.
        EXPECT_EQ(LoggedLines().size(), linesBefore + 1);
        EXPECT_FALSE(std::filesystem::exists(file));
        // The damaged bytes are moved, not altered, so settings can still be recovered by hand.
        EXPECT_EQ(ReadFile(aside), bytes);
        EXPECT_EQ(defaults.GetEntries().size(), 1u);
        EXPECT_EQ(defaults.Get<int32_t>("default", 0), 1);

        // The next save writes a sound file in its place.
        ASSERT_TRUE(config.Save());
        ConfigMapBasic reread;
        EXPECT_EQ(ConfigFile(reread, file).Load(), ConfigFile::LoadResult::Loaded);
        EXPECT_EQ(reread.Get<int32_t>("default", 0), 1);
    }
    EXPECT_TRUE(Logged("moved aside"));
}

// A file that exists but could not be read may hold settings, so Save must refuse to replace it,
// unlike a damaged file, which has been moved out of the way first.
TEST_F(ConfigFileTest, FileThatCannotBeReadIsNeverOverwritten)
{
    struct Case
    {
        const char* what;
        std::function<void()> make;
        std::function<bool()> stillThere;
    };
    // Opening a fifo for reading can block until a writer appears, so Load has to notice the kind
    // of file beforehand. The third file has a good header but is one byte over the bound;
    // resizing extends it without writing the data.
    const Case cases[] = {
        {"directory", [&] { std::filesystem::create_directory(path); },
         [&] { return std::filesystem::is_directory(path); }},
        {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, [&] { return std::filesystem::is_fifo(path); }},
        {"sparse file past the bound",
         [&] {
             std::ofstream(path, std::ios::binary) << "\xff\x5b\xff\x01";
             std::filesystem::resize_file(path, ConfigFile::kMaxBytes + 1);
         },
         [&] { return std::filesystem::file_size(path) == ConfigFile::kMaxBytes + 1; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        map.Set<int32_t>("default", 1);
        ConfigFile file(map, path);
        EXPECT_EQ(file.Load(), ConfigFile::LoadResult::Unreadable);
        EXPECT_EQ(map.Get<int32_t>("default", 0), 1);
        EXPECT_FALSE(file.Save());
        // The second try shows that the refusal lasts and is not used up by the first.
        EXPECT_FALSE(file.Save());
        EXPECT_TRUE(c.stillThere());

        // Once the file is gone, saving works again.
        std::filesystem::remove(path);
        // Loading again finds the path free, and the save after it is allowed.
        EXPECT_EQ(file.Load(), ConfigFile::LoadResult::Missing);
        EXPECT_TRUE(file.Save());
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(Logged("cannot be read"));
}

// Saves whenever the map reports a change. It refers to the file, which must outlive it; in the
// test below it is declared after the file and so is destroyed first.
struct SavingReceiver : sigslot::slot_owner
{
    explicit SavingReceiver(ConfigFile& target) : file(target) {}
    void OnChanged() { file.Save(); }
    ConfigFile& file;
};

TEST_F(ConfigFileTest, ChangeSignalSavesTheFile)
{
    ConfigFile file(map, path);
    SavingReceiver receiver(file);
    map.changed.Connect(&receiver, &SavingReceiver::OnChanged);
    map.Set<std::string>("UI/LuaIDE", "Cursor");
    // Setting a value writes nothing to disk; the save comes from the notification, which runs the
    // handler before it returns.
    EXPECT_FALSE(std::filesystem::exists(path));
    map.NotifyChanged();

    ConfigMapBasic reread;
    EXPECT_EQ(ConfigFile(reread, path).Load(), ConfigFile::LoadResult::Loaded);
    EXPECT_EQ(reread.Get<std::string>("UI/LuaIDE", ""), "Cursor");
}

TEST_F(ConfigFileTest, SavesAskedForOnOtherThreadsRunOnTheOwningThread)
{
    // Without a dispatcher on the owning thread the change waits for its next save.
    {
        ConfigFile file(map, path);
        bool saved = true;
        // The file object belongs to the thread that made it. A save asked for elsewhere returns
        // false, and with no dispatcher to pass it to, nothing is written.
        std::thread([&] { saved = file.Save(); }).join();
        EXPECT_FALSE(saved);
        EXPECT_FALSE(std::filesystem::exists(path));
    }

    ke::Dispatcher owner("config owner");
    ASSERT_TRUE(owner.Start({}, {}, {}));
    std::unique_ptr<ConfigFile> file;
    // Constructed on the dispatcher's thread, which makes that thread the owner.
    ASSERT_TRUE(owner.Invoke("make", [&] { file = std::make_unique<ConfigFile>(map, path); }));
    map.Set<int32_t>("n", 1);
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] { EXPECT_FALSE(file->Save()); });
    for (std::thread& asker : askers)
        asker.join();
    ASSERT_TRUE(owner.Invoke("flush", [] {})); // the owner's queue runs in order
    ConfigMapBasic reread;
    EXPECT_EQ(ConfigFile(reread, path).Load(), ConfigFile::LoadResult::Loaded);
    EXPECT_EQ(reread.Get<int32_t>("n", 0), 1);

    // A save still queued when its file object is gone does nothing.
    std::filesystem::remove(path);
    std::promise<void> release;
    // Blocks the owner's queue, so the save asked for next is certain to be still waiting when the
    // file object is destroyed.
    owner.Post("hold", [&] { release.get_future().wait(); });
    EXPECT_FALSE(file->Save());
    file.reset();
    // Must come before the flush: Invoke waits for its job, which stands behind the blocked one,
    // and would otherwise not return.
    release.set_value();
    ASSERT_TRUE(owner.Invoke("flush", [] {}));
    // The queued save has had its turn by now. It must have noticed that its object was gone,
    // since no file appeared.
    EXPECT_FALSE(std::filesystem::exists(path));

    owner.Stop(false);
    // The dispatcher's thread has ended before the locals that its jobs refer to are destroyed.
    owner.Join();
}
} // namespace
