#pragma once

// UTF-16 to UTF-8 and back by hand: the Windows layer's simulation and the scenario program that
// checks the layer build without Qt, the latter also with a bare cross compiler.

#include <string>

namespace Win32 {

// A surrogate pair becomes one four-byte sequence; a surrogate without its partner becomes
// U+FFFD, as WideCharToMultiByte gives it.
std::string Utf8(const std::u16string &text);

// Each piece that is not UTF-8 (a stray continuation byte, a cut-off or overlong sequence, a
// surrogate's code) becomes one U+FFFD, so no unpaired surrogate comes out.
std::u16string Utf16(const std::string &text);

} // namespace Win32
