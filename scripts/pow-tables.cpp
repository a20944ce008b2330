// Prints the constant tables of stages/DeterministicPowTables.cpp, computed with MPFR at 256 bits
// and each split into a leading double and the double nearest the remainder.
// Build and run: g++ -std=c++20 scripts/pow-tables.cpp -lmpfr -lgmp -o /tmp/pow-tables &&
// /tmp/pow-tables
#include <mpfr.h>

#include <cstdio>

namespace {

void PrintPair(mpfr_t v) {
    mpfr_t rest;
    mpfr_init2(rest, 256);
    const double high = mpfr_get_d(v, MPFR_RNDN);
    mpfr_sub_d(rest, v, high, MPFR_RNDN);
    const double low = mpfr_get_d(rest, MPFR_RNDN);
    std::printf("    {%a, %a},\n", high, low);
    mpfr_clear(rest);
}

} // namespace

int main() {
    mpfr_t v;
    mpfr_init2(v, 256);
    std::printf("// log2(1 + j/128), j = 0..127\n");
    for (int j = 0; j < 128; ++j) {
        mpfr_set_d(v, 1.0 + j / 128.0, MPFR_RNDN);
        mpfr_log2(v, v, MPFR_RNDN);
        PrintPair(v);
    }
    std::printf("// 2^(j/128), j = 0..127\n");
    for (int j = 0; j < 128; ++j) {
        mpfr_set_d(v, j / 128.0, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        PrintPair(v);
    }
    std::printf("// 1/ln 2\n");
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_ui_div(v, 1, v, MPFR_RNDN);
    PrintPair(v);
    std::printf("// ln 2\n");
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    PrintPair(v);
    mpfr_clear(v);
    return 0;
}
