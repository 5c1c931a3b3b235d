#include <new>
#include <string>
#include <vector>

#include "front/run.hpp"
#include "front/texts.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

// The tool throws nothing itself; the standard containers throw when memory runs out, and
// that ends the run here with its words instead of an abort. The words are made first, while
// there is memory for them: a handler that allocated could throw again.
int main(int argc, char** argv)
{
    install_signal_handlers();
    prepare_console();
    int status = 1;
    std::string no_memory;
    try {
        no_memory = text_no_memory();
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        status = run_namswap(arguments);
    } catch (const std::bad_alloc&) {
        discard(flush_text_output());
        if (!no_memory.empty()) write_error_output(no_memory + "\n");
    }
    discard(flush_text_output());
    return status;
}
