#include "printer/ForwardModel.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/LU>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>

namespace kpf::printer {
namespace {

constexpr int kGridLevels = 5;
constexpr double kByte = 0.00392156862745098; // the kernels' 1/255
// The grid's nodes sit at these byte values.
constexpr std::array<int, kGridLevels> kGridNodes = {0, 63, 127, 191, 255};

// Least squares settings, in the units of the residuals (ΔE2000) and the unknowns (bytes).
// A second difference of one byte across three grid nodes costs this much.
constexpr double kSmoothness = 0.002;
// Patches outside the intermediate RGB cube count this much: the model can only reach their
// clipped colours, which should not pull the patches inside away from theirs.
constexpr double kOutsideWeight = 0.5;
// Keeps nodes that no sample reaches where the smoothness puts them, and damps Gauss-Newton.
constexpr double kDamping = 1e-6;
constexpr int kGaussNewtonSteps = 3;
// The exponent is searched for between these, by golden section to this width.
constexpr double kExponentLow = 0.6, kExponentHigh = 2.0, kExponentWidth = 0.01;
// An exponent is judged by the mean ΔE2000 of the patches inside the cube plus this share of
// their largest: the mean alone favours exponents that starve the shadows of bytes.
constexpr double kMaxShare = 0.1;

struct Corner {
    int index;
    double weight;
};
using Corners = std::array<Corner, 16>;

// The 16 entries a kernel reads for device values, and their weights.
Corners KernelCorners(ForwardKernel kernel, const Device& d, bool quantised) {
    Corners corners{};
    std::array<int, 4> low{};
    std::array<double, 4> f{};
    for (int i = 0; i < 4; ++i) {
        const double x = std::clamp(d[i], 0.0, 1.0);
        if (kernel == ForwardKernel::Corners) {
            low[i] = 0;
            f[i] = x;
            continue;
        }
        const double position = quantised ? std::trunc(x * 255.0 + 0.5) : x * 255.0;
        // The grid's intervals: 0-63, 64-127 (from node 63), 128-191, 192-255.
        const int cell = position <= 63 ? 0 : position <= 127 ? 1 : position <= 191 ? 2 : 3;
        low[i] = cell;
        f[i] = (position - kGridNodes[cell]) / double(kGridNodes[cell + 1] - kGridNodes[cell]);
    }
    for (int c = 0; c < 16; ++c) {
        std::array<int, 4> b{};
        double w = 1.0;
        for (int i = 0; i < 4; ++i) {
            b[i] = (c >> i) & 1;
            w *= b[i] ? f[i] : 1.0 - f[i];
        }
        int index;
        if (kernel == ForwardKernel::Corners) {
            // The first input is the most significant.
            index = 8 * b[0] + 4 * b[1] + 2 * b[2] + b[3];
        } else {
            index = (low[0] + b[0]) + 5 * (low[1] + b[1]) + 25 * (low[2] + b[2]) +
                    125 * (low[3] + b[3]);
        }
        corners[c] = {index, w};
    }
    return corners;
}

std::uint8_t Channel(std::uint32_t entry, int c) {
    return static_cast<std::uint8_t>((entry >> (8 * c)) & 0xFF);
}

// Display-relative XYZ to D50-relative XYZ.
const Matrix3& DisplayToD50() {
    static const Matrix3 m = Bradford(DisplayWhite(), D50White());
    return m;
}

// Linear intermediate RGB straight to D50-relative XYZ.
const Matrix3& LinearToD50() {
    static const Matrix3 m = DisplayToD50() * IntermediateToXyz();
    return m;
}

// The kernel's finishing step and the transform's power, from an interpolated byte value.
double LinearOfByte(double s, double gamma) {
    double v = s * kByte;
    if (!(v >= 0)) v = 0;
    if (v > 1) v = 1;
    return std::pow(v, gamma);
}

} // namespace

std::size_t KernelEntries(ForwardKernel kernel) {
    return kernel == ForwardKernel::Grid ? 625 : 16;
}

Vector3 LinearIntermediate(const Vector3& xyz) {
    return XyzToIntermediate() * xyz;
}

Vector3 LabOfDisplayXyz(const Vector3& xyz) {
    return LabD50(DisplayToD50() * xyz);
}

bool InsideIntermediateCube(const Vector3& xyz) {
    const Vector3 lin = LinearIntermediate(xyz);
    constexpr double kSlack = 1e-9;
    return lin.minCoeff() >= -kSlack && lin.maxCoeff() <= 1 + kSlack;
}

Vector3 ForwardXyz(const ForwardModel& model, const Device& device, bool quantised) {
    const Corners corners = KernelCorners(model.kernel, device, quantised);
    Vector3 s = Vector3::Zero();
    for (const Corner& c : corners)
        for (int k = 0; k < 3; ++k)
            s[k] += c.weight * Channel(model.entries[static_cast<std::size_t>(c.index)], k);
    const double gamma = model.exponent * kIntermediateGamma;
    const Vector3 lin(LinearOfByte(s[0], gamma), LinearOfByte(s[1], gamma),
                      LinearOfByte(s[2], gamma));
    return IntermediateToXyz() * lin;
}

namespace {

// One fit at one exponent: Gauss-Newton on ΔE2000-weighted Lab residuals, the unknowns being
// the entries as real numbers (bytes).
class Fitter {
public:
    Fitter(std::span<const Sample> samples, ForwardKernel kernel)
        : kernel_(kernel), entries_(KernelEntries(kernel)) {
        for (const Sample& s : samples) {
            Prepared p;
            p.corners = KernelCorners(kernel, s.device, true);
            // Outside the cube the nearest colour inside is what the model can give.
            p.linear = LinearIntermediate(s.xyz).cwiseMax(0.0).cwiseMin(1.0);
            p.lab = LabD50(LinearToD50() * p.linear);
            p.metric = DeltaE2000Metric(p.lab);
            p.inside = InsideIntermediateCube(s.xyz);
            if (!p.inside) p.metric *= kOutsideWeight;
            prepared_.push_back(p);
        }
        BuildSmoothness();
    }

    // The entries (as bytes, unrounded) for the exponent.
    // start: a fit at a nearby exponent, where the iterative solver begins.
    Eigen::VectorXd Solve(double exponent, int steps, const Eigen::VectorXd* start) const {
        const double gamma = exponent * kIntermediateGamma;
        const Eigen::Index n = static_cast<Eigen::Index>(3 * entries_);
        Eigen::VectorXd v = start != nullptr ? *start : Eigen::VectorXd::Zero(n);
        for (int step = 0; step <= steps; ++step) {
            Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(n, n);
            Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
            for (const Prepared& p : prepared_) {
                // The first step linearises at the targets, the others at the current fit.
                Vector3 s;
                if (step == 0) {
                    for (int k = 0; k < 3; ++k)
                        s[k] = 255.0 * std::pow(p.linear[k], 1.0 / gamma);
                } else {
                    s = Interpolated(v, p.corners);
                }
                Vector3 lin, slope;
                for (int k = 0; k < 3; ++k) {
                    lin[k] = LinearOfByte(s[k], gamma);
                    // Below and above the byte range the slope of the nearest byte, so that
                    // a sample pushes its entries back in.
                    const double u = std::clamp(s[k], 0.5, 254.5) * kByte;
                    slope[k] = gamma * std::pow(u, gamma - 1.0) * kByte;
                }
                const Vector3 xyz = LinearToD50() * lin;
                const Matrix3 j =
                    p.metric * LabD50Jacobian(xyz) * LinearToD50() * slope.asDiagonal();
                const Matrix3 q = j.transpose() * j;
                // Residual of the model against the target, linearised: for the first step in
                // terms of the target bytes themselves.
                Vector3 b;
                if (step == 0) {
                    b = q * s;
                } else {
                    const Vector3 r = p.metric * (LabD50(xyz) - p.lab);
                    b = -j.transpose() * r;
                }
                for (const Corner& a : p.corners) {
                    if (a.weight == 0) continue;
                    for (const Corner& c : p.corners) {
                        if (c.weight == 0) continue;
                        normal.block<3, 3>(3 * a.index, 3 * c.index) += a.weight * c.weight * q;
                    }
                    rhs.segment<3>(3 * a.index) += a.weight * b;
                }
            }
            Eigen::SparseMatrix<double> system = normal.sparseView();
            system += smoothness_;
            for (Eigen::Index i = 0; i < n; ++i)
                system.coeffRef(i, i) += kDamping;
            if (step > 0) rhs -= smoothness_ * v;
            Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper>
                solver;
            solver.setTolerance(1e-10);
            solver.setMaxIterations(2000);
            solver.compute(system);
            const Eigen::VectorXd x = step == 0 ? Eigen::VectorXd(solver.solveWithGuess(rhs, v))
                                                : Eigen::VectorXd(solver.solve(rhs));
            if (step == 0)
                v = x;
            else
                v += x;
        }
        return v;
    }

    // The fitter's measure of an exponent: ΔE2000 of the rounded entries against the targets
    // inside the cube, the mean plus a share of the largest.
    double Score(const ForwardModel& model) const {
        double sum = 0, largest = 0;
        std::size_t count = 0;
        const double gamma = model.exponent * kIntermediateGamma;
        for (const Prepared& p : prepared_) {
            if (!p.inside) continue;
            ++count;
            Vector3 s = Vector3::Zero();
            for (const Corner& c : p.corners)
                for (int k = 0; k < 3; ++k)
                    s[k] += c.weight * Channel(model.entries[static_cast<std::size_t>(c.index)], k);
            const Vector3 lin(LinearOfByte(s[0], gamma), LinearOfByte(s[1], gamma),
                              LinearOfByte(s[2], gamma));
            const double e = DeltaE2000(LabD50(LinearToD50() * lin), p.lab);
            sum += e;
            largest = std::max(largest, e);
        }
        return sum / double(std::max<std::size_t>(count, 1)) + kMaxShare * largest;
    }

    ForwardModel Rounded(const Eigen::VectorXd& v, double exponent) const {
        ForwardModel m{kernel_, std::vector<std::uint32_t>(entries_, 0), exponent};
        for (std::size_t e = 0; e < entries_; ++e) {
            std::uint32_t word = 0;
            for (int k = 0; k < 3; ++k) {
                const double byte = std::clamp(std::round(v[Eigen::Index(3 * e + k)]), 0.0, 255.0);
                word |= std::uint32_t(byte) << (8 * k);
            }
            m.entries[e] = word;
        }
        return m;
    }

private:
    struct Prepared {
        Corners corners;
        Vector3 linear; // target, clipped into the cube
        Vector3 lab;    // D50-relative Lab of the clipped target
        Matrix3 metric;
        bool inside;
    };

    static Vector3 Interpolated(const Eigen::VectorXd& v, const Corners& corners) {
        Vector3 s = Vector3::Zero();
        for (const Corner& c : corners)
            s += c.weight * v.segment<3>(3 * c.index);
        return s;
    }

    // Second differences along each ink, between neighbouring grid nodes, for each channel.
    void BuildSmoothness() {
        const Eigen::Index n = static_cast<Eigen::Index>(3 * entries_);
        smoothness_.resize(n, n);
        if (kernel_ != ForwardKernel::Grid) return;
        std::vector<Eigen::Triplet<double>> rows;
        Eigen::Index row = 0;
        static constexpr int kStride[4] = {1, 5, 25, 125};
        for (int axis = 0; axis < 4; ++axis)
            for (int node = 0; node < 625; ++node) {
                const int level = (node / kStride[axis]) % kGridLevels;
                if (level == 0 || level == kGridLevels - 1) continue;
                const double h0 = kGridNodes[level] - kGridNodes[level - 1];
                const double h1 = kGridNodes[level + 1] - kGridNodes[level];
                // Scaled so that equal spacings give (1, -2, 1).
                const double a = 64.0 / h0, c = 64.0 / h1;
                for (int k = 0; k < 3; ++k) {
                    rows.emplace_back(row, 3 * (node - kStride[axis]) + k, a);
                    rows.emplace_back(row, 3 * node + k, -(a + c));
                    rows.emplace_back(row, 3 * (node + kStride[axis]) + k, c);
                    ++row;
                }
            }
        Eigen::SparseMatrix<double> d(row, n);
        d.setFromTriplets(rows.begin(), rows.end());
        smoothness_ = kSmoothness * double(prepared_.size()) / 625.0 *
                      Eigen::SparseMatrix<double>(d.transpose() * d);
    }

    ForwardKernel kernel_;
    std::size_t entries_;
    std::vector<Prepared> prepared_;
    Eigen::SparseMatrix<double> smoothness_;
};

// Four decimals, as the profile reader rounds the exponent.
double FourDecimals(double v) {
    return std::round(v * 1e4) / 1e4;
}

} // namespace

ForwardModel FitForward(std::span<const Sample> samples, const FitSettings& settings) {
    const Fitter fitter(samples, settings.kernel);
    Eigen::VectorXd last;
    const auto fitAt = [&](double exponent, int steps = kGaussNewtonSteps) {
        exponent = FourDecimals(exponent);
        last = fitter.Solve(exponent, steps, last.size() > 0 ? &last : nullptr);
        return fitter.Rounded(last, exponent);
    };
    if (settings.exponent) return fitAt(*settings.exponent);
    // Golden section over the exponent on the rounded fit's mean error.
    constexpr double kRatio = 0.6180339887498949;
    double a = kExponentLow, b = kExponentHigh;
    double x1 = b - kRatio * (b - a), x2 = a + kRatio * (b - a);
    ForwardModel m1 = fitAt(x1), m2 = fitAt(x2);
    double f1 = fitter.Score(m1), f2 = fitter.Score(m2);
    while (b - a > kExponentWidth) {
        if (f1 <= f2) {
            b = x2;
            x2 = x1;
            m2 = std::move(m1);
            f2 = f1;
            x1 = b - kRatio * (b - a);
            m1 = fitAt(x1);
            f1 = fitter.Score(m1);
        } else {
            a = x1;
            x1 = x2;
            m1 = std::move(m2);
            f1 = f2;
            x2 = a + kRatio * (b - a);
            m2 = fitAt(x2);
            f2 = fitter.Score(m2);
        }
    }
    return f1 <= f2 ? m1 : m2;
}

} // namespace kpf::printer
