#include "colour/CPrinterTransform.h"

#include "api/ProcessValues.h"
#include "colour/RgbConversion.h"
#include "stages/CCornerStage.h"
#include "stages/CLookupCubeStage.h"
#include "stages/CSeparationTableStage.h"
#include "stages/Interpolate.h"

namespace {

// Printer values to XYZ: the stage writes intermediate RGB into a scratch record that starts
// black, so a stage that writes nothing gives XYZ 0.
template <class Stage>
void ToXyz(const RgbConversion& conversion, std::int32_t count, const ColorRecord* input,
           ColorRecord* output, Stage&& toRgb) {
    double v[3];
    for (std::int32_t i = 0; i < count; ++i) {
        ColorRecord t{};
        toRgb(input[i], t);
        conversion.ToXyz(t.c0, t.c1, t.c2, v);
        output[i].c0 = v[0];
        output[i].c1 = v[1];
        output[i].c2 = v[2];
    }
}

// XYZ to printer values: the stage reads intermediate RGB in [0, 1] with c3 = 0.
template <class Stage>
void ToDevice(const RgbConversion& conversion, std::int32_t count, const ColorRecord* input,
              ColorRecord* output, Stage&& separate) {
    double v[3];
    for (std::int32_t i = 0; i < count; ++i) {
        conversion.FromXyz(input[i].c0, input[i].c1, input[i].c2, v);
        const ColorRecord t{v[0], v[1], v[2], 0.0};
        separate(t, output[i]);
    }
}

// The corner kernels, picked once per call.
template <class Loop> void WithCornerKernel(const CCornerStage::Kernel& kernel, Loop&& loop) {
    const std::uint32_t* table = kernel.table;
    const double exponent = kernel.exponent;
    switch (kernel.kind) {
    case kCorners16:
    case kCorners16Alt:
        loop([=](const ColorRecord& in, ColorRecord& out) {
            InterpolateCorners16(table, exponent, &in, &out);
        });
        break;
    case kGrid5:
    case kGrid5Alt:
        loop([=](const ColorRecord& in, ColorRecord& out) {
            InterpolateGrid5(table, exponent, &in, &out);
        });
        break;
    case kCorners8:
        loop([=](const ColorRecord& in, ColorRecord& out) {
            InterpolateCorners8(table, exponent, &in, &out);
        });
        break;
    default:
        loop([](const ColorRecord&, ColorRecord&) {}); // a kind without a kernel writes nothing
        break;
    }
}

} // namespace

CPrinterTransform::CPrinterTransform() : CTransform(kPrinterTransform) {
    space.SetDefaults();
    model.ResetStages();
}

bool CPrinterTransform::Initialise(std::int32_t newHandle, const CPrinterModel* source) {
    if (source == nullptr) return false;
    handle = newHandle;
    source->CopyTo(model);
    return true;
}

std::int32_t CPrinterTransform::ConvertOne(std::int32_t direction, const ColorRecord* input,
                                           ColorRecord* output) {
    return ConvertArray(direction, 1, input, output);
}

// The stage's class is found once per call; the per-record loops then run straight into that
// class's conversion. Unknown stage classes take the virtual call per record.
std::int32_t CPrinterTransform::ConvertArray(std::int32_t direction, std::int32_t count,
                                             const ColorRecord* input, ColorRecord* output) {
    if (count <= 0) return 1;
    const RgbConversion conversion(space);
    CSeparationStage* stage = model.StageFor(direction);
    if (direction == 0) {
        auto run = [&](auto&& toRgb) { ToXyz(conversion, count, input, output, toRgb); };
        if (stage == nullptr)
            run([](const ColorRecord&, ColorRecord&) {});
        else if (const auto* corners = dynamic_cast<const CCornerStage*>(stage))
            WithCornerKernel(corners->ActiveKernel(), run);
        else
            run([stage](const ColorRecord& in, ColorRecord& out) { stage->Convert(&in, &out); });
        return 1;
    }
    if (stage == nullptr) return 1; // nothing to write without a separation
    auto run = [&](auto&& separate) { ToDevice(conversion, count, input, output, separate); };
    if (const auto* tables = dynamic_cast<const CSeparationTableStage*>(stage)) {
        const bool pureBlackOn = pureBlack != 0;
        run([tables, pureBlackOn](const ColorRecord& in, ColorRecord& out) {
            tables->Separate(in, out, pureBlackOn);
        });
    } else if (const auto* cube = dynamic_cast<const CLookupCubeStage*>(stage)) {
        // An empty cube, or one of another kind, writes nothing.
        const std::uint32_t* entries = cube->Cube();
        if (entries != nullptr && cube->kind == kCube16)
            run([entries](const ColorRecord& in, ColorRecord& out) {
                InterpolateCube16(entries, &in, &out);
            });
    } else {
        run([stage](const ColorRecord& in, ColorRecord& out) { stage->Convert(&in, &out); });
    }
    return 1;
}
