// Damages a profile file in stated ways, for tests that feed kpf broken or hostile files:
//   kpf_profile_patch IN OUT [truncate N] [word OFFSET VALUE]... [append N]
//                     [copy FROM LENGTH TO]... [entries AT COUNT TAG SIZE OFFSET]...
// "word" overwrites the little-endian 32-bit word at OFFSET; "append" adds N zero bytes; "copy"
// copies LENGTH bytes from FROM to TO; "entries" writes COUNT equal directory entries from AT.
// Writing past the end extends the file with zero bytes.
#include "ProfileBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

unsigned long long Number(const char* text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != 0) {
        std::cerr << "kpf_profile_patch: not a number: " << text << '\n';
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kpf_profile_patch IN OUT [truncate N] [word OFFSET VALUE]... "
                     "[append N] [copy FROM LENGTH TO]... [entries AT COUNT TAG SIZE OFFSET]...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.eof() && !in) return 1;
    auto putWord = [&](std::size_t offset, std::uint32_t value) {
        profile_format::PutWord(bytes, offset, value);
    };
    for (int i = 3; i < argc; ++i) {
        const std::string op = argv[i];
        if (op == "truncate" && i + 1 < argc) {
            const auto size = static_cast<std::size_t>(Number(argv[++i]));
            if (size < bytes.size()) bytes.resize(size);
        } else if (op == "append" && i + 1 < argc) {
            bytes.resize(bytes.size() + static_cast<std::size_t>(Number(argv[++i])), 0);
        } else if (op == "word" && i + 2 < argc) {
            const auto offset = static_cast<std::size_t>(Number(argv[++i]));
            putWord(offset, static_cast<std::uint32_t>(Number(argv[++i])));
        } else if (op == "copy" && i + 3 < argc) {
            const auto from = static_cast<std::size_t>(Number(argv[++i]));
            const auto length = static_cast<std::size_t>(Number(argv[++i]));
            const auto to = static_cast<std::size_t>(Number(argv[++i]));
            if (from + length > bytes.size()) {
                std::cerr << "kpf_profile_patch: copy from past the end\n";
                return 2;
            }
            const std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                  bytes.begin() +
                                                      static_cast<std::ptrdiff_t>(from + length));
            if (to + length > bytes.size()) bytes.resize(to + length, 0);
            std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(to));
        } else if (op == "entries" && i + 5 < argc) {
            const auto at = static_cast<std::size_t>(Number(argv[++i]));
            const auto count = static_cast<std::size_t>(Number(argv[++i]));
            std::uint32_t entry[3];
            for (std::uint32_t& word : entry)
                word = static_cast<std::uint32_t>(Number(argv[++i]));
            for (std::size_t n = 0; n < count; ++n)
                for (std::size_t w = 0; w < 3; ++w)
                    putWord(at + 12 * n + 4 * w, entry[w]);
        } else {
            std::cerr << "kpf_profile_patch: bad operation " << op << '\n';
            return 2;
        }
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
