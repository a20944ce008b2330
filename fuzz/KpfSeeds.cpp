// Writes the seeds and dictionaries of kpf's fuzz targets: small pictures of every layout the
// readers take (and some they refuse) and ICC profiles made with Little CMS.
//
//   make_kpf_seeds OUTPUT_FOLDER
//
// OUTPUT_FOLDER gets picture/, icc_import/, measurements/, icc_printer/, picture.dict, icc.dict
// and cgats.dict. The measurement seeds are the ISO press measurements Debian ships
// (icc-profiles-free) cut down to their ramps and solids, the printer seeds ghostscript's CMYK
// profiles (libgs-common) and a small one made here. The .kpf decoder's seeds are the profile
// readers' (make_seed_corpus).
#include "TestPictures.h"
#include "icc/IccMetadata.h"

#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_pictures::MakePattern;
using test_pictures::TiffOptions;

// Every pattern of the loops is written as a TIFF in strips and again as a planar, tiled one, so
// 12 combinations give 24 TIFFs, while the 8 that are not CMYK also become PNGs. File names carry
// the layout: 3 colours with alpha at 16 bits is "3a-16". The single pictures after the loops each
// add one feature that the loops do not vary.
void Pictures(const fs::path& folder) {
    fs::create_directories(folder);
    for (int colours : {1, 3, 4})
        for (bool alpha : {false, true})
            for (int bits : {8, 16}) {
                const auto picture = MakePattern(5, 4, colours, alpha, bits);
                const std::string name =
                    std::to_string(colours) + (alpha ? "a-" : "-") + std::to_string(bits);
                // PNG has no CMYK colour type, so the four-colour patterns exist as TIFF only.
                if (colours != 4) test_pictures::WritePng(folder / (name + ".png"), picture);
                test_pictures::WriteTiff(folder / (name + ".tif"), picture);
                TiffOptions tiles;
                // TIFF wants tile sides in multiples of 16, so a 5 by 4 picture fills only part of
                // its one tile and a reader has to cut the padding off.
                tiles.tileSize = 16;
                tiles.planar = true;
                test_pictures::WriteTiff(folder / (name + "-planar-tiles.tif"), picture, tiles);
            }
    // One RGB picture is shared by the interlaced, compressed, JPEG and tagged files, so these
    // differ in their coding or metadata and not in their source pixels.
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
    // Differs from cmyk.jpg in the adobe option alone, so the pair shows what a reader makes of
    // the same CMYK data in both cases.
    test_pictures::Extras plain;
    plain.adobe = false;
    test_pictures::WriteJpeg(folder / "cmyk-plain.jpg", MakePattern(9, 7, 4, false, 8), true,
                             plain);
    // Separated pictures of other inks, refused by their InkSet.
    TiffOptions inks;
    // The pattern is made with the same arguments as the one in 4-8.tif, so the InkSet value is
    // what tells this picture from an ordinary CMYK one.
    inks.inkSet = 2; // INKSET_MULTIINK
    test_pictures::WriteTiff(folder / "multi-ink.tif", MakePattern(5, 4, 4, false, 8), inks);
    // Metadata for exiv2 behind the codecs: EXIF of a make and an orientation, and XMP.
    test_pictures::Extras tagged;
    tagged.exif = {'M', 'M', 0, 42,   0,    0, 0, 8, 0, 2, 0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'k',
                   'p', 'f', 0, 0x01, 0x12, 0, 3, 0, 0, 0, 1,    0,    6, 0, 0, 0, 0, 0, 0};
    // A root element without content: well-formed XML that holds no property.
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    tagged.xmp.assign(xmp.begin(), xmp.end());
    test_pictures::WritePng(folder / "tagged.png", rgb, false, tagged);
    test_pictures::WriteJpeg(folder / "tagged.jpg", rgb, false, tagged);
}

// Takes over the profile: it is closed here whether or not saving worked, so a caller must finish
// every change first and must not use the handle afterwards. If the size cannot be found the
// result is empty.
std::vector<std::uint8_t> Saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer
    // of that size.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    cmsCloseProfile(profile);
    return bytes;
}

// Takes over the curve, so a caller can pass a freshly built one without keeping a pointer to it.
// The primaries are those of sRGB, whatever the white.
cmsHPROFILE Rgb(const cmsCIExyY& white, cmsToneCurve* curve) {
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    // One curve serves all three channels. The profile gets its own copy of it, which is why it
    // can be freed below, and it must be freed once, not three times.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// Collects all profiles in memory as pairs of file name and bytes, then writes them in one loop.
// Beside the RGB displays there are a grey and a Lab profile, which have no RGB primaries.
void IccProfiles(const fs::path& folder) {
    fs::create_directories(folder);
    const cmsCIExyY d65 = {0.3127, 0.3290, 1};
    const cmsCIExyY d50 = {0.3457, 0.3585, 1};
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
    seeds.emplace_back("srgb-v4", Saved(cmsCreate_sRGBProfile()));
    cmsHPROFILE v2 = cmsCreate_sRGBProfile();
    // Has to come before Saved, which writes the profile out and closes it.
    cmsSetProfileVersion(v2, 2.1);
    seeds.emplace_back("srgb-v2", Saved(v2));
    seeds.emplace_back("gamma-1.8-d50", Saved(Rgb(d50, cmsBuildGamma(nullptr, 1.8))));
    // Output values at five evenly spaced inputs, scaled to 65535: an input of 0.5 meets the third
    // entry and gives 21000 / 65535, about 0.32. The ends stay at 0 and full.
    const cmsUInt16Number table[5] = {0, 9000, 21000, 40000, 65535};
    seeds.emplace_back("tabulated",
                       Saved(Rgb(d65, cmsBuildTabulatedToneCurve16(nullptr, 5, table))));
    // kpf's own metadata, as its export writes it.
    cmsHPROFILE meta = Rgb(d65, cmsBuildGamma(nullptr, 2.2));
    cmsHANDLE dict = cmsDictAlloc(nullptr);
    // The three gammas differ from one another while every curve of this profile is 2.2, so a
    // reader that takes the metadata gets another result than one that takes the curves.
    const std::wstring gammas = L"2.2000 1.8000 2.4000";
    // Dictionary entries take wide strings, so the keys are copied element by element into wide
    // ones.
    const std::wstring gammasKey(kpf::icc_metadata::kGammas.begin(),
                                 kpf::icc_metadata::kGammas.end());
    const std::wstring userKey(kpf::icc_metadata::kUserValue.begin(),
                               kpf::icc_metadata::kUserValue.end());
    cmsDictAddEntry(dict, gammasKey.c_str(), gammas.c_str(), nullptr, nullptr);
    cmsDictAddEntry(dict, userKey.c_str(), L"-17", nullptr, nullptr);
    // Writing the tag stores a copy of the dictionary, so the original is still ours to free.
    cmsWriteTag(meta, cmsSigMetaTag, dict);
    cmsDictFree(dict);
    seeds.emplace_back("kpf-metadata", Saved(meta));
    // cmsCreateGrayProfile leaves the curve with its caller, unlike Rgb above, so it is freed here
    // once the profile has been saved.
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

// What is read from here is optional: each file is looked for first and skipped if absent, so the
// number of seeds depends on the packages installed.
const fs::path kSystemProfiles = "/usr/share/color/icc";

// The folder must exist already; the functions that write seeds create theirs before anything
// else.
void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A CGATS file cut down to the patches of one ink alone and those of the inks at 0 or 100 %:
// every ink's ramp, the overprints and the paper, in a few kilobytes, read and written by
// Little CMS. With `labOnly`, the XYZ fields are left out.
std::string CutMeasurements(const fs::path& file, bool labOnly) {
    // A file that Little CMS cannot parse gives an empty text.
    cmsHANDLE in = cmsIT8LoadFromFile(nullptr, file.c_str());
    if (in == nullptr) return {};
    char** names = nullptr;
    const int fields = cmsIT8EnumDataFormat(in, &names);
    const int rows = static_cast<int>(cmsIT8GetPropertyDbl(in, "NUMBER_OF_SETS"));
    std::vector<int> kept, inks;
    for (int f = 0; f < fields; ++f) {
        const std::string name = names[f] != nullptr ? names[f] : "";
        if (name.starts_with("CMYK_")) inks.push_back(f);
        if (!(labOnly && name.starts_with("XYZ_"))) kept.push_back(f);
    }
    // A row stays if at most one ink is above 0, or if every ink is at 0 or 100. So 0/40/0/0 stays
    // as part of a ramp and 100/100/0/0 as an overprint, while 40/40/0/0 goes. Without exactly
    // four CMYK_ fields no row is chosen, and the result has a header and fields but no patches.
    std::vector<int> chosen;
    for (int row = 0; inks.size() == 4 && row < rows; ++row) {
        int some = 0;
        bool solids = true;
        for (int f : inks) {
            const double v = cmsIT8GetDataRowColDbl(in, row, f);
            some += v > 0;
            solids = solids && (v == 0 || v == 100);
        }
        if (some <= 1 || solids) chosen.push_back(row);
    }
    cmsHANDLE out = cmsIT8Alloc(nullptr);
    // The sheet type is the identifier on the file's first line, by which readers tell the kind of
    // CGATS file, so it is carried over.
    cmsIT8SetSheetType(out, cmsIT8GetSheetType(in));
    char** properties = nullptr;
    const int count = static_cast<int>(cmsIT8EnumProperties(in, &properties));
    for (int i = 0; i < count; ++i) {
        const std::string key = properties[i];
        // Both counts describe the uncut table; they are set below from what was kept.
        if (key == "NUMBER_OF_FIELDS" || key == "NUMBER_OF_SETS") continue;
        if (const char* value = cmsIT8GetProperty(in, key.c_str()))
            cmsIT8SetPropertyStr(out, key.c_str(), value);
    }
    // Little CMS sizes its tables from these two properties, so the field count must be set before
    // the first field name and the set count before the first value.
    cmsIT8SetPropertyDbl(out, "NUMBER_OF_FIELDS", static_cast<double>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k)
        cmsIT8SetDataFormat(out, static_cast<int>(k), names[kept[k]]);
    cmsIT8SetPropertyDbl(out, "NUMBER_OF_SETS", static_cast<double>(chosen.size()));
    // Values are copied as text, not as numbers, so they keep the digits of the source file.
    for (std::size_t r = 0; r < chosen.size(); ++r)
        for (std::size_t k = 0; k < kept.size(); ++k)
            cmsIT8SetDataRowCol(out, static_cast<int>(r), static_cast<int>(k),
                                cmsIT8GetDataRowCol(in, chosen[r], kept[k]));
    cmsUInt32Number size = 0;
    std::string text;
    if (cmsIT8SaveToMem(out, nullptr, &size) && size > 0) {
        text.resize(size);
        cmsIT8SaveToMem(out, text.data(), &size);
        // The reported size includes the closing zero byte, which must not end up in the seed.
        text.resize(std::strlen(text.c_str()));
    }
    // The field names, property names and values used above point into the input table, so it may
    // be freed only after the last of them has been copied.
    cmsIT8Free(out);
    cmsIT8Free(in);
    return text;
}

void Measurements(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"FOGRA39L", "FOGRA28L", "TR002", "TR006"}) {
        const fs::path file = kSystemProfiles / (std::string(name) + ".ti3");
        if (!fs::exists(file)) continue;
        std::ofstream(folder / name) << CutMeasurements(file, false);
        // Compares as strings, since name is a plain character pointer. This file gives a second
        // seed that leaves a reader nothing but the Lab values.
        if (std::string(name) == "FOGRA39L")
            std::ofstream(folder / "FOGRA39L-lab") << CutMeasurements(file, true);
    }
    // Without Debian's files, one of a few patches that the checks take apart.
    std::ofstream(folder / "small") << "CTI3\nDESCRIPTOR \"small\"\nNUMBER_OF_FIELDS 8\n"
                                       "BEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K "
                                       "XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 3\n"
                                       "BEGIN_DATA\n1 0 0 0 0 84.5 87.6 74.6\n"
                                       "2 100 0 0 0 13.5 19.8 49.1\n3 0 0 0 100 2.0 2.1 1.7\n"
                                       "END_DATA\n";
}

void IccPrinters(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"ps_cmyk.icc", "default_cmyk.icc"}) {
        const fs::path file = kSystemProfiles / "ghostscript" / name;
        // Overwriting lets the program run again into the same folder; without it an existing copy
        // would make copy_file throw.
        if (fs::exists(file))
            fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
    }
    // A CMYK output profile of 3 levels a side: each ink darkens the paper's Lab.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Must precede the writing of the table: Little CMS chooses the tag's type by the profile
    // version, and from version 4 on that is the lutAToB type, whose shape the pipeline below
    // follows.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    // 3 levels for each of 4 inks make 81 nodes of 3 values. They start without data and are
    // filled by the sampler, which is called once for each node.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 3, 4, 3, nullptr);
    // The callback is a plain C function pointer, so the lambda may capture nothing.
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
            const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0,
                         k = in[3] / 65535.0;
            // Bare paper gives Lab 95, 0, 0; full cyan alone gives 95 * 0.55 = 52.25, -40, -50;
            // all four inks at full give about 2.35, 30, 30. Over the whole grid L stays above 0
            // and a and b stay between -50 and 80, so nothing is clipped by the 16-bit encoding.
            const cmsCIELab lab = {95 * (1 - 0.45 * c) * (1 - 0.5 * m) * (1 - 0.1 * y) *
                                       (1 - 0.9 * k),
                                   -40 * c + 70 * m, -50 * c + 80 * y};
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        nullptr, 0);
    // Null curves are identities. They are there because the tag type wants curves on both sides
    // of the grid: four for the inks before it, three for Lab after it.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, clut);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    // Frees the three stages too, as the pipeline owns them once they are inserted; the profile
    // holds its own copy.
    cmsPipelineFree(table);
    WriteBytes(folder / "three-levels", Saved(profile));
}

// Writes one quoted word a line, the form libFuzzer reads. Words go out as they stand, so special
// bytes must arrive escaped: the literal II*\\x00 puts II*\x00 in the file, which the fuzzer turns
// into four bytes. A real zero byte would end the C string early.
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
    // The folder functions run first because they create OUTPUT_FOLDER along with their own;
    // Dictionary only opens a file and creates no folder.
    Pictures(out / "picture");
    IccProfiles(out / "icc_import");
    Measurements(out / "measurements");
    IccPrinters(out / "icc_printer");
    Dictionary(out / "cgats.dict", {"CTI3",
                                    "BEGIN_DATA_FORMAT",
                                    "END_DATA_FORMAT",
                                    "BEGIN_DATA",
                                    "END_DATA",
                                    "NUMBER_OF_FIELDS",
                                    "NUMBER_OF_SETS",
                                    "KEYWORD",
                                    "DESCRIPTOR",
                                    ".INCLUDE",
                                    "SAMPLE_ID",
                                    "CMYK_C",
                                    "CMYK_M",
                                    "CMYK_Y",
                                    "CMYK_K",
                                    "XYZ_X",
                                    "XYZ_Y",
                                    "XYZ_Z",
                                    "LAB_L",
                                    "LAB_A",
                                    "LAB_B",
                                    "\"",
                                    "#",
                                    "0x",
                                    "1e9",
                                    "100",
                                    "32766"});
    // One list for PNG, TIFF and JPEG together, as the seeds of all three share the picture
    // folder.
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
                                      "XML:com.adobe.xmp",
                                      "Raw profile type iptc",
                                      "Raw profile type exif",
                                      "Photoshop 3.0\\x00",
                                      "8BIM\\x04\\x04",
                                      "\\x1c\\x02",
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
                                      "\\xff\\xed",
                                      "\\xff\\xd9",
                                      "ICC_PROFILE\\x00",
                                      "Exif\\x00\\x00",
                                      "\\x01\\x12\\x00\\x03",
                                      "\\x4c\\x01\\x03\\x00", // InkSet, SHORT
                                      "\\xff\\xee",
                                      "Adobe"}); // APP14, which marks inverted CMYK
    // ICC signatures are four bytes long, so the shorter ones need their trailing spaces to match.
    Dictionary(out / "icc.dict",
               {"acsp", "mntr", "scnr", "prtr", "spac", "link", "abst", "nmcl", "RGB ", "GRAY",
                "XYZ ", "Lab ", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC", "wtpt", "chad",
                "curv", "para", "sf32", "XYZ ", "desc", "mluc", "cprt", "dmdd", "meta", "dict",
                "A2B0", "A2B1", "mAB ", "mft2", "mft1", "CMYK", "clut", "mBA "});
    return 0;
}
