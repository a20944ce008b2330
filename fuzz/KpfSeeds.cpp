// Writes the seeds and dictionaries of kpf's fuzz targets: small pictures of every layout the
// readers take (and some they refuse) and ICC profiles made with Little CMS.
//
//   make_kpf_seeds OUTPUT_FOLDER
//
// OUTPUT_FOLDER gets picture/, icc_import/, picture.dict and icc.dict. The .kpf decoder's seeds
// are the profile readers' (make_seed_corpus).
#include "TestPictures.h"
#include "icc/IccMetadata.h"

#include <lcms2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_pictures::MakePattern;
using test_pictures::TiffOptions;

void Pictures(const fs::path& folder) {
    fs::create_directories(folder);
    for (int colours : {1, 3, 4})
        for (bool alpha : {false, true})
            for (int bits : {8, 16}) {
                const auto picture = MakePattern(5, 4, colours, alpha, bits);
                const std::string name =
                    std::to_string(colours) + (alpha ? "a-" : "-") + std::to_string(bits);
                if (colours != 4) test_pictures::WritePng(folder / (name + ".png"), picture);
                test_pictures::WriteTiff(folder / (name + ".tif"), picture);
                TiffOptions tiles;
                tiles.tileSize = 16;
                tiles.planar = true;
                test_pictures::WriteTiff(folder / (name + "-planar-tiles.tif"), picture, tiles);
            }
    const auto rgb = MakePattern(9, 7, 3, false, 8);
    test_pictures::WritePng(folder / "interlaced.png", rgb, true);
    test_pictures::WritePalettePng(folder / "palette.png", MakePattern(4, 3, 3, true, 8));
    for (std::uint16_t compression : {5, 8}) { // LZW, deflate
        TiffOptions compressed;
        compressed.compression = compression;
        test_pictures::WriteTiff(folder / ("compressed-" + std::to_string(compression) + ".tif"),
                                 rgb, compressed);
    }
    test_pictures::WriteJpeg(folder / "rgb.jpg", rgb);
    test_pictures::WriteJpeg(folder / "grey.jpg", MakePattern(9, 7, 1, false, 8));
    test_pictures::WriteJpeg(folder / "cmyk.jpg", MakePattern(9, 7, 4, false, 8), true);
    test_pictures::Extras plain;
    plain.adobe = false;
    test_pictures::WriteJpeg(folder / "cmyk-plain.jpg", MakePattern(9, 7, 4, false, 8), true,
                             plain);
    // Separated pictures of other inks, refused by their InkSet.
    TiffOptions inks;
    inks.inkSet = 2; // INKSET_MULTIINK
    test_pictures::WriteTiff(folder / "multi-ink.tif", MakePattern(5, 4, 4, false, 8), inks);
}

std::vector<std::uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    cmsCloseProfile(profile);
    return bytes;
}

cmsHPROFILE Rgb(const cmsCIExyY& white, cmsToneCurve* curve) {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

void IccProfiles(const fs::path& folder) {
    fs::create_directories(folder);
    const cmsCIExyY d65 = {0.3127, 0.3290, 1};
    const cmsCIExyY d50 = {0.3457, 0.3585, 1};
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
    seeds.emplace_back("srgb-v4", Saved(cmsCreate_sRGBProfile()));
    cmsHPROFILE v2 = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(v2, 2.1);
    seeds.emplace_back("srgb-v2", Saved(v2));
    seeds.emplace_back("gamma-1.8-d50", Saved(Rgb(d50, cmsBuildGamma(nullptr, 1.8))));
    const cmsUInt16Number table[5] = {0, 9000, 21000, 40000, 65535};
    seeds.emplace_back("tabulated",
                       Saved(Rgb(d65, cmsBuildTabulatedToneCurve16(nullptr, 5, table))));
    // kpf's own metadata, as its export writes it.
    cmsHPROFILE meta = Rgb(d65, cmsBuildGamma(nullptr, 2.2));
    cmsHANDLE dict = cmsDictAlloc(nullptr);
    const std::wstring gammas = L"2.2000 1.8000 2.4000";
    const std::wstring gammasKey(kpf::icc_metadata::kGammas.begin(),
                                 kpf::icc_metadata::kGammas.end());
    const std::wstring userKey(kpf::icc_metadata::kUserValue.begin(),
                               kpf::icc_metadata::kUserValue.end());
    cmsDictAddEntry(dict, gammasKey.c_str(), gammas.c_str(), nullptr, nullptr);
    cmsDictAddEntry(dict, userKey.c_str(), L"-17", nullptr, nullptr);
    cmsWriteTag(meta, cmsSigMetaTag, dict);
    cmsDictFree(dict);
    seeds.emplace_back("kpf-metadata", Saved(meta));
    cmsToneCurve* grey = cmsBuildGamma(nullptr, 2.2);
    seeds.emplace_back("grey", Saved(cmsCreateGrayProfile(&d65, grey)));
    cmsFreeToneCurve(grey);
    seeds.emplace_back("lab", Saved(cmsCreateLab4Profile(nullptr)));
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
}

void Dictionary(const fs::path& file, std::initializer_list<const char*> words) {
    std::ofstream out(file);
    for (const char* word : words)
        out << '"' << word << "\"\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_kpf_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    Pictures(out / "picture");
    IccProfiles(out / "icc_import");
    Dictionary(out / "picture.dict", {"IHDR",
                                      "PLTE",
                                      "IDAT",
                                      "IEND",
                                      "tRNS",
                                      "iCCP",
                                      "zTXt",
                                      "iTXt",
                                      "tEXt",
                                      "eXIf",
                                      "sPLT",
                                      "\\x89PNG\\x0d\\x0a\\x1a\\x0a",
                                      "II*\\x00",
                                      "MM\\x00*",
                                      "II+\\x00",
                                      "\\xff\\xd8\\xff",
                                      "\\xff\\xc0",
                                      "\\xff\\xc2",
                                      "\\xff\\xc4",
                                      "\\xff\\xda",
                                      "\\xff\\xdb",
                                      "\\xff\\xe1",
                                      "\\xff\\xe2",
                                      "\\xff\\xd9",
                                      "ICC_PROFILE\\x00",
                                      "Exif\\x00\\x00",
                                      "\\x01\\x12\\x00\\x03",
                                      "\\x4c\\x01\\x03\\x00", // InkSet, SHORT
                                      "\\xff\\xee",
                                      "Adobe"}); // APP14, which marks inverted CMYK
    Dictionary(out / "icc.dict",
               {"acsp", "mntr", "scnr", "prtr", "spac", "link", "abst", "nmcl", "RGB ",
                "GRAY", "XYZ ", "Lab ", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC",
                "wtpt", "chad", "curv", "para", "sf32", "XYZ ", "desc", "mluc", "cprt",
                "dmdd", "meta", "dict", "A2B0", "mAB ", "mft2"});
    return 0;
}
