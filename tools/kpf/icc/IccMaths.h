#pragma once

// The little matrix arithmetic that ICC's connection space needs: 3x3 matrices on XYZ values,
// and the Bradford adaptation between two whites as Little CMS computes it.

#include "format/ProfileFormat.h"

#include <lcms2.h>

#include <array>
#include <optional>

namespace kpf {

// Row by row, applied to XYZ column vectors.
using Matrix3 = std::array<double, 9>;

cmsCIEXYZ Apply(const Matrix3& m, const cmsCIEXYZ& v);
Matrix3 Multiply(const Matrix3& a, const Matrix3& b);
// Empty when the matrix is singular.
std::optional<Matrix3> Inverse(const Matrix3& m);
// The Bradford adaptation from one white to another, Little CMS's own.
Matrix3 BradfordMatrix(const cmsCIEXYZ& from, const cmsCIEXYZ& to);

// The ICC connection space's white, D50 as ICC rounds it.
const cmsCIEXYZ& IccD50();
// x = X / (X + Y + Z), y = Y / (X + Y + Z).
cmsCIExyY Chromaticity(const cmsCIEXYZ& v);
double MaxDifference(const cmsCIEXYZ& a, const cmsCIEXYZ& b);

} // namespace kpf
