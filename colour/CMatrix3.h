#pragma once

// 3x3 doubles, row by row, applied to column vectors. Built as the identity.
struct CMatrix3 {
    double m[3][3];

    CMatrix3() { SetIdentity(); }

    void SetIdentity();
    // The sRGB/D65 matrices of the built-in display.
    void SetDefaultRgbToXyz();
    void SetDefaultXyzToRgb();
    // Writes the inverse to out; false with out untouched when the determinant is 0 or not a
    // number.
    bool Invert(CMatrix3& out) const;

    // out[r] = m[r][0] * in0 + m[r][1] * in1 + m[r][2] * in2.
    void Apply(double in0, double in1, double in2, double out[3]) const {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * in0 + m[r][1] * in1 + m[r][2] * in2;
    }
};
