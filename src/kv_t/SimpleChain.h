#pragma once

// A link of a singly linked chain whose links come from an element pool
// (TContPool<_TSimpleChain_<T>>); the chain's owner links and unlinks them.

template <class T>
struct _TSimpleChain_
{
    _TSimpleChain_* next;
    T value;
};
