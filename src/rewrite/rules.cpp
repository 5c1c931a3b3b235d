#include "rewrite/rules.hpp"

namespace {

void mark(std::string* progress, const char* text)
{
    if (progress != nullptr) progress->append(text);
}

}  // namespace

std::uint8_t nice_map(std::uint8_t code, std::string* progress)
{
    switch (code) {
    case 0x62:
    case 0xC2:
        mark(progress, ".");
        return 0xDD;  // vertical line in both character sets
    case 0x63:
    case 0xC3:
        mark(progress, ".");
        return 0xC0;  // horizontal line in both character sets
    default:
        return code;
    }
}

void rewrite_entry(DirEntry entry, const RewriteRules& rules, std::string* progress)
{
    std::uint8_t* name = entry_name(entry);

    // At most one Koala branch fires, so "-koala" toggles each name in its own direction.
    if (rules.to_koala && name[0] == rules.koala_alt) {
        name[0] = KOALA_MARK;
        mark(progress, ".");
    } else if (rules.from_koala && name[0] == KOALA_MARK) {
        name[0] = rules.koala_alt;
        mark(progress, ".");
    }

    const auto from = static_cast<std::uint8_t>(rules.from_code & 0xFF);
    const auto to = static_cast<std::uint8_t>(rules.to_code & 0xFF);
    for (std::size_t position = 0; position < NAME_LENGTH; ++position) {
        if (rules.nice) name[position] = nice_map(name[position], progress);
        // Tested after the nice map, so a byte it produced can be replaced in the same pass.
        if (rules.replace && name[position] == from) {
            name[position] = to;
            mark(progress, ".");
        }
        if (rules.only_first) {
            mark(progress, "Onlyfirst go on...!\n");
            break;
        }
    }
}
