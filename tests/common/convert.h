// SPDX-License-Identifier: MIT
// Character set conversion for the tests, independent of the tool's own.
#pragma once

#include <string>

// Converts text from one iconv encoding to another; fails the current test
// when it cannot.
std::string convert(const std::string& text, const char* from, const char* to);

// The same, true when the whole text converts; the test goes on either way.
bool try_convert(const std::string& text, const char* from, const char* to, std::string* out);

// The code page 932 bytes of a UTF-8 text.
std::string cp932(const std::string& utf8);

// The UTF-8 text of code page 932 bytes.
std::string cp932_to_utf8(const std::string& bytes);

// The bytes of a UTF-8 text in an iconv encoding, '?' for each character
// the encoding lacks.
std::string converted_or_question(const std::string& utf8, const char* to);

// The code page 932 bytes of a UTF-8 text, '?' for each character the code
// page lacks.
std::string cp932_or_question(const std::string& utf8);
