#include "front/report.hpp"

#include <csignal>

#include "front/reason_codes.hpp"

namespace {

struct SignalName {
    int sig;
    const char* name;
};

// The signals that end a run, as the system numbers them.
constexpr SignalName SIGNAL_NAMES[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},
#ifdef SIGHUP
    {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},   {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
#endif
};

const char* refusal_code(Refusal refusal)
{
    switch (refusal) {
    case Refusal::output_exists:
        return "exists";
    case Refusal::output_taken:
        return "output_taken";
    case Refusal::not_flushed:
        return "not_flushed";
    case Refusal::no_memory:
        return "no_memory";
    case Refusal::picture_exists:
        return "picture_exists";
    case Refusal::picture_of_several:
        return "picture_of_several";
    case Refusal::none:
        break;
    }
    return nullptr;
}

}  // namespace

const CollectionReport& collection_report(const RunSettings& settings)
{
    return settings.json ? JSON_REPORT : TEXT_REPORT;
}

const char* image_reason_code(const ImageReport& image)
{
    switch (image.outcome) {
    case Outcome::skipped:
        return image.skipped ? skip_code(*image.skipped) : nullptr;
    case Outcome::failed:
        if (image.cause.failure) return reason_code(*image.cause.failure);
        return refusal_code(image.cause.refusal);
    case Outcome::changed:
    case Outcome::unchanged:
        break;
    }
    return nullptr;
}

std::string signal_name(int sig)
{
    for (const SignalName& row : SIGNAL_NAMES) {
        if (row.sig == sig) return row.name;
    }
    return "signal " + std::to_string(sig);
}
