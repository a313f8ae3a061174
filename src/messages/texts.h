// SPDX-License-Identifier: MIT
// The tool's fixed texts as they read, in UTF-8, each with the stream it
// belongs on. The bytes printed are their code page 932 form, which
// messages.cpp makes from these once at start; a stream that shows UTF-8
// gets them as they stand. The tests read the texts from here too.
#pragma once

enum Message {
    MSG_CLOSE_FAILURE,
    MSG_DELETE_FAILURE,
    MSG_OVERWRITE_QUESTION,
    MSG_ANSWER_END,
    MSG_OPEN_FAILURE,
    MSG_SEEK_FAILURE,
    MSG_LIST_ACCESS_FAILURE,
    MSG_OUT_OF_MEMORY,
    MSG_FINISHED,
    MSG_SKIPPED,
    MSG_DISK_FULL,
    MSG_EXTRACTED,
    MSG_BANNER,
    MSG_USAGE,
    MESSAGE_COUNT
};

// A fixed text and the stream it belongs on.
struct MessageText {
    const char* readable;
    bool on_stdout;
};

// "%s" in a text stands for a name, which is framed by a grave accent before
// it and an apostrophe after it.
inline constexpr MessageText MESSAGE_TEXTS[MESSAGE_COUNT] = {
    // MSG_CLOSE_FAILURE
    {"ファイルがクローズできません。\n\n", false},
    // MSG_DELETE_FAILURE
    {"`%s' が削除できません。\n\n", false},
    // MSG_OVERWRITE_QUESTION: no line feed at the end, the answer is echoed
    // there.
    {"`%s' は既に存在しています。\n上書きしてもよろしいですか？ [Y / Other] ", false},
    // MSG_ANSWER_END
    {"\n\n", false},
    // MSG_OPEN_FAILURE
    {"`%s' がオープンできません。\n", false},
    // MSG_SEEK_FAILURE
    {"ファイルのシークに失敗しました。\n", false},
    // MSG_LIST_ACCESS_FAILURE
    {"\nファイルのアクセスに失敗しました。\n", false},
    // MSG_OUT_OF_MEMORY
    {"\n必要なメモリの確保ができません。\n", false},
    // MSG_FINISHED
    {"\n終了しました。\n", false},
    // MSG_SKIPPED
    {"上書きしないでスキップします。\n", true},
    // MSG_DISK_FULL
    {"ディスクが一杯です。\n", false},
    // MSG_EXTRACTED
    {"展開終了 : `%s'\n", true},
    // MSG_BANNER
    {"bankcut 2.00β for Win32 (C) 2026 bankcut contributors\n\n", true},
    // MSG_USAGE: the range's "～" is the code page's own wave dash, 81 60,
    // which reads as the full-width tilde.
    {"書式 : bankcut <PDX Filename> <PDL Filename> (PCM No.)\n\n"
     "機能 : <PDX Filename> で指定された PDX ファイルを\n"
     "       <PDL Filename> で指定されたファイルのネーム\n"
     "       リストにしたがって展開します。\n\n"
     "       <PDX Filename> と <PDL Filename> の拡張子の\n"
     "       デフォルトはそれぞれ [.PDX] [.PDL] です。\n\n"
     "       (PCM No.) には展開する PCM 番号を指定します(0 ～ 8255)。\n"
     "       省略した場合は、すべての PCM ファイルを展開します。\n\n"
     "例１ : bankcut bos.pdx bos.pdl 21\n"
     "例２ : bankcut bos bos\n\n"
     "注意 : mkbnk の xlbank に関しては、「ベタ書きモード」のみ対応\n"
     "       しており、「バンク別、独立音階指定モード」には未対応です。\n\n",
     true},
};
