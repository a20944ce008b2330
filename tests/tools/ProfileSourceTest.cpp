// A run's profiles: each file read and each ICC profile imported once, every taker told what
// an import gives up.
#include "commands/ProfileSource.h"
#include "base/Diagnostics.h"
#include "base/ToolError.h"
#include "session/LibrarySession.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kpf::ProfileKind;

const fs::path kSourceDir = KPF_TEST_SOURCE_DIR;
// Its tone curves are not power curves: the import warns.
const fs::path kSrgbIcc = "/usr/share/color/icc/colord/sRGB.icc";

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProfileSource, KindsFromHeadersAndIccColourSpaces) {
    kpf::LibrarySession session;
    kpf::ProfileSource profiles(session);
    const fs::path examples = kSourceDir / "examples/profiles";
    EXPECT_EQ(profiles.KindOf((examples / "display/wide-gamut.kpf").string()),
              ProfileKind::Display);
    EXPECT_EQ(profiles.KindOf((examples / "printer/coated.kpf").string()), ProfileKind::Printer);
    EXPECT_EQ(profiles.KindOf((examples / "link/warm.kpf").string()), ProfileKind::Link);
    EXPECT_FALSE(profiles.IsIcc((examples / "link/warm.kpf").string()));
    if (!fs::exists(kSrgbIcc)) GTEST_SKIP() << "no " << kSrgbIcc;
    EXPECT_EQ(profiles.KindOf(kSrgbIcc.string()), ProfileKind::Display);
    EXPECT_TRUE(profiles.IsIcc(kSrgbIcc.string()));
}

// The file imported once, its note and warnings given once; pictures carrying it share one
// import.
TEST(ProfileSource, ImportsOnceAndWarnsOnce) {
    if (!fs::exists(kSrgbIcc)) GTEST_SKIP() << "no " << kSrgbIcc;
    kpf::LibrarySession session;
    kpf::ProfileSource profiles(session);
    const kpf::CollectedWarnings warnings;
    testing::internal::CaptureStderr();
    profiles.Load(ProfileKind::Display, kSrgbIcc.string());
    const std::size_t once = warnings.texts().size();
    profiles.Load(ProfileKind::Display, kSrgbIcc.string());
    const std::string notes = testing::internal::GetCapturedStderr();
    EXPECT_EQ(notes.find("imported as a display"), notes.rfind("imported as a display")) << notes;
    EXPECT_GT(once, 0u);
    EXPECT_EQ(warnings.texts().size(), once);
    const std::vector<std::uint8_t> bytes = ReadAll(kSrgbIcc);
    EXPECT_EQ(profiles.Bytes(kSrgbIcc.string()).size(), bytes.size());
    const kpf::ImportedDisplay& first = profiles.PictureDisplay(bytes, "a.png");
    EXPECT_EQ(&profiles.PictureDisplay(bytes, "b.png"), &first);
}

TEST(ProfileSource, RefusesProfilesOfTheWrongKind) {
    if (!fs::exists(kSrgbIcc)) GTEST_SKIP() << "no " << kSrgbIcc;
    kpf::LibrarySession session;
    kpf::ProfileSource profiles(session);
    EXPECT_THROW(profiles.Load(ProfileKind::Printer, kSrgbIcc.string()), kpf::ToolError);
    EXPECT_THROW(profiles.LoadIccPrinter(ReadAll(kSrgbIcc), "a.png"), kpf::ToolError);
#ifdef KPF_PICTURES
    // Pictures are told apart by the codecs a kpf without pictures lacks.
    EXPECT_THROW(profiles.KindOf((kSourceDir / "examples/pictures/hues.png").string()),
                 kpf::ToolError);
#endif
}

} // namespace
