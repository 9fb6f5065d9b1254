// Versioned records from outside, read the way the program's record readers
// read them: the file-form header, then a sequence of records whose tag picks
// the reader and whose version picks the fields, with nested records and
// counts taken from the data. Every failure must be an XFile error; every
// record read must, written again, read back equal.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using ke::XFile;

constexpr uint16_t kEntryTag = 1;
constexpr uint16_t kGroupTag = 2;

// Version 0: id and name; 1 adds flags; 2 adds a list of labels.
struct Entry
{
    ke::Guid id;
    std::string name;
    uint32_t flags = 0;
    std::vector<std::string> labels;

    void Save(XFile& file) const
    {
        file.SaveTypeVer(kEntryTag, 2);
        id.SaveXFile(file.data);
        file.WritePackedString(name);
        file.WriteUInt32(flags);
        file.WritePackedStringVector(labels);
    }
    void Load(XFile& file)
    {
        const uint16_t version = file.LoadTypeVer(kEntryTag, 2);
        id.LoadXFile(file);
        file.ReadPackedString(name);
        if (version >= 1)
            flags = file.ReadUInt32();
        if (version >= 2)
            file.ReadPackedStringVector(labels);
    }
    bool operator==(const Entry&) const = default;
};

// Version 0: name and entries; 1 adds a byte blob.
struct Group
{
    std::string name;
    std::vector<Entry> entries;
    std::string blob;

    void Save(XFile& file) const
    {
        file.SaveTypeVer(kGroupTag, 1);
        file.WritePackedString(name);
        file.WriteUInt32(static_cast<uint32_t>(entries.size()));
        for (const Entry& entry : entries)
            entry.Save(file);
        file.WriteString(blob);
    }
    void Load(XFile& file)
    {
        const uint16_t version = file.LoadTypeVer(kGroupTag, 1);
        file.ReadPackedString(name);
        // The count comes from outside: grow with the entries actually read
        // rather than reserving for it.
        const uint32_t count = file.ReadUInt32();
        for (uint32_t i = 0; i < count; ++i)
            entries.emplace_back().Load(file);
        if (version >= 1)
            file.ReadString(blob);
    }
    bool operator==(const Group&) const = default;
};

template <typename Record>
void CheckRoundTrip(const Record& record)
{
    XFile again;
    record.Save(again);
    Record back;
    back.Load(again);
    KE_FUZZ_CHECK(back == record && again.Remaining() == 0);
}

void ReadRecord(XFile& file)
{
    const uint64_t start = file.pos;
    uint16_t tag = 0;
    file.ReadRaw(&tag, sizeof tag);
    file.pos = start;
    if (tag == kEntryTag)
    {
        Entry entry;
        entry.Load(file);
        CheckRoundTrip(entry);
    }
    else if (tag == kGroupTag)
    {
        Group group;
        group.Load(file);
        CheckRoundTrip(group);
    }
    else
    {
        Entry entry;
        entry.Load(file); // must refuse the tag
        KE_FUZZ_CHECK(false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    XFile file(data, size);
    if (!file.CheckHeader())
    {
        KE_FUZZ_CHECK(file.data.empty());
        return 0;
    }
    try
    {
        while (file.Remaining() > 0)
            ReadRecord(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsXFileError(error));
    }
    KE_FUZZ_CHECK(file.pos <= file.data.size());
    return 0;
}
