// SPDX-License-Identifier: MIT
// The overwrite question, over one raw key read of the console.
#include "question/question.h"

#include <cstdio>

#include "messages/messages.h"
#include "system/console.h"

namespace {

// What the Y key types with a Japanese input method on: Ｙ, or ｙ.
constexpr char32_t FULL_WIDTH_Y = 0xFF39;
constexpr char32_t FULL_WIDTH_SMALL_Y = 0xFF59;

long long g_answered_ms = 0;  // when the key of the last answer came
bool g_has_answered = false;  // whether there was an answer yet

// What a question's read came to.
enum Answer { ANSWER_KEY, ANSWER_RESUMED, ANSWER_NONE };

// Writes a text of the catalogue on the console, in one write. Returns false
// when it could not be written.
bool show_on_console(std::FILE* console, Message message, HeldName name)
{
    print_text(console, message, name);
    return std::fflush(console) == 0 && std::ferror(console) == 0;
}

// Puts the question on standard error and, when that is not where it is
// answered, on the console too. Returns false when it could not be written
// on the console: a question nobody sees is not put.
bool put_question(std::FILE* console, bool shows_stderr, HeldName name)
{
    std::clearerr(stderr);
    print_message(MSG_OVERWRITE_QUESTION, name);
    if (console == nullptr)
        return false;
    if (shows_stderr)
        return std::ferror(stderr) == 0;
    // With standard error in a file or nowhere, the person who answers
    // sees the question on the console all the same.
    return show_on_console(console, MSG_OVERWRITE_QUESTION, name);
}

// Reads the answer: the first key pressed decides. An Enter that belongs to
// the answer before is dropped, and the read waits on for a key of its own.
// The key taken is echoed when it shows as typed text.
Answer read_answer(std::FILE* console, char32_t* key)
{
    for (;;) {
        const KeyPress press = console_read_press(console);
        if (press.read != KEYS_READ)
            return press.read == KEYS_RESUMED ? ANSWER_RESUMED : ANSWER_NONE;
        const long long since = g_has_answered ? press.arrived_ms - g_answered_ms : -1;
        const std::size_t enter = answer_enter_length(press.keys[0], press.count > 1 ? press.keys[1] : 0, since);
        if (enter >= press.count)
            continue;
        g_answered_ms = press.arrived_ms;
        g_has_answered = true;
        *key = press.keys[enter];
        if (is_shown_key(*key))
            console_echo(console, press, enter);
        return ANSWER_KEY;
    }
}

}  // namespace

bool is_yes_key(char32_t key)
{
    return key == U'y' || key == U'Y' || key == FULL_WIDTH_Y || key == FULL_WIDTH_SMALL_Y;
}

bool is_shown_key(char32_t key)
{
    return key >= 0x20 && key != 0x7F && !(key >= 0x80 && key < 0xA0) && !(key >= 0xD800 && key < 0xE000);
}

bool ask_to_replace(HeldName name)
{
    bool shows_stderr = true;
    std::FILE* console = console_open(&shows_stderr);
    char32_t key = 0;
    if (put_question(console, shows_stderr, name)) {
        // A stop at the question (Ctrl-Z) and fg show it once more.
        Answer answer = ANSWER_NONE;
        while ((answer = read_answer(console, &key)) == ANSWER_RESUMED) {
            if (!show_on_console(console, MSG_OVERWRITE_QUESTION, name))
                break;
        }
        if (answer != ANSWER_KEY)
            key = 0;
        if (!shows_stderr)
            (void)show_on_console(console, MSG_ANSWER_END, NO_NAME);
    }
    if (console != nullptr)
        console_close(console);
    print_message(MSG_ANSWER_END);
    return is_yes_key(key);
}
