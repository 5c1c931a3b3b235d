// Zip archives held whole in memory: the central directory read and checked against the
// members it names, a member unpacked (stored or deflated) with its CRC checked, and the
// archive made again with some members' contents replaced. Every other byte is copied as it
// stands: an unchanged member's local header, data and descriptor, every central record but
// a changed member's CRC and sizes and each member's offset, and the end record with its
// comment but the central directory's offset.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "image/disk_image.hpp"

// The most members an archive may hold.
constexpr std::size_t ZIP_MAX_MEMBERS = 10000;

// The methods the tool unpacks and packs again; others are kept as they are.
constexpr std::uint16_t ZIP_STORED = 0;
constexpr std::uint16_t ZIP_DEFLATED = 8;

struct ZipMember {
    std::string name;  // raw bytes, as the central record holds them
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t packed_size = 0;
    std::uint32_t size = 0;
    std::size_t central_offset = 0;  // its central record
    std::size_t local_offset = 0;    // its local header
    std::size_t data_offset = 0;     // its packed data, after the local header
    std::size_t end_offset = 0;      // past its data and data descriptor
};

struct ZipArchive {
    std::vector<ZipMember> members;  // in the central directory's order
    std::size_t central_offset = 0;
    std::size_t end_record_offset = 0;  // the end record, then the archive comment
};

// Reads the central directory of the size bytes at data, named path in failures
// (Step::read_source): ImageReason::zip_damaged for what is no zip or is cut short;
// zip_encrypted, zip64, zip_multi_disk; zip_too_many_members (number: the most);
// zip_unaccounted_data for bytes before, between or after the members and the directory
// that no record names.
Result read_zip(const std::uint8_t* data, std::size_t size, const std::string& path,
                ZipArchive* archive);

// Whether the tool can unpack the member and pack it again.
bool zip_member_unpackable(const ZipMember& member);

// The member's contents, unpacked, of the archive at data: zip_too_large (number: limit) when
// it holds more than limit bytes; zip_damaged when its data does not inflate to its size;
// zip_bad_crc when the bytes fail its CRC; Reason::no_memory.
Result unpack_zip_member(const std::uint8_t* data, const ZipMember& member, std::size_t limit,
                         const std::string& path, std::vector<std::uint8_t>* bytes);

// A member's new contents, unpacked.
struct ZipChange {
    std::size_t member = 0;  // its index in ZipArchive::members
    std::vector<std::uint8_t> bytes;
};

// The archive at data made again with the changes: each changed member packed as it was
// (stored, or deflated by the codec of deflate.hpp at its level), its CRC and sizes set in its
// local header (unless a data descriptor holds them there as zeros), its descriptor and its
// central record; the offsets after it moved. Reason::no_memory (Step::write_destination, on
// path) is the only failure. A changed member must be zip_member_unpackable.
Result write_zip(const std::uint8_t* data, const ZipArchive& archive,
                 const std::vector<ZipChange>& changes, const std::string& path,
                 std::vector<std::uint8_t>* out);

// What the zip row of the wrapper table keeps of an archive: its directory, and the changes
// to make when it is made again.
struct ZipWrapping {
    ZipArchive archive;
    std::vector<ZipChange> changes;
};

// The zip row of the wrapper table: the whole archive read into bytes (the archive, not an
// image: its images are taken out by the caller) and its directory into state as a
// ZipWrapping; and the archive made again from those bytes with the state's changes. An
// archive past 4 GiB is ImageReason::zip64; read_zip's failures.
Result unwrap_zip(const ByteSource& file, std::vector<std::uint8_t>* bytes, std::any* state);
Result wrap_zip(const std::vector<std::uint8_t>& bytes, const std::any& state,
                const std::string& path, std::vector<std::uint8_t>* file);
