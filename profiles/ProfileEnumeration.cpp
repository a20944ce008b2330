#include "profiles/ProfileEnumeration.h"

#include "platform/CDirectorySearch.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace {

std::size_t LengthOf(const CmsChar16* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// folder + name in one zero-terminated string. The storage is made once, long enough for any
// name the platforms give, so the walk through the entries allocates nothing.
class PathBuilder {
public:
    explicit PathBuilder(const CmsChar16* folder)
        : folder_(folder), folderLength_(LengthOf(folder)),
          capacity_(folderLength_ + kLongestName + 1),
          storage_(new (std::nothrow) CmsChar16[capacity_]) {}

    // Null when there is no storage, or the name is longer than any the platforms give.
    const CmsChar16* Join(const CmsChar16* name) {
        const std::size_t nameLength = LengthOf(name);
        if (!storage_ || nameLength > kLongestName) return nullptr;
        std::copy_n(folder_, folderLength_, storage_.get());
        std::copy_n(name, nameLength + 1, storage_.get() + folderLength_);
        return storage_.get();
    }

private:
    // MAX_PATH on Windows; 255 bytes (NAME_MAX) of UTF-8 never need more UTF-16 units.
    static constexpr std::size_t kLongestName = 260;
    const CmsChar16* folder_;
    std::size_t folderLength_;
    std::size_t capacity_;
    std::unique_ptr<CmsChar16[]> storage_;
};

} // namespace

std::int32_t EnumProfileFiles(const CmsChar16* folder, CmsProfileCallback callback,
                              std::int32_t value, std::int32_t userData) {
    if (callback == nullptr || folder == nullptr) return 0;
    PathBuilder paths(folder);
    static constexpr CmsChar16 kPattern[] = {'*', '.', 'k', 'p', 'f', 0};
    const CmsChar16* pattern = paths.Join(kPattern);
    CDirectorySearch search;
    if (pattern == nullptr || !search.First(pattern)) return 0;
    do {
        const CmsChar16* path = paths.Join(search.Name());
        // A name no platform gives ends the listing, as a failed search step would.
        if (path == nullptr) break;
        const std::int32_t result = callback(path, value, userData);
        if (result > 0) return result;
    } while (search.Next());
    return -1;
}
