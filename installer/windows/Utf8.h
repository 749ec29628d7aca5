#pragma once

// UTF-16 to UTF-8 by hand: the Windows layer's simulation and the scenario program that
// checks the layer build without Qt, the latter also with a bare cross compiler.

#include <string>

namespace Win32 {

// A surrogate pair becomes one four-byte sequence; a surrogate without its partner becomes
// U+FFFD, as WideCharToMultiByte gives it.
std::string Utf8(const std::u16string &text);

} // namespace Win32
