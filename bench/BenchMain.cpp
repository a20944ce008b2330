// Runs every case and peer in one process, then prints each case's time per record as a ratio
// to its peers, and the display's thread scaling. On a busy machine, run with
// --benchmark_repetitions=5 so that the ratios come from medians.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Keeps each run's ns per record beside what the console shows.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The library calls this with the finished runs of a benchmark. Each usable time is stored
    // under its run name, where a later run of the same name replaces an earlier one, and then the
    // base class prints the runs as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions, the median stands for the case.
        for (const Run& run : runs) {
            const auto counter = run.counters.find("ns_per_record");
            // A run that ended in SkipWithError has no valid time. Leaving it out of the map makes
            // PrintRatios drop its rows instead of dividing by a meaningless number.
            if (run.error_occurred || counter == run.counters.end()) continue;
            // Aggregates share the run name of their repetitions, so a mean or a standard
            // deviation let through here would overwrite the median.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Despite its name, the counter holds seconds per record, as CountRecords sets an
            // inverted rate: 4e-9 s is stored as 4.0 ns.
            nsPerRecord_[run.run_name.str()] = counter->second.value * 1e9; // from s
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Call this after the benchmarks have run, since it only reads the stored times. The targets
    // are printed as text beside the ratios; no comparison is made and the exit code does not
    // depend on them.
    void PrintRatios() const {
        struct Row {
            const char* name;
            const char* peer;
            const char* target;
        };
        // The display's targets by path: the widest, AVX-512, then AVX2 and forced SSE2.
        static constexpr const char* kDisplayToLoop = "<= 0.25 (AVX2 0.35, SSE2 0.5)";
        static constexpr const char* kDisplayToLcms = "<= 0.1 (AVX2 0.15)";
        // Both names must match the library's run names exactly, with the suffixes it adds: Arg(1)
        // gives "/1" and UseRealTime gives "/real_time". After a rename on one side only, the row
        // is no longer printed.
        static constexpr Row kRows[] = {
            {"BM_DisplayToXyz", "BM_PowLoopToXyz", kDisplayToLoop},
            {"BM_DisplayToXyz", "BM_LcmsDisplayToXyz", kDisplayToLcms},
            {"BM_DisplayToRgb", "BM_PowLoopToRgb", kDisplayToLoop},
            {"BM_DisplayToRgb", "BM_LcmsDisplayToRgb", kDisplayToLcms},
            {"BM_PrinterTablesToDevice", "BM_LcmsXyzToCmykFloat", "<= 0.35"},
            {"BM_PrinterTablesToDevice", "BM_LcmsXyzToCmyk16", "<= 1.0"},
            {"BM_PrinterCubeToDevice", "BM_LcmsXyzToCmykFloat", "<= 0.35"},
            {"BM_PrinterCubeToDevice", "BM_LcmsXyzToCmyk16", "<= 1.0"},
            {"BM_PrinterCorners16ToXyz", "BM_LcmsCmykToXyzFloat", "<= 0.35"},
            {"BM_PrinterCorners16ToXyz", "BM_LcmsCmykToXyz16", "<= 1.0"},
            {"BM_PrinterCorners8ToXyz", "BM_LcmsCmykToXyzFloat", "<= 0.35"},
            {"BM_PrinterCorners8ToXyz", "BM_LcmsCmykToXyz16", "<= 1.0"},
            {"BM_PrinterGridToXyz", "BM_LcmsCmykToXyzFloat", "<= 0.35"},
            {"BM_PrinterGridToXyz", "BM_LcmsCmykToXyz16", "<= 1.0"},
            {"BM_LinkToRgb", "BM_MemoryFloor", "<= 1.1"},
            {"BM_LinkToRgb", "BM_LcmsRgbLinkFloat", ""},
            {"BM_PixelsDisplay8/1/real_time", "BM_LcmsPixelsDisplay8/real_time", ""},
            {"BM_PixelsDisplay16/1/real_time", "BM_LcmsPixelsDisplay16/real_time", ""},
        };
        const char* isa = std::getenv("DEZIRIR_ISA");
        std::printf("\nRatios at %zu records (DEZIRIR_ISA=%s):\n", bench::kRecords,
                    isa != nullptr ? isa : "(unset: the widest path)");
        std::printf("%-26s %9s  %-22s %9s  %7s  %s\n", "case", "ns/record", "peer", "ns/record",
                    "ratio", "target");
        for (const Row& row : kRows) {
            const auto a = nsPerRecord_.find(row.name);
            const auto b = nsPerRecord_.find(row.peer);
            // A case left out by --benchmark_filter, or one that failed, has no entry, so its rows
            // are skipped.
            if (a == nsPerRecord_.end() || b == nsPerRecord_.end()) continue;
            std::printf("%-26s %9.3f  %-22s %9.3f  %7.3f  %s\n", row.name, a->second, row.peer,
                        b->second, a->second / b->second, row.target);
        }
        PrintPictureScaling();
        const auto one = nsPerRecord_.find("BM_DisplayThreads/real_time/threads:1");
        if (one == nsPerRecord_.end()) return;
        std::printf("\nDisplay to XYZ, 16 M records cut into one slice per thread:\n");
        for (int threads : {1, 2, 4, 8}) {
            const auto run =
                nsPerRecord_.find("BM_DisplayThreads/real_time/threads:" + std::to_string(threads));
            if (run == nsPerRecord_.end()) continue;
            // 1e3 divided by ns per record gives millions of records per second. With 8 ns on one
            // thread and 2 ns on four, the line for four shows 500.0 M records/s and 4.00 x.
            std::printf("%d thread(s): %8.1f M records/s, %5.2f x one thread\n", threads,
                        1e3 / run->second, one->second / run->second);
        }
    }

private:
    // The picture engine's own threads on 8-bit RGB to CMYK, as ns per pixel.
    void PrintPictureScaling() const {
        const auto one = nsPerRecord_.find("BM_PixelsPrinter8/1/real_time");
        if (one == nsPerRecord_.end()) return;
        std::printf("\nPicture engine, 8-bit RGB to CMYK, 4 M pixels in memory:\n");
        // The argument 0 asks the engine for one thread per processor and is printed as "all". It
        // comes last, after the fixed counts.
        for (int threads : {1, 2, 4, 8, 0}) {
            const auto run =
                nsPerRecord_.find("BM_PixelsPrinter8/" + std::to_string(threads) + "/real_time");
            if (run == nsPerRecord_.end()) continue;
            // The temporary string behind c_str() lives until the end of the full expression, so
            // the pointer is still valid while printf runs.
            std::printf("%s thread(s): %7.2f ns/pixel, %5.2f x one thread\n",
                        threads == 0 ? "all" : std::to_string(threads).c_str(), run->second,
                        one->second / run->second);
        }
    }

    std::map<std::string, double> nsPerRecord_;
};

} // namespace

// The order matters. Initialize takes the library's own flags out of argv, so that what remains
// can be reported as unrecognised. The engine must be up before the first case asks for a
// transform, and it stays up until all cases are done because some of them keep a handle between
// runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (CmsStartup(1) != 1) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    CmsShutdown();
    benchmark::Shutdown();
    return 0;
}
