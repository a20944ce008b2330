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

// folder + name in one zero-terminated string, reusing storage that is long enough already.
class PathBuilder {
public:
    explicit PathBuilder(const CmsChar16* folder)
        : folder_(folder), folderLength_(LengthOf(folder)) {}

    const CmsChar16* Join(const CmsChar16* name) {
        const std::size_t nameLength = LengthOf(name);
        const std::size_t size = folderLength_ + nameLength + 1;
        if (size > capacity_) {
            storage_.reset(new (std::nothrow) CmsChar16[size]);
            capacity_ = storage_ ? size : 0;
            if (!storage_) return nullptr;
        }
        std::copy_n(folder_, folderLength_, storage_.get());
        std::copy_n(name, nameLength + 1, storage_.get() + folderLength_);
        return storage_.get();
    }

private:
    const CmsChar16* folder_;
    std::size_t folderLength_;
    std::unique_ptr<CmsChar16[]> storage_;
    std::size_t capacity_ = 0;
};

} // namespace

std::int32_t EnumProfileFiles(const CmsChar16* folder, CmsProfileCallback callback,
                              std::int32_t value, std::int32_t userData) {
    if (callback == nullptr || folder == nullptr) return 0;
    PathBuilder paths(folder);
    const CmsChar16* pattern = paths.Join(u"*.kpf");
    CDirectorySearch search;
    if (pattern == nullptr || !search.First(pattern)) return 0;
    do {
        const CmsChar16* path = paths.Join(search.Name());
        // Memory for a path ran out: the listing ends there, as a failed search step would.
        if (path == nullptr) break;
        const std::int32_t result = callback(path, value, userData);
        if (result > 0) return result;
    } while (search.Next());
    return -1;
}
