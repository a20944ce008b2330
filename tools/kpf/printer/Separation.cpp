#include "printer/Separation.h"

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace kpf::printer {
namespace {

// A colour is printable when the inks reach it this close (ΔE2000).
constexpr double kPrintable = 0.2;
// The black curve: sampled at this many grey levels from black to white, giving way in these
// steps where a grey cannot print with the rule's black, and softened over this many samples
// either side.
constexpr int kCurveSamples = 65;
constexpr double kBlackStep = 1.0 / 128;
constexpr int kKneeWidth = 16;
// The grey level a colour's black is taken from counts this share of its channels' spread.
constexpr double kSpreadShare = 0.25;
// How far above the press's black (Oklab lightness, about 0.3 L*) the darkest colours go, and
// the half-width of the knee by which they reach it (about 8 L*): wide enough that the ramps
// from black into a saturated colour, which meet the press's black over several of the cube's
// levels, bend there gently rather than at one level (a step in the print).
constexpr double kBlackMargin = 0.003;
constexpr double kShadowKnee = 0.08;
// The nearest printable colour's weights: hue errors (in Oklab, across the hue line) and
// lightness errors against chroma's. Lightness counts as much as chroma: dearer, the blues
// darker than the press's blue solid kept their lightness and printed as a dull navy.
constexpr double kHueKeeping = 6.0;
constexpr double kLightnessWeight = 1.0;
// What black away from the rule's costs, per unit of ink, against ΔE2000: little, so that
// dark colours the rule's black cannot reach take more, and saturated ones less.
constexpr double kBlackRise = 0.5;
// The CIELAB chroma from which a colour's black may go as low as its colour needs.
constexpr double kChromaFree = 20.0;
// The whole cube's least squares: a second difference of a whole ink across three nodes costs
// this much ΔE2000, against the colours' own errors (enough that the ramps through the dark,
// saturated nodes beyond the gamut bend gently there, at a few tenths of the printable
// colours' largest round-trip error); a few Gauss-Newton steps, each solved by conjugate
// gradients.
constexpr double kCubeSmoothness = 4.0;
constexpr double kCubeDamping = 1e-6;
constexpr int kCubeSteps = 3;
constexpr double kCubeTolerance = 1e-6;
constexpr int kCubeIterations = 400;
constexpr int kLevels = 16;
// Each node's own solve.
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

// The nearest point of the unit box within the ink limit, moving cyan, magenta and yellow
// only: each by the same amount τ, found by bisection, then clipped.
Device ProjectUnderInkLimit(Device d, double inkLimit) {
    for (double& v : d)
        v = std::clamp(v, 0.0, 1.0);
    const auto total = [&](double tau) {
        double sum = d[3];
        for (int i = 0; i < 3; ++i)
            sum += std::clamp(d[i] - tau, 0.0, 1.0);
        return sum;
    };
    if (total(0) <= inkLimit) return d;
    double lo = 0, hi = 1;
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (total(mid) > inkLimit ? lo : hi) = mid;
    }
    for (int i = 0; i < 3; ++i)
        d[i] = std::clamp(d[i] - hi, 0.0, 1.0);
    return d;
}

using ColourOf = Vector3 (*)(const Vector3& xyz);

// Oklab in hundredths, near CIELAB's scale.
Vector3 ScaledOklab(const Vector3& xyz) {
    return 100.0 * OklabOfXyz(xyz);
}

// Distance to an Oklab colour: hue dearest, lightness and chroma alike, so that the nearest
// printable colour keeps the hue a person sees.
Matrix3 HueKeepingMetric(const Vector3& oklab) {
    const double chroma = std::hypot(oklab[1], oklab[2]);
    const double ca = chroma > 1e-9 ? oklab[1] / chroma : 1.0;
    const double cb = chroma > 1e-9 ? oklab[2] / chroma : 0.0;
    Matrix3 m;
    m << kLightnessWeight, 0, 0, //
        0, ca, cb,               //
        0, -cb * kHueKeeping, ca * kHueKeeping;
    return m;
}

struct BlackRange {
    double rule;  // where black should be
    double least; // how low and how high it may go
    double most;
};

// Damped Gauss-Newton (Levenberg-Marquardt) over cyan, magenta and yellow, and black when it
// may rise above the rule's, each step projected back into the unit box under the ink limit.
class NodeSolver {
public:
    // ΔE2000 to the colour, or with hueKeeping the distance that keeps its hue.
    NodeSolver(const ForwardModel& model, const Vector3& xyz, double inkLimit,
               bool hueKeeping = false)
        : model_(model), colour_(hueKeeping ? ScaledOklab : LabOfDisplayXyz),
          targetLab_(colour_(xyz)),
          metric_(hueKeeping ? HueKeepingMetric(targetLab_) : DeltaE2000Metric(targetLab_)),
          inkLimit_(inkLimit) {}

    // Black held at start's; or free within a range, each unit away from the rule's black
    // costing kBlackRise, so that it moves only where the colour needs it.
    Device Solve(Device start, std::optional<BlackRange> black = std::nullopt) const {
        black_ = black;
        free_ = black ? 4 : 3;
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
                    double moved = 0;
                    for (int i = 0; i < 4; ++i)
                        moved += std::abs(next[i] - d[i]);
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

    // About the ΔE2000 (or hue-keeping distance) left, black's cost aside.
    double Error(const Device& d) const {
        return (metric_ * (colour_(ForwardXyz(model_, d, false)) - targetLab_)).norm();
    }

private:
    Eigen::Vector4d Residual(const Device& d) const {
        Eigen::Vector4d r;
        r.head<3>() = metric_ * (colour_(ForwardXyz(model_, d, false)) - targetLab_);
        r[3] = black_ ? kBlackRise * (d[3] - black_->rule) : 0.0;
        return r;
    }

    Device Project(Device d) const {
        if (black_) d[3] = std::clamp(d[3], black_->least, black_->most);
        return ProjectUnderInkLimit(d, inkLimit_);
    }

    const ForwardModel& model_;
    ColourOf colour_;
    Vector3 targetLab_;
    Matrix3 metric_;
    double inkLimit_;
    mutable std::optional<BlackRange> black_;
    mutable int free_ = 3;
};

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

namespace {

// The grey a colour's black is taken from, as the level of the intermediate grey with as much
// of it: the channels' mean, raised by a share of their spread, since a saturated colour's grey
// component is smaller than its darkness suggests. With that share under a third, the level
// rises along any line toward white (so black never does), and along the grey axis between
// nodes too, as the cube interpolates it.
double GreyLevel(const Vector3& rgb) {
    return std::min(1.0, rgb.mean() + kSpreadShare * (rgb.maxCoeff() - rgb.minCoeff()));
}

Vector3 IntermediateOf(const Vector3& xyz) {
    const Vector3 lin = LinearIntermediate(xyz).cwiseMax(0.0).cwiseMin(1.0);
    return {std::pow(lin[0], 1.0 / kIntermediateGamma), std::pow(lin[1], 1.0 / kIntermediateGamma),
            std::pow(lin[2], 1.0 / kIntermediateGamma)};
}

Vector3 NodeXyz(int r, int g, int b) {
    const Vector3 lin(std::pow(r / 15.0, kIntermediateGamma),
                      std::pow(g / 15.0, kIntermediateGamma),
                      std::pow(b / 15.0, kIntermediateGamma));
    return IntermediateToXyz() * lin;
}

// The lightness a colour of Oklab lightness l is raised to, above `least`: smoothly, so that
// the shadows do not flatten at a kink where they reach the press's black (a step in a shadow
// gradient). A parabola joins the flat floor to the unchanged lightness, meeting both with
// their slopes, so colours more than kShadowKnee above it keep their lightness exactly.
double NoDarkerThan(double l, double least) {
    const double x = (l - least) / kShadowKnee;
    return least + kShadowKnee * (x >= 1 ? x : x <= -1 ? 0.0 : (x + 1) * (x + 1) / 4);
}

// A colour raised to that lightness by adding the grey of the display's white to it, as a
// print's black adds itself to every colour: a near-black colour becomes the press's black
// rather than a deeper colour of the same chroma, and its colour grows from there only as
// fast as its lightness lets it.
Vector3 RaisedAboveBlack(const Vector3& xyz, double least) {
    const double l = OklabOfXyz(xyz)[0];
    const double wanted = NoDarkerThan(l, least);
    if (wanted == l) return xyz;
    const Vector3 white = DisplayWhite();
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (OklabOfXyz(xyz + mid * white)[0] < wanted ? lo : hi) = mid;
    }
    return xyz + hi * white;
}

} // namespace

Separator::Separator(const ForwardModel& model, const SeparationSettings& settings)
    : model_(model), settings_(settings) {
    // The press's black: black solid (unless it takes no part) and the three others as far as
    // the ink limit lets them darken it, taken as a neutral of its lightness.
    const double solidBlack = settings.black == BlackGeneration::None ? 0.0 : 1.0;
    const double rest = std::clamp((settings.inkLimit - solidBlack) / 3.0, 0.0, 1.0);
    const NodeSolver darkest(model, Vector3::Zero(), settings.inkLimit);
    const Device black = darkest.Solve({rest, rest, rest, solidBlack});
    blackPoint_ = DisplayWhite() * ForwardXyz(model, black, false).y();
    // Colours are lifted a little above it, where the inks can still reach them exactly.
    blackOklabL_ = OklabOfXyz(blackPoint_)[0] + kBlackMargin;

    // The grey component of each grey: the least of cyan, magenta and yellow printing it alone,
    // counted against the most they reach, and all of it where they cannot reach it. Made to
    // fall from black to white, it gives black by the rule.
    std::vector<double> grey(kCurveSamples, 1.0);
    std::vector<Vector3> targets(kCurveSamples);
    double reached = 0;
    Device start{0, 0, 0, 0};
    for (int i = kCurveSamples - 1; i >= 0; --i) {
        const double v = double(i) / (kCurveSamples - 1);
        const Vector3 xyz = Compensated(DisplayWhite() * std::pow(v, kIntermediateGamma));
        targets[i] = RaisedAboveBlack(xyz, blackOklabL_);
        const NodeSolver solver(model, targets[i], settings.inkLimit);
        const Device d = solver.Solve(start);
        if (solver.Error(d) > kPrintable) continue;
        grey[i] = std::min({d[0], d[1], d[2]});
        reached = std::max(reached, grey[i]);
        start = d;
    }
    blackCurve_.assign(kCurveSamples, 0.0);
    double previous = 0;
    for (int i = kCurveSamples - 1; i >= 0; --i) {
        const double share = grey[i] >= 1.0 || reached <= 0 ? 1.0 : grey[i] / reached;
        previous = std::max(previous, std::min(share, 1.0));
        blackCurve_[i] = BlackOf(settings.black, previous);
    }
    // Where the rule's black is too dark for a grey, black gives way until the grey prints;
    // lighter greys get no more black than a darker one.
    for (int i = 0; i < kCurveSamples; ++i) {
        if (i > 0) blackCurve_[i] = std::min(blackCurve_[i], blackCurve_[i - 1]);
        const NodeSolver solver(model, targets[i], settings.inkLimit);
        const auto prints = [&](double k) {
            return solver.Error(solver.Solve({rest, rest, rest, k})) <= kPrintable;
        };
        // Less black, in small steps, until the grey prints.
        for (double k = blackCurve_[i]; k >= 0; k -= kBlackStep)
            if (prints(k)) {
                blackCurve_[i] = k;
                break;
            }
    }
    // A soft knee: the curve averaged over its neighbours, which keeps it falling, and black
    // solid at the press's black.
    const std::vector<double> hard = blackCurve_;
    for (int i = 1; i < kCurveSamples; ++i) {
        double sum = 0;
        int n = 0;
        for (int j = std::max(0, i - kKneeWidth); j <= std::min(kCurveSamples - 1, i + kKneeWidth);
             ++j, ++n)
            sum += hard[j];
        blackCurve_[i] = std::min(hard[i - 1], sum / n);
    }
}

double Separator::BlackFor(double greyLevel) const {
    const double position = std::clamp(greyLevel, 0.0, 1.0) * (kCurveSamples - 1);
    const int low = std::min(int(position), kCurveSamples - 2);
    const double f = position - low;
    return (1 - f) * blackCurve_[low] + f * blackCurve_[low + 1];
}

// Little CMS's and Adobe's black point compensation from a black of zero: each of D50 X, Y, Z
// scaled so that zero lands on the press's black and white stays.
Vector3 Separator::Compensated(const Vector3& xyz) const {
    if (!settings_.blackPointCompensation) return xyz;
    static const Matrix3 toD50 = Bradford(DisplayWhite(), D50White());
    static const Matrix3 fromD50 = Bradford(D50White(), DisplayWhite());
    const Vector3 white = D50White();
    const Vector3 black = toD50 * blackPoint_;
    const Vector3 v = toD50 * xyz;
    Vector3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] * (1.0 - black[i] / white[i]) + black[i];
    return fromD50 * out;
}

// Where a node's colour goes and the inks for it alone. A colour the press cannot print keeps
// its Oklab lightness (raised to the press's black) and hue, and gives up chroma, found by
// bisection: Oklab's lines of constant hue are straight, so blues stay blue.
Separator::Target Separator::Aim(const Vector3& xyz, const Vector3& rgb,
                                 const Device& start) const {
    const double black = BlackFor(GreyLevel(rgb));

    const Vector3 target = RaisedAboveBlack(Compensated(xyz), blackOklabL_);
    // Greys keep the curve's black; colours may go below it as far as their chroma lets them,
    // so that a saturated colour prints as saturated as the press can.
    const Vector3 lab = LabOfDisplayXyz(target);
    const double freedom = std::clamp(std::hypot(lab[1], lab[2]) / kChromaFree, 0.0, 1.0);
    // Without black generation black takes no part at all.
    const BlackRange range = settings_.black == BlackGeneration::None
                                 ? BlackRange{0.0, 0.0, 0.0}
                                 : BlackRange{black, black * (1.0 - freedom), 1.0};
    // Started from the neighbour's inks and from the colour's complement, the better kept.
    const Vector3 complement = IntermediateOf(target);
    const Device starts[] = {{start[0], start[1], start[2], black},
                             {1 - complement[0], 1 - complement[1], 1 - complement[2], black}};
    const auto best = [&](const NodeSolver& solver) {
        Device found{};
        double error = INFINITY;
        for (const Device& s : starts) {
            const Device d = solver.Solve(s, range);
            const double e = solver.Error(d);
            if (e < error) {
                error = e;
                found = d;
            }
        }
        return std::pair{found, error};
    };
    const NodeSolver exact(model_, target, settings_.inkLimit);
    const auto [inks, error] = best(exact);
    if (error <= kPrintable) return {target, inks};
    // Beyond the gamut: the nearest printable colour with its hue kept first, measured in
    // Oklab, whose lines of constant hue are straight.
    const NodeSolver nearest(model_, target, settings_.inkLimit, true);
    const Device d = best(nearest).first;
    return {ForwardXyz(model_, d, false), d};
}

Device Separator::Separate(const Vector3& xyz) const {
    const Vector3 lin = LinearIntermediate(xyz).cwiseMax(0.0).cwiseMin(1.0);
    const Device start{1 - std::pow(lin[0], 0.45), 1 - std::pow(lin[1], 0.45),
                       1 - std::pow(lin[2], 0.45), 0};
    return Aim(xyz, IntermediateOf(xyz), start).inks;
}

std::vector<std::uint32_t> Separator::Cube() const {
    constexpr int kNodes = kLevels * kLevels * kLevels;
    // Each node's target and a solution for it alone, started from its neighbour's so that
    // neighbours land on the same branch.
    std::vector<Target> targets(kNodes);
    std::vector<Matrix3> metrics(kNodes);
    std::vector<Vector3> labs(kNodes);
    for (int b = 0; b < kLevels; ++b)
        for (int g = 0; g < kLevels; ++g)
            for (int r = 0; r < kLevels; ++r) {
                const int node = r + kLevels * g + kLevels * kLevels * b;
                Device start{1 - r / 15.0, 1 - g / 15.0, 1 - b / 15.0, 0};
                if (r > 0) start = targets[node - 1].inks;
                targets[node] = Aim(NodeXyz(r, g, b), Vector3(r, g, b) / 15.0, start);
                labs[node] = LabOfDisplayXyz(targets[node].xyz);
                metrics[node] = DeltaE2000Metric(labs[node]);
            }
    // Black made to fall along each axis toward white, so that it falls along any line toward
    // white as the cube interpolates it: a node gets no more than the nodes below it, and its
    // other inks are solved again for the black it keeps.
    const int strides[] = {1, kLevels, kLevels * kLevels};
    for (int node = 0; node < kNodes; ++node) {
        double black = targets[node].inks[3];
        for (int axis = 0; axis < 3; ++axis)
            if (node / strides[axis] % kLevels > 0)
                black = std::min(black, targets[node - strides[axis]].inks[3]);
        if (black >= targets[node].inks[3]) continue;
        const NodeSolver solver(model_, targets[node].xyz, settings_.inkLimit);
        const Device& was = targets[node].inks;
        targets[node].inks = solver.Solve({was[0], was[1], was[2], black});
    }

    // Then all nodes at once, black kept: each colour's error and the second differences of
    // cyan, magenta and yellow along the three axes, by Gauss-Newton on the sparse normal
    // equations.
    const Eigen::Index n = 3 * kNodes;
    Eigen::VectorXd x(n);
    for (int node = 0; node < kNodes; ++node)
        for (int c = 0; c < 3; ++c)
            x[3 * node + c] = targets[node].inks[c];
    std::vector<Eigen::Triplet<double>> smooth;
    int row = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int node = 0; node < kNodes; ++node) {
            const int position = node / strides[axis] % kLevels;
            if (position == 0 || position == kLevels - 1) continue;
            for (int c = 0; c < 3; ++c, ++row) {
                smooth.emplace_back(row, 3 * (node - strides[axis]) + c, kCubeSmoothness);
                smooth.emplace_back(row, 3 * node + c, -2 * kCubeSmoothness);
                smooth.emplace_back(row, 3 * (node + strides[axis]) + c, kCubeSmoothness);
            }
        }
    Eigen::SparseMatrix<double> d(row, n);
    d.setFromTriplets(smooth.begin(), smooth.end());
    const Eigen::SparseMatrix<double> dtd = Eigen::SparseMatrix<double>(d.transpose() * d);
    const auto inks = [&](int node) {
        return Device{x[3 * node], x[3 * node + 1], x[3 * node + 2], targets[node].inks[3]};
    };
    for (int step = 0; step < kCubeSteps; ++step) {
        std::vector<Eigen::Triplet<double>> blocks;
        Eigen::VectorXd gradient = dtd * x;
        for (int node = 0; node < kNodes; ++node) {
            const Device dev = inks(node);
            const Vector3 colour = LabOfDisplayXyz(ForwardXyz(model_, dev, false));
            Matrix3 j;
            for (int i = 0; i < 3; ++i) {
                Device e = dev;
                const double h = dev[i] + kStep <= 1.0 ? kStep : -kStep;
                e[i] += h;
                j.col(i) =
                    metrics[node] * (LabOfDisplayXyz(ForwardXyz(model_, e, false)) - colour) / h;
            }
            const Vector3 r = metrics[node] * (colour - labs[node]);
            const Matrix3 q = j.transpose() * j;
            for (int a = 0; a < 3; ++a) {
                for (int c = 0; c < 3; ++c)
                    blocks.emplace_back(3 * node + a, 3 * node + c, q(a, c));
                blocks.emplace_back(3 * node + a, 3 * node + a, kCubeDamping);
            }
            gradient.segment<3>(3 * node) += j.transpose() * r;
        }
        Eigen::SparseMatrix<double> normal(n, n);
        normal.setFromTriplets(blocks.begin(), blocks.end());
        normal += dtd;
        Eigen::ConjugateGradient<Eigen::SparseMatrix<double>, Eigen::Lower | Eigen::Upper> solver;
        solver.setTolerance(kCubeTolerance);
        solver.setMaxIterations(kCubeIterations);
        solver.compute(normal);
        x += solver.solve(-gradient);
        for (int node = 0; node < kNodes; ++node) {
            const Device p = ProjectUnderInkLimit(inks(node), settings_.inkLimit);
            for (int c = 0; c < 3; ++c)
                x[3 * node + c] = p[c];
        }
    }

    // Bytes: cyan, magenta and yellow each rounded up or down, whichever of the eight prints
    // nearest the inks found (a code of one ink moves a mid grey by a few tenths of ΔE2000,
    // which rounding each on its own leaves as a wobble from node to node); the ink limit kept
    // after rounding too, and where no choice keeps it the largest of the three gives way.
    const int limit = int(std::floor(settings_.inkLimit * 255.0 + 1e-9));
    std::vector<std::uint32_t> cube(kNodes, 0);
    for (int node = 0; node < kNodes; ++node) {
        const Device dev = inks(node);
        std::array<double, 4> scaled{};
        for (int i = 0; i < 4; ++i)
            scaled[i] = std::clamp(dev[i], 0.0, 1.0) * 255.0;
        const Vector3 wanted = LabOfDisplayXyz(ForwardXyz(model_, dev, false));
        std::array<int, 4> bytes{};
        for (int i = 0; i < 4; ++i)
            bytes[i] = int(std::lround(scaled[i]));
        double nearest = INFINITY;
        for (int choice = 0; choice < 8; ++choice) {
            std::array<int, 4> b = bytes;
            for (int i = 0; i < 3; ++i)
                b[i] = int(std::floor(scaled[i])) + ((choice >> i) & 1);
            if (b[0] > 255 || b[1] > 255 || b[2] > 255 || b[0] + b[1] + b[2] + b[3] > limit)
                continue;
            const Device rounded{b[0] / 255.0, b[1] / 255.0, b[2] / 255.0, b[3] / 255.0};
            const double e =
                DeltaE2000(LabOfDisplayXyz(ForwardXyz(model_, rounded, false)), wanted);
            if (e < nearest) {
                nearest = e;
                bytes = b;
            }
        }
        while (bytes[0] + bytes[1] + bytes[2] + bytes[3] > limit) {
            int& most = *std::max_element(bytes.begin(), bytes.begin() + 3);
            if (most == 0) break;
            --most;
        }
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word |= std::uint32_t(bytes[i]) << (8 * i);
        cube[node] = word;
    }
    return cube;
}

Device Separate(const ForwardModel& model, const Vector3& xyz, const SeparationSettings& settings) {
    return Separator(model, settings).Separate(xyz);
}

std::vector<std::uint32_t> BuildSeparationCube(const ForwardModel& model,
                                               const SeparationSettings& settings) {
    return Separator(model, settings).Cube();
}

} // namespace kpf::printer
