// kpf under hostile pictures and ICC files, as a user meets them. The files come from
// kpf_hostile_files (MakeHostileFiles.cpp): a few hundred bytes stating billions of pixels, text
// chunks that inflate a thousandfold, ICC profiles with one thing wrong; FIFOs, a file-size
// limit and an address-space limit that stops threads from starting are set up here. Each case
// runs the real executable and checks its exit status and message, its peak resident memory,
// that no temporary file is left beside the output and that a refusal leaves the old output as
// it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const std::string kKpf = KPF_EXECUTABLE;
// Sanitizers keep shadow memory beside the program's own and take no address-space limit.
#ifdef HOSTILE_SANITIZED
constexpr long kRssLimitKb = 768 * 1024;
constexpr bool kAddressSpaceLimits = false;
#else
constexpr long kRssLimitKb = 256 * 1024;
constexpr bool kAddressSpaceLimits = true;
#endif

const fs::path& Work() {
    static const fs::path work = HOSTILE_FILES;
    return work;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- running kpf ----

struct Limits {
    bool addressSpace = false;  // 1 GB, where the build allows one
    std::uint64_t fileSize = 0; // bytes a written file may reach; 0: no limit
};

struct Outcome {
    int exit = -1;
    int signal = 0;
    std::string err;
    long rssKb = 0;
};

// Runs kpf in the work folder; `pipeFrom`, when given, is written into its standard input
// through a pipe. Gives up (SIGALRM) after two minutes, so that a wait is a failure, not a hang.
Outcome RunKpf(const std::vector<std::string>& args, const Limits& limits = {},
               const fs::path& pipeFrom = {}, const std::function<void(pid_t)>& whileRunning = {},
               bool stdoutToo = false) {
    int errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(errPipe) != 0 || (!pipeFrom.empty() && pipe(inPipe) != 0))
        throw std::runtime_error("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(Work().c_str()) != 0) _exit(125);
        dup2(errPipe[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(stdoutToo ? errPipe[1] : null, STDOUT_FILENO);
        dup2(pipeFrom.empty() ? null : inPipe[0], STDIN_FILENO);
        close(errPipe[0]);
        if (inPipe[1] >= 0) close(inPipe[1]);
        if (limits.addressSpace) {
            const rlimit space{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
            setrlimit(RLIMIT_AS, &space);
        }
        if (limits.fileSize != 0) {
            const rlimit size{limits.fileSize, limits.fileSize};
            setrlimit(RLIMIT_FSIZE, &size);
        }
        alarm(120);
        std::vector<char*> argv{const_cast<char*>(kKpf.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kKpf.c_str(), argv.data());
        _exit(127);
    }
    close(errPipe[1]);
    std::thread feeder;
    if (!pipeFrom.empty()) {
        close(inPipe[0]);
        feeder = std::thread([&, fd = inPipe[1]] {
            const std::string bytes = Slurp(pipeFrom);
            std::signal(SIGPIPE, SIG_IGN);
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    if (whileRunning) whileRunning(child);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        outcome.err.append(buffer, static_cast<std::size_t>(n));
    close(errPipe[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (feeder.joinable()) feeder.join();
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.rssKb = usage.ru_maxrss;
    return outcome;
}

// The hidden temporary files of the safe replacement left in `folder` (".dezirir-*.tmp").
std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".dezirir-") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

struct Case {
    const char* name;
    std::vector<std::string> args; // "OUT" is replaced by the case's output file
    const char* output;            // the output's extension, or its path when absolute
    int exit;
    const char* message; // looked for in standard error
    Limits limits = {};
    const char* pipeFrom = nullptr;
    bool stdoutToo = false; // the message is looked for in standard output as well
    bool slow = false;      // a printer fit of thousands of samples: minutes in the sanitizers
};

constexpr const char* kBudget = "needs [0-9]+ MB, more than the memory limit of 256 MB";
// The known model, fitted: within half a ΔE2000 on average inside the RGB cube.
constexpr const char* kFitsThePress =
    "model press: 256 patches\n[^]*forward, inside the RGB cube: +mean 0\\.[0-4]";
constexpr const char* kPngLimit =
    "PNG pictures are read and written up to 1000000 by 1000000 pixels";

const Case kCases[] = {
    // Memory that follows the file, not what its header declares.
    {"text_chunks", {"image", "text-chunks.png", "-o", "OUT"}, ".png", 0, ""},
    {"xmp_chunks", {"image", "xmp-chunks.png", "-o", "OUT"}, ".png", 0, ""},
    // Metadata exiv2 cannot read, or that inflates past a chunk's limit, is left out.
    {"xmp_bomb",
     {"image", "xmp-bomb.png", "-o", "OUT"},
     ".jpg",
     0,
     "xmp-bomb.png: warning: its XMP cannot be read \\(its text chunk is damaged or inflates "
     "past 16 MiB\\); it is left out\n.*xmp-bomb.png: warning: its IPTC cannot be read"},
    {"damaged_exif",
     {"image", "damaged-exif.jpg", "-o", "OUT"},
     ".jpg",
     0,
     "damaged-exif.jpg: warning: its EXIF cannot be read"},
    {"huge_iptc",
     {"image", "huge-iptc.jpg", "-o", "OUT"},
     ".tif",
     0,
     "huge-iptc.jpg: warning: its IPTC cannot be read"},
    {"widest_png", {"image", "widest.png", "-o", "OUT"}, ".png", 1, kPngLimit},
    {"long_row_png", {"image", "long-row.png", "-o", "OUT"}, ".png", 1, kPngLimit},
    {"scanline_tiff", {"image", "scanline.tif", "-o", "OUT"}, ".tif", 1, kBudget},
    {"tile_tiff", {"image", "tile.tif", "-o", "OUT"}, ".tif", 1, kBudget},
    {"progressive_jpeg", {"image", "progressive.jpg", "-o", "OUT"}, ".png", 1, kBudget},
    {"progressive_small", {"image", "progressive-small.jpg", "-o", "OUT"}, ".png", 0, ""},
    {"memory_limit",
     {"image", "wide.tif", "-o", "OUT", "--memory-limit", "1"},
     ".tif",
     1,
     "needs [0-9]+ MB, more than the memory limit of 1 MB"},
    // The same limits for reading and writing.
    {"wide_png_in", {"image", "wide.png", "-o", "OUT"}, ".png", 1, kPngLimit},
    {"wide_png_out", {"image", "wide.tif", "-o", "OUT"}, ".png", 1, kPngLimit},
    {"wide_tiff_out", {"image", "wide.tif", "-o", "OUT"}, ".tif", 0, ""},
    // Threads that cannot all start: the conversion goes on with those that did.
    {"threads",
     {"image", "big.tif", "-o", "OUT", "-j", "1024"},
     ".tif",
     0,
     "warning: [0-9]+ threads could not start \\(the system refused them\\); converted with the "
     "others",
     {.addressSpace = true}},
    // Inputs that are no regular files are refused without waiting.
    {"fifo_in", {"image", "fifo.png", "-o", "OUT"}, ".png", 1, "fifo.png: is a FIFO"},
    {"folder_in", {"image", "folder.png", "-o", "OUT"}, ".png", 1, "folder.png: is a folder"},
    {"pipe_in",
     {"image", "/dev/stdin", "-o", "OUT"},
     ".png",
     1,
     "/dev/stdin: is a FIFO",
     {},
     "small.png"},
    // A file-size limit: the write fails with its reason.
    {"file_size_limit",
     {"image", "medium.tif", "-o", "OUT"},
     ".tif",
     1,
     "cannot be written: .*File too large",
     {.fileSize = 65536}},
    // ICC import: what cannot convert is refused, as kpf make refuses it.
    {"icc_identical",
     {"icc", "import", "identical.icc", "-o", "OUT"},
     ".kpf",
     1,
     "the same chromaticity as"},
    {"icc_two_same",
     {"icc", "import", "two-same.icc", "-o", "OUT"},
     ".kpf",
     1,
     "the same chromaticity as"},
    {"icc_collinear",
     {"icc", "import", "collinear.icc", "-o", "OUT"},
     ".kpf",
     1,
     "lie \\(nearly\\) on one line"},
    {"icc_decreasing",
     {"icc", "import", "decreasing.icc", "-o", "OUT"},
     ".kpf",
     1,
     "whose red tone curve is not increasing"},
    {"icc_flat",
     {"icc", "import", "flat.icc", "-o", "OUT"},
     ".kpf",
     1,
     "whose red tone curve is not increasing"},
    {"icc_negative_gamma",
     {"icc", "import", "negative-gamma.icc", "-o", "OUT"},
     ".kpf",
     1,
     "whose red tone curve (is not finite|leaves 0 to 1)"},
    {"icc_output_class",
     {"icc", "import", "output.icc", "-o", "OUT"},
     ".kpf",
     1,
     "an ICC output \\(prtr\\) profile"},
    {"icc_input_class",
     {"icc", "import", "input.icc", "-o", "OUT"},
     ".kpf",
     0,
     "warning: an ICC input \\(scnr\\) profile"},
    {"icc_colour_space_class",
     {"icc", "import", "colour-space.icc", "-o", "OUT"},
     ".kpf",
     0,
     "warning: an ICC colour space \\(spac\\) profile"},
    {"icc_into_folder",
     {"icc", "import", "input.icc", "-o", "folder.kpf"},
     "folder.kpf",
     1,
     "folder.kpf: is a folder"},
    {"icc_into_missing",
     {"icc", "import", "input.icc", "-o", "missing/x.kpf"},
     "missing/x.kpf",
     1,
     "missing/x.kpf: .*(does not exist|No such file)"},
    {"icc_into_full",
     {"icc", "import", "input.icc", "-o", "/dev/full"},
     "/dev/full",
     1,
     "/dev/full: (is a device, not a regular file|.*No space left on device)"},
    // ICC export: what s15.16 cannot hold is refused; a link without a cube frees all it made.
    {"icc_far_white", {"icc", "export", "far-white.kpf", "-o", "OUT"}, ".icc", 1, "s15.16"},
    // kpf make refuses that white: no mix of the primaries gives it.
    {"make_white_outside",
     {"make", "display", "far-white.json", "-o", "OUT"},
     ".kpf",
     1,
     "white: x 0.0313, y 0.3000 lies outside the triangle of the primaries"},
    {"icc_link_no_cube",
     {"icc", "export", "link-no-cube.kpf", "-o", "OUT"},
     ".icc",
     1,
     "does not convert through the link model"},
    // Measurement files: what Little CMS's CGATS reader would mishandle never reaches it.
    {"cgats_empty",
     {"make", "printer", "--measurements", "empty.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "empty.ti3: an empty file, not a CGATS measurement file"},
    {"cgats_include",
     {"make", "printer", "--measurements", "include.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "include.ti3: .INCLUDE: a measurement file is read on its own and never pulls in another",
     {},
     "small.png"},
    {"cgats_fields_by_sets",
     {"make", "printer", "--measurements", "wide.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "wide.ti3: declares 536838144 values \\(NUMBER_OF_FIELDS × NUMBER_OF_SETS\\), more than the "
     "524288"},
    {"cgats_table_beyond_file",
     {"make", "printer", "--measurements", "zeroed.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "zeroed.ti3: declares 49152000 values"},
    {"cgats_patch_limit",
     {"make", "printer", "--measurements", "many-patches.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "many-patches.ti3: NUMBER_OF_SETS 100000: a measurement file holds at most 32766 patches"},
    {"cgats_long_word",
     {"make", "printer", "--measurements", "long-word.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "long-word.ti3: a word of 100000 characters; a measurement file's are at most 65536"},
    {"cgats_keywords",
     {"make", "printer", "--measurements", "keywords.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "keywords.ti3: more than 4096 words of header"},
    // Measurements that would fit a profile that prints nothing.
    {"cgats_one_colour",
     {"make", "printer", "--measurements", "one-colour.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "one-colour.ti3: no ink changes the colour: every patch measures as the paper"},
    {"cgats_brightening",
     {"make", "printer", "--measurements", "brightening.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "brightening.ti3: cyan at 100 % is lighter than the paper \\(Y 59.8 against 52\\)"},
    {"cgats_twice_cyan",
     {"make", "printer", "--measurements", "twice-cyan.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "twice-cyan.ti3: CMYK_C is given twice \\(fields 2 and 9\\) and patch 2 has 0 in one, 100 in "
     "the other"},
    {"cgats_too_few",
     {"make", "printer", "--measurements", "eleven.ti3", "-o", "OUT"},
     ".kpf",
     1,
     "make: eleven.ti3: 11 distinct patches; the 625-node grid need at least 81"},
    // A press of a known model, as XYZ and as Lab only: the fit's success path, in the
    // sanitizers too.
    {"cgats_press",
     {"make", "printer", "--measurements", "press.ti3", "-o", "OUT"},
     ".kpf",
     0,
     kFitsThePress,
     {},
     nullptr,
     true},
    {"cgats_press_lab",
     {"make", "printer", "--measurements", "press-lab.ti3", "-o", "OUT"},
     ".kpf",
     0,
     kFitsThePress,
     {},
     nullptr,
     true},
    {"cgats_solid_without_light",
     {"make", "printer", "--measurements", "no-light.ti3", "-o", "OUT"},
     ".kpf",
     0,
     ""},
    {"cgats_escapes",
     {"make", "printer", "--measurements", "escapes.ti3", "-o", "OUT"},
     ".kpf",
     0,
     "\\\\x1B\\]0;owned\\\\x07\\\\x1B\\[2J\\\\x9B31m\\\\u009B0m Δ: 256 patches",
     {},
     nullptr,
     true,
     true},
    // CMYK ICC profiles as printers.
    {"icc_paper_everywhere",
     {"icc", "import", "paper-everywhere.icc", "-o", "OUT"},
     ".kpf",
     1,
     "paper-everywhere.icc: no ink changes the colour"},
    {"icc_cut",
     {"icc", "import", "cut.icc", "-o", "OUT"},
     ".kpf",
     1,
     "cut.icc: cut short: its header says [0-9]+ bytes, the file holds [0-9]+"},
    {"icc_over_size_limit",
     {"icc", "import", "huge.icc", "-o", "OUT"},
     ".kpf",
     1,
     "huge.icc: 70000000 bytes, over the size limit of a profile file \\(64 MiB"},
    {"image_icc_over_size_limit",
     {"image", "small.png", "-d", "huge.icc", "-o", "OUT"},
     ".tif",
     1,
     "huge.icc: 70000000 bytes, over the size limit of a profile file"},
    {"icc_dark",
     {"icc", "import", "dark.icc", "-o", "OUT"},
     ".kpf",
     0,
     "",
     {},
     nullptr,
     false,
     true},
    {"icc_copyright_escapes",
     {"icc", "import", "copyright-escapes.icc", "-o", "OUT"},
     ".kpf",
     0,
     "warning: the copyright is 60 characters long; its first 32 are kept: "
     "\"\\\\x1B\\]0;owned\\\\x07\\\\x1B\\[2J a"},
    // A damaged ICC marker of a JPEG whose profile is not used.
    {"bad_icc_marker",
     {"image", "bad-icc-marker.jpg", "-o", "OUT"},
     ".png",
     0,
     "warning: [^\n]*ICC profile"},
    {"bad_icc_marker_used",
     {"image", "bad-icc-marker.jpg", "-o", "OUT", "--source-icc"},
     ".png",
     1,
     "ICC profile"},
};

// Cases are named by their names alone, in test names and in failures.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class HostileCase : public testing::TestWithParam<Case> {};

TEST_P(HostileCase, RefusesOrConvertsWithinBounds) {
    const Case& c = GetParam();
    if (c.limits.addressSpace && !kAddressSpaceLimits) GTEST_SKIP() << "no address-space limit";
#ifdef HOSTILE_SANITIZED
    if (c.slow) GTEST_SKIP() << "a fit of minutes in the sanitizers' build";
#endif
    // Each case writes in a folder of its own, where a leftover can only be its own.
    const bool own = c.output[0] == '.';
    const std::string output =
        own ? "cases/" + std::string(c.name) + "/out" + c.output : std::string(c.output);
    const fs::path folder = own ? Work() / "cases" / c.name : Work();
    if (own) fs::create_directories(folder);
    const bool device = output.starts_with("/dev/");
    const std::string old = "the old output of " + std::string(c.name) + "\n";
    // An old output to keep, wherever one can be.
    if (!device && fs::is_directory((Work() / output).parent_path()) &&
        !fs::is_directory(Work() / output))
        std::ofstream(Work() / output) << old;
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "OUT") a = output;

    // The inputs as they were: the files the arguments name, but the output.
    std::vector<std::pair<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>> inputs;
    for (const std::string& a : c.args)
        if (a != "OUT" && fs::is_regular_file(Work() / a))
            inputs.push_back(
                {Work() / a, {fs::file_size(Work() / a), fs::last_write_time(Work() / a)}});

    const Outcome run =
        RunKpf(args, c.limits, c.pipeFrom ? Work() / c.pipeFrom : fs::path(), {}, c.stdoutToo);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(c.message))) << run.err;
    EXPECT_LE(run.rssKb, kRssLimitKb);
    // Nothing from a file reaches the terminal as a control character.
    EXPECT_FALSE(std::regex_search(run.err, std::regex("[\\x01-\\x08\\x0B-\\x1F\\x7F]")))
        << run.err;
    for (const auto& [path, was] : inputs)
        EXPECT_TRUE(std::pair(fs::file_size(path), fs::last_write_time(path)) == was)
            << path << " changed";
    if (!device) {
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
        if (c.exit != 0 && fs::is_regular_file(Work() / output)) {
            EXPECT_TRUE(Slurp(Work() / output) == old) << "the old output was replaced";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reproducers, HostileCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& one) {
                             return std::string(one.param.name);
                         });

// A signal while the output is written removes the temporary file and leaves the old output.
class HostileSignal : public testing::TestWithParam<int> {};

TEST_P(HostileSignal, CleansUp) {
    const int signal = GetParam();
    // A PNG of 12 megapixels, coded on one thread, takes seconds to write.
    const fs::path folder = Work() / "signals" / std::to_string(signal);
    fs::create_directories(folder);
    const std::string output = (folder / "out.png").string();
    std::ofstream(output) << "old\n";
    const Outcome run =
        RunKpf({"image", "big.tif", "-o", output, "-j", "1"}, {}, {}, [&](pid_t child) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (Leftovers(folder).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The handlers are in place just after the file is made.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(child, signal);
        });
    EXPECT_EQ(run.signal, signal) << "exit " << run.exit << ": " << run.err;
    EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    EXPECT_TRUE(Slurp(output) == "old\n") << "the old output was replaced";
}

INSTANTIATE_TEST_SUITE_P(Signals, HostileSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGPIPE),
                         [](const testing::TestParamInfo<int>& one) {
                             return std::string(sigabbrev_np(one.param));
                         });

} // namespace
