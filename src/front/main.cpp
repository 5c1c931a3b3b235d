#include <cstdio>
#include <string>
#include <vector>

#include "front/run.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv)
{
    prepare_console();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = run_namswap(arguments);
    std::fflush(stdout);
    return status;
}
