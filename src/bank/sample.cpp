// SPDX-License-Identifier: MIT
// The bank: a directory of offset and length pairs, and the samples they
// point at, copied out byte for byte.
#include "bank/bank.h"
#include "guarded_io/guarded_io.h"
#include "platform/platform.h"

namespace {

// The length from which a sample's name is looked at before the copy.
constexpr std::uint32_t LOOK_FIRST_FROM = std::uint32_t{1} << 20;

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

// Writes the sample into the output in progress: the bank's bytes, and
// zeros for whatever of the length lies past the bank's end.
CopyResult write_sample(std::FILE* bank, const BankEntry& entry, std::FILE* output)
{
    std::uint64_t copied = 0;
    const CopyResult result = platform_copy(bank, entry.offset, entry.length, output, &copied);
    if (result == COPY_DONE && copied < entry.length && !platform_add_zeros(output, entry.length - copied))
        return COPY_WRITE_FAILED;
    return result;
}

}  // namespace

BankEntry decode_bank_entry(const unsigned char* bytes)
{
    return BankEntry{big_endian_32(bytes), big_endian_32(bytes + 4)};
}

std::int64_t directory_position(std::int32_t number)
{
    return std::int64_t{number} * static_cast<std::int64_t>(BANK_ENTRY_SIZE);
}

int extract_sample(std::int32_t number, const char* name, std::FILE* bank)
{
    const std::int64_t position = directory_position(number);
    if (seek_checked(position) != 0)
        end_run(-1);
    // A bank that ends inside the entry leaves the rest of it zero.
    unsigned char raw[BANK_ENTRY_SIZE];
    if (!platform_read_at(bank, position, raw, sizeof raw)) {
        // The list's access-failure text serves any file that cannot be read.
        print_message(MSG_LIST_ACCESS_FAILURE);
        end_run(-1);
    }
    const BankEntry entry = decode_bank_entry(raw);
    // The offset is checked before the question, so that a user is never
    // asked about a sample that cannot be had; the copy comes after it.
    if (seek_checked(entry.offset) != 0)
        end_run(-1);

    // A large sample is copied only once the question about a taken name
    // is answered, so that nobody waits for a copy they decline. For a
    // small one the look would cost more than the copy: a taken name is
    // found when the written file is given its name.
    OpenStatus status = OPEN_NEW;
    FileIdentity taken = {};
    std::FILE* output = entry.length >= LOOK_FIRST_FROM && platform_look_at(name, &taken)
                            ? open_replacing(name, &taken, &status)
                            : open_guarded(name, "wb", &status);
    for (;;) {
        if (status == OPEN_FAILED)
            end_run(-1);
        if (status == OPEN_DECLINED) {
            print_message(MSG_SKIPPED);
            return -1;
        }
        FileIdentity existing = {};
        const CopyResult written = write_sample(bank, entry, output);
        if (written != COPY_DONE) {
            // A new sample that does not fit, under a name that turns out
            // taken, is asked about first: the question would have come
            // before the copy, had the name been looked at then.
            if (status == OPEN_NEW && written == COPY_WRITE_FAILED && platform_look_at(name, &existing) &&
                !platform_is_same_file(output, &existing)) {
                (void)platform_abandon_output(output);
                output = open_replacing(name, &existing, &status);
                continue;
            }
            // The list's access-failure text serves any file that cannot be
            // read.
            discard_output(output, name, written == COPY_READ_FAILED ? MSG_LIST_ACCESS_FAILURE : MSG_DISK_FULL);
        }
        // A close can fail too (a network disk writes late); only a file
        // that closed well is reported, and kept. A name taken while the
        // sample was written is asked about like any existing file.
        switch (platform_commit_output(output, &existing)) {
        case COMMIT_DONE:
            print_message(MSG_EXTRACTED, name);
            return 0;
        case COMMIT_FAILED:
            print_message(MSG_CLOSE_FAILURE);
            end_run(-1);
        case COMMIT_REFUSED:
            print_message(MSG_OPEN_FAILURE, name);
            end_run(-1);
        case COMMIT_TAKEN:
            output = open_replacing(name, &existing, &status);
            break;
        }
    }
}
