/*
 * Manages the packed corner array of a link, changing count and entries together so that neither
 * is ever set without the other.
 */
#include "colour/CLinkModel.h"

#include <algorithm>
#include <new>

void CLinkModel::Reset() {
    ClearEntries();
    userValue = kDefaultUserValue;
}

void CLinkModel::ClearEntries() {
    entries.reset();
    count = 0;
}

bool CLinkModel::AllocateEntries(std::int32_t n) {
    ClearEntries();
    if (n <= 0) return false;
    entries.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(n)]);
    if (!entries) return false;
    // Set only once the array exists: on a failed allocation ClearEntries has already left a null
    // pointer and count 0.
    count = n;
    return true;
}

void CLinkModel::CopyTo(CLinkModel& destination) const {
    if (count == 0 || !entries) return;
    if (destination.AllocateEntries(count))
        std::copy_n(entries.get(), count, destination.entries.get());
    destination.userValue = userValue;
    destination.timestamp = timestamp;
    destination.text1 = text1;
    destination.text2 = text2;
}
