// SPDX-License-Identifier: MIT
// The judgement of a list's encoding. The same bytes read as code page 932,
// UTF-8 and EUC-JP give different characters, and often all three readings
// are valid; what tells them apart is what the characters are. Each
// character costs by its kind, from the table below, the less the more
// often names hold it; two letters of different scripts side by side
// inside a word cost more. The reading that costs least is the most
// plausible. A wrong reading cuts the same bytes into other characters,
// often more of them, and each costs.
//
// The costs are chosen so that the confusions that happen tip the right
// way, and no further:
// - A common kanji (JIS level 1) costs 4, a half-width katakana 2: one
//   EUC-JP kanji is two bytes that code page 932 reads as two half-width
//   katakana, and neither is more plausible than the other; the tie goes to
//   code page 932.
// - A kana costs 3, a rarer kanji 6: UTF-8 writes each kana and kanji in
//   three bytes, which code page 932 reads as a kanji of two bytes and a
//   katakana or the first byte of the next, most often rare kanji.
// - A letter of the Greek, Cyrillic and other alphabets costs 3: UTF-8
//   writes each in two bytes that code page 932 reads as two half-width
//   katakana (к as ﾐｺ), and EUC-JP as one kanji.
// - A Latin letter with a mark, or a symbol people put in names (° ½ ¥ © ®
//   ¹), costs 4, as much as the two half-width katakana its UTF-8 is in
//   code page 932 (é as ﾃｩ); in a word of Latin letters the katakana then
//   cost a change of script.
// - What names do not hold costs most: characters of rare blocks (IPA,
//   modifier letters, combining marks, controls, private use), the
//   half-width punctuation that EUC-JP kana become in code page 932 (･ ､ ｡
//   ｢ ｣), and a half-width sound mark (ﾞ ﾟ) that follows no half-width
//   katakana.
#include "characters/plausibility.h"

namespace {

// The scripts whose letters make words; 0 is none (a digit, a symbol).
enum Script { NO_SCRIPT, LATIN, JAPANESE, HALF_WIDTH, GREEK, CYRILLIC, HEBREW, ARABIC, THAI, HANGUL };

// The cost of a kanji depends on how common it is.
constexpr int KANJI = -1;

struct Kind {
    std::int32_t first;
    std::int32_t last;
    int cost;
    Script script;
};

// The first row that holds a code point gives its kind; what no row holds
// is rare. ASCII costs nothing: every reading has the same.
constexpr Kind KINDS[] = {
    {0x0030, 0x0039, 0, NO_SCRIPT},     // digits
    {0x0041, 0x005A, 0, LATIN},         // ASCII letters
    {0x0061, 0x007A, 0, LATIN},         //
    {0x0000, 0x007F, 0, NO_SCRIPT},     // the rest of ASCII
    {0x00A0, 0x00BF, 4, NO_SCRIPT},     // Latin-1 symbols: ° ½ ¥ © ® ¹
    {0x00D7, 0x00D7, 4, NO_SCRIPT},     // ×
    {0x00F7, 0x00F7, 4, NO_SCRIPT},     // ÷
    {0x00C0, 0x017F, 4, LATIN},         // Latin letters with marks (Latin-1, Extended-A)
    {0x0370, 0x03FF, 3, GREEK},         //
    {0x0400, 0x04FF, 3, CYRILLIC},      //
    {0x05D0, 0x05EA, 3, HEBREW},        //
    {0x0620, 0x064A, 3, ARABIC},        //
    {0x0E01, 0x0E5B, 3, THAI},          //
    {0x2010, 0x2027, 3, NO_SCRIPT},     // dashes, quotes, dots
    {0x2030, 0x205E, 3, NO_SCRIPT},     //
    {0x2100, 0x27BF, 3, NO_SCRIPT},     // symbols, arrows, mathematics, circled numbers, shapes
    {0x3005, 0x3007, 4, JAPANESE},      // 々 〆 〇
    {0x3001, 0x303F, 3, NO_SCRIPT},     // Japanese punctuation
    {0x3041, 0x30FF, 3, JAPANESE},      // hiragana and katakana
    {0x3200, 0x33FF, 3, NO_SCRIPT},     // enclosed and squared signs: ㈱
    {0x3400, 0x4DBF, 6, JAPANESE},      // rare kanji
    {0x4E00, 0x9FFF, KANJI, JAPANESE},  //
    {0xAC00, 0xD7A3, 3, HANGUL},        //
    {0xF900, 0xFAFF, 6, JAPANESE},      // compatibility kanji
    {0xFF01, 0xFF60, 3, NO_SCRIPT},     // full-width forms
    {0xFF61, 0xFF65, 6, NO_SCRIPT},     // half-width punctuation: ｡ ｢ ｣ ､ ･
    {0xFF66, 0xFF9F, 2, HALF_WIDTH},    // half-width katakana, ｰ and the sound marks among them
    {0xFFE0, 0xFFE6, 3, NO_SCRIPT},     // full-width signs
    {0x1F000, 0x1FAFF, 4, NO_SCRIPT},   // emoji
    {0x20000, 0x3FFFF, 6, JAPANESE},    // rare kanji
};

constexpr int RARE = 8;              // a character of no row above
constexpr int CHANGE_OF_SCRIPT = 3;  // two letters of different scripts side by side
constexpr int LONE_SOUND_MARK = 4;   // ﾞ or ﾟ after anything but a half-width katakana
constexpr int COMMON_KANJI = 4;      // JIS level 1
constexpr int OTHER_KANJI = 6;

// Code page 932 orders its kanji as JIS does: level 1, the common ones,
// from 0x889F up to 0x9872.
int kanji_cost(std::int32_t code_point)
{
    char bytes[2];
    if (encode_cp932(code_point, bytes) != 2)
        return OTHER_KANJI;
    const unsigned pair =
        static_cast<unsigned>(static_cast<unsigned char>(bytes[0])) << 8 | static_cast<unsigned char>(bytes[1]);
    return pair >= 0x889F && pair <= 0x9872 ? COMMON_KANJI : OTHER_KANJI;
}

bool is_sound_mark(std::int32_t code_point)
{
    return code_point == 0xFF9E || code_point == 0xFF9F;
}

}  // namespace

void weigh_character(Plausibility* reading, std::int32_t code_point)
{
    const Kind* kind = nullptr;
    for (const Kind& row : KINDS) {
        if (code_point >= row.first && code_point <= row.last) {
            kind = &row;
            break;
        }
    }
    int script = NO_SCRIPT;
    if (kind == nullptr) {
        reading->cost += RARE;
    } else {
        reading->cost += kind->cost == KANJI ? kanji_cost(code_point) : kind->cost;
        script = kind->script;
        if (script != NO_SCRIPT && reading->script != NO_SCRIPT && script != reading->script)
            reading->cost += CHANGE_OF_SCRIPT;
    }
    if (is_sound_mark(code_point) && !reading->after_kana)
        reading->cost += LONE_SOUND_MARK;
    reading->script = script;
    reading->after_kana = script == HALF_WIDTH && !is_sound_mark(code_point);
}

void end_name(Plausibility* reading)
{
    reading->script = NO_SCRIPT;
    reading->after_kana = false;
}

ListEncoding most_plausible(const long costs[BYTE_ENCODINGS], const bool valid[BYTE_ENCODINGS])
{
    int best = LIST_CP932;
    for (int i = 0; i < BYTE_ENCODINGS; ++i) {
        if (valid[i] && (!valid[best] || costs[i] < costs[best]))
            best = i;
    }
    return static_cast<ListEncoding>(best);
}
