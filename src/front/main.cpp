#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "front/run.hpp"
#include "front/texts.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

// The tool throws nothing itself; the standard containers throw when memory runs out, and
// that ends the run here with its words instead of an abort.
int main(int argc, char** argv)
{
    install_signal_handlers();
    prepare_console();
    int status = 1;
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        status = run_namswap(arguments);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", text_no_memory().c_str());
    }
    std::fflush(stdout);
    return status;
}
