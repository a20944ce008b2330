/*
 * Keeps head, tail and count in step while links join and leave a doubly linked list. Head and
 * tail are either both null or both set, and the two ends have null outer pointers, which the
 * walks rely on.
 */
#include "engine/CLinkList.h"

#include <new>

void CLinkList::Append(ListLink* first) {
    if (first == nullptr) return;
    std::int32_t n = 1;
    ListLink* last = first;
    // The chain may be joined by next alone; join it backwards too on the way to its end.
    while (last->next != nullptr) {
        last->next->prev = last;
        last = last->next;
        ++n;
    }
    if (head == nullptr) {
        // Nothing writes first->prev on this path, so a chain has to arrive with a null prev at
        // its front.
        head = first;
    } else {
        tail->next = first;
        first->prev = tail;
    }
    tail = last;
    count += n;
}

ListLink* CLinkList::RemoveTail() {
    ListLink* link = tail;
    if (link == nullptr) return nullptr;
    // A lone link is head and tail at once, so both go null together.
    if (link == head) {
        head = tail = nullptr;
    } else {
        tail = link->prev;
        tail->next = nullptr;
    }
    link->next = link->prev = nullptr;
    --count;
    return link;
}

void CLinkList::Remove(ListLink* link) {
    if (link == nullptr) return;
    if (head == link) head = link->next;
    if (tail == link) tail = link->prev;
    if (link->prev != nullptr) link->prev->next = link->next;
    if (link->next != nullptr) link->next->prev = link->prev;
    link->next = link->prev = nullptr;
    --count;
}

std::int32_t CLinkList::Preallocate(std::int32_t n) {
    if (n < 0 || n > kMaxPreallocate) return 0;
    for (std::int32_t made = 0; made < n; ++made) {
        ListLink* link = new (std::nothrow) ListLink;
        if (link == nullptr) {
            // Append adds at the tail, so taking off as many links as were made removes this
            // call's links and no earlier ones.
            for (std::int32_t i = 0; i < made; ++i)
                delete RemoveTail();
            return 0;
        }
        Append(link);
    }
    return 1;
}
