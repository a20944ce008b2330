// Writes stages/DeterministicPowTables.h and stages/DeterministicPowTables.cpp, the constant
// tables of the library's pow, computed with MPFR at 256 bits, each value split into a leading
// double and the double nearest the remainder. The pow_tables_current test checks that the
// files in the tree are what this writes.
// Build and run: g++ -std=c++20 scripts/pow-tables.cpp -lmpfr -lgmp -o /tmp/pow-tables &&
//                /tmp/pow-tables stages
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 256;

struct Split {
    double high;
    double low;
};

std::string Hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// The high double of v rounded to bits significant bits, and the double nearest the rest.
Split SplitOf(const mpfr_t v, int bits) {
    mpfr_t high, rest;
    mpfr_inits2(256, high, rest, static_cast<mpfr_ptr>(nullptr));
    mpfr_set(high, v, MPFR_RNDN);
    mpfr_prec_round(high, bits, MPFR_RNDN);
    mpfr_sub(rest, v, high, MPFR_RNDN);
    const Split split{mpfr_get_d(high, MPFR_RNDN), mpfr_get_d(rest, MPFR_RNDN)};
    mpfr_clears(high, rest, static_cast<mpfr_ptr>(nullptr));
    return split;
}

// One entry a line.
void Table(std::ostream& out, const char* name, const std::vector<double>& values) {
    out << "alignas(64) const double " << name << "[" << kEntries << "] = {\n";
    for (double v : values)
        out << "    " << Hex(v) << ",\n";
    out << "};\n";
}

// Eight entries a line, each column as wide as its widest entry (as clang-format lays it out).
void ColumnTable(std::ostream& out, const char* name, const std::vector<double>& values) {
    constexpr std::size_t kColumns = 8;
    std::vector<std::size_t> width(kColumns, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        width[i % kColumns] = std::max(width[i % kColumns], Hex(values[i]).size() + 1);
    out << "alignas(64) const double " << name << "[" << kEntries << "] = {\n";
    for (std::size_t row = 0; row < values.size(); row += kColumns) {
        std::string line = "   ";
        for (std::size_t c = 0; c < kColumns && row + c < values.size(); ++c) {
            std::string cell = Hex(values[row + c]) + ",";
            cell.resize(width[c], ' ');
            line += " " + cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
    out << "};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pow-tables FOLDER (writes DeterministicPowTables.h and .cpp there)\n";
        return 2;
    }
    const std::string folder = argv[1];
    mpfr_t v;
    mpfr_init2(v, 256);

    // 1/c for c = 1 + j/256, rounded to 9 bits at the middle of c's interval (1 for j = 0), so
    // that its products with c and with m - c are exact; and -ln of it.
    std::vector<double> inverse, lnHigh, lnLow, expHigh, expLow;
    for (int j = 0; j < kEntries; ++j) {
        const double middle = 1.0 + (j + 0.5) / 256.0;
        inverse.push_back(j == 0 ? 1.0 : std::nearbyint(512.0 / middle) / 512.0);
        mpfr_set_d(v, inverse.back(), MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        if (mpfr_zero_p(v)) mpfr_set_zero(v, 1); // -ln 1 is stored as +0
        const Split s = SplitOf(v, 53);
        lnHigh.push_back(s.high);
        lnLow.push_back(s.low);
    }
    for (int i = 0; i < kEntries; ++i) { // 2^(i/256)
        mpfr_set_d(v, i / 256.0, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        const Split s = SplitOf(v, 53);
        expHigh.push_back(s.high);
        expLow.push_back(s.low);
    }
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    const Split ln2 = SplitOf(v, 42); // e ln2 exact for |e| < 2^11
    mpfr_div_ui(v, v, 256, MPFR_RNDN);
    const Split ln2By256 = SplitOf(v, 33); // k ln2/256 exact for |k| < 2^20
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    mpfr_ui_div(v, 256, v, MPFR_RNDN);
    const double by256Ln2 = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);

    std::ofstream header(folder + "/DeterministicPowTables.h", std::ios::binary);
    header << "#pragma once\n\n"
              "// Constant tables of DeterministicPow (stages/PowKernel.inc), 256 entries each.\n"
              "extern const double kPowInverse[256];       // 1/c, c = 1 + j/256, rounded to 9 "
              "bits\n"
              "extern const double kPowLnInverseHigh[256]; // -ln kPowInverse[j] = high + low\n"
              "extern const double kPowLnInverseLow[256];\n"
              "extern const double kPowExp2High[256]; // 2^(i/256) = high + low\n"
              "extern const double kPowExp2Low[256];\n\n"
              "// ln 2 = high + low with the high part in 42 bits, so that e * high is exact for "
              "|e| < 2^11.\n"
              "inline constexpr double kPowLn2High = "
           << Hex(ln2.high) << ";\ninline constexpr double kPowLn2Low = " << Hex(ln2.low)
           << ";\n// ln 2 / 256 with the high part in 33 bits, so that k * high is exact for |k| "
              "< 2^20.\ninline constexpr double kPowLn2By256High = "
           << Hex(ln2By256.high)
           << ";\ninline constexpr double kPowLn2By256Low = " << Hex(ln2By256.low)
           << ";\ninline constexpr double kPow256ByLn2 = " << Hex(by256Ln2) << ";\n";

    std::ofstream source(folder + "/DeterministicPowTables.cpp", std::ios::binary);
    source << "#include \"stages/DeterministicPowTables.h\"\n\n"
              "// Generated by scripts/pow-tables.cpp (MPFR, 256 bits).\n\n"
              "// 1/c for c = 1 + j/256 in 9 bits, taken at the middle of c's interval (1 for j = "
              "0)\n";
    ColumnTable(source, "kPowInverse", inverse);
    source << "\n// -ln kPowInverse[j], split in two\n";
    Table(source, "kPowLnInverseHigh", lnHigh);
    Table(source, "kPowLnInverseLow", lnLow);
    source << "\n// 2^(i/256), split in two\n";
    Table(source, "kPowExp2High", expHigh);
    Table(source, "kPowExp2Low", expLow);
    header.close();
    source.close();
    if (!header || !source) {
        std::cerr << "pow-tables: cannot write into " << folder << '\n';
        return 1;
    }
    return 0;
}
