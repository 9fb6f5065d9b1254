// Page records of the paged BT storage from outside (a .kedb file's page
// records): read into a page's content, checked group by group; a record is
// taken whole or refused, and what was taken writes back out unchanged in
// size.

#include "Database/Private/BtPage.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
class MemoryReader final : public ke::database::RecordReader
{
public:
    MemoryReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    ke::database::Status Read(void* buffer, uint64_t n) override
    {
        if (n > m_size - m_pos)
            return tl::unexpected<std::string>("Read past end of the record");
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return {};
    }
    ke::database::Status Close() override { return {}; }
    uint64_t Remaining() const override { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class MemoryWriter final : public ke::database::RecordWriter
{
public:
    ke::database::Status Write(const void*, uint64_t n) override
    {
        bytes += n;
        return {};
    }
    ke::database::Status Close() override { return {}; }
    uint64_t bytes = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto dictionary = ke::database::BtPool::CreateDictionary(ke::database::DefaultDictionaryBts());
    ke::database::BtPageData content(dictionary.get(), 64);
    MemoryReader reader(data, size);
    if (!content.Read(reader, {0, 0, 0}))
        return 0;
    MemoryWriter writer;
    KE_FUZZ_CHECK(content.Write(writer).has_value());
    KE_FUZZ_CHECK(writer.bytes <= size - reader.Remaining());
    return 0;
}
