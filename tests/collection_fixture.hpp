// What the collection tests share: images whose names -nice changes or leaves, and the JSON
// Lines of a report read back with the library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_image.hpp"

// A name -nice changes, and what it becomes; and one it leaves.
inline const Bytes LINE_NAME = {0x62, 'L', 'I', 'N', 'E', 0x63};
inline const Bytes LINE_NICE = {0xDD, 'L', 'I', 'N', 'E', 0xC0};
inline const Bytes PLAIN_NAME = {'P', 'L', 'A', 'I', 'N'};

// An image of the size's kind with the names in the first slots of its first directory sector.
inline Bytes image_with(std::size_t size, const std::vector<Bytes>& names)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        set_entry(image, first.track, first.sector, static_cast<int>(slot), PRG, names[slot]);
    }
    return image;
}

// Each line of a JSON Lines report, read back with the library; a test failure for a line
// that is not JSON or is left unfinished.
inline std::vector<nlohmann::json> json_lines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the last line is unfinished: " << out.substr(start);
            break;
        }
        const nlohmann::json line =
            nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
        if (line.is_discarded()) ADD_FAILURE() << out.substr(start, end - start);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
