// SPDX-License-Identifier: MIT
// The process on Windows: its arguments come from the system as UTF-16.
#include "system/process.h"

#include <cstdlib>

#include <windows.h>

#include <shellapi.h>

void process_take_arguments(int* argc, char*** argv)
{
    // The C runtime's arguments are in the system's code page, which holds
    // few of the names Windows can; UTF-16 holds them all.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return;
    // One block holds the pointers and the names after them; it lives as
    // long as the process.
    const auto slots = static_cast<std::size_t>(count) + 1;
    std::size_t total = slots * sizeof(char*);
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        total += size > 0 ? static_cast<std::size_t>(size) : 1;
    }
    char** names = static_cast<char**>(std::malloc(total));
    if (names == nullptr) {
        LocalFree(wide);
        return;
    }
    char* text = reinterpret_cast<char*>(names + slots);
    const char* const end = reinterpret_cast<const char*>(names) + total;
    for (int i = 0; i < count; ++i) {
        names[i] = text;
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, static_cast<int>(end - text), nullptr, nullptr);
        if (size <= 0)
            *text = '\0';
        text += size > 0 ? size : 1;
    }
    names[count] = nullptr;
    LocalFree(wide);
    *argc = count;
    *argv = names;
}

long long process_clock_ms()
{
    return static_cast<long long>(GetTickCount64());
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}
