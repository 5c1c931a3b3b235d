#include "rewrite/rules.hpp"

std::uint8_t nice_map(std::uint8_t code)
{
    switch (code) {
    case 0x62:
    case 0xC2:
        return 0xDD;  // vertical line in both character sets
    case 0x63:
    case 0xC3:
        return 0xC0;  // horizontal line in both character sets
    default:
        return code;
    }
}

namespace {

const CodePair* mapped_pair(const std::vector<CodePair>& code_map, std::uint8_t code)
{
    for (const CodePair& pair : code_map) {
        if (pair.from == code) return &pair;
    }
    return nullptr;
}

}  // namespace

unsigned rewrite_name(std::uint8_t* name, const RewriteRules& rules)
{
    unsigned writes = 0;
    // At most one Koala branch fires, so "-koala" toggles each name in its own direction.
    if (rules.to_koala && name[0] == rules.koala_alt) {
        name[0] = KOALA_MARK;
        ++writes;
    } else if (rules.from_koala && name[0] == KOALA_MARK) {
        name[0] = rules.koala_alt;
        ++writes;
    }

    const auto from = static_cast<std::uint8_t>(rules.from_code & 0xFF);
    const auto to = static_cast<std::uint8_t>(rules.to_code & 0xFF);
    const std::size_t positions = rules.only_first ? 1 : FILE_NAME_LENGTH;
    for (std::size_t position = 0; position < positions; ++position) {
        if (rules.nice) {
            // The four mapped codes are never among the codes they map to.
            const std::uint8_t mapped = nice_map(name[position]);
            if (mapped != name[position]) ++writes;
            name[position] = mapped;
        }
        // Tested after the nice map, so a byte it produced can be replaced in the same pass.
        if (rules.replace && name[position] == from) {
            name[position] = to;
            ++writes;
        }
        // Looked up once, so a code written here is not mapped again in the same pass.
        if (const CodePair* pair = mapped_pair(rules.code_map, name[position])) {
            name[position] = pair->to;
            ++writes;
        }
    }
    return writes;
}
