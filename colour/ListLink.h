#pragma once

// The two pointers by which a list holds an element; both null outside any list.
struct ListLink {
    ListLink* next = nullptr;
    ListLink* prev = nullptr;
};
