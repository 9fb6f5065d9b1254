#pragma once

// BT handles and iterators: the only way code outside the storage reads and
// changes BTs. A handle stands on one BT cell of one LOD and owns the
// storage's accessor; an iterator walks the BT cells of one LOD depth-first
// (children in Morton order, root cells x fastest), over all cells or those
// inside a box of cells, entering only subtrees the storage reports as
// holding BTs. ReadBtHandle and ReadBtIterator are the read-only forms.
//
// Handles and iterators are movable, not copyable, and used by one thread at
// a time; several threads may use the same layer on disjoint cells.
// Iterators never fail: an empty storage gives an iterator that is not valid
// (with a one-time warning).

#include "Database/BtStorage.h"

#include <memory>
#include <vector>

namespace ke::database
{
class IReadBt
{
public:
    virtual ~IReadBt() = default;
    virtual bool HasBt() const = 0;
    virtual bool IsFull() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual const uint8_t* GetBt() const = 0;
    const uint32_t* GetBt32() const { return reinterpret_cast<const uint32_t*>(GetBt()); }
    const uint64_t* GetBt64() const { return reinterpret_cast<const uint64_t*>(GetBt()); }
    virtual uint8_t GetCellByte() const = 0;
    virtual bool HasContent(bool descendantsOnly) const = 0;
    virtual BtId GetBtId() const = 0;
    virtual bool IsDictionaryBt() const = 0;
};

class IBt : public virtual IReadBt
{
public:
    virtual uint8_t* GetBtForWrite(bool& created) = 0;
    virtual uint8_t* GetBtForWrite() = 0;
    virtual void RemoveBt() = 0;
    virtual void SetCellByte(uint8_t value) = 0;
    virtual void SetBtId(BtId id, bool releaseOld, bool& created) = 0;
};

namespace detail
{
// The accessor-forwarding part shared by both handles, with the reads of the
// interface they offer (IReadBt, or IBt with its writes).
template <class Interface>
class HandleBase : public Interface
{
public:
    HandleBase() = default;
    explicit HandleBase(std::unique_ptr<BtAccessor> accessor) : m_accessor(std::move(accessor)) {}
    HandleBase(HandleBase&&) = default;
    HandleBase& operator=(HandleBase&&) = default;

    void Seek(CellPos cell) { m_accessor->SeekInLod(cell); }
    void Seek(int32_t x, int32_t y, int32_t z) { m_accessor->SeekInLod({x, y, z}); }
    // Seek, then GetBt: the bytes of the BT at cell, null without one.
    const uint8_t* SeekBt(int32_t x, int32_t y, int32_t z) { return m_accessor->ReadBtInLod({x, y, z}); }
    bool IsNull() const { return !m_accessor; }
    BtAccessor* Accessor() const { return m_accessor.get(); }

    bool HasBt() const override { return m_accessor && m_accessor->Exists(); }
    bool IsFull() const override { return m_accessor->IsFull(); }
    bool IsEmpty() const override { return m_accessor->IsEmpty(); }
    const uint8_t* GetBt() const override { return m_accessor->GetBt(); }
    uint8_t GetCellByte() const override { return m_accessor->GetCellByte(); }
    bool HasContent(bool descendantsOnly) const override { return m_accessor->HasContent(descendantsOnly); }
    BtId GetBtId() const override { return m_accessor->GetBtId(); }
    bool IsDictionaryBt() const override { return m_accessor->IsDictionaryBt(); }

protected:
    std::unique_ptr<BtAccessor> m_accessor;
};
} // namespace detail

class ReadBtHandle final : public detail::HandleBase<IReadBt>
{
public:
    using HandleBase::HandleBase;
};

class BtHandle final : public detail::HandleBase<IBt>
{
public:
    using HandleBase::HandleBase;

    uint8_t* GetBtForWrite(bool& created) override { return m_accessor->GetBtForWrite(&created); }
    uint8_t* GetBtForWrite() override { return m_accessor->GetBtForWrite(nullptr); }
    void RemoveBt() override { m_accessor->RemoveBt(); }
    void SetCellByte(uint8_t value) override { m_accessor->SetCellByte(value); }
    void SetBtId(BtId id, bool releaseOld, bool& created) override { m_accessor->SetBtId(id, releaseOld, &created); }
};

inline ReadBtHandle GetBtForRead(BtStorage& storage, uint32_t lod, CellPos cell)
{
    return ReadBtHandle(storage.CreateAccessor(lod, cell));
}
inline BtHandle GetBtForWrite(BtStorage& storage, uint32_t lod, CellPos cell)
{
    return BtHandle(storage.CreateAccessor(lod, cell));
}

// The depth-first walk behind both iterators. With a cell box (minimum and
// exclusive maximum in cells of the target LOD) it visits only cells inside.
class BtIteratorImplementation
{
public:
    BtIteratorImplementation(BtStorage& storage, uint32_t targetLod, bool includeContentBelow,
                             const AABB3i* cellBox = nullptr);
    void Next();
    bool IsValid() const { return m_stack.size() == m_topLevel - m_targetLod; }
    CellPos GetBtPosition() const { return {m_stack.back().x, m_stack.back().y, m_stack.back().z}; }
    BtHandle& Current() { return m_handles.back(); }

private:
    struct Entry
    {
        int32_t x, y, z;
        uint32_t nextChild;
    };
    bool Accept(uint32_t level, CellPos c) const;

    BtStorage& m_storage;
    bool m_includeContentBelow;
    std::vector<Entry> m_stack;
    std::vector<BtHandle> m_handles;
    CellPos m_rootCursor;
    bool m_rootDone = false;
    uint32_t m_targetLod;
    uint32_t m_topLevel;
    bool m_hasBox = false;
    AABB3i m_box{};
};

// What both iterators read of the BT they stand on, over the interface
// they offer (IReadBt, or IBt with its writes).
template <class Interface>
class BtIteratorReads : public Interface
{
public:
    BtIteratorReads() = default;
    explicit BtIteratorReads(std::unique_ptr<BtIteratorImplementation> impl) : m_impl(std::move(impl)) {}
    BtIteratorReads(BtIteratorReads&&) = default;
    BtIteratorReads& operator=(BtIteratorReads&&) = default;

    void Next() { m_impl->Next(); }
    bool IsValid() const { return m_impl && m_impl->IsValid(); }
    CellPos GetBtPosition() const { return m_impl->GetBtPosition(); }
    bool HasBt() const override { return m_impl->Current().HasBt(); }
    bool IsFull() const override { return m_impl->Current().IsFull(); }
    bool IsEmpty() const override { return m_impl->Current().IsEmpty(); }
    const uint8_t* GetBt() const override { return m_impl->Current().GetBt(); }
    uint8_t GetCellByte() const override { return m_impl->Current().GetCellByte(); }
    bool HasContent(bool descendantsOnly) const override { return m_impl->Current().HasContent(descendantsOnly); }
    BtId GetBtId() const override { return m_impl->Current().GetBtId(); }
    bool IsDictionaryBt() const override { return m_impl->Current().IsDictionaryBt(); }

protected:
    std::unique_ptr<BtIteratorImplementation> m_impl;
};

class ReadBtIterator final : public BtIteratorReads<IReadBt>
{
public:
    using BtIteratorReads::BtIteratorReads;
};

class BtIterator final : public BtIteratorReads<IBt>
{
public:
    using BtIteratorReads::BtIteratorReads;

    uint8_t* GetBtForWrite(bool& created) override { return m_impl->Current().GetBtForWrite(created); }
    uint8_t* GetBtForWrite() override
    {
        bool created = false;
        return m_impl->Current().GetBtForWrite(created);
    }
    void RemoveBt() override { m_impl->Current().RemoveBt(); }
    void SetCellByte(uint8_t value) override { m_impl->Current().SetCellByte(value); }
    void SetBtId(BtId id, bool releaseOld, bool& created) override { m_impl->Current().SetBtId(id, releaseOld, created); }
};
} // namespace ke::database
