/*
 * Fills and inverts the 3x3 matrices that carry colours between RGB and XYZ. The two built-in
 * matrices are stored as literals, so loading them needs no arithmetic and cannot fail.
 */
#include "colour/CMatrix3.h"

#include <cmath>

namespace {

// What BuildRgbMatrices yields for the built-in display, to the last bit.
constexpr double kRgbToXyz[3][3] = {
    {0.41239079926595945, 0.3575843393838778, 0.1804807884018343},
    {0.21263900587151033, 0.7151686787677556, 0.07219231536073371},
    {0.01933081871559183, 0.11919477979462591, 0.9505321522496606},
};
constexpr double kXyzToRgb[3][3] = {
    {3.2409699419045217, -1.537383177570094, -0.49861076029300333},
    {-0.9692436362808803, 1.8759675015077217, 0.04155505740717563},
    {0.05563007969699365, -0.20397695888897655, 1.0569715142428784},
};

void Load(double (&m)[3][3], const double (&src)[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = src[r][c];
}

} // namespace

void CMatrix3::SetIdentity() {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = r == c ? 1.0 : 0.0;
}

void CMatrix3::SetDefaultRgbToXyz() {
    Load(m, kRgbToXyz);
}
void CMatrix3::SetDefaultXyzToRgb() {
    Load(m, kXyzToRgb);
}

// Divides the transposed cofactors by the determinant. For diag(2, 4, 5), c00 is 20 and det is 40,
// so the diagonal becomes 0.5, 0.25 and 0.2. Elements of m are still read after the first ones of
// out are written, so out must be a different matrix.
bool CMatrix3::Invert(CMatrix3& out) const {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    // Kept without its cofactor sign; the minus is applied in det and again in out.m[1][0].
    const double c01 = m[1][0] * m[2][2] - m[1][2] * m[2][0];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 - m[0][1] * c01 + m[0][2] * c02;
    // NaN compares unequal to 0 and needs its own test. The zero test is exact, so a tiny nonzero
    // determinant still goes on to the division.
    if (det == 0.0 || std::isnan(det)) return false;

    out.m[0][0] = c00 / det;
    out.m[0][1] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det;
    out.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out.m[1][0] = -c01 / det;
    out.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out.m[1][2] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) / det;
    out.m[2][0] = c02 / det;
    out.m[2][1] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) / det;
    out.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}
