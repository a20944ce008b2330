/*
 * Supplies the colour arithmetic that printer fitting and separation share. XYZ relative to the
 * display white is carried to D50 by the Bradford matrix, turned into CIELAB there, and compared
 * by ΔE2000, while the Jacobian and the metric give the local slopes that least squares needs.
 * Oklab takes XYZ relative to the display white directly, with no adaptation. The functions hold
 * no changing state: the constant matrices are function-local statics, built on first use and
 * handed out by reference.
 */
#include "printer/PrinterColour.h"

#include <Eigen/LU>
#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace kpf::printer {

const Matrix3& IntermediateToXyz() {
    static const Matrix3 m = [] {
        Matrix3 r;
        r << 0.41239079926596, 0.35758433938388, 0.18048078840183, //
            0.21263900587151, 0.71516867876776, 0.072192315360734, //
            0.019330818715592, 0.11919477979463, 0.95053215224966;
        return r;
    }();
    return m;
}

// The inverse of the matrix above, written out rather than computed, so the two must change
// together. It yields linear light; the 2.2 power is not part of it.
const Matrix3& XyzToIntermediate() {
    static const Matrix3 m = [] {
        Matrix3 r;
        r << 3.2409699419045, -1.5373831775701, -0.498610760293, //
            -0.9692436363808, 1.8759675015077, 0.0415550574071,  //
            0.05563007969699, -0.20397695888898, 1.0569715142429;
        return r;
    }();
    return m;
}

Vector3 DisplayWhite() {
    // From the chromaticity x = 0.3127, y = 0.3290 with Y = 1: about (0.9505, 1, 1.0891), the row
    // sums of IntermediateToXyz.
    return {0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};
}

Vector3 D50White() {
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    return {d50->X, d50->Y, d50->Z};
}

Matrix3 Bradford(const Vector3& from, const Vector3& to) {
    // The adaptation is linear: its columns are the adapted unit vectors.
    const cmsCIEXYZ source{from.x(), from.y(), from.z()};
    const cmsCIEXYZ target{to.x(), to.y(), to.z()};
    Matrix3 m;
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ unit{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
        cmsCIEXYZ adapted{};
        cmsAdaptToIlluminant(&adapted, &source, &target, &unit);
        m.col(c) = Vector3(adapted.X, adapted.Y, adapted.Z);
    }
    return m;
}

namespace {

// CIELAB's companding function and its derivative.
constexpr double kEpsilon = 216.0 / 24389.0;
// With these exact fractions the cube root and the straight line meet in value and slope: at t =
// 216/24389 both give 6/29.
constexpr double kKappa = 24389.0 / 27.0;

double LabF(double t) {
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double LabFDerivative(double t) {
    if (t > kEpsilon) {
        const double c = std::cbrt(t);
        return 1.0 / (3.0 * c * c);
    }
    return kKappa / 116.0;
}

} // namespace

Vector3 LabD50(const Vector3& xyz) {
    const Vector3 w = D50White();
    const double fx = LabF(xyz.x() / w.x()), fy = LabF(xyz.y() / w.y()), fz = LabF(xyz.z() / w.z());
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// The chain rule on LabF, each slope divided by its white since LabF takes the ratio. Rows are L,
// a, b and columns X, Y, Z; the zeros stand because L depends on Y alone, a on X and Y, b on Y and
// Z.
Matrix3 LabD50Jacobian(const Vector3& xyz) {
    const Vector3 w = D50White();
    const double dx = LabFDerivative(xyz.x() / w.x()) / w.x();
    const double dy = LabFDerivative(xyz.y() / w.y()) / w.y();
    const double dz = LabFDerivative(xyz.z() / w.z()) / w.z();
    Matrix3 j;
    j << 0, 116.0 * dy, 0,          //
        500.0 * dx, -500.0 * dy, 0, //
        0, 200.0 * dy, -200.0 * dz;
    return j;
}

double DeltaE2000(const Vector3& lab1, const Vector3& lab2) {
    const cmsCIELab a{lab1.x(), lab1.y(), lab1.z()};
    const cmsCIELab b{lab2.x(), lab2.y(), lab2.z()};
    return cmsCIE2000DeltaE(&a, &b, 1.0, 1.0, 1.0);
}

Matrix3 DeltaE2000Metric(const Vector3& lab, double hueWeight) {
    const double l = lab.x() - 50.0;
    // Lightness differences count fully at L = 50 and less away from it: at L = 0 the divisor is
    // about 1.75.
    const double sl = 1.0 + 0.015 * l * l / std::sqrt(20.0 + l * l);
    const double chroma = std::hypot(lab.y(), lab.z());
    const double sc = 1.0 + 0.045 * chroma;
    const double sh = 1.0 + 0.015 * chroma;
    // Chroma along (a, b) / C, hue across it; a neutral has no direction, and there a and b
    // count alike.
    const double ca = chroma > 1e-6 ? lab.y() / chroma : 1.0;
    const double cb = chroma > 1e-6 ? lab.z() / chroma : 0.0;
    Matrix3 s;
    // The last two rows turn (a, b) into chroma and hue differences. At a chroma of 40 they are
    // divided by 2.8 and 1.6, so hue weighs more even with hueWeight 1.
    s << 1.0 / sl, 0, 0,     //
        0, ca / sc, cb / sc, //
        0, -cb * hueWeight / sh, ca * hueWeight / sh;
    return s;
}

namespace {

// Oklab's two matrices, as published with it: XYZ to cone responses, and their cube roots to
// lightness and the two opponent axes.
const Matrix3& XyzToLms() {
    static const Matrix3 m = [] {
        Matrix3 r;
        r << 0.8189330101, 0.3618667424, -0.1288597137, //
            0.0329845436, 0.9293118715, 0.0361456387,   //
            0.0482003018, 0.2643662691, 0.6338517070;
        return r;
    }();
    return m;
}

const Matrix3& LmsToOklab() {
    static const Matrix3 m = [] {
        Matrix3 r;
        r << 0.2104542553, 0.7936177850, -0.0040720468, //
            1.9779984951, -2.4285922050, 0.4505937099,  //
            0.0259040371, 0.7827717662, -0.8086757660;
        return r;
    }();
    return m;
}

} // namespace

Vector3 OklabOfXyz(const Vector3& xyz) {
    const Vector3 lms = XyzToLms() * xyz;
    // std::cbrt keeps the sign, so a negative cone response outside the visible colours gives a
    // negative root instead of NaN, and cubing restores it.
    return LmsToOklab() * Vector3(std::cbrt(lms[0]), std::cbrt(lms[1]), std::cbrt(lms[2]));
}

Vector3 XyzOfOklab(const Vector3& oklab) {
    // Inverted from the forward matrices, so that the round trip closes to rounding error whatever
    // digits those hold.
    static const Matrix3 toRoots = LmsToOklab().inverse();
    static const Matrix3 toXyz = XyzToLms().inverse();
    const Vector3 roots = toRoots * oklab;
    return toXyz * roots.cwiseProduct(roots).cwiseProduct(roots);
}

} // namespace kpf::printer
