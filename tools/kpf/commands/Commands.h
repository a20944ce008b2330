#pragma once

// The subcommands. Each takes the arguments after its name, writes its results to standard
// output and returns the exit status; failures meant for the user are thrown as ToolError,
// worded without the command's name (main's dispatcher adds it).

#include <span>
#include <string>
#include <string_view>

namespace kpf {

int RunInfo(std::span<const std::string> args);
int RunConvert(std::span<const std::string> args);
int RunMake(std::span<const std::string> args);
int RunPlot(std::span<const std::string> args);
int RunList(std::span<const std::string> args);
int RunIccExport(std::span<const std::string> args);
int RunIccImport(std::span<const std::string> args);
int RunImage(std::span<const std::string> args);

// Usage text of each subcommand, also printed by "kpf help COMMAND".
extern const std::string_view kInfoUsage;
extern const std::string_view kConvertUsage;
extern const std::string_view kMakeUsage;
extern const std::string_view kPlotUsage;
extern const std::string_view kListUsage;
extern const std::string_view kIccUsage;
extern const std::string_view kImageUsage;

} // namespace kpf
