// SPDX-License-Identifier: MIT
// The message catalogue and the printers: one place decides which stream each
// text goes to and how it is written.
#include "messages/messages.h"

#include <cstring>

#include "characters/encoding.h"
#include "system/console.h"

// The texts are code page 932; their UTF-8 form stands beside each one.
// A name is framed by a grave accent before it and an apostrophe after it.
// The texts keep the line breaks of their code page 932 bytes, one text to a
// line where it fits.
// clang-format off
const MessageText MESSAGES[MESSAGE_COUNT] = {
    // MSG_CLOSE_FAILURE
    {{"\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x83N\x83\x8d\x81[\x83Y\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n\n",
      "ファイルがクローズできません。\n\n"},
     false},
    // MSG_DELETE_FAILURE
    {{"`%s' \x82\xaa\x8d\xed\x8f\x9c\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n\n",
      "`%s' が削除できません。\n\n"},
     false},
    // MSG_OVERWRITE_QUESTION: no line feed at the end, the answer is echoed there.
    {{"`%s' \x82\xcd\x8a\xf9\x82\xc9\x91\xb6\x8d\xdd\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x81" "B\n"
      "\x8f\xe3\x8f\x91\x82\xab\x82\xb5\x82\xc4\x82\xe0\x82\xe6\x82\xeb\x82\xb5\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81H [Y / Other] ",
      "`%s' は既に存在しています。\n上書きしてもよろしいですか？ [Y / Other] "},
     false},
    // MSG_ANSWER_END
    {{"\n\n", "\n\n"}, false},
    // MSG_OPEN_FAILURE
    {{"`%s' \x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n",
      "`%s' がオープンできません。\n"},
     false},
    // MSG_SEEK_FAILURE
    {{"\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x83V\x81[\x83N\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B\n",
      "ファイルのシークに失敗しました。\n"},
     false},
    // MSG_LIST_ACCESS_FAILURE
    {{"\n\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x83" "A\x83N\x83Z\x83X\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B\n",
      "\nファイルのアクセスに失敗しました。\n"},
     false},
    // MSG_OUT_OF_MEMORY
    {{"\n\x95K\x97v\x82\xc8\x83\x81\x83\x82\x83\x8a\x82\xcc\x8am\x95\xdb\x82\xaa\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B\n",
      "\n必要なメモリの確保ができません。\n"},
     false},
    // MSG_FINISHED
    {{"\n\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B\n", "\n終了しました。\n"}, false},
    // MSG_SKIPPED
    {{"\x8f\xe3\x8f\x91\x82\xab\x82\xb5\x82\xc8\x82\xa2\x82\xc5\x83X\x83L\x83" "b\x83v\x82\xb5\x82\xdc\x82\xb7\x81" "B\n",
      "上書きしないでスキップします。\n"},
     true},
    // MSG_DISK_FULL
    {{"\x83" "f\x83" "B\x83X\x83N\x82\xaa\x88\xea\x94t\x82\xc5\x82\xb7\x81" "B\n", "ディスクが一杯です。\n"}, false},
    // MSG_EXTRACTED
    {{"\x93W\x8aJ\x8fI\x97\xb9 : `%s'\n", "展開終了 : `%s'\n"}, true},
};
// clang-format on

namespace {

// The most texts the console is told of at start.
constexpr std::size_t MAX_TEXTS = 32;

// Writes a name as the stream shows it, in the encoding of the text around
// it, so that a line never mixes two. A stream of an encoding of its own,
// to which the console converts the texts, gets names in UTF-8, which shows
// every character that encoding has.
void print_name(std::FILE* stream, HeldName name, bool utf8)
{
    // A name of printable ASCII alone goes out in one piece.
    std::size_t plain = 0;
    while (is_printable_ascii(name.bytes[plain]))
        ++plain;
    if (name.bytes[plain] == '\0') {
        console_write(stream, name.bytes, plain, utf8 ? TEXT_UTF8 : TEXT_CP932);
        return;
    }
    const bool names_utf8 = utf8 || console_converts_utf8(stream);
    const NameShow show = name_show(name, names_utf8 ? NAME_UTF8 : NAME_CP932, console_is_terminal(stream));
    // Bytes of a name kept as they are go out unconverted.
    const TextEncoding encoding = name_shows_as_bytes(show) ? TEXT_BYTES : names_utf8 ? TEXT_UTF8 : TEXT_CP932;
    char shown[1024];
    for (std::size_t at = 0; name.bytes[at] != '\0';) {
        const std::size_t length = show_name(name.bytes, &at, show, shown, sizeof shown);
        console_write(stream, shown, length, encoding);
    }
}

// Prints a fixed text to the stream, with the name where "%s" stands.
void print_with_name(std::FILE* stream, const FixedText& text, HeldName name)
{
    // A stream that shows UTF-8 gets the texts' UTF-8 form as it stands, so
    // that no converter has to be loaded for it. '%' never occurs inside a
    // code page 932 character, so a plain byte search finds the place of the
    // name in either form.
    const bool utf8 = console_takes_utf8(stream);
    const char* bytes = utf8 ? text.readable : text.bytes;
    const TextEncoding encoding = utf8 ? TEXT_UTF8 : TEXT_CP932;
    const char* slot = std::strstr(bytes, "%s");
    if (slot == nullptr || name.bytes == nullptr) {
        console_write(stream, bytes, std::strlen(bytes), encoding);
        return;
    }
    console_write(stream, bytes, static_cast<std::size_t>(slot - bytes), encoding);
    print_name(stream, name, utf8);
    console_write(stream, slot + 2, std::strlen(slot + 2), encoding);
}

void print_on_its_stream(Message message, HeldName name)
{
    const MessageText& entry = MESSAGES[message];
    // Whatever standard output holds goes first, so that the reports stand
    // before a question on the console, and in their order when both
    // streams go to one file.
    if (!entry.on_stdout)
        (void)std::fflush(stdout);
    print_with_name(entry.on_stdout ? stdout : stderr, entry.text, name);
}

}  // namespace

void start_printing(const FixedText* others, std::size_t count)
{
    const char* texts[MAX_TEXTS];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < MAX_TEXTS; ++i)
        texts[used++] = others[i].bytes;
    for (const MessageText& message : MESSAGES)
        if (used < MAX_TEXTS)
            texts[used++] = message.text.bytes;
    console_start(texts, used);
}

void print_text(std::FILE* stream, const FixedText& text, HeldName name)
{
    print_with_name(stream, text, name);
}

void print_message(Message message, HeldName name)
{
    print_on_its_stream(message, name);
}
