#include "image/zip.hpp"

#include <algorithm>
#include <cstring>

#include "image/deflate.hpp"
#include "image/image_reasons.hpp"

namespace {

// The records' signatures and fixed lengths, and where each keeps the fields the tool reads
// or writes (offsets from the record's start, all little-endian).
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr std::uint32_t END_SIGNATURE = 0x06054B50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;

constexpr std::size_t LOCAL_BYTES = 30;
constexpr std::size_t LOCAL_FLAGS = 6;
constexpr std::size_t LOCAL_CRC = 14;  // then the packed size and the size
constexpr std::size_t LOCAL_NAME_LENGTH = 26;
constexpr std::size_t LOCAL_EXTRA_LENGTH = 28;

constexpr std::size_t CENTRAL_BYTES = 46;
constexpr std::size_t CENTRAL_FLAGS = 8;
constexpr std::size_t CENTRAL_METHOD = 10;
constexpr std::size_t CENTRAL_CRC = 16;  // then the packed size and the size
constexpr std::size_t CENTRAL_NAME_LENGTH = 28;
constexpr std::size_t CENTRAL_EXTRA_LENGTH = 30;
constexpr std::size_t CENTRAL_COMMENT_LENGTH = 32;
constexpr std::size_t CENTRAL_DISK = 34;
constexpr std::size_t CENTRAL_LOCAL_OFFSET = 42;

constexpr std::size_t END_BYTES = 22;
constexpr std::size_t END_DISK = 4;
constexpr std::size_t END_CENTRAL_DISK = 6;
constexpr std::size_t END_DISK_ENTRIES = 8;
constexpr std::size_t END_ENTRIES = 10;
constexpr std::size_t END_CENTRAL_SIZE = 12;
constexpr std::size_t END_CENTRAL_OFFSET = 16;
constexpr std::size_t END_COMMENT_LENGTH = 20;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::size_t ZIP64_LOCATOR_BYTES = 20;

// Bit 0 of the flags: encrypted; bit 3: CRC and sizes in a descriptor after the data; bit 6:
// strong encryption.
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
// The extra field of ZIP64's sizes and offsets.
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;

std::uint32_t read16(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0] | at[1] << 8);
}

std::uint32_t read32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void write32(std::uint32_t value, std::uint8_t* at)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> 8 * i);
}

void append32(std::uint32_t value, std::vector<std::uint8_t>* out)
{
    std::uint8_t bytes[4];
    write32(value, bytes);
    out->insert(out->end(), bytes, bytes + 4);
}

Failure zip_failure(const std::string& path, Reason reason)
{
    return reason_failure(Step::read_source, path, reason);
}

// The end record: the last one whose comment runs exactly to the archive's end. *trailing:
// none does, but one is followed by more bytes than its comment.
bool find_end_record(const std::uint8_t* data, std::size_t size, std::size_t* at, bool* trailing)
{
    *trailing = false;
    if (size < END_BYTES) return false;
    const std::size_t lowest = size - END_BYTES > MAX_COMMENT ? size - END_BYTES - MAX_COMMENT : 0;
    for (std::size_t i = size - END_BYTES + 1; i-- > lowest;) {
        if (read32(data + i) != END_SIGNATURE) continue;
        const std::size_t end = i + END_BYTES + read16(data + i + END_COMMENT_LENGTH);
        if (end == size) {
            *at = i;
            return true;
        }
        if (end < size) *trailing = true;
    }
    return false;
}

bool has_zip64_extra(const std::uint8_t* extra, std::size_t length)
{
    for (std::size_t at = 0; at + 4 <= length;) {
        if (read16(extra + at) == ZIP64_EXTRA) return true;
        at += 4 + read16(extra + at + 2);
    }
    return false;
}

// One central record at *at, moved past it.
Result read_central_record(const std::uint8_t* data, std::size_t end, const std::string& path,
                           std::size_t* at, ZipMember* member)
{
    const std::uint8_t* record = data + *at;
    if (end - *at < CENTRAL_BYTES || read32(record) != CENTRAL_SIGNATURE) {
        return zip_failure(path, ImageReason::zip_damaged);
    }
    const std::size_t name_length = read16(record + CENTRAL_NAME_LENGTH);
    const std::size_t extra_length = read16(record + CENTRAL_EXTRA_LENGTH);
    const std::size_t length =
        CENTRAL_BYTES + name_length + extra_length + read16(record + CENTRAL_COMMENT_LENGTH);
    if (end - *at < length) return zip_failure(path, ImageReason::zip_damaged);
    member->central_offset = *at;
    member->flags = static_cast<std::uint16_t>(read16(record + CENTRAL_FLAGS));
    member->method = static_cast<std::uint16_t>(read16(record + CENTRAL_METHOD));
    member->crc = read32(record + CENTRAL_CRC);
    member->packed_size = read32(record + CENTRAL_CRC + 4);
    member->size = read32(record + CENTRAL_CRC + 8);
    member->local_offset = read32(record + CENTRAL_LOCAL_OFFSET);
    member->name.assign(reinterpret_cast<const char*>(record + CENTRAL_BYTES), name_length);
    if (member->packed_size == 0xFFFFFFFF || member->size == 0xFFFFFFFF ||
        member->local_offset == 0xFFFFFFFF || read16(record + CENTRAL_DISK) == 0xFFFF ||
        has_zip64_extra(record + CENTRAL_BYTES + name_length, extra_length)) {
        return zip_failure(path, ImageReason::zip64);
    }
    if (read16(record + CENTRAL_DISK) != 0) return zip_failure(path, ImageReason::zip_multi_disk);
    if ((member->flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) {
        return zip_failure(path, ImageReason::zip_encrypted);
    }
    *at += length;
    return std::nullopt;
}

// The member's local header, data and descriptor, which must lie before limit.
Result read_local_member(const std::uint8_t* data, std::size_t limit, const std::string& path,
                         ZipMember* member)
{
    const std::size_t at = member->local_offset;
    if (at > limit || limit - at < LOCAL_BYTES || read32(data + at) != LOCAL_SIGNATURE) {
        return zip_failure(path, ImageReason::zip_damaged);
    }
    const std::uint8_t* header = data + at;
    if ((read16(header + LOCAL_FLAGS) & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) {
        return zip_failure(path, ImageReason::zip_encrypted);
    }
    const std::size_t name_length = read16(header + LOCAL_NAME_LENGTH);
    const std::size_t extra_length = read16(header + LOCAL_EXTRA_LENGTH);
    const std::uint64_t data_offset =
        static_cast<std::uint64_t>(at) + LOCAL_BYTES + name_length + extra_length;
    if (data_offset > limit) return zip_failure(path, ImageReason::zip_damaged);
    if (has_zip64_extra(header + LOCAL_BYTES + name_length, extra_length)) {
        return zip_failure(path, ImageReason::zip64);
    }
    std::uint64_t end = data_offset + member->packed_size;
    if (end > limit) return zip_failure(path, ImageReason::zip_damaged);
    if ((member->flags & FLAG_DESCRIPTOR) != 0) {
        // The descriptor's signature is optional; its CRC tells a descriptor without one.
        const bool signed_descriptor = limit - end >= 16 &&
                                       read32(data + end) == DESCRIPTOR_SIGNATURE &&
                                       read32(data + end + 4) == member->crc;
        end += signed_descriptor ? 16 : 12;
        if (end > limit) return zip_failure(path, ImageReason::zip_damaged);
    }
    member->data_offset = static_cast<std::size_t>(data_offset);
    member->end_offset = static_cast<std::size_t>(end);
    return std::nullopt;
}

// The members, in the order they lie, must fill the archive from its start to the central
// directory, each where the one before ends.
Result check_members_fill(const ZipArchive& archive, const std::string& path)
{
    std::vector<const ZipMember*> lying;
    lying.reserve(archive.members.size());
    for (const ZipMember& member : archive.members) lying.push_back(&member);
    std::sort(lying.begin(), lying.end(), [](const ZipMember* a, const ZipMember* b) {
        return a->local_offset < b->local_offset;
    });
    std::size_t next = 0;
    for (const ZipMember* member : lying) {
        if (member->local_offset < next) return zip_failure(path, ImageReason::zip_damaged);
        if (member->local_offset > next) {
            return zip_failure(path, ImageReason::zip_unaccounted_data);
        }
        next = member->end_offset;
    }
    if (next != archive.central_offset) {
        return zip_failure(path, ImageReason::zip_unaccounted_data);
    }
    return std::nullopt;
}

}  // namespace

Result read_zip(const std::uint8_t* data, std::size_t size, const std::string& path,
                ZipArchive* archive)
{
    std::size_t end = 0;
    bool trailing = false;
    if (!find_end_record(data, size, &end, &trailing)) {
        return zip_failure(path,
                           trailing ? ImageReason::zip_unaccounted_data : ImageReason::zip_damaged);
    }
    const std::uint8_t* record = data + end;
    if (end >= ZIP64_LOCATOR_BYTES &&
        read32(data + end - ZIP64_LOCATOR_BYTES) == ZIP64_LOCATOR_SIGNATURE) {
        return zip_failure(path, ImageReason::zip64);
    }
    const std::uint32_t entries = read16(record + END_ENTRIES);
    const std::uint32_t central_size = read32(record + END_CENTRAL_SIZE);
    const std::uint32_t central_offset = read32(record + END_CENTRAL_OFFSET);
    if (entries == 0xFFFF || central_size == 0xFFFFFFFF || central_offset == 0xFFFFFFFF) {
        return zip_failure(path, ImageReason::zip64);
    }
    if (read16(record + END_DISK) != 0 || read16(record + END_CENTRAL_DISK) != 0 ||
        read16(record + END_DISK_ENTRIES) != entries) {
        return zip_failure(path, ImageReason::zip_multi_disk);
    }
    if (entries > ZIP_MAX_MEMBERS) {
        Failure failure = zip_failure(path, ImageReason::zip_too_many_members);
        failure.number = ZIP_MAX_MEMBERS;
        return failure;
    }
    const std::uint64_t central_end = static_cast<std::uint64_t>(central_offset) + central_size;
    if (central_end > end) return zip_failure(path, ImageReason::zip_damaged);
    if (central_end < end) return zip_failure(path, ImageReason::zip_unaccounted_data);
    archive->members.assign(entries, ZipMember{});
    archive->central_offset = central_offset;
    archive->end_record_offset = end;
    std::size_t at = central_offset;
    for (ZipMember& member : archive->members) {
        if (const Result failed = read_central_record(data, end, path, &at, &member)) {
            return failed;
        }
        if (const Result failed = read_local_member(data, central_offset, path, &member)) {
            return failed;
        }
    }
    if (at != end) return zip_failure(path, ImageReason::zip_unaccounted_data);
    return check_members_fill(*archive, path);
}

bool zip_member_unpackable(const ZipMember& member)
{
    return member.method == ZIP_STORED || member.method == ZIP_DEFLATED;
}

Result unpack_zip_member(const std::uint8_t* data, const ZipMember& member, std::size_t limit,
                         const std::string& path, std::vector<std::uint8_t>* bytes)
{
    if (member.size > limit) {
        Failure failure = zip_failure(path, ImageReason::zip_too_large);
        failure.number = limit;
        return failure;
    }
    const std::uint8_t* packed = data + member.data_offset;
    if (member.method == ZIP_STORED) {
        if (member.packed_size != member.size) return zip_failure(path, ImageReason::zip_damaged);
        bytes->assign(packed, packed + member.size);
    } else {
        bytes->resize(member.size);
        std::size_t used = 0;
        std::size_t made = 0;
        const InflateStatus status =
            inflate_data(packed, member.packed_size, bytes->data(), bytes->size(), &used, &made);
        if (status == InflateStatus::no_memory) return zip_failure(path, Reason::no_memory);
        if (status != InflateStatus::done || made != member.size || used != member.packed_size) {
            return zip_failure(path, ImageReason::zip_damaged);
        }
    }
    if (crc32_update(0, bytes->data(), bytes->size()) != member.crc) {
        return zip_failure(path, ImageReason::zip_bad_crc);
    }
    return std::nullopt;
}

Result write_zip(const std::uint8_t* data, const ZipArchive& archive,
                 const std::vector<ZipChange>& changes, const std::string& path,
                 std::vector<std::uint8_t>* out)
{
    std::vector<const ZipChange*> change_of(archive.members.size(), nullptr);
    for (const ZipChange& change : changes) change_of[change.member] = &change;
    std::vector<std::size_t> lying(archive.members.size());
    for (std::size_t i = 0; i < lying.size(); ++i) lying[i] = i;
    std::sort(lying.begin(), lying.end(), [&archive](std::size_t a, std::size_t b) {
        return archive.members[a].local_offset < archive.members[b].local_offset;
    });
    // Each member's new offset, and its CRC and sizes where they changed.
    std::vector<std::uint32_t> new_offset(archive.members.size());
    std::vector<std::uint32_t> new_fields(3 * archive.members.size());
    out->clear();
    std::vector<std::uint8_t> packed;
    for (const std::size_t index : lying) {
        const ZipMember& member = archive.members[index];
        new_offset[index] = static_cast<std::uint32_t>(out->size());
        const ZipChange* change = change_of[index];
        if (change == nullptr) {
            out->insert(out->end(), data + member.local_offset, data + member.end_offset);
            continue;
        }
        const std::vector<std::uint8_t>& bytes = change->bytes;
        if (member.method == ZIP_STORED) {
            packed = bytes;
        } else {
            packed.resize(deflate_bound(bytes.size()));
            const std::size_t made =
                deflate_data(bytes.data(), bytes.size(), packed.data(), packed.size());
            if (made == 0) return reason_failure(Step::write_destination, path, Reason::no_memory);
            packed.resize(made);
        }
        const std::uint32_t fields[3] = {crc32_update(0, bytes.data(), bytes.size()),
                                         static_cast<std::uint32_t>(packed.size()),
                                         static_cast<std::uint32_t>(bytes.size())};
        std::copy(fields, fields + 3, new_fields.begin() + 3 * index);
        const std::size_t header_at = out->size();
        out->insert(out->end(), data + member.local_offset, data + member.data_offset);
        std::uint8_t* header = out->data() + header_at;
        const bool descriptor = (member.flags & FLAG_DESCRIPTOR) != 0;
        const bool zero_fields = read32(header + LOCAL_CRC) == 0 &&
                                 read32(header + LOCAL_CRC + 4) == 0 &&
                                 read32(header + LOCAL_CRC + 8) == 0;
        if (!descriptor || !zero_fields) {
            for (int i = 0; i < 3; ++i) write32(fields[i], header + LOCAL_CRC + 4 * i);
        }
        out->insert(out->end(), packed.begin(), packed.end());
        if (descriptor) {
            const std::size_t old_length =
                member.end_offset - member.data_offset - member.packed_size;
            if (old_length == 16) append32(DESCRIPTOR_SIGNATURE, out);
            for (const std::uint32_t field : fields) append32(field, out);
        }
    }
    const std::size_t central_offset = out->size();
    out->insert(out->end(), data + archive.central_offset, data + archive.end_record_offset);
    for (std::size_t index = 0; index < archive.members.size(); ++index) {
        std::uint8_t* record = out->data() + central_offset +
                               (archive.members[index].central_offset - archive.central_offset);
        write32(new_offset[index], record + CENTRAL_LOCAL_OFFSET);
        if (change_of[index] == nullptr) continue;
        for (int i = 0; i < 3; ++i)
            write32(new_fields[3 * index + i], record + CENTRAL_CRC + 4 * i);
    }
    const std::size_t end_at = out->size();
    const std::size_t end_length =
        END_BYTES + read16(data + archive.end_record_offset + END_COMMENT_LENGTH);
    out->insert(out->end(), data + archive.end_record_offset,
                data + archive.end_record_offset + end_length);
    write32(static_cast<std::uint32_t>(central_offset), out->data() + end_at + END_CENTRAL_OFFSET);
    return std::nullopt;
}

Result unwrap_zip(const ByteSource& file, std::vector<std::uint8_t>* bytes, std::any* state)
{
    // Past 4 GiB an archive needs ZIP64's records.
    if (file.size > 0xFFFFFFFFu) return zip_failure(file.path, ImageReason::zip64);
    bytes->resize(static_cast<std::size_t>(file.size));
    if (!bytes->empty()) {
        if (const Result failed = file.read_at(file.file, 0, bytes->data(), bytes->size())) {
            return failed;
        }
    }
    ZipWrapping wrapping;
    if (const Result failed =
            read_zip(bytes->data(), bytes->size(), file.path, &wrapping.archive)) {
        return failed;
    }
    *state = std::move(wrapping);
    return std::nullopt;
}

Result wrap_zip(const std::vector<std::uint8_t>& bytes, const std::any& state,
                const std::string& path, std::vector<std::uint8_t>* file)
{
    const ZipWrapping& wrapping = std::any_cast<const ZipWrapping&>(state);
    return write_zip(bytes.data(), wrapping.archive, wrapping.changes, path, file);
}
