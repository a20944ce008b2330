// Runs a command and checks that it stays within bounds of memory and output:
//   kpf_resource_bound OUTPUT MAX-OUTPUT-BYTES MAX-RSS-MB ADDRESS-SPACE-MB EXIT -- COMMAND...
// Standard output goes to OUTPUT. The command must end with exit status EXIT (not by a signal),
// write at most MAX-OUTPUT-BYTES and use at most MAX-RSS-MB of resident memory. An
// ADDRESS-SPACE-MB above 0 also limits its address space, so that a runaway allocation fails
// inside the command instead of swamping the machine.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
        std::fprintf(stderr, "usage: kpf_resource_bound OUTPUT MAX-OUTPUT-BYTES MAX-RSS-MB "
                             "ADDRESS-SPACE-MB EXIT -- COMMAND...\n");
        return 2;
    }
    const char* output = argv[1];
    const unsigned long long maxOutput = std::strtoull(argv[2], nullptr, 10);
    const long maxRssKb = std::strtol(argv[3], nullptr, 10) * 1024;
    const unsigned long long addressSpace = std::strtoull(argv[4], nullptr, 10) << 20;
    const int expectedExit = std::atoi(argv[5]);

    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
        close(fd);
        if (addressSpace > 0) {
            const rlimit limit{addressSpace, addressSpace};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        execv(argv[7], argv + 7);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 2;
    struct stat info {};
    const unsigned long long written =
        stat(output, &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;

    bool ok = true;
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "the command ended by signal %d\n",
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        ok = false;
    } else if (WEXITSTATUS(status) != expectedExit) {
        std::fprintf(stderr, "exit status %d, expected %d\n", WEXITSTATUS(status), expectedExit);
        ok = false;
    }
    if (written > maxOutput) {
        std::fprintf(stderr, "wrote %llu bytes, at most %llu expected\n", written, maxOutput);
        ok = false;
    }
    if (usage.ru_maxrss > maxRssKb) {
        std::fprintf(stderr, "used %ld KiB, at most %ld KiB expected\n", usage.ru_maxrss, maxRssKb);
        ok = false;
    }
    std::printf("%llu bytes written, %ld KiB resident at most\n", written, usage.ru_maxrss);
    return ok ? 0 : 1;
}
