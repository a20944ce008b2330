// Writes the hostile files of kpf's hostile-file tests into a folder: small files that state
// billions of pixels or inflate a thousandfold, ICC profiles with one thing wrong, and the
// ordinary pictures the cases need beside them.
//
//   kpf_hostile_files FOLDER
#include "ProfileBuilder.h"
#include "TestPictures.h"

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A failed open leaves the stream in its failed state and the write then does nothing, so the one
// check after the write catches a path that cannot be opened as well as bytes that cannot be
// written.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- PNG, chunk by chunk, for headers that libpng would not write ----

void Put32(Bytes& out, std::uint32_t v) {
    // PNG integers are big-endian, so the highest byte goes first: the header's length of 13
    // becomes 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// `type` must point to at least four characters, since exactly four are copied and no terminator
// is looked for. `start` is kept as an index, not a pointer, because the inserts may move the
// vector's storage.
void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    Put32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, which is why it begins at
    // `start`, past the four length bytes.
    Put32(png, static_cast<std::uint32_t>(
                   crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// zlib's stream of `head`, then `count` zero bytes, fed a megabyte at a time.
Bytes DeflatedZeros(std::size_t count, const Bytes& head = {}) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const Bytes zeros(1 << 20, 0);
    Bytes out;
    std::uint8_t buffer[1 << 16];
    for (std::size_t left = count, first = 1;; first = 0) {
        const std::size_t now = first != 0 ? head.size() : std::min(left, zeros.size());
        if (first == 0) left -= now;
        z.next_in = const_cast<Bytef*>(first != 0 ? head.data() : zeros.data());
        z.avail_in = static_cast<uInt>(now);
        const int flush = left == 0 && first == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            result = deflate(&z, flush);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        if (result == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
}

// A grey or RGB 8-bit PNG of zero rows: `extra` chunks before the pixels.
Bytes ZeroPng(std::uint32_t width, std::uint32_t height, int colourType,
              const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32(header, width);
    Put32(header, height);
    // Eight bits a sample, the colour type, then compression, filter and interlace methods, all 0.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
    PngChunk(png, "IHDR", header);
    for (const auto& [type, data] : extra)
        PngChunk(png, type, data);
    // Each row has a filter byte ahead of its samples, and zero there means no filter, so a stream
    // of nothing but zeros is valid pixel data. An 8 by 8 RGB picture takes 25 bytes a row, 200 in
    // all. The product is made in size_t because the widest picture needs 2^31 bytes.
    const std::size_t rowBytes = std::size_t{width} * (colourType == 2 ? 3 : 1) + 1;
    PngChunk(png, "IDAT", DeflatedZeros(rowBytes * height));
    PngChunk(png, "IEND", {});
    return png;
}

// An iCCP chunk: the name, the compression method, then `deflated`.
Bytes IccChunk(const Bytes& deflated) {
    Bytes chunk = {'I', 'C', 'C', 0, 0};
    chunk.insert(chunk.end(), deflated.begin(), deflated.end());
    return chunk;
}

// A zTXt chunk whose text inflates to `size` bytes.
Bytes CompressedText(std::size_t size) {
    // The keyword, its terminating zero and the compression method 0 come before the zlib stream.
    Bytes chunk = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes text = DeflatedZeros(size);
    chunk.insert(chunk.end(), text.begin(), text.end());
    return chunk;
}

// An iTXt chunk of this keyword whose text inflates to `size` bytes.
Bytes CompressedInternationalText(std::string_view keyword, std::size_t size) {
    Bytes chunk(keyword.begin(), keyword.end());
    chunk.insert(chunk.end(), {0, 1, 0, 0, 0}); // compressed, no language, no translation
    const Bytes text = DeflatedZeros(size);
    chunk.insert(chunk.end(), text.begin(), text.end());
    return chunk;
}

// ---- TIFF whose header states more than its few data bytes ----

struct TiffHeader {
    std::uint32_t width = 1, height = 1;
    std::uint16_t bits = 8;
    std::uint32_t tile = 0; // 0: one strip a row
    bool cmyk = false;      // separated, four inks, in separate planes
};

void WriteHollowTiff(const fs::path& path, const TiffHeader& h) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, h.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, h.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, h.cmyk ? 4 : 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, h.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, h.cmyk ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    std::uint8_t data[16] = {};
    if (h.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, h.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, h.tile);
        TIFFWriteRawTile(tiff, 0, data, sizeof data);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        TIFFWriteRawStrip(tiff, 0, data, sizeof data);
    }
    TIFFClose(tiff);
}

// ---- JPEG ----

// `app2`, when not empty, is written as an APP2 marker's payload (or as `marker`'s); `smooth`:
// gradients that code to a small file, in place of a fine texture.
Bytes EncodeJpeg(std::uint32_t width, std::uint32_t height, bool progressive,
                 const Bytes& app2 = {}, bool smooth = false, bool cmyk = false,
                 int marker = JPEG_APP0 + 2) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (!app2.empty())
        jpeg_write_marker(&info, marker, app2.data(), static_cast<unsigned>(app2.size()));
    std::vector<JSAMPLE> row(std::size_t{width} * static_cast<std::size_t>(info.input_components));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(smooth ? (i / 3 / 64 + y / 64 + i % 3 * 80) & 0xFF
                                                 : (i * 7 + y * 3) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The frame header's height and width replaced: what the decoder sizes its buffers from.
Bytes WithFrameSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    // Finds the first baseline (C0) or progressive (C2) frame marker. Two length bytes and one
    // precision byte follow the marker, so the height starts at offset 5 and the width at 7, both
    // big-endian: 13200 is stored as 33 90. The loop's bound keeps the furthest write inside the
    // vector.
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    throw std::runtime_error("no frame header");
}

// ---- ICC profiles through Little CMS, with one thing changed ----

struct IccChange {
    std::optional<std::array<cmsCIEXYZ, 3>> colorants;
    cmsToneCurve* curve = nullptr; // owned; all three channels
    cmsProfileClassSignature deviceClass = cmsSigDisplayClass;
    const char* copyright = nullptr;
};

void WriteIcc(const fs::path& path, const IccChange& change) {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(gamma);
    if (change.colorants) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                         cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c)
            cmsWriteTag(profile, tags[c], &(*change.colorants)[c]);
    }
    if (change.curve != nullptr) {
        for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
            cmsWriteTag(profile, tag, change.curve);
        cmsFreeToneCurve(change.curve);
    }
    if (change.copyright != nullptr) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", change.copyright);
        cmsWriteTag(profile, cmsSigCopyrightTag, text);
        cmsMLUfree(text);
    }
    cmsSetDeviceClass(profile, change.deviceClass);
    const bool saved = cmsSaveProfileToFile(profile, path.c_str()) != 0;
    cmsCloseProfile(profile);
    if (!saved) throw std::runtime_error("cannot write " + path.string());
}

// The values are spaced evenly over the input range and 65535 stands for 1, so in a table of four
// the second is the output for an input of 1/3.
cmsToneCurve* Tabulated(std::initializer_list<cmsUInt16Number> values) {
    const std::vector<cmsUInt16Number> table(values);
    return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()),
                                        table.data());
}

// ---- presses: CMYK patches of a known model, as CGATS and as CMYK ICC profiles ----

using Cmyk = std::array<double, 4>;
using Xyz = std::array<double, 3>; // of 1, D50

// Each ink a filter of its own over the paper, deepening with its amount.
Xyz ModelPress(const Cmyk& ink) {
    static const Xyz paper = {0.8448, 0.8762, 0.7457};
    static const std::array<Xyz, 4> solid = {
        {{0.16, 0.23, 0.66}, {0.47, 0.19, 0.22}, {0.88, 0.81, 0.09}, {0.025, 0.025, 0.024}}};
    Xyz xyz = paper;
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            xyz[c] *= 1 - std::pow(ink[i], 0.85) * (1 - solid[i][c]);
    return xyz;
}

struct Measured {
    Cmyk ink;
    Xyz xyz;
};

// The patches of every ink at `levels`, in every combination, measured through `model`.
std::vector<Measured> Patches(const std::vector<double>& levels, Xyz (*model)(const Cmyk&)) {
    std::vector<Measured> out;
    for (double c : levels)
        for (double m : levels)
            for (double y : levels)
                for (double k : levels)
                    out.push_back({{c, m, y, k}, model({c, m, y, k})});
    return out;
}

struct CgatsOptions {
    const char* descriptor = "model press";
    bool lab = false;        // LAB_L, LAB_A, LAB_B instead of XYZ
    bool secondCyan = false; // a second CMYK_C field that disagrees with the first
};

void WriteCgats(const fs::path& path, const std::vector<Measured>& patches,
                const CgatsOptions& o = {}) {
    std::ofstream out(path, std::ios::binary);
    out << "CTI3\n\nDESCRIPTOR \"" << o.descriptor << "\"\nNUMBER_OF_FIELDS "
        << (8 + (o.secondCyan ? 1 : 0))
        << "\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K "
        << (o.lab ? "LAB_L LAB_A LAB_B" : "XYZ_X XYZ_Y XYZ_Z") << (o.secondCyan ? " CMYK_C" : "")
        << "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " << patches.size() << "\nBEGIN_DATA\n";
    char line[256];
    for (std::size_t n = 0; n < patches.size(); ++n) {
        const Measured& p = patches[n];
        Xyz v = {p.xyz[0] * 100, p.xyz[1] * 100, p.xyz[2] * 100};
        if (o.lab) {
            const cmsCIEXYZ xyz = {p.xyz[0], p.xyz[1], p.xyz[2]};
            cmsCIELab lab;
            cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
            v = {lab.L, lab.a, lab.b};
        }
        std::snprintf(line, sizeof line, "%zu %.2f %.2f %.2f %.2f %.4f %.4f %.4f", n + 1,
                      p.ink[0] * 100, p.ink[1] * 100, p.ink[2] * 100, p.ink[3] * 100, v[0], v[1],
                      v[2]);
        out << line;
        if (o.secondCyan) out << ' ' << (n % 2 == 0 ? p.ink[0] * 100 : 100 - p.ink[0] * 100);
        out << '\n';
    }
    out << "END_DATA\n";
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A CGATS header whose counts and keywords are all there is.
void WriteCgatsHeader(const fs::path& path, std::size_t fields, std::size_t sets,
                      std::size_t keywords = 0) {
    std::ofstream out(path, std::ios::binary);
    out << "CTI3\n";
    for (std::size_t k = 0; k < keywords; ++k)
        out << "KEYWORD \"K" << k << "\"\nK" << k << " \"v\"\n";
    out << "NUMBER_OF_FIELDS " << fields << "\nBEGIN_DATA_FORMAT\n";
    for (std::size_t f = 0; f < fields; ++f)
        out << (f == 0 ? "SAMPLE_ID" : " XYZ_X");
    out << "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " << sets << "\nBEGIN_DATA\n1\nEND_DATA\n";
}

// A CMYK output profile whose lookup tables from CMYK sample `model` on a grid of 5 levels.
Bytes CmykIcc(Xyz (*model)(const Cmyk&)) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
    const auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
        const auto f = reinterpret_cast<Xyz (*)(const Cmyk&)>(cargo);
        const Xyz v = f({in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0});
        const cmsCIEXYZ xyz = {v[0], v[1], v[2]};
        cmsCIELab lab;
        cmsXYZ2Lab(cmsD50_XYZ(), &lab, &xyz);
        cmsFloat2LabEncoded(out, &lab);
        return TRUE;
    };
    cmsStageSampleCLut16bit(clut, sample, reinterpret_cast<void*>(model), 0);
    // Curves, table, curves: the arrangement an AToB tag holds.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(table, cmsAT_END, clut);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsWriteTag(profile, cmsSigAToB1Tag, table);
    cmsPipelineFree(table);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "model press");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    const bool saved = cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    cmsCloseProfile(profile);
    if (!saved) throw std::runtime_error("cannot make a CMYK profile");
    return bytes;
}

Xyz PaperEverywhere(const Cmyk&) {
    return ModelPress({0, 0, 0, 0});
}
// Inks that give back more light than the paper.
Xyz Brightening(const Cmyk& ink) {
    Xyz xyz = {0.50, 0.52, 0.45};
    for (double v : ink)
        for (double& c : xyz)
            c *= 1 + 0.15 * v;
    return xyz;
}
// A press whose four-colour solid reflects nothing at all.
Xyz NoLightAtSolid(const Cmyk& ink) {
    Xyz xyz = ModelPress(ink);
    const double left = (1 - ink[0]) + (1 - ink[1]) + (1 - ink[2]) + (1 - ink[3]);
    for (double& c : xyz)
        c *= std::min(1.0, left);
    return xyz;
}

// A press whose every ink, in any amount, takes all the light.
Xyz DarkAtOnce(const Cmyk& ink) {
    return ink == Cmyk{0, 0, 0, 0} ? ModelPress(ink) : Xyz{0, 0, 0};
}

void MakePresses(const fs::path& w) {
    const std::vector<double> levels = {0, 0.3, 0.65, 1};
    const std::vector<Measured> press = Patches(levels, ModelPress);
    WriteCgats(w / "press.ti3", press);
    WriteCgats(w / "press-lab.ti3", press, {.lab = true});
    WriteCgats(w / "twice-cyan.ti3", press, {.secondCyan = true});
    // Escape sequences, a lone CSI byte, CSI as UTF-8 (U+009B), then a character to keep.
    WriteCgats(w / "escapes.ti3", press,
               {.descriptor = "\x1B]0;owned\x07\x1B[2J\x9B"
                              "31m\xC2\x9B"
                              "0m \xCE\x94"});
    WriteCgats(w / "one-colour.ti3", Patches(levels, PaperEverywhere));
    WriteCgats(w / "brightening.ti3", Patches(levels, Brightening));
    WriteCgats(w / "no-light.ti3", Patches(levels, NoLightAtSolid));
    std::vector<Measured> few;
    for (const Measured& p : Patches({0, 0.5, 1}, ModelPress)) {
        int inks = 0;
        for (double v : p.ink)
            inks += v > 0;
        if (inks <= 1 || p.ink == Cmyk{1, 1, 0, 0} || p.ink == Cmyk{0, 0, 1, 1}) few.push_back(p);
    }
    WriteCgats(w / "eleven.ti3", few, {.descriptor = "SYNTH"});

    WriteFile(w / "empty.ti3", {});
    std::ofstream(w / "include.ti3") << "CTI3\n.INCLUDE \"/dev/stdin\"\n";
    WriteCgatsHeader(w / "wide.ti3", 32766, 16384);
    WriteCgatsHeader(w / "zeroed.ti3", 3000, 16384);
    WriteCgatsHeader(w / "many-patches.ti3", 8, 100000);
    WriteCgatsHeader(w / "keywords.ti3", 8, 1, 100000);
    std::ofstream(w / "long-word.ti3")
        << "CTI3\nDESCRIPTOR \"" << std::string(100000, 'x') << "\"\n";

    WriteFile(w / "press.icc", CmykIcc(ModelPress));
    WriteFile(w / "paper-everywhere.icc", CmykIcc(PaperEverywhere));
    WriteFile(w / "no-light.icc", CmykIcc(NoLightAtSolid));
    WriteFile(w / "dark.icc", CmykIcc(DarkAtOnce));
    WriteCgats(w / "dark.ti3", Patches(levels, DarkAtOnce));
    Bytes cut = CmykIcc(ModelPress);
    cut.resize(cut.size() / 2);
    WriteFile(w / "cut.icc", cut);
    // 70 MB, most of it a hole.
    WriteFile(w / "huge.icc", CmykIcc(ModelPress));
    fs::resize_file(w / "huge.icc", 70'000'000);
}

// ---- the files of every case ----

void MakeFixtures(const fs::path& w) {
    using test_pictures::MakePattern;
    // Text chunks that inflate to 7.5 MB each, under libpng's chunk size limit: 100 of them.
    std::vector<std::pair<const char*, Bytes>> texts(100, {"zTXt", CompressedText(7'500'000)});
    WriteFile(w / "text-chunks.png", ZeroPng(8, 8, 2, texts));
    WriteFile(w / "widest.png", ZeroPng(0x7FFFFFFF, 1, 0));
    WriteFile(w / "long-row.png", ZeroPng(200'000'000, 1, 0));
    WriteFile(w / "wide.png", ZeroPng(1'000'001, 1, 2));
    // An ICC profile whose zlib stream is broken, and one whose header states 200 MB, which its
    // zeros inflate to.
    WriteFile(w / "damaged-iccp.png", ZeroPng(8, 8, 2, {{"iCCP", IccChunk(Bytes(64, 0x55))}}));
    Bytes iccHeader;
    Put32(iccHeader, 200'000'000);
    WriteFile(w / "bomb-iccp.png",
              ZeroPng(8, 8, 2, {{"iCCP", IccChunk(DeflatedZeros(200'000'000, iccHeader))}}));
    WriteHollowTiff(w / "scanline.tif", {.width = 715'000'000, .bits = 16});
    WriteHollowTiff(w / "tile.tif", {.width = 16384, .height = 16384, .tile = 16384});
    test_pictures::TiffOptions strips;
    strips.rowsPerStrip = 1;
    test_pictures::WriteTiff(w / "wide.tif", MakePattern(1'000'001, 1, 3, false, 8), strips);
    WriteFile(w / "progressive.jpg", WithFrameSize(EncodeJpeg(16, 16, true), 13200, 13200));
    WriteFile(w / "progressive-small.jpg", EncodeJpeg(64, 48, true));
    // The same of separated pictures: planes, tiles, and a progressive CMYK JPEG.
    WriteHollowTiff(w / "scanline-cmyk.tif", {.width = 600'000'000, .bits = 16, .cmyk = true});
    WriteHollowTiff(w / "tile-cmyk.tif",
                    {.width = 16384, .height = 16384, .tile = 16384, .cmyk = true});
    WriteFile(w / "progressive-cmyk.jpg",
              WithFrameSize(EncodeJpeg(16, 16, true, {}, false, true), 13200, 13200));
    // Complete, and within the default memory limit whole.
    WriteFile(w / "progressive-48mp.jpg", EncodeJpeg(8000, 6000, true, {}, true));
    Bytes badIcc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 0, 1};
    badIcc.resize(badIcc.size() + 64, 0x55);
    WriteFile(w / "bad-icc-marker.jpg", EncodeJpeg(16, 16, false, badIcc));
    // EXIF whose first directory claims 65535 entries, one of them two billion numbers far
    // past the block's end; Photoshop resources whose IPTC claims two gigabytes.
    Bytes exif = {'E',  'x',  'i',  'f',  0, 0, 'M',  'M',  0,    42,   0, 0, 0,    8,
                  0xFF, 0xFF, 0x01, 0x0F, 0, 4, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0};
    exif.resize(exif.size() + 40, 0xEE);
    WriteFile(w / "damaged-exif.jpg", EncodeJpeg(16, 16, false, exif, false, false, JPEG_APP0 + 1));
    const std::string_view photoshop{"Photoshop 3.0\0"
                                     "8BIM\x04\x04\0\0\x7F\xFF\xFF\xF0\x1C\x02",
                                     28};
    WriteFile(w / "huge-iptc.jpg",
              EncodeJpeg(16, 16, false, Bytes(photoshop.begin(), photoshop.end()), false, false,
                         JPEG_APP0 + 13));
    // XMP and IPTC texts that inflate past what a chunk may hold, and a hundred XMP texts of
    // 7.5 MB each.
    WriteFile(w / "xmp-bomb.png",
              ZeroPng(8, 8, 2,
                      {{"iTXt", CompressedInternationalText("XML:com.adobe.xmp", 200'000'000)},
                       {"zTXt", [] {
                            Bytes chunk = CompressedText(200'000'000);
                            const std::string_view key = "Raw profile type iptc";
                            chunk.erase(chunk.begin(), chunk.begin() + 7);
                            chunk.insert(chunk.begin(), key.begin(), key.end());
                            return chunk;
                        }()}}));
    WriteFile(
        w / "xmp-chunks.png",
        ZeroPng(8, 8, 2,
                std::vector<std::pair<const char*, Bytes>>(
                    100, {"iTXt", CompressedInternationalText("XML:com.adobe.xmp", 7'500'000)})));
    {
        // EXIF whose own directory holds a thousand ISO speeds, a version of three bytes where
        // four belong, and a comment of two megabytes: for a TIFF output's EXIF directory.
        const auto put16 = [](Bytes& b, std::uint16_t v) {
            b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        };
        const auto entry = [&](Bytes& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                               std::uint32_t value) {
            put16(b, tag);
            put16(b, type);
            Put32(b, count);
            Put32(b, value);
        };
        Bytes block = {'M', 'M', 0, 42};
        Put32(block, 8);
        put16(block, 1);
        entry(block, 0x8769, 4, 1, 26); // the EXIF directory, right after this one
        Put32(block, 0);
        put16(block, 3);
        const std::uint32_t data = 26 + 2 + 3 * 12 + 4;
        entry(block, 0x8827, 3, 1000, data);
        entry(block, 0x9000, 7, 3, 0x30323300);
        entry(block, 0x9286, 7, 2'000'000, data + 2000);
        Put32(block, 0);
        block.resize(block.size() + 2000 + 2'000'000, 0x41);
        WriteFile(w / "odd-exif.png", ZeroPng(8, 8, 2, {{"eXIf", block}}));
    }
    test_pictures::WritePng(w / "small.png", MakePattern(32, 24, 3, false, 8));
    // A name that would retitle a terminal, were it printed as it is.
    fs::copy_file(w / "small.png", w / "title\x1b]0;x\x07.png",
                  fs::copy_options::overwrite_existing);
    test_pictures::WriteTiff(w / "medium.tif", MakePattern(300, 300, 3, false, 8));
    {
        // A camera's make, and an EXIF directory that would lie two gigabytes into the file.
        test_pictures::WriteTiff(w / "far-exif.tif", MakePattern(8, 8, 3, false, 8));
        TIFF* tiff = TIFFOpen((w / "far-exif.tif").c_str(), "r+");
        if (tiff == nullptr) throw std::runtime_error("cannot rewrite far-exif.tif");
        TIFFSetField(tiff, TIFFTAG_MAKE, "Maker");
        TIFFSetField(tiff, TIFFTAG_EXIFIFD, std::uint64_t{0x7FFFFFF0});
        TIFFRewriteDirectory(tiff);
        TIFFClose(tiff);
    }
    strips.rowsPerStrip = 64;
    test_pictures::WriteTiff(w / "big.tif", MakePattern(4000, 3000, 3, false, 8), strips);
    mkfifo((w / "fifo.png").c_str(), 0600);
    fs::create_directories(w / "folder.png");
    fs::create_directories(w / "folder.kpf");

    // Colorants: all the same, two the same, and blue halfway between red and green.
    const cmsCIEXYZ red = {0.4361, 0.2225, 0.0139}, green = {0.3851, 0.7169, 0.0971};
    const cmsCIEXYZ between = {(red.X + green.X) / 2, (red.Y + green.Y) / 2, (red.Z + green.Z) / 2};
    WriteIcc(w / "identical.icc", {.colorants = std::array{red, red, red}});
    WriteIcc(w / "two-same.icc", {.colorants = std::array{red, green, green}});
    WriteIcc(w / "collinear.icc", {.colorants = std::array{red, green, between}});
    WriteIcc(w / "decreasing.icc", {.curve = Tabulated({65535, 40000, 20000, 0})});
    WriteIcc(w / "flat.icc", {.curve = Tabulated({32768, 32768, 32768})});
    WriteIcc(w / "negative-gamma.icc", {.curve = cmsBuildGamma(nullptr, -2.2)});
    WriteIcc(w / "output.icc", {.deviceClass = cmsSigOutputClass});
    WriteIcc(w / "input.icc", {.deviceClass = cmsSigInputClass});
    WriteIcc(w / "colour-space.icc", {.deviceClass = cmsSigColorSpaceClass});
    WriteIcc(
        w / "copyright-escapes.icc",
        {.copyright = "\x1B]0;owned\x07\x1B[2J a copyright longer than thirty-two characters"});
    MakePresses(w);

    // A display white outside the built-in primaries' triangle, which kpf make refuses but the
    // library reads: s15.16 cannot hold its colorants once they are adapted to D50.
    std::ofstream(w / "far-white.json") << R"({"white": {"xyY": [0.0313, 0.3000, 1.0]}})";
    using namespace profile_format;
    WriteFile(w / "far-white.kpf", ProfileBuilder(kDisplayProfileVersion)
                                       .Tag(kTagWhite, XyYValue(0.0313, 0.3000, 1.0))
                                       .Build());

    // Outputs that are inputs, by name, hard link or symbolic link.
    const fs::path clash = w / "clash";
    fs::create_directories(clash / "a");
    fs::create_directories(clash / "b");
    std::ofstream(clash / "d.json") << R"({"white": {"xyY": [0.3127, 0.3290, 1.0]}})";
    WriteFile(clash / "p.kpf", ProfileBuilder(kDisplayProfileVersion)
                                   .Tag(kTagWhite, XyYValue(0.3127, 0.3290, 1.0))
                                   .Build());
    fs::create_symlink("p.kpf", clash / "p-link.kpf");
    fs::create_directories(w / "list" / "profiles" / "display");
    fs::copy_file(clash / "p.kpf", w / "list" / "profiles" / "display" / "p.kpf");
    WriteIcc(clash / "c.icc", {});
    fs::create_hard_link(clash / "c.icc", clash / "c-hard.icc");
    fs::copy_file("/usr/share/color/icc/FOGRA39L.ti3", clash / "m.ti3");
    test_pictures::WriteJpeg(clash / "a" / "x.jpg", MakePattern(32, 24, 3, false, 8));
    test_pictures::WritePng(clash / "b" / "x.png", MakePattern(32, 24, 3, false, 8));
    WriteFile(
        w / "link-no-cube.kpf",
        ProfileBuilder(kLinkProfileVersion).DescriptiveTags({}, 3, "link", "no cube").Build());
}

} // namespace

// Exits with 2 for wrong usage, 1 when a file cannot be made and 0 otherwise. FOLDER is deleted
// with its content first, so it must be one that holds nothing else.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kpf_hostile_files FOLDER\n");
        return 2;
    }
    try {
        fs::remove_all(argv[1]);
        fs::create_directories(argv[1]);
        MakeFixtures(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpf_hostile_files: %s\n", e.what());
        return 1;
    }
    return 0;
}
