// Runs a program one instruction at a time under ptrace and writes each address it executes,
// once, in the order first met (hexadecimal, one a line) to OUTPUT; the program's own input
// and output are left as they are. tools/hot_functions.sh turns the addresses into functions.
//   trace_code OUTPUT PROGRAM [WORDS...]
#include <csignal>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: trace_code OUTPUT PROGRAM [WORDS...]\n");
        return 2;
    }
    std::FILE* output = std::fopen(argv[1], "w");
    if (output == nullptr) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    std::unordered_set<unsigned long long> seen;
    std::vector<unsigned long long> order;
    int status = 0;
    int pass = 0;  // a signal the program should see, passed on with the next step
    for (;;) {
        if (waitpid(child, &status, 0) < 0) return 1;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        user_regs_struct regs{};
        if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) == 0 && seen.insert(regs.rip).second) {
            order.push_back(regs.rip);
        }
        if (ptrace(PTRACE_SINGLESTEP, child, nullptr, reinterpret_cast<void*>(pass)) != 0) {
            return 1;
        }
    }
    for (const unsigned long long address : order) std::fprintf(output, "%llx\n", address);
    if (std::fclose(output) != 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
