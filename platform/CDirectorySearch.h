#pragma once

#include "dezirir.h"

#include <memory>

// A search of one folder for the entries whose names match a pattern, as the profile
// enumeration walks it. Nothing it does raises an exception; the destructor ends a search that
// is still running.
//
//     CDirectorySearch search;
//     if (search.First(u"dir/*.kpf")) do Use(search.Name()); while (search.Next());
class CDirectorySearch {
public:
    CDirectorySearch() noexcept;
    ~CDirectorySearch();
    CDirectorySearch(const CDirectorySearch&) = delete;
    CDirectorySearch& operator=(const CDirectorySearch&) = delete;

    // pattern: zero-terminated UTF-16, a folder ending with a separator (or nothing, for the
    // current folder) followed by a name pattern, in which '*' stands for any run of characters
    // and '?' for any one. Starts the search, ending one that was running, and moves to the
    // first match. False when nothing matches or the folder cannot be searched.
    bool First(const CmsChar16* pattern) noexcept;
    // Moves to the next match; false at the end, which also ends the search.
    bool Next() noexcept;
    // The current entry's name without its folder, zero-terminated UTF-16; valid until the next
    // First, Next or Close. Null when no search is running.
    const CmsChar16* Name() const noexcept;
    // Ends the search and releases what the platform holds for it.
    void Close() noexcept;

private:
    struct State;
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};
