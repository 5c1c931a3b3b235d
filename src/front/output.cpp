#include "front/output.hpp"

#include <cstdlib>

#include "platform/console.hpp"

void print_error_line(const std::string& line)
{
    // Standard output's text first, so the two streams keep their order on one terminal; the
    // error line is what counts here.
    discard(flush_text_output());
    write_error_output(line + "\n");
}

bool reverse_video_wanted(ColorWhen when)
{
    if (when != ColorWhen::automatic) return when == ColorWhen::always;
    const char* no_color = std::getenv("NO_COLOR");
    return stdout_is_terminal() && (no_color == nullptr || *no_color == '\0');
}
