// The names text's entries and sections: each entry's line (-entries), the dir and partition
// lines, a text read partition by partition, and the checks of a text read against its image.
#include "front/name_text.hpp"

#include <algorithm>
#include <cstring>

#include "front/name_text_fields.hpp"
#include "image/dir_entry.hpp"

// The section lines that come before the name at index, appended to text.
void append_sections(std::string* text, const std::vector<TextSection>& sections,
                     std::size_t index, CharacterSet set)
{
    for (const TextSection& section : sections) {
        if (section.first_name != index) continue;
        text->append(section.partition ? PARTITION_WORD : DIRECTORY_WORD);
        for (const NameBytes& name : section.path) {
            text->push_back(' ');
            append_field(text, name.data(), name.size(), set);
        }
        text->push_back('\n');
    }
}

std::vector<TextSection> text_sections(const DiskImage& image, const Directory& directory)
{
    std::vector<TextSection> sections;
    for (const DirectorySection& section : directory.sections) {
        TextSection text;
        text.first_name = section.first_entry;
        text.partition = section.partition;
        for (const std::size_t level : section.path) {
            NameBytes name;
            std::memcpy(name.data(), entry_name(image, directory.entries[level]), NAME_LENGTH);
            text.path.push_back(name);
        }
        sections.push_back(std::move(text));
    }
    return sections;
}

std::string entries_to_text(const DiskNames& header, const std::vector<NameBytes>& names,
                            const std::vector<EntryFields>& fields, bool partitions,
                            CharacterSet set, const std::vector<TextSection>& sections)
{
    std::string text = HEADER_WORD;
    text.push_back(' ');
    append_field(&text, header.disk_name.data(), header.disk_name.size(), set);
    text.push_back(' ');
    append_field(&text, header.id_field.data(), header.id_field.size(), set);
    text.push_back('\n');
    for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
        append_sections(&text, sections, i, set);
        text += std::to_string(fields[i].blocks);
        text.push_back(' ');
        append_field(&text, names[i].data(), names[i].size(), set);
        text.push_back(' ');
        append_type(&text, fields[i], partitions);
        text.push_back('\n');
    }
    return text;
}

namespace {

// The number of a `partition <n> ...` line (blanks before it taken), or -1 for another line.
long section_number(const std::string& line)
{
    std::size_t at = line.find_first_not_of(" \t");
    const std::string word = PARTITION_WORD;
    if (at == std::string::npos || line.compare(at, word.size(), word) != 0) return -1;
    at += word.size();
    if (at >= line.size() || line[at] != ' ') return -1;
    ++at;
    long number = 0;
    std::size_t digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 3) {
        number = number * 10 + (line[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || (at < line.size() && line[at] != ' ' && line[at] != '\r')) return -1;
    return number;
}

}  // namespace

std::string partition_section_line(std::size_t number, const std::uint8_t* name,
                                   std::size_t length, CharacterSet set)
{
    std::string line = std::string(PARTITION_WORD) + " " + std::to_string(number) + " ";
    append_field(&line, name, length, set);
    return line;
}

// Each section is read from the whole text with every other section's lines (and the
// partition lines) blanked, so that every place still counts the text's own lines.
std::optional<TextError> text_to_names_of_any_kind(const std::string& text, CharacterSet set,
                                                   NamesText* names)
{
    std::vector<std::string> lines;
    std::vector<long> opens;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        opens.push_back(section_number(lines.back()));
        start = end + 1;
    }
    const bool sectioned =
        std::any_of(opens.begin(), opens.end(), [](long number) { return number >= 0; });
    if (!sectioned) return read_names(text, set, names, true);
    // Each line's section: that of the last partition line before it (the table's, -1, before
    // the first); a partition line belongs to none.
    std::vector<long> owner(lines.size(), -1);
    long current = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (opens[i] >= 0) current = static_cast<long>(i);
        owner[i] = opens[i] >= 0 ? -2 : current;
    }
    const auto section_text = [&](long section) {
        std::string part;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (owner[i] == section) part += lines[i];
            if (i + 1 < lines.size()) part += '\n';
        }
        return part;
    };
    if (auto error = read_names(section_text(-1), set, names, true)) return error;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (opens[i] < 0) continue;
        PartitionNames partition;
        partition.number = static_cast<std::size_t>(opens[i]);
        partition.place = {i + 1, 1};
        if (auto error = read_names(section_text(static_cast<long>(i)), set, &partition.names,
                                    true)) {
            return error;
        }
        names->partitions.push_back(std::move(partition));
    }
    return std::nullopt;
}

std::optional<TextError> check_header_form(const NamesText& names, bool tape)
{
    if (!names.has_header) return std::nullopt;
    const bool tape_line = names.header.title_length > 0;
    if (tape_line && !tape) return names.not_a_disk_header;
    if (!tape_line && tape) {
        TextError error;
        error.place = names.header_place;
        error.problem = TextProblem::tape_header_fields;
        return error;
    }
    return std::nullopt;
}

std::optional<TextError> check_sections(const NamesText& names,
                                        const std::vector<TextSection>& image_sections)
{
    if (names.sections.empty()) return std::nullopt;
    for (std::size_t i = 0; i < names.sections.size() || i < image_sections.size(); ++i) {
        const bool same = i < names.sections.size() && i < image_sections.size() &&
                          names.sections[i].first_name == image_sections[i].first_name &&
                          names.sections[i].partition == image_sections[i].partition &&
                          names.sections[i].path.size() == image_sections[i].path.size();
        if (same) continue;
        TextError error;
        error.place = i < names.sections.size() ? names.sections[i].place : names.end;
        error.problem = TextProblem::sections_differ;
        error.count = image_sections.size();
        return error;
    }
    return std::nullopt;
}

std::optional<TextError> check_name_count(const NamesText& names, std::size_t entries)
{
    if (names.names.size() == entries) return std::nullopt;
    TextError error;
    error.count = entries;
    error.names = names.names.size();
    if (names.names.size() > entries) {
        error.place = names.name_places[entries];
        error.problem = TextProblem::too_many_names;
    } else {
        error.place = names.end;
        error.problem = TextProblem::too_few_names;
    }
    return error;
}

std::optional<TextError> check_no_entry_changes(const NamesText& names)
{
    for (const EntryLine& line : names.lines) {
        if (line.action != LineAction::keep) {
            return error_at(line.place, TextProblem::entries_needed);
        }
    }
    return std::nullopt;
}
