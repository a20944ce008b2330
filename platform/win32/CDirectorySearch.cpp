// CDirectorySearch on Windows: the system's own folder search, which does the matching (its
// rules, its order). The search handle lives only while a search runs; Close, the end of the
// list, a new First and the destructor all release it.

#include "platform/CDirectorySearch.h"

#include <windows.h>

#include <new>

struct CDirectorySearch::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
};

void CDirectorySearch::StateDeleter::operator()(State* state) const noexcept {
    if (state->find != INVALID_HANDLE_VALUE) ::FindClose(state->find);
    delete state;
}

CDirectorySearch::CDirectorySearch() noexcept = default;
CDirectorySearch::~CDirectorySearch() = default;

bool CDirectorySearch::First(const CmsChar16* pattern) noexcept {
    Close();
    if (pattern == nullptr) return false;
    std::unique_ptr<State, StateDeleter> state(new (std::nothrow) State);
    if (!state) return false;
    state->find = ::FindFirstFileW(pattern, &state->entry);
    if (state->find == INVALID_HANDLE_VALUE) return false;
    state_ = std::move(state);
    return true;
}

bool CDirectorySearch::Next() noexcept {
    if (!state_) return false;
    if (::FindNextFileW(state_->find, &state_->entry) != 0) return true;
    Close();
    return false;
}

const CmsChar16* CDirectorySearch::Name() const noexcept {
    return state_ ? state_->entry.cFileName : nullptr;
}

void CDirectorySearch::Close() noexcept {
    state_.reset();
}
