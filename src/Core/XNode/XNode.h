#pragma once

// XNode: the program's tree for everything it saves or loads as structured
// text. A node has a name, one value, optional attributes and ordered
// children; the same tree is read from and written to XML and JSON, so
// serialising code is written once against the tree.
//
// Every serialisable class has one method XSer(XNode&) that both loads and
// saves: when the node's `loading` flag is set it reads its fields from the
// node, otherwise it writes them into it. Children inherit the flag of the
// node they are added to. Lists are one child named "v" per element.
//
// A tree has no lock; one thread uses it at a time.

#include "Core/File/FileStream.h"
#include "Core/KEType/KEType.h"
#include "Core/Misc/StringUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

enum class XValueKind : uint8_t
{
    Text = 0, // text not yet typed, or text that is no number and no bool
    Int64 = 1,
    Double = 2,
    Bool = 3,
    Array = 4, // no text; tells the JSON form to write an array
    Object = 5,
    Null = 6,
};

class XValue;
namespace ke::xnode::detail
{
// SetText for the readers, from the text they found in the document;
// inline in XNodeInternal.h, since a load sets nearly every value by it.
inline void SetTextFrom(XValue& value, std::string_view text);
// SetTextFrom's way for a value in a piece and for a longer text.
void SetLongerTextFrom(XValue& value, std::string_view text);
// The value's text as GetText gives it, for the writers: a text read from a
// document stays where the reader put it.
std::string_view TextOf(const XValue& value);

// A text read from a document, in blocks like the nodes': the typed form's
// bits, the text's size, then its characters.
struct TextPiece
{
    uint64_t cached;
    uint32_t size;
};
} // namespace ke::xnode::detail

// The value of a node or of an attribute. A value set from text is typed
// lazily by the first typed getter ("true"/"false", then a base-10 int64,
// then a double, else it stays text) and keeps its text unchanged; a value
// set from a number or a bool gets its text only when the text is read. The
// getters are const: they only fill in the other, cached form.
//
// A longer text read from a document (a double's seventeen digits, an
// object's name) waits in blocks like the nodes', with the value's typed
// form, not in a heap string of its own: a load makes hundreds of thousands
// of them, and most are only ever read as numbers. GetText makes the string
// when it is first asked for.
class XValue
{
public:
    XValue() = default;
    XValue(const XValue& other);
    XValue(XValue&& other) noexcept;
    XValue& operator=(const XValue& other);
    XValue& operator=(XValue&& other) noexcept;
    ~XValue()
    {
        if (m_inPiece)
            DropPiece();
    }

    const std::string& GetText() const;
    // Integer from a double: truncated toward zero, clamped to the int64 range
    // (NaN gives 0). Unreadable values give 0, 0.0 or false.
    int64_t GetInt64() const;
    double GetDouble() const;
    bool GetBool() const;

    void SetInt64(int64_t value);
    void SetDouble(double value);
    void SetBool(bool value);
    void SetText(std::string text);
    void SetArray();
    void SetNull();

    XValueKind GetKind() const { return m_kind; }

private:
    friend class XNode;
    friend void ke::xnode::detail::SetTextFrom(XValue& value, std::string_view text);
    friend void ke::xnode::detail::SetLongerTextFrom(XValue& value, std::string_view text);
    friend std::string_view ke::xnode::detail::TextOf(const XValue& value);

    void TypeFromText() const;
    void TextFromType() const;
    std::string_view TextView() const;
    const std::string& PlainText() const;
    uint64_t CachedBits() const { return m_inPiece ? m_piece->cached : m_cached; }
    void SetCachedBits(uint64_t bits) const { (m_inPiece ? m_piece->cached : m_cached) = bits; }
    // Back to a plain value with an empty text.
    void DropPiece() const noexcept;
    // The other's text and typed form, the other left a plain empty value.
    void TakeFrom(XValue& other) noexcept;
    // Sets the kind and the typed form of a plain value, its text emptied.
    void SetTyped(XValueKind kind, uint64_t bits, bool textCurrent);

    mutable std::string m_text; // empty while the text is in a piece
    union
    {
        mutable uint64_t m_cached = 0; // int64, double bits or bool
        mutable ke::xnode::detail::TextPiece* m_piece; // while m_inPiece
    };
    mutable XValueKind m_kind = XValueKind::Object;
    mutable bool m_textCurrent = false; // text and typed form agree
    mutable bool m_inPiece = false;
};

namespace ke::xnode::detail
{
// Memory cut from the node blocks of the calling thread, like the nodes
// themselves, for what a node owns besides them: its list of children and
// its attribute map with the map's entries and buckets. A loaded element so
// costs no heap allocation for them; a piece of more than 1 KiB comes from
// the heap instead. Freed from any thread.
void* AllocateBlockPiece(size_t bytes);
void FreeBlockPiece(void* piece, size_t bytes) noexcept;

template <typename T>
struct BlockAllocator
{
    static_assert(alignof(T) <= alignof(std::max_align_t));
    using value_type = T;

    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(AllocateBlockPiece(count * sizeof(T)));
    }
    void deallocate(T* piece, size_t count) noexcept { FreeBlockPiece(piece, count * sizeof(T)); }
    friend bool operator==(const BlockAllocator&, const BlockAllocator&) { return true; }
};
} // namespace ke::xnode::detail

class XNode
{
public:
    using AttributeMap =
        std::unordered_map<std::string, XValue, ke::TextHash, std::equal_to<>,
                           ke::xnode::detail::BlockAllocator<std::pair<const std::string, XValue>>>;
    // The children, in order: what the tree's users take of a std::vector of
    // them, held by one pointer in the node. The count, the room and the
    // entries lie in a piece of the node blocks, next to the nodes they
    // list; a node without children has no piece. Three pointers in every
    // node would make a million-node load touch 16 MB more, and freeing a
    // tree reads the entries without clearing them one by one.
    class ChildList
    {
    public:
        using value_type = std::unique_ptr<XNode>;
        using iterator = value_type*;
        using const_iterator = const value_type*;
        using size_type = size_t;

        ChildList() = default;
        ChildList(ChildList&& other) noexcept : m_storage(std::exchange(other.m_storage, nullptr)) {}
        ChildList& operator=(ChildList&& other) noexcept
        {
            if (this != &other)
            {
                Free();
                m_storage = std::exchange(other.m_storage, nullptr);
            }
            return *this;
        }
        ~ChildList() { Free(); }

        size_t size() const { return m_storage ? m_storage->size : 0; }
        bool empty() const { return size() == 0; }
        value_type* data() { return m_storage ? Entries(m_storage) : nullptr; }
        const value_type* data() const { return m_storage ? Entries(m_storage) : nullptr; }
        iterator begin() { return data(); }
        iterator end() { return data() + size(); }
        const_iterator begin() const { return data(); }
        const_iterator end() const { return data() + size(); }
        value_type& operator[](size_t index) { return data()[index]; }
        const value_type& operator[](size_t index) const { return data()[index]; }
        value_type& at(size_t index) { return data()[CheckedIndex(index)]; }
        const value_type& at(size_t index) const { return data()[CheckedIndex(index)]; }
        value_type& front() { return data()[0]; }
        const value_type& front() const { return data()[0]; }
        value_type& back() { return data()[size() - 1]; }
        const value_type& back() const { return data()[size() - 1]; }

        value_type& emplace_back(value_type child)
        {
            if (!m_storage || m_storage->size == m_storage->capacity)
                Grow(size() + 1);
            value_type* const entry = new (Entries(m_storage) + m_storage->size) value_type(std::move(child));
            ++m_storage->size;
            return *entry;
        }
        // Moves in the children of [first, last) before `at`: iterators that
        // give value_type&&, as std::make_move_iterator makes them.
        template <typename MoveIterator>
        iterator insert(const_iterator at, MoveIterator first, MoveIterator last)
        {
            const size_t index = static_cast<size_t>(at - begin());
            const size_t count = static_cast<size_t>(std::distance(first, last));
            if (count == 0)
                return begin() + index;
            const size_t oldSize = size();
            if (!m_storage || m_storage->capacity - oldSize < count)
                Grow(oldSize + count);
            value_type* const entries = Entries(m_storage);
            for (size_t i = oldSize; i-- > index;)
            {
                new (entries + i + count) value_type(std::move(entries[i]));
                entries[i].~value_type();
            }
            for (value_type* entry = entries + index; first != last; ++first, ++entry)
                new (entry) value_type(*first);
            m_storage->size = static_cast<uint32_t>(oldSize + count);
            return entries + index;
        }
        // Deletes the child at `at`; the later ones move up.
        iterator erase(const_iterator at);
        // Deletes every child and keeps the room.
        void clear() noexcept;

    private:
        struct Storage
        {
            uint32_t size;
            uint32_t capacity;
        };
        static value_type* Entries(Storage* storage) { return reinterpret_cast<value_type*>(storage + 1); }
        size_t CheckedIndex(size_t index) const;
        // Room for at least `needed` entries: twice the room there was, or
        // `needed` where that is more.
        void Grow(size_t needed);
        void DestroyEntries() noexcept;
        void Free() noexcept;

        Storage* m_storage = nullptr;
    };

    // XML and JSON from outside may nest elements, arrays and objects this
    // deep; deeper documents are refused before they can exhaust the stack.
    // The XML savers refuse a tree that would nest deeper, with the root
    // element "kelvora" counted, so that every file they write loads again.
    static constexpr size_t kMaxParseDepth = 512;
    // The loads of XML files hold the whole text and the tree made of it:
    // a longer file is refused unread. A scene of 320,000 objects takes
    // some 140 MB, so a user's largest scenes stay well below this.
    static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

    XNode() = default;
    XNode(XNode&&) noexcept = default;
    XNode& operator=(XNode&&) noexcept = default;

    std::string name;
    // The flag and the search cursor sit in the value's tail padding, which
    // makes a node 8 bytes smaller; a million-node load touches that much
    // less memory.
    [[no_unique_address]] XValue value;
    bool loading = false;

private:
    uint32_t m_findCursor = 0;

public:
    ChildList children;

    // Nodes are cut from large blocks of the thread that makes them, each
    // block freed with the last of its nodes; a node is still freed by delete
    // (a std::unique_ptr), from any thread.
    static void* operator new(size_t size);
    static void operator delete(void* node, size_t size);

    // Empties the node and sets the direction flag.
    void Clear(bool loadingFlag);

    XNode& AddChildNode();
    XNode& AddChild(std::string_view childName);
    // A list element: a child named "v".
    XNode& AddArrayItem();
    // Circular search from the child after the one found last, so children
    // read in written order are found at the first comparison, and asking
    // repeatedly for one shared name returns those children in turn. That
    // first comparison is made inline, where a literal name's size is known:
    // a load asks for every field of every record.
    XNode* FindChild(std::string_view childName)
    {
        const size_t count = children.size();
        if (count == 0)
            return nullptr;
        const size_t first = m_findCursor < count ? m_findCursor : 0;
        XNode* const next = children[first].get();
        if (next->name == childName)
        {
            m_findCursor = static_cast<uint32_t>(first + 1);
            return next;
        }
        return FindChildAfter(first, childName);
    }

    void SetAttribute(std::string_view attributeName, std::string text);
    // A shared empty value when the node has no such attribute.
    const XValue& GetAttribute(std::string_view attributeName) const;
    AttributeMap& GetAttributeMap();
    // Null when the node has no attributes.
    const AttributeMap* GetAttributes() const { return m_attributes.get(); }
    // The attribute "type", else the value of the child "type" (JSON has no
    // attributes), else the empty string.
    const std::string& GetTypeAttribute();
    // The document root "kelvora": when loading, the node itself stands in for
    // a document without it; when saving, it is added on first use.
    XNode& GetRoot();
    // The node of a typed document that holds a value of the named type.
    XNode* FindTypedNode(std::string_view typeName);
    void SetValueText(std::string_view text);
    // Saving: adds a child of that name holding the text. Loading: copies the
    // text of that child when there is one; else the text stays.
    void XSerText(std::string& text, std::string_view childName);

    // Enum values as their registered names; failures log and give the shared
    // empty string or false (with `out` untouched). A name that is not found
    // comes from a file, so its log line shows it escaped (EscapePeerText).
    static const std::string& EnumToStringKEType(KEType type, int64_t enumValue);
    static bool StringToEnumKEType(KEType type, const char* text, int64_t& out);
    // The registered enumeration E's value of the name into `field`; the
    // field changes only when the name converts. When E has no registry
    // record, logs "StringToEnum: enum type not registered, in: " with this
    // instantiation's signature and the text, and gives false.
    template <typename E>
    bool StringToEnum(E& field, const char* text)
    {
        const KEType type = KETypeOf<E>();
        if (type == 0 || !KETypeTryGetInfo(type))
        {
            ReportEnumNotRegistered(static_cast<const char*>(__PRETTY_FUNCTION__), text);
            return false;
        }
        int64_t value = 0;
        if (!StringToEnumKEType(type, text, value))
            return false;
        field = static_cast<E>(value);
        return true;
    }

    // XML. Parsing works in place on the writable, zero-terminated text.
    // Paths are UTF-8; backslashes count as '/'. A character reference to
    // code 0 (&#0;, also the empty &#; and &#x;) makes the document refused,
    // and so do, with the line they stand on, a closing tag whose name is
    // not its element's ("closing tag </b> does not match <a> on line 3"), a
    // repeated attribute ("duplicate attribute k on line 1"), a control
    // character other than tab, line feed and carriage return ("control
    // character 0x01 on line 2"; a character reference may name one), a byte
    // that is not UTF-8 ("invalid UTF-8 byte 0xFF on line 4"), a second root
    // element in a text that begins with the XML declaration ("a second root
    // element on line 9"; without it, a run of top-level elements is read)
    // and an XML declaration after the document's start ("an XML
    // declaration after the document's start, on line 9"). The writer writes control characters as character
    // references.
    bool ParseXML(char* text);
    // Parses the text, or the file at the path when the text is empty.
    bool LoadXMLFileStr(const std::string& text, const std::string& path);
    bool LoadXMLFile(const std::string& path);
    // Whole-file atomic writes of the document under the root "kelvora",
    // which carries the attribute "type" when a type name is given. A tree
    // that would nest deeper than kMaxParseDepth is not written: false (or
    // Failed) with the error "XNode: {path} not written: elements nested
    // deeper than 512".
    bool SaveXMLFile(const std::string& path, const std::string& typeName) const;
    ke::FileStream::WriteResult SaveXMLFileIfChanged(const std::string& path, const std::string& typeName) const;

    // JSON. Parses the text, or the file at the path when the text is empty.
    // Integers that fit an int64 stay integers, other numbers are doubles; a
    // number too large for a double and a string with an unpaired surrogate
    // escape make the document refused.
    bool LoadJSONFileStr(const std::string& text, const std::string& path);
    // Compact, or indented by 4 spaces. NaN and infinities are written as null.
    std::string ToJSONString(bool pretty) const;

private:
    // FindChild's search on from the child after `first`, which was not it,
    // round to the one before it.
    XNode* FindChildAfter(size_t first, std::string_view childName);
    static const XValue& SharedEmptyValue();
    static void ReportEnumNotRegistered(const char* signature, const char* text);

    struct DeleteAttributeMap
    {
        void operator()(AttributeMap* attributes) const noexcept;
    };
    std::unique_ptr<AttributeMap, DeleteAttributeMap> m_attributes;
};
