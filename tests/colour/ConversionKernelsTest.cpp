#include "stages/ConversionKernels.h"
#include "colour/RgbConversion.h"
#include "stages/Interpolate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

// DEZIRIR_ISA set to `value`, or unset for null; the Windows runtime has no setenv.
void SetIsaVariable(const char* value) {
#ifdef _WIN32
    _putenv_s("DEZIRIR_ISA", value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv("DEZIRIR_ISA", value, 1);
    else
        unsetenv("DEZIRIR_ISA");
#endif
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMarker = -123.25; // in c3 of every output: the kernels leave c3 alone

// Channel values of every kind a host can pass: inside the unit interval, either side of it,
// zeros of both signs, subnormals, extremes, infinities and NaN.
std::vector<ColorRecord> Inputs() {
    const double specials[] = {0.0,  -0.0,     1.0,   0.5,       -0.25, 1.5,   0x1p-1074,
                               1e-9, 1e-12,    1e300, -1e300,    kInf,  -kInf, kNaN,
                               0.04, 0.999999, 2.0,   0x1p-1022, 0.75,  1e-10, -1e-320};
    std::vector<ColorRecord> inputs;
    const int n = sizeof specials / sizeof specials[0];
    for (int i = 0; i < n; ++i) // each special in each channel beside different others
        inputs.push_back({specials[i], specials[(i + 5) % n], specials[(i + 11) % n], 7.0});
    // Ties and NaN in each place, which decide the link's tetrahedron.
    for (double t : {0.3, 0.7, 0.123456789})
        for (ColorRecord r :
             {ColorRecord{t, t, 0.25, 7}, ColorRecord{t, 0.9, t, 7}, ColorRecord{0.9, t, t, 7},
              ColorRecord{t, t, t, 7}, ColorRecord{0.05, t, t, 7}, ColorRecord{t, 0.05, t, 7}})
            inputs.push_back(r);
    for (ColorRecord r : {ColorRecord{kNaN, 0.5, 0.2, 7}, ColorRecord{0.5, kNaN, 0.2, 7},
                          ColorRecord{0.5, 0.2, kNaN, 7}})
        inputs.push_back(r);
    for (int i = 0; i < 81; ++i) // and a ramp; 123 records in all, so every width has a tail
        inputs.push_back({i / 79.0, 1.0 - i / 158.0, (i % 7) / 6.0, 7.0});
    return inputs;
}

bool SameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

void ExpectSame(const ColorRecord& got, const ColorRecord& want, std::size_t i, const char* isa) {
    EXPECT_TRUE(SameBits(got.c0, want.c0) && SameBits(got.c1, want.c1) && SameBits(got.c2, want.c2))
        << isa << " record " << i << ": " << got.c0 << " " << got.c1 << " " << got.c2 << ", not "
        << want.c0 << " " << want.c1 << " " << want.c2;
    EXPECT_EQ(got.c3, kMarker) << isa << " record " << i;
}

std::vector<const ConversionKernels*> AvailableKernels() {
    std::vector<const ConversionKernels*> kernels;
    for (KernelIsa isa :
         {KernelIsa::kScalar, KernelIsa::kSse2, KernelIsa::kAvx2, KernelIsa::kAvx512})
        if (const ConversionKernels* k = ConversionKernelsFor(isa)) kernels.push_back(k);
    return kernels;
}

// Every instruction set gives, record for record, the bits of the one-colour formulas, also
// when converting in place. The gammas take the series path in all three channels (which the
// narrower sets run side by side), or beside the identity and an odd integer.
TEST(ConversionKernels, EveryInstructionSetGivesTheOneColourBits) {
    const double gammaSets[][3] = {{2.2, 1.8, 2.4}, {2.2, 1.0, 3.0}};
    const std::vector<ColorRecord> inputs = Inputs();
    const auto count = static_cast<std::int32_t>(inputs.size());
    ASSERT_GE(AvailableKernels().size(), 1u);
    for (const auto& set : gammaSets) {
        RgbSpace space;
        space.SetDefaults();
        space.gammaRed = set[0];
        space.gammaGreen = set[1];
        space.gammaBlue = set[2];
        const RgbConversion reference(space);
        const PowExponent gammas[3] = {PowExponent(set[0]), PowExponent(set[1]),
                                       PowExponent(set[2])};
        const PowExponent inverse[3] = {PowExponent(1 / set[0]), PowExponent(1 / set[1]),
                                        PowExponent(1 / set[2])};
        std::vector<ColorRecord> toXyz(inputs.size()), fromXyz(inputs.size()),
            raised(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const ColorRecord& in = inputs[i];
            double v[3];
            reference.ToXyz(in.c0, in.c1, in.c2, v);
            toXyz[i] = {v[0], v[1], v[2], kMarker};
            reference.FromXyz(in.c0, in.c1, in.c2, v);
            fromXyz[i] = {v[0], v[1], v[2], kMarker};
            raised[i] = {gammas[0].Apply(in.c0), gammas[1].Apply(in.c1), gammas[2].Apply(in.c2),
                         kMarker};
        }
        for (const ConversionKernels* kernels : AvailableKernels()) {
            auto check = [&](auto&& convert, const std::vector<ColorRecord>& want) {
                std::vector<ColorRecord> out(inputs.size(), ColorRecord{0, 0, 0, kMarker});
                convert(count, inputs.data(), out.data());
                std::vector<ColorRecord> inPlace = inputs;
                for (ColorRecord& r : inPlace)
                    r.c3 = kMarker;
                convert(count, inPlace.data(), inPlace.data());
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    ExpectSame(out[i], want[i], i, kernels->name);
                    ExpectSame(inPlace[i], want[i], i, kernels->name);
                }
            };
            check(
                [&](std::int32_t n, const ColorRecord* in, ColorRecord* out) {
                    kernels->displayToXyz(space.toXYZ.m, gammas, n, in, out);
                },
                toXyz);
            check(
                [&](std::int32_t n, const ColorRecord* in, ColorRecord* out) {
                    kernels->displayFromXyz(space.fromXYZ.m, inverse, n, in, out);
                },
                fromXyz);
            check([&](std::int32_t n, const ColorRecord* in,
                      ColorRecord* out) { kernels->raise3(gammas, n, in, out); },
                  raised);
        }
    }
}

// Each stage kind's loop in a set, as kStageLoops finds it, gives the bits of the stage's own
// loop, also in place, for every kind of input, beside the nodes (where the cell and its
// division decide) and with a count that leaves a part block: the cube in all four channels,
// the others in three, leaving c3 alone.
TEST(ConversionKernels, EveryStageLoopGivesTheStageBits) {
    struct Case {
        std::int32_t kind;
        int nodes; // per input
    };
    const Case cases[] = {{kCorners16, 2}, {kCorners8, 2}, {kGrid5, 5}, {kCube16, 16}};
    for (const Case& c : cases) {
        const KernelKind* row = FindKernelKind(c.kind);
        ASSERT_NE(row, nullptr);
        std::vector<std::uint32_t> table(static_cast<std::size_t>(row->entriesRead));
        for (std::uint32_t n = 0; n < table.size(); ++n)
            table[n] = n * 2246822519u;
        PreparedKernel kernel;
        row->prepare(table.data(), 1.0, kernel);
        std::vector<ColorRecord> inputs = Inputs();
        for (int k = 0; k < c.nodes; ++k) {
            const double node = k / (c.nodes - 1.0);
            const double below = std::nextafter(node, 0.0), above = std::nextafter(node, 2.0);
            inputs.push_back({node, below, above, node});
            inputs.push_back({above, node, below, above});
        }
        std::vector<ColorRecord> want(inputs.size(), ColorRecord{0, 0, 0, kMarker});
        std::vector<ColorRecord> wantInPlace = inputs;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            RunKernel(kernel, 1, &inputs[i], &want[i]);
            RunKernel(kernel, 1, &wantInPlace[i], &wantInPlace[i]);
        }
        const auto count = static_cast<std::int32_t>(inputs.size());
        for (const ConversionKernels* kernels : AvailableKernels()) {
            const ConversionKernels::StageLoop loop = StageLoopFor(*kernels, c.kind);
            if (loop == nullptr) continue; // the stage's own loop serves
            std::vector<ColorRecord> out(inputs.size(), ColorRecord{0, 0, 0, kMarker});
            loop(kernel, count, inputs.data(), out.data());
            std::vector<ColorRecord> inPlace = inputs;
            loop(kernel, count, inPlace.data(), inPlace.data());
            const auto same = [](const ColorRecord& a, const ColorRecord& b) {
                return SameBits(a.c0, b.c0) && SameBits(a.c1, b.c1) && SameBits(a.c2, b.c2) &&
                       SameBits(a.c3, b.c3);
            };
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                EXPECT_TRUE(same(out[i], want[i])) << c.kind << " " << kernels->name << " " << i;
                EXPECT_TRUE(same(inPlace[i], wantInPlace[i]))
                    << c.kind << " " << kernels->name << " in place " << i;
            }
        }
    }
}

// Without DEZIRIR_ISA the widest path this build and CPU have converts: SSE2 at least on x86,
// the 32-bit builds (the DLL among them) included.
TEST(ConversionKernels, TheWidestPathConvertsUnlessOneIsForced) {
    if (std::getenv("DEZIRIR_ISA") != nullptr) GTEST_SKIP() << "a path is forced";
    const std::vector<const ConversionKernels*> kernels = AvailableKernels();
    EXPECT_EQ(&ActiveConversionKernels(), kernels.back());
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_STRNE(ActiveConversionKernels().name, "scalar");
#endif
#if defined(__i386__)
    EXPECT_STREQ(ActiveConversionKernels().name, "sse2");
#endif
}

// The one rule the library and the picture engine choose by: the set asked for when it is
// built and runs, else the widest built one that runs; the variable is put back after.
TEST(ConversionKernels, TheSetAskedForWhenBuiltAndRunningElseTheWidest) {
    using S = InstructionSet;
    const char* before = std::getenv("DEZIRIR_ISA");
    const std::string kept = before != nullptr ? before : "";
    const S all[] = {S::kScalar, S::kSse2, S::kAvx2, S::kAvx512};
    const S narrow[] = {S::kScalar, S::kSse2, S::kAvx2};
    S widest = S::kScalar;
    for (const S set : narrow)
        if (InstructionSetRuns(set)) widest = set;
    struct Case {
        const char* wanted; // null: not set
        std::span<const S> built;
        S chosen;
    };
    const Case cases[] = {
        {"scalar", all, S::kScalar},
        {"sse2", narrow, InstructionSetRuns(S::kSse2) ? S::kSse2 : widest},
        {"avx512", narrow, widest}, // not built: the widest
        {"AVX2", narrow, widest},   // names are exact
        {nullptr, narrow, widest},
    };
    for (const Case& c : cases) {
        SetIsaVariable(c.wanted);
        EXPECT_EQ(ChooseInstructionSet(c.built), c.chosen) << (c.wanted ? c.wanted : "unset");
    }
    SetIsaVariable(before != nullptr ? kept.c_str() : nullptr);
}

} // namespace
