#include "printer/Measurements.h"

#include "base/FileBytes.h"
#include "base/ToolError.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace kpf::printer {
namespace {

// The largest measurement files are a few thousand patches of a hundred bytes.
constexpr std::uintmax_t kMeasurementFileLimit = 16u << 20;

// Two measurements of one patch further apart than this (ΔE76) are not the same colour: two
// instruments, two sheets or two files run together.
constexpr double kDuplicateTolerance = 3.0;
// An ink counts as measured up to solid when some patch carries this much of it.
constexpr double kSolidShare = 0.9;
constexpr std::size_t kMinInkLevels = 3;

// The last message Little CMS gave in this context.
struct LcmsErrors {
    std::string last;
    static void Log(cmsContext context, cmsUInt32Number, const char* text) {
        auto* self = static_cast<LcmsErrors*>(cmsGetContextUserData(context));
        if (self == nullptr || text == nullptr) return;
        // Its messages may open with ": " and end in a line break.
        std::string_view message(text);
        while (!message.empty() && (message.front() == ':' || message.front() == ' '))
            message.remove_prefix(1);
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
            message.remove_suffix(1);
        self->last = message;
    }
};
struct ContextDeleter {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct It8Deleter {
    void operator()(void* h) const { cmsIT8Free(h); }
};

std::optional<double> Number(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    double value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Percent(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

} // namespace

MeasurementSet ReadMeasurements(const std::string& path) {
    const FileContents file = ReadFileBytes(path, kMeasurementFileLimit);
    if (file.tooLarge)
        throw ToolError(path, std::to_string(file.size) +
                                  " bytes; a measurement file has at most " +
                                  std::to_string(kMeasurementFileLimit));
    LcmsErrors errors;
    const std::unique_ptr<_cmsContext_struct, ContextDeleter> context(
        cmsCreateContext(nullptr, &errors));
    if (!context) throw ToolError(path + ": Little CMS cannot start");
    cmsSetLogErrorHandlerTHR(context.get(), &LcmsErrors::Log);
    const std::unique_ptr<void, It8Deleter> it8(cmsIT8LoadFromMem(
        context.get(), file.bytes.data(), static_cast<cmsUInt32Number>(file.bytes.size())));
    if (!it8)
        throw ToolError(path + ": not a CGATS measurement file" +
                        (errors.last.empty() ? "" : " (" + errors.last + ")"));
    cmsHANDLE h = it8.get();

    const auto columns = [&](std::initializer_list<const char*> names) {
        std::vector<int> found;
        for (const char* name : names) {
            const int column = cmsIT8FindDataFormat(h, name);
            if (column < 0) return std::vector<int>{};
            found.push_back(column);
        }
        return found;
    };
    const std::vector<int> cmyk = columns({"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"});
    const std::vector<int> xyz = columns({"XYZ_X", "XYZ_Y", "XYZ_Z"});
    const std::vector<int> lab = columns({"LAB_L", "LAB_A", "LAB_B"});
    if (cmyk.empty())
        throw ToolError(path + ": no CMYK fields (CMYK_C, CMYK_M, CMYK_Y and CMYK_K)");
    if (xyz.empty() && lab.empty())
        throw ToolError(path + ": no measured colour: neither XYZ_X, XYZ_Y and XYZ_Z nor LAB_L, "
                               "LAB_A and LAB_B");
    const double sets = cmsIT8GetPropertyDbl(h, "NUMBER_OF_SETS");
    if (!(sets >= 1 && sets <= 1e6)) throw ToolError(path + ": no patches (NUMBER_OF_SETS)");
    const int rows = static_cast<int>(sets);

    // Grown row by row: the count is the file's claim, the rows are what it holds.
    std::vector<Patch> patches;
    for (int row = 0; row < rows; ++row) {
        const auto cell = [&](int column, const char* field) {
            const std::optional<double> v = Number(cmsIT8GetDataRowCol(h, row, column));
            if (!v)
                throw ToolError(path + ": patch " + std::to_string(row + 1) + ": " + field +
                                " is not a number");
            return *v;
        };
        Patch p{};
        static const char* const kInkFields[] = {"CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"};
        for (int i = 0; i < 4; ++i)
            p.device[i] = cell(cmyk[i], kInkFields[i]) / 100.0;
        if (!xyz.empty()) {
            p.xyz = Vector3(cell(xyz[0], "XYZ_X"), cell(xyz[1], "XYZ_Y"), cell(xyz[2], "XYZ_Z")) /
                    100.0;
        } else {
            const cmsCIELab l{cell(lab[0], "LAB_L"), cell(lab[1], "LAB_A"), cell(lab[2], "LAB_B")};
            if (!(l.L >= 0 && l.L <= 100))
                throw ToolError(path + ": patch " + std::to_string(row + 1) + ": LAB_L " +
                                Percent(l.L) + " is outside 0-100");
            cmsCIEXYZ v{};
            cmsLab2XYZ(cmsD50_XYZ(), &v, &l);
            p.xyz = Vector3(v.X, v.Y, v.Z);
        }
        patches.push_back(p);
    }
    const char* descriptor = cmsIT8GetProperty(h, "DESCRIPTOR");
    MeasurementSet set = CheckMeasurements(
        descriptor != nullptr && *descriptor != 0 ? descriptor : path, patches, path);
    // The press's own total, where the file names one.
    if (cmsIT8GetProperty(h, "TOTAL_INK_LIMIT") != nullptr) {
        const double limit = cmsIT8GetPropertyDbl(h, "TOTAL_INK_LIMIT");
        if (!(limit >= 100 && limit <= 400))
            throw ToolError(path + ": TOTAL_INK_LIMIT " + Percent(limit) + " is outside 100-400 %");
        set.totalInkLimit = limit;
    }
    return set;
}

MeasurementSet CheckMeasurements(std::string name, std::span<const Patch> patches,
                                 const std::string& source) {
    static const char* const kInks[] = {"cyan", "magenta", "yellow", "black"};
    static const char* const kXyz[] = {"X", "Y", "Z"};
    for (std::size_t n = 0; n < patches.size(); ++n) {
        const Patch& p = patches[n];
        const std::string where = source + ": patch " + std::to_string(n + 1) + ": ";
        for (int i = 0; i < 4; ++i)
            if (!(p.device[i] >= 0 && p.device[i] <= 1))
                throw ToolError(where + kInks[i] + " " + Percent(p.device[i] * 100) +
                                " % is outside 0-100");
        for (int i = 0; i < 3; ++i)
            if (!(p.xyz[i] >= 0 && p.xyz[i] <= 1))
                throw ToolError(where + "XYZ " + kXyz[i] + " " + Percent(p.xyz[i] * 100) +
                                " is outside 0-100");
    }

    // Duplicates: the same four device values, to the file's hundredth of a percent.
    std::map<std::array<long, 4>, std::vector<std::size_t>> groups;
    for (std::size_t n = 0; n < patches.size(); ++n) {
        std::array<long, 4> key{};
        for (int i = 0; i < 4; ++i)
            key[i] = std::lround(patches[n].device[i] * 1e4);
        groups[key].push_back(n);
    }
    MeasurementSet set{std::move(name), {}, 0, std::nullopt};
    set.patches.reserve(groups.size());
    for (const auto& [key, members] : groups) {
        Patch mean = patches[members.front()];
        if (members.size() > 1) {
            mean.xyz = Vector3::Zero();
            for (std::size_t m : members)
                mean.xyz += patches[m].xyz;
            mean.xyz /= double(members.size());
            for (std::size_t m : members) {
                const Vector3 lab = LabD50(patches[m].xyz), first = LabD50(patches[members[0]].xyz);
                if ((lab - first).norm() > kDuplicateTolerance)
                    throw ToolError(source + ": patches " + std::to_string(members[0] + 1) +
                                    " and " + std::to_string(m + 1) +
                                    " have the same CMYK but colours " +
                                    Percent((lab - first).norm()) + " ΔE76 apart");
            }
            set.duplicates += members.size() - 1;
        }
        set.patches.push_back(mean);
    }
    // The map's order puts (0, 0, 0, 0), the paper, first when it is there.
    const Patch& first = set.patches.front();
    if (first.device != std::array<double, 4>{0, 0, 0, 0})
        throw ToolError(source + ": no paper patch (CMYK 0 0 0 0): the paper is the white the "
                                 "print is seen relative to");
    if (!(first.xyz.y() > 0.05))
        throw ToolError(source + ": the paper patch is black (Y " + Percent(first.xyz.y() * 100) +
                        ")");
    for (int i = 0; i < 4; ++i) {
        std::vector<long> levels;
        double most = 0;
        for (const Patch& p : set.patches) {
            levels.push_back(std::lround(p.device[i] * 1e4));
            most = std::max(most, p.device[i]);
        }
        std::sort(levels.begin(), levels.end());
        const std::size_t distinct =
            static_cast<std::size_t>(std::unique(levels.begin(), levels.end()) - levels.begin());
        if (most < kSolidShare || distinct < kMinInkLevels)
            throw ToolError(source + ": the patches do not span " + kInks[i] + ": it reaches " +
                            Percent(most * 100) + " % in " + std::to_string(distinct) +
                            " levels; a fit needs it from 0 to at least " +
                            Percent(kSolidShare * 100) + " % in " + std::to_string(kMinInkLevels) +
                            " levels or more");
    }
    return set;
}

} // namespace kpf::printer
