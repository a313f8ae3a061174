// SPDX-License-Identifier: MIT
#include "common/convert.h"

#include <gtest/gtest.h>
#include <iconv.h>

bool try_convert(const std::string& text, const char* from, const char* to, std::string* out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's own value
        ADD_FAILURE() << "no conversion from " << from << " to " << to;
        return false;
    }
    // iconv advances the input pointer through a non-const char pointer, so it works on a copy of
    // the text.
    std::string in = text;
    // Room for four output bytes per input byte plus sixteen: a 3-byte input gives 28 bytes, and a
    // UTF-16 byte-order mark fits too.
    out->assign(text.size() * 4 + 16, '\0');
    char* in_pointer = in.data();
    char* out_pointer = out->data();
    std::size_t in_left = in.size();
    std::size_t out_left = out->size();
    const bool converted =
        iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    // out_left is the room iconv left unused, so this keeps just the bytes written, also when the
    // conversion stopped partway.
    out->resize(out->size() - out_left);
    return converted;
}

std::string convert(const std::string& text, const char* from, const char* to)
{
    std::string out;
    if (!try_convert(text, from, to, &out))
        ADD_FAILURE() << "cannot convert \"" << text << "\" from " << from << " to " << to;
    return out;
}

std::string cp932(const std::string& utf8)
{
    return convert(utf8, "UTF-8", "CP932");
}

std::string cp932_to_utf8(const std::string& bytes)
{
    return convert(bytes, "CP932", "UTF-8");
}

std::string cp932_or_question(const std::string& utf8)
{
    return converted_or_question(utf8, "CP932");
}

std::string converted_or_question(const std::string& utf8, const char* to)
{
    std::string result;
    for (std::size_t at = 0; at < utf8.size();) {
        // The length of a UTF-8 character from its first byte.
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // 0xE3 gives 3, 0xC3 gives 2 and ASCII gives 1.
        const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string character;
        // Each character converts on its own, so one the encoding lacks costs only that character,
        // as a '?'.
        result += try_convert(utf8.substr(at, size), "UTF-8", to, &character) ? character : "?";
        at += size;
    }
    return result;
}
