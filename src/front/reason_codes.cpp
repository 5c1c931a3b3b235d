#include "front/reason_codes.hpp"

// Every reason is made from a string literal, so its code ends in a null.
const char* reason_code(const Failure& failure) { return failure.reason.code().data(); }

const char* skip_code(SkipReason reason)
{
    switch (reason) {
    case SkipReason::symbolic_link:
        return "symbolic_link";
    case SkipReason::output_folder:
        return "output_folder";
    case SkipReason::changed_since_found:
        return "changed_since_found";
    }
    return "";
}
