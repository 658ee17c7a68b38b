// Text between the command line (UTF-8) and the plug-in (UTF-32 wide strings).
#pragma once

#include <string>

std::wstring Utf8ToWide(const std::string& text);  // malformed bytes become U+FFFD
std::string WideToUtf8(const wchar_t* text);
// Whether Utf8ToWide takes every byte of `text` as it is.
bool ValidUtf8(const std::string& text);
