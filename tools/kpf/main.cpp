// kpf: look inside profile files, make them, convert colours and draw what profiles hold, all
// through the library's exported functions.
#include "base/CommandLine.h"
#include "base/Diagnostics.h"
#include "base/StandardStreams.h"
#include "base/TextFormat.h"
#include "base/ToolError.h"
#include "commands/Commands.h"
#include "dezirir.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kUsage = R"(usage: kpf COMMAND [ARGUMENTS]

  info FILE...             show a profile's header, directory and tags, and the library's verdict
  convert [VALUE...]       convert colours through a display, printer or link transform
  make KIND DESC -o FILE   write a display, printer or link profile from a JSON description
  plot FILE -o OUT.svg     draw a profile (or, with --screens, a halftone screen set) as SVG
  list DIR                 list the display and printer profiles below DIR
  icc export|import ...    ICC profiles from .kpf profiles and back, through Little CMS
  image IN -o OUT          convert a PNG, TIFF or JPEG picture through display, printer or link

"kpf help COMMAND" or "kpf COMMAND --help" shows a command's options; "kpf --version" (or -V)
the versions of the tool and the library.
)";

struct Subcommand {
    std::string_view name;
    int (*run)(std::span<const std::string>);
};

// A command runs itself, or names one of its subcommands first ("icc export").
struct Command {
    std::string_view name;
    int (*run)(std::span<const std::string>);
    std::string_view usage;
    std::span<const Subcommand> subcommands = {};
};

const Subcommand kIccSubcommands[] = {{"export", kpf::RunIccExport}, {"import", kpf::RunIccImport}};

const Command kCommands[] = {
    {"info", kpf::RunInfo, kpf::kInfoUsage},    {"convert", kpf::RunConvert, kpf::kConvertUsage},
    {"make", kpf::RunMake, kpf::kMakeUsage},    {"plot", kpf::RunPlot, kpf::kPlotUsage},
    {"list", kpf::RunList, kpf::kListUsage},    {"icc", nullptr, kpf::kIccUsage, kIccSubcommands},
    {"image", kpf::RunImage, kpf::kImageUsage},
};

const Command* FindCommand(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

std::string CommandSuggestion(std::string_view name) {
    std::vector<std::string_view> names;
    for (const Command& c : kCommands)
        names.push_back(c.name);
    return kpf::NearestSuggestion(name, names);
}

// The one place that names the command in what kpf reports: everything below reports without
// it, and a ToolError that ends the command is printed here under its name.
int RunNamed(std::string_view name, int (*run)(std::span<const std::string>),
             std::span<const std::string> args) {
    const kpf::CommandScope scope(name);
    try {
        return run(args);
    } catch (const kpf::ToolError& e) {
        kpf::ReportError(e.what());
        return e.exitCode();
    }
}

int RunCommand(const Command& command, std::span<const std::string> args) {
    if (command.subcommands.empty()) return RunNamed(command.name, command.run, args);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? std::cerr : std::cout) << command.usage;
        return args.empty() ? kpf::kExitUsage : 0;
    }
    std::vector<std::string> names;
    for (const Subcommand& sub : command.subcommands) {
        if (sub.name == args[0])
            return RunNamed(std::string(command.name) + " " + std::string(sub.name), sub.run,
                            args.subspan(1));
        names.emplace_back(sub.name);
    }
    const kpf::CommandScope scope(command.name);
    kpf::ReportError("expected " + kpf::Alternatives(names) + ", not " + args[0] + " (see kpf " +
                     std::string(command.name) + " --help)");
    return kpf::kExitUsage;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << kUsage;
        return kpf::kExitUsage;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || (name == "help" && args.size() == 1)) {
        std::cout << kUsage;
        return 0;
    }
    if (name == "--version" || name == "-V") {
        const unsigned version = CmsGetVersion();
        std::cout << "kpf " << KPF_VERSION << ", library interface " << (version >> 8) << '.'
                  << (version & 0xFF) << '\n';
        return 0;
    }
    if (name == "help") {
        const Command* command = FindCommand(args[1]);
        if (command == nullptr)
            throw kpf::ToolError("no command " + args[1] + CommandSuggestion(args[1]),
                                 kpf::kExitUsage);
        std::cout << command->usage;
        return 0;
    }
    const Command* command = FindCommand(name);
    if (command == nullptr)
        throw kpf::ToolError("unknown command " + name + CommandSuggestion(name) +
                                 " (see kpf --help)",
                             kpf::kExitUsage);
    return RunCommand(*command, std::span(args).subspan(1));
}

// Memory set aside for the way out of an exhaustion. Destructors that run while an exception
// unwinds still allocate, some of them where nothing may throw (a JSON value frees its nested
// values through a stack on the heap), and so does a JSON value that replaces another, with no
// exception on its way. So the first failure gives back one half and is tried again: it may have
// come where nothing may throw. The next gives back the other half: a failure in the code itself
// is then thrown with room for the unwinding, and one inside a destructor on the way out is tried
// again with that room. kpf reports the exhaustion and exits with 1 instead of aborting. The
// descriptions kpf parses are bounded so that their trees need far less.
constexpr std::size_t kReserve = std::size_t{2} << 20;
char* retryReserve = nullptr;
char* unwindReserve = nullptr;

void OnAllocationFailure() {
    if (retryReserve != nullptr) {
        delete[] std::exchange(retryReserve, nullptr);
        return;
    }
    if (unwindReserve != nullptr) {
        delete[] std::exchange(unwindReserve, nullptr);
        if (std::uncaught_exceptions() > 0) return;
    }
    throw std::bad_alloc();
}

// An exhaustion that comes where nothing may throw, once both halves are gone, ends in
// terminate; it is still reported as one, with the exit status of any other.
[[noreturn]] void OnTerminate() {
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            std::fputs("kpf: out of memory\n", stderr);
            std::_Exit(kpf::kExitFailure);
        } catch (...) {
        }
    }
    std::abort();
}

int RunAll(int argc, char** argv) {
    std::vector<std::string> args;
    try {
        args.assign(argv + 1, argv + argc);
        return Run(args);
    } catch (const kpf::ToolError& e) {
        kpf::ReportError(e.what());
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        kpf::ReportError("out of memory");
    } catch (const std::exception& e) {
        kpf::ReportError(e.what());
    }
    return kpf::kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    retryReserve = new (std::nothrow) char[kReserve];
    unwindReserve = new (std::nothrow) char[kReserve];
    if (retryReserve == nullptr || unwindReserve == nullptr) {
        kpf::ReportError("out of memory");
        return kpf::kExitFailure;
    }
    std::set_new_handler(OnAllocationFailure);
    std::set_terminate(OnTerminate);
    // A file-size limit (ulimit -f) then fails the write that passes it, which is reported and
    // cleaned up, instead of ending the process with the new file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // Likewise a pipe whose reader has gone fails the write, which is reported, instead of
    // ending kpf without a word.
    std::signal(SIGPIPE, SIG_IGN);
    kpf::AttachStandardOutput();
    const int status = RunAll(argc, argv);
    if (const std::string failure = kpf::FinishStandardOutput(); !failure.empty()) {
        kpf::ReportError(failure);
        return kpf::kExitFailure;
    }
    return status;
}
