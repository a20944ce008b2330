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
#include <map>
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

// Where kpf's standard streams go; by default /dev/null both.
struct Streams {
    const char* pipeFrom = nullptr; // a file written into standard input through a pipe
    bool endless = false;           // a pipe that never ends, as from yes(1)
    const char* fileIn = nullptr;   // a file that is standard input itself
    const char* out = nullptr;      // a file or device for standard output
    bool closedPipe = false;        // standard output a pipe whose reader has gone
    std::string tmpdir;             // TMPDIR, when set
    bool stdoutToo = false; // standard output joins standard error, where messages are looked for
};

struct Outcome {
    int exit = -1;
    int signal = 0;
    std::string err;
    long rssKb = 0;
};

// Runs kpf in the work folder with `streams`. Gives up (SIGALRM) after two minutes, so that a
// wait is a failure, not a hang.
Outcome RunKpf(const std::vector<std::string>& args, const Limits& limits = {},
               const Streams& streams = {}, const std::function<void(pid_t)>& whileRunning = {}) {
    const bool piped = streams.pipeFrom != nullptr || streams.endless;
    int errPipe[2], inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (pipe(errPipe) != 0 || (piped && pipe(inPipe) != 0) ||
        (streams.closedPipe && pipe(outPipe) != 0))
        throw std::runtime_error("no pipe");
    if (outPipe[0] >= 0) close(outPipe[0]);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(Work().c_str()) != 0) _exit(125);
        dup2(errPipe[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDWR);
        const int out = streams.closedPipe ? outPipe[1]
                        : streams.out      ? open(streams.out, O_WRONLY)
                                           : null;
        dup2(streams.stdoutToo ? errPipe[1] : out, STDOUT_FILENO);
        const int in = piped ? inPipe[0] : streams.fileIn ? open(streams.fileIn, O_RDONLY) : null;
        dup2(in, STDIN_FILENO);
        close(errPipe[0]);
        if (inPipe[1] >= 0) close(inPipe[1]);
        if (!streams.tmpdir.empty()) setenv("TMPDIR", streams.tmpdir.c_str(), 1);
        // What the shell gives its commands, whatever the test runner ignores.
        std::signal(SIGPIPE, SIG_DFL);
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
    if (outPipe[1] >= 0) close(outPipe[1]);
    std::thread feeder;
    if (piped) {
        close(inPipe[0]);
        feeder = std::thread([&, fd = inPipe[1]] {
            const std::string bytes =
                streams.endless ? std::string(1 << 16, 'y') : Slurp(Work() / streams.pipeFrom);
            std::signal(SIGPIPE, SIG_IGN);
            do {
                for (std::size_t at = 0; at < bytes.size();) {
                    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                    if (n <= 0) {
                        close(fd);
                        return;
                    }
                    at += static_cast<std::size_t>(n);
                }
            } while (streams.endless);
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

// Every file of the work folder by name (but the per-case folders), with its bytes.
std::map<std::string, std::string> Inputs() {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(Work()); it != fs::end(it); ++it) {
        const std::string name = fs::relative(it->path(), Work()).string();
        if (name == "cases" || name == "tmp" || name == "signals") it.disable_recursion_pending();
        if (it->is_regular_file() && fs::file_size(it->path()) < (1 << 20))
            files[name] = Slurp(it->path());
    }
    return files;
}

struct Case {
    const char* name;
    std::vector<std::string> args; // "OUT" is replaced by the case's output file
    // The output's extension, or its path in the work folder; when that is an input, nothing
    // is put there beforehand.
    const char* output;
    int exit;
    std::string message; // looked for in standard error
    Limits limits = {};
    Streams streams = {};
    bool slow = false; // a printer fit of thousands of samples: minutes in the sanitizers
};

const std::string kBudget = "needs [0-9]+ MB, more than the memory limit of 256 MB";
// The known model, fitted: within half a ΔE2000 on average inside the RGB cube.
constexpr const char* kFitsThePress =
    "model press: 256 patches\n[^]*forward, inside the RGB cube: +mean 0\\.[0-4]";
constexpr const char* kFull =
    "kpf: ([a-z]+: )?standard output cannot be written: No space left on device";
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
    {"far_exif", {"image", "far-exif.tif", "-o", "OUT"}, ".jpg", 0, ""},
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
    {"scanline_cmyk_tiff", {"image", "scanline-cmyk.tif", "-o", "OUT"}, ".tif", 1, kBudget},
    {"tile_cmyk_tiff", {"image", "tile-cmyk.tif", "-o", "OUT"}, ".tif", 1, kBudget},
    {"progressive_cmyk_jpeg", {"image", "progressive-cmyk.jpg", "-o", "OUT"}, ".png", 1, kBudget},
    {"progressive_48mp", {"image", "progressive-48mp.jpg", "-o", "OUT"}, ".jpg", 0, ""},
    {"progressive_48mp_limit",
     {"image", "progressive-48mp.jpg", "-o", "OUT", "--memory-limit", "100"},
     ".jpg",
     1,
     "progressive-48mp.jpg: decoding it, a progressive JPEG of 8000 x 6000 pixels, whole: the "
     "conversion needs [0-9]+ MB, more than the memory limit of 100 MB \\(--memory-limit MB "
     "raises it\\)"},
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
     {.pipeFrom = "small.png"}},
    // Standard input is held in memory within the budget, or read where it is.
    {"endless_in",
     {"image", "-", "-o", "OUT"},
     ".png",
     1,
     "standard input: holding it in memory: the conversion " + std::string(kBudget),
     {},
     {.endless = true}},
    {"piped_in", {"image", "-", "-o", "OUT"}, ".png", 0, "", {}, {.pipeFrom = "small.png"}},
    {"file_in_over_itself",
     {"image", "-", "-o", "clash/b/x.png"},
     "clash/b/x.png",
     1,
     "clash/b/x.png: is the input standard input \\(the same file\\)",
     {},
     {.fileIn = "clash/b/x.png"}},
    // A picture's name reaches neither stream as control characters, in the result line on
    // standard output or, with the picture there, on standard error.
    {"escapes_in_name",
     {"image", "title\x1b]0;x\x07.png", "-o", "OUT"},
     ".png",
     0,
     "title\\\\x1B\\]0;x\\\\x07\\.png",
     {},
     {.stdoutToo = true}},
    {"escapes_in_name_streamed",
     {"image", "title\x1b]0;x\x07.png", "-o", "-", "--format", "png"},
     ".png",
     0,
     "title\\\\x1B\\]0;x\\\\x07\\.png",
     {},
     {.out = "/dev/null"}},
    // Standard output that fails: a closed pipe, a full device.
    {"closed_pipe_out",
     {"image", "small.png", "-o", "-", "--format", "png"},
     ".png",
     1,
     "image: standard output cannot be written: its reader has closed the pipe",
     {},
     {.closedPipe = true}},
    {"full_out_image",
     {"image", "small.png", "-o", "-", "--format", "png"},
     ".png",
     1,
     "image: standard output cannot be written: No space left on device",
     {},
     {.out = "/dev/full"}},
    {"full_out_info", {"info", "clash/p.kpf"}, ".txt", 1, kFull, {}, {.out = "/dev/full"}},
    {"full_out_convert",
     {"convert", "-p", "clash/p.kpf", "0.5", "0.5", "0.5"},
     ".txt",
     1,
     kFull,
     {},
     {.out = "/dev/full"}},
    {"full_out_list", {"list", "list"}, ".txt", 1, kFull, {}, {.out = "/dev/full"}},
    {"full_out_plot",
     {"plot", "clash/p.kpf", "-o", "-"},
     ".txt",
     1,
     kFull,
     {},
     {.out = "/dev/full"}},
    {"full_out_export",
     {"icc", "export", "clash/p.kpf", "-o", "OUT"},
     ".icc",
     1,
     kFull,
     {},
     {.out = "/dev/full"}},
    {"full_out_help", {"--help"}, ".txt", 1, kFull, {}, {.out = "/dev/full"}},
    {"full_out_command_help", {"icc", "--help"}, ".txt", 1, kFull, {}, {.out = "/dev/full"}},
    // "-" is standard output or refused, never a file of that name.
    {"dash_out_make",
     {"make", "display", "clash/d.json", "-o", "-"},
     ".kpf",
     2,
     "-o -: this command writes files only"},
    {"dash_out_import", {"icc", "import", "clash/c.icc", "-o", "-"}, ".kpf", 2, "-o -: "},
    // An output that is one of the inputs, by name, hard link or symbolic link.
    {"over_measurements",
     {"make", "printer", "--measurements", "clash/m.ti3", "-o", "clash/m.ti3"},
     "clash/m.ti3",
     1,
     "clash/m.ti3: is an input of this run, which no output replaces"},
    {"over_description",
     {"make", "display", "clash/d.json", "-o", "clash/d.json"},
     "clash/d.json",
     1,
     "clash/d.json: is an input of this run"},
    {"over_icc",
     {"icc", "import", "clash/c.icc", "-o", "clash/c.icc"},
     "clash/c.icc",
     1,
     "clash/c.icc: is an input of this run"},
    {"over_hard_link",
     {"icc", "import", "clash/c.icc", "-o", "clash/c-hard.icc"},
     "clash/c-hard.icc",
     1,
     "clash/c-hard.icc: is the input clash/c.icc \\(the same file\\)"},
    {"over_symbolic_link",
     {"icc", "export", "clash/p.kpf", "-o", "clash/p-link.kpf"},
     "clash/p-link.kpf",
     1,
     "clash/p-link.kpf: is the input clash/p.kpf \\(the same file\\)"},
    {"over_plotted",
     {"plot", "clash/p.kpf", "-o", "clash/p.kpf"},
     "clash/p.kpf",
     1,
     "clash/p.kpf: is an input of this run"},
    {"over_batch_input",
     {"image", "clash/a/x.jpg", "clash/b/x.png", "-o", "clash/b/", "--format", "png"},
     "clash/b/x.png",
     1,
     "clash/b/x.png: is an input of this run"},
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
     "include.ti3: .INCLUDE: a measurement file is read on its own and never pulls in another"},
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
     {.stdoutToo = true}},
    {"cgats_press_lab",
     {"make", "printer", "--measurements", "press-lab.ti3", "-o", "OUT"},
     ".kpf",
     0,
     kFitsThePress,
     {},
     {.stdoutToo = true}},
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
     {.stdoutToo = true},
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
    {"icc_dark", {"icc", "import", "dark.icc", "-o", "OUT"}, ".kpf", 0, "", {}, {}, true},
    {"icc_copyright_escapes",
     {"icc", "import", "copyright-escapes.icc", "-o", "OUT"},
     ".kpf",
     0,
     "warning: the copyright is 60 characters long; its first 32 are kept: "
     "\"\\\\x1B\\]0;owned\\\\x07\\\\x1B\\[2J a"},
    // A damaged or inflating iCCP chunk of a PNG.
    {"damaged_iccp",
     {"image", "damaged-iccp.png", "-o", "OUT"},
     ".png",
     0,
     "damaged-iccp.png: warning: its ICC profile \\(iCCP chunk\\) cannot be read: libpng says "
     "\"iCCP: [^\n]+\"; "},
    {"damaged_iccp_used",
     {"image", "damaged-iccp.png", "-o", "OUT", "--source-icc"},
     ".png",
     1,
     "damaged-iccp.png: --source-icc: its ICC profile \\(iCCP chunk\\) cannot be read"},
    {"bomb_iccp_used",
     {"image", "bomb-iccp.png", "-o", "OUT", "--source-icc"},
     ".png",
     1,
     "bomb-iccp.png: --source-icc: its ICC profile \\(iCCP chunk\\) cannot be read: libpng says "
     "\"[^\n]*exceeds application limits\" \\(kpf reads PNG chunks of up to 16 MiB\\)"},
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
    // An old output to keep, wherever one can be but in an input's place.
    const bool overInput = !own && fs::exists(Work() / output);
    if (!device && !overInput && fs::is_directory((Work() / output).parent_path()) &&
        !fs::is_directory(Work() / output))
        std::ofstream(Work() / output) << old;
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "OUT") a = output;
    Streams streams = c.streams;
    const fs::path tmpdir = Work() / "tmp" / c.name;
    fs::create_directories(tmpdir);
    streams.tmpdir = tmpdir.string();
    const std::map<std::string, std::string> inputs = Inputs();

    const Outcome run = RunKpf(args, c.limits, streams);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(c.message))) << run.err;
    EXPECT_LE(run.rssKb, kRssLimitKb);
    // Nothing from a file reaches the terminal as a control character.
    EXPECT_FALSE(std::regex_search(run.err, std::regex("[\\x01-\\x08\\x0B-\\x1F\\x7F]")))
        << run.err;
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "a temporary file is left in TMPDIR";
    EXPECT_FALSE(fs::exists(Work() / "-")) << "a file named - was written";
    EXPECT_TRUE(Inputs() == inputs) << "an input was changed";
    // A failed standard output fails the run once the file is written.
    const bool outputFails = c.streams.out != nullptr || c.streams.closedPipe;
    if (!device) {
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
        if (c.exit != 0 && !overInput && !outputFails && fs::is_regular_file(Work() / output)) {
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
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2),
                         [](const testing::TestParamInfo<int>& one) {
                             return std::string(sigabbrev_np(one.param));
                         });

// A signal while standard input is held or standard output's picture is made leaves nothing in
// TMPDIR, and no output.
struct StreamSignal {
    int signal;
    bool reading; // standard input, endless; else a picture for standard output
};

void PrintTo(const StreamSignal& s, std::ostream* out) {
    *out << sigabbrev_np(s.signal) << (s.reading ? "_reading" : "_writing");
}

// Whether one of the process's descriptors is a file of kpf's own: held in memory, or made in
// `tmpdir`.
bool HoldsScratch(pid_t child, const fs::path& tmpdir) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.starts_with("/memfd:") || target.starts_with(tmpdir.string())) return true;
    }
    return false;
}

class HostileStreamSignal : public testing::TestWithParam<StreamSignal> {};

TEST_P(HostileStreamSignal, LeavesNothing) {
    const StreamSignal& s = GetParam();
    const fs::path folder = Work() / "signals" / ("stream-" + testing::PrintToString(s));
    const fs::path tmpdir = folder / "tmp";
    fs::create_directories(tmpdir);
    const fs::path output = folder / "out.png";
    fs::remove(output);
    Streams streams{.endless = s.reading, .tmpdir = tmpdir.string()};
    const std::vector<std::string> args =
        s.reading
            ? std::vector<std::string>{"image",          "-",   "-o", output.string(),
                                       "--memory-limit", "2000"}
            : std::vector<std::string>{"image", "big.tif", "-o", "-", "--format", "png", "-j", "1"};
    const Outcome run = RunKpf(args, {}, streams, [&](pid_t child) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!HoldsScratch(child, tmpdir) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(child, s.signal);
    });
    EXPECT_EQ(run.signal, s.signal) << "exit " << run.exit << ": " << run.err;
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "a temporary file is left in TMPDIR";
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostileStreamSignal,
                         testing::Values(StreamSignal{SIGTERM, true}, StreamSignal{SIGHUP, true},
                                         StreamSignal{SIGINT, true}, StreamSignal{SIGTERM, false},
                                         StreamSignal{SIGHUP, false}),
                         [](const testing::TestParamInfo<StreamSignal>& one) {
                             return testing::PrintToString(one.param);
                         });

} // namespace
