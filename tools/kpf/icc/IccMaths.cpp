/*
 * Does arithmetic on XYZ colours with 3x3 matrices stored flat, so that row r, column c is element
 * 3 * r + c. The functions keep no state; the adaptation and the D50 white come from Little CMS,
 * the rest is computed here.
 */
#include "icc/IccMaths.h"

#include <algorithm>
#include <cmath>

namespace kpf {

cmsCIEXYZ Apply(const Matrix3& m, const cmsCIEXYZ& v) {
    return {m[0] * v.X + m[1] * v.Y + m[2] * v.Z, m[3] * v.X + m[4] * v.Y + m[5] * v.Z,
            m[6] * v.X + m[7] * v.Y + m[8] * v.Z};
}

Matrix3 Multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    return out;
}

std::optional<Matrix3> Inverse(const Matrix3& m) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // Written as a negated comparison so that a NaN determinant is refused too; an infinite one
    // falls to the second test.
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    // Cofactors transposed: c00, c01 and c02 belong to the first row of m and fill the first
    // column of the inverse.
    return Matrix3{c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                   c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                   c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

Matrix3 BradfordMatrix(const cmsCIEXYZ& from, const cmsCIEXYZ& to) {
    // The adaptation is linear: its columns are the adapted unit vectors.
    Matrix3 m{};
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ unit{c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
        cmsCIEXYZ adapted{};
        cmsAdaptToIlluminant(&adapted, &from, &to, &unit);
        // For c = 1 the adapted Y unit vector fills elements 1, 4 and 7.
        m[c] = adapted.X;
        m[3 + c] = adapted.Y;
        m[6 + c] = adapted.Z;
    }
    return m;
}

const cmsCIEXYZ& IccD50() {
    return *cmsD50_XYZ();
}

cmsCIExyY Chromaticity(const cmsCIEXYZ& v) {
    const double sum = v.X + v.Y + v.Z;
    // Black has no chromaticity; zeros avoid dividing by zero.
    if (sum == 0) return {0, 0, v.Y};
    return {v.X / sum, v.Y / sum, v.Y};
}

double MaxDifference(const cmsCIEXYZ& a, const cmsCIEXYZ& b) {
    return std::max({std::abs(a.X - b.X), std::abs(a.Y - b.Y), std::abs(a.Z - b.Z)});
}

} // namespace kpf
