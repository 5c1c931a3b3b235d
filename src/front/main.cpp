#include <cstdio>
#include <string>
#include <vector>

#include "front/run.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

int main(int argc, char** argv)
{
    install_signal_handlers();
    prepare_console();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = run_namswap(arguments);
    std::fflush(stdout);
    return status;
}
