// Prints the constant tables of stages/DeterministicPowTables.cpp, computed with MPFR at 256 bits,
// each value split into a leading double and the double nearest the remainder.
// Build and run: g++ -std=c++20 scripts/pow-tables.cpp -lmpfr -lgmp -o /tmp/pow-tables && /tmp/pow-tables
#include <mpfr.h>

#include <cmath>
#include <cstdio>

namespace {

// The high double of v rounded to bits significant bits, and the double nearest the rest.
void PrintSplit(const char* name, mpfr_t v, int bits) {
    mpfr_t high, rest;
    mpfr_inits2(256, high, rest, static_cast<mpfr_ptr>(nullptr));
    mpfr_prec_round(high, 256, MPFR_RNDN);
    mpfr_set(high, v, MPFR_RNDN);
    mpfr_prec_round(high, bits, MPFR_RNDN);
    mpfr_sub(rest, v, high, MPFR_RNDN);
    std::printf("%s %a %a\n", name, mpfr_get_d(high, MPFR_RNDN), mpfr_get_d(rest, MPFR_RNDN));
    mpfr_clears(high, rest, static_cast<mpfr_ptr>(nullptr));
}

} // namespace

int main() {
    mpfr_t v;
    mpfr_init2(v, 256);
    // 1/c for c = 1 + j/256, rounded to 9 bits at the middle of c's interval (1 for j = 0), so
    // that its products with c and with m - c are exact; and -ln of it.
    for (int j = 0; j < 256; ++j) {
        const double middle = 1.0 + (j + 0.5) / 256.0;
        const double inverse = j == 0 ? 1.0 : std::nearbyint(512.0 / middle) / 512.0;
        std::printf("invc %a\n", inverse);
        mpfr_set_d(v, inverse, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        PrintSplit("lninv", v, 53);
    }
    for (int i = 0; i < 256; ++i) { // 2^(i/256)
        mpfr_set_d(v, i / 256.0, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        PrintSplit("exp2", v, 53);
    }
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    PrintSplit("ln2", v, 42); // e ln2 exact for |e| < 2^11
    mpfr_div_ui(v, v, 256, MPFR_RNDN);
    PrintSplit("ln2by256", v, 33); // k ln2/256 exact for |k| < 2^20
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_ui_div(v, 256, v, MPFR_RNDN);
    PrintSplit("256byln2", v, 53);
    mpfr_clear(v);
    return 0;
}
