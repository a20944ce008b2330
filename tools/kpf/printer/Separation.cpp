#include "printer/Separation.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kpf::printer {
namespace {

// A colour the press cannot print goes to the printable colour nearest it in ΔE2000 with its
// hue difference counted this many times over: so it lands where the gamut's surface meets
// its own hue, giving up chroma and lightness rather than hue.
constexpr double kHueWeight = 3.0;
// Black is held to the rule with this weight (ΔE2000 per unit of ink): where the rule leaves
// the colour reachable, the colour and the rule are both met exactly; where it does not, the
// colour wins and black moves.
constexpr double kBlackRuleWeight = 2.0;
constexpr int kMaxIterations = 60;
constexpr double kStep = 1e-5;

struct BlackCurve {
    double start;    // the grey component where black begins
    double exponent; // how it grows from there to a solid at a full grey component
};

BlackCurve CurveOf(BlackGeneration black) {
    switch (black) {
    case BlackGeneration::None:
        return {1.0, 1.0};
    case BlackGeneration::Light:
        return {0.5, 1.4};
    case BlackGeneration::Medium:
        return {0.25, 1.2};
    case BlackGeneration::Heavy:
        return {0.1, 1.0};
    case BlackGeneration::Maximum:
        return {0.0, 0.8};
    }
    return {0.25, 1.2};
}

double BlackOf(BlackGeneration black, double grey) {
    const BlackCurve c = CurveOf(black);
    if (grey <= c.start) return 0.0;
    return std::pow((grey - c.start) / (1.0 - c.start), c.exponent);
}

// Damped Gauss-Newton (Levenberg-Marquardt) over the free inks, each step projected back into
// the unit box under the ink limit.
class NodeSolver {
public:
    NodeSolver(const ForwardModel& model, const Vector3& xyz, double inkLimit)
        : model_(model), targetLab_(LabOfDisplayXyz(xyz)),
          metric_(DeltaE2000Metric(targetLab_, kHueWeight)), inkLimit_(inkLimit) {}

    // free: how many inks move (3: cyan, magenta, yellow with black held; 4: all of them).
    // blackRule: where black is pulled to when all four move.
    Device Solve(Device start, int free, double blackRule) {
        free_ = free;
        blackRule_ = blackRule;
        Device d = Project(start);
        Eigen::Vector4d r = Residual(d);
        double cost = r.squaredNorm();
        double lambda = 1e-3;
        for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
            Eigen::Matrix4d j = Eigen::Matrix4d::Zero();
            for (int i = 0; i < free_; ++i) {
                Device e = d;
                const double h = d[i] + kStep <= 1.0 ? kStep : -kStep;
                e[i] += h;
                j.col(i) = (Residual(e) - r) / h;
            }
            const Eigen::Matrix4d jtj = j.transpose() * j;
            const Eigen::Vector4d g = j.transpose() * r;
            bool improved = false;
            for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
                Eigen::Matrix4d a = jtj;
                for (int i = 0; i < 4; ++i)
                    a(i, i) += i < free_ ? lambda * (1.0 + jtj(i, i)) : 1.0;
                const Eigen::Vector4d step = a.ldlt().solve(-g);
                Device next = d;
                for (int i = 0; i < free_; ++i)
                    next[i] += step[i];
                next = Project(next);
                const Eigen::Vector4d rn = Residual(next);
                const double cn = rn.squaredNorm();
                if (cn < cost) {
                    const double moved = std::abs(next[0] - d[0]) + std::abs(next[1] - d[1]) +
                                         std::abs(next[2] - d[2]) + std::abs(next[3] - d[3]);
                    d = next;
                    r = rn;
                    const bool converged = cost - cn < 1e-12 || moved < 1e-7;
                    cost = cn;
                    lambda = std::max(lambda * 0.3, 1e-9);
                    improved = true;
                    if (converged) return d;
                } else {
                    lambda *= 10.0;
                }
            }
            if (!improved) break;
        }
        return d;
    }

    double Cost(const Device& d) { return Residual(d).squaredNorm(); }

private:
    Eigen::Vector4d Residual(const Device& d) const {
        const Vector3 lab = LabOfDisplayXyz(ForwardXyz(model_, d, false));
        Eigen::Vector4d r;
        r.head<3>() = metric_ * (lab - targetLab_);
        r[3] = free_ == 4 ? kBlackRuleWeight * (d[3] - blackRule_) : 0.0;
        return r;
    }

    // The nearest point of the unit box, among those within the ink limit, moving only the
    // free inks: each moved by the same amount τ, found by bisection, then clipped.
    Device Project(Device d) const {
        for (double& v : d)
            v = std::clamp(v, 0.0, 1.0);
        const auto total = [&](double tau) {
            double sum = 0;
            for (int i = 0; i < 4; ++i)
                sum += i < free_ ? std::clamp(d[i] - tau, 0.0, 1.0) : d[i];
            return sum;
        };
        if (total(0) <= inkLimit_) return d;
        double lo = 0, hi = 1;
        for (int i = 0; i < 50; ++i) {
            const double mid = 0.5 * (lo + hi);
            (total(mid) > inkLimit_ ? lo : hi) = mid;
        }
        for (int i = 0; i < free_; ++i)
            d[i] = std::clamp(d[i] - hi, 0.0, 1.0);
        return d;
    }

    const ForwardModel& model_;
    Vector3 targetLab_;
    Matrix3 metric_;
    double inkLimit_;
    int free_ = 4;
    double blackRule_ = 0;
};

struct Separated {
    Device inks;
    Device withoutBlack; // cyan, magenta and yellow alone, for the neighbours' starts
};

Separated SeparateFrom(const ForwardModel& model, const Vector3& xyz,
                       const SeparationSettings& settings, std::span<const Device> starts) {
    NodeSolver solver(model, xyz, settings.inkLimit);
    // The grey component: the least of cyan, magenta and yellow that print the colour alone.
    Device best{};
    double bestCost = INFINITY;
    for (const Device& s : starts) {
        const Device d = solver.Solve({s[0], s[1], s[2], 0.0}, 3, 0.0);
        const double c = solver.Cost(d);
        if (c < bestCost) {
            bestCost = c;
            best = d;
        }
    }
    const double grey = std::min({best[0], best[1], best[2]});
    const double black = BlackOf(settings.black, grey);
    if (settings.black == BlackGeneration::None) return {best, best};
    // Black takes over the grey component: start with it removed from the three.
    const double removed = std::min(grey, black);
    const Device start{best[0] - removed, best[1] - removed, best[2] - removed, black};
    return {solver.Solve(start, 4, black), best};
}

// A node's four bytes, the ink limit kept after rounding as well: rounding each ink to its
// byte can add up to two codes, which the largest of cyan, magenta and yellow gives back.
std::uint32_t NodeBytes(const Device& d, double inkLimit) {
    const int limit = static_cast<int>(std::floor(inkLimit * 255.0 + 1e-9));
    std::array<int, 4> bytes{};
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<int>(std::lround(std::clamp(d[i], 0.0, 1.0) * 255.0));
    while (bytes[0] + bytes[1] + bytes[2] + bytes[3] > limit) {
        int& most = *std::max_element(bytes.begin(), bytes.begin() + 3);
        if (most == 0) break;
        --most;
    }
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return word;
}

} // namespace

std::string_view BlackGenerationName(BlackGeneration black) {
    switch (black) {
    case BlackGeneration::None:
        return "none";
    case BlackGeneration::Light:
        return "light";
    case BlackGeneration::Medium:
        return "medium";
    case BlackGeneration::Heavy:
        return "heavy";
    case BlackGeneration::Maximum:
        return "maximum";
    }
    return "medium";
}

std::optional<BlackGeneration> BlackGenerationFromName(std::string_view name) {
    for (BlackGeneration b :
         {BlackGeneration::None, BlackGeneration::Light, BlackGeneration::Medium,
          BlackGeneration::Heavy, BlackGeneration::Maximum})
        if (BlackGenerationName(b) == name) return b;
    return std::nullopt;
}

Device Separate(const ForwardModel& model, const Vector3& xyz, const SeparationSettings& settings) {
    const Vector3 lin = LinearIntermediate(xyz).cwiseMax(0.0).cwiseMin(1.0);
    const Device guess{1 - std::pow(lin[0], 0.45), 1 - std::pow(lin[1], 0.45),
                       1 - std::pow(lin[2], 0.45), 0};
    const Device starts[] = {guess};
    return SeparateFrom(model, xyz, settings, starts).inks;
}

std::vector<std::uint32_t> BuildSeparationCube(const ForwardModel& model,
                                               const SeparationSettings& settings) {
    constexpr int kLevels = 16;
    std::vector<std::uint32_t> cube(kLevels * kLevels * kLevels, 0);
    std::vector<Device> solved(cube.size());
    for (int b = 0; b < kLevels; ++b)
        for (int g = 0; g < kLevels; ++g)
            for (int r = 0; r < kLevels; ++r) {
                const int node = r + kLevels * g + kLevels * kLevels * b;
                const Vector3 rgb(r / 15.0, g / 15.0, b / 15.0);
                const Vector3 lin(std::pow(rgb[0], kIntermediateGamma),
                                  std::pow(rgb[1], kIntermediateGamma),
                                  std::pow(rgb[2], kIntermediateGamma));
                const Vector3 xyz = IntermediateToXyz() * lin;
                // Started from the complement and from the neighbours already solved, so
                // that neighbouring nodes land on the same branch.
                std::vector<Device> starts{{1 - rgb[0], 1 - rgb[1], 1 - rgb[2], 0}};
                if (r > 0) starts.push_back(solved[node - 1]);
                if (g > 0) starts.push_back(solved[node - kLevels]);
                if (b > 0) starts.push_back(solved[node - kLevels * kLevels]);
                const Separated separated = SeparateFrom(model, xyz, settings, starts);
                solved[node] = separated.withoutBlack;
                cube[node] = NodeBytes(separated.inks, settings.inkLimit);
            }
    return cube;
}

} // namespace kpf::printer
