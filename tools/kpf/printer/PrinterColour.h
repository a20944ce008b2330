#pragma once

// The colorimetry of printer fitting: the library's fixed intermediate RGB, the white a print
// is seen relative to, CIELAB and ΔE2000 (Little CMS's), and the local shape of ΔE2000 that
// weights the least-squares problems.

#include <Eigen/Core>

#include <array>

namespace kpf::printer {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;

// The printer transform's intermediate RGB: sRGB primaries and the D65 white of luminance 1,
// each channel a 2.2 power of linear light. The library builds these same matrices for it.
const Matrix3& IntermediateToXyz();
const Matrix3& XyzToIntermediate();
inline constexpr double kIntermediateGamma = 2.2;
// XYZ of the D65 white the intermediate RGB's (1, 1, 1) stands for.
Vector3 DisplayWhite();
// ICC's D50 (Little CMS's), luminance 1.
Vector3 D50White();

// The Bradford adaptation from one white to another, as a matrix on XYZ.
Matrix3 Bradford(const Vector3& from, const Vector3& to);

// CIELAB relative to the D50 white, of XYZ of luminance 1 for that white.
Vector3 LabD50(const Vector3& xyzD50);
// Its derivative with respect to XYZ.
Matrix3 LabD50Jacobian(const Vector3& xyzD50);
double DeltaE2000(const Vector3& lab1, const Vector3& lab2);

// A matrix S such that |S (lab - reference)| approximates ΔE2000 near the reference: lightness,
// chroma and hue differences, each divided by its ΔE2000 weighting. hueWeight scales the hue
// row, to make hue dearer than the other two.
Matrix3 DeltaE2000Metric(const Vector3& referenceLab, double hueWeight = 1.0);

// Oklab of XYZ relative to the D65 white of luminance 1, and back: the space where a colour's
// hue stays the hue a person sees as its chroma falls, for gamut mapping and for judging it.
Vector3 OklabOfXyz(const Vector3& xyz);
Vector3 XyzOfOklab(const Vector3& oklab);

} // namespace kpf::printer
