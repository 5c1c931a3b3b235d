// The disk the end-to-end tests of a single run rewrite, on every kind, and the check of a
// finished run: what they share, written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_runner.hpp"

using Args = std::vector<std::string>;

// The caret that stands for the Koala mark in a readable name, and the mark itself.
constexpr std::uint8_t CARET = 0x5E;
constexpr std::uint8_t MARK = 0x81;

// The sizes of every kind the size tells, with and without error bytes.
extern const std::size_t EVERY_KIND[14];

// The sector of the directory track that the fixture's n-th directory sector sits in: 1 and 4
// on a D64 or D71 (track 18), 3 and 6 on a D81 (track 40, after its two BAM sectors), 1 and 4
// on a D80 or D82 (track 39, the header linked to them through the BAM sectors of track 38).
int dir_sector(std::size_t size, int n);
int dir_track(std::size_t size);

// A disk whose names give every rule something to do, in a two-sector directory chain:
// sector 1: ^PIC, a Koala name, line graphics, ABBA, an empty slot holding a name;
// sector 4: a name opening with A, and 0xC2 0xC3 graphics.
// Bytes outside the directory, error bytes included, carry a pattern, so that any stray write
// or a byte left out shows.
Bytes fixture(std::size_t size = D64_SIZE);

struct Name {
    int sector;  // 1 or 4: the fixture's first or second directory sector
    int slot;
    Bytes name;
};

// The given image with the given names in place of the old ones.
Bytes with_names(Bytes image, const std::vector<Name>& names);

// The fixture, whole, with the given names in place of the old ones.
Bytes fixture_with(const std::vector<Name>& names, std::size_t size = D64_SIZE);

// Expects the run's standard output, standard error and exit status to be these.
void expect_run(const ToolResult& result, const std::string& out, const std::string& err = "",
                int status = 0);
