#pragma once

#include "colour/ListLink.h"

#include <cstdint>

// A doubly linked list of links. It does not own what its links belong to.
class CLinkList {
public:
    static constexpr std::int32_t kMaxPreallocate = 32;

    ListLink* head = nullptr;
    ListLink* tail = nullptr;
    std::int32_t count = 0;

    CLinkList() = default;
    CLinkList(const CLinkList&) = delete;
    CLinkList& operator=(const CLinkList&) = delete;
    virtual ~CLinkList() = default;

    // Appends the chain that starts at first and follows next; null does nothing.
    void Append(ListLink* first);
    // Detaches and returns the tail, or null on an empty list.
    ListLink* RemoveTail();
    // Detaches link, which must belong to this list; null does nothing.
    void Remove(ListLink* link);
    // Appends n fresh links (0..32), which then belong to the caller; on a failed allocation
    // the links of this call are removed and freed again. 0 for n outside 0..32 or no memory,
    // else 1: an integer, like every result of a virtual slot here, since the slots' results
    // are part of the classes' fixed shape.
    virtual std::int32_t Preallocate(std::int32_t n);
};
