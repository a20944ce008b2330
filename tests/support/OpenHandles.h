#pragma once

#include <cstddef>

namespace testing_support {

// How many files, folders, searches and other system objects the process holds open: its
// descriptors on POSIX systems, its handles on Windows. Compared before and after, it shows
// whether something was left open.
std::size_t OpenHandleCount();

} // namespace testing_support
