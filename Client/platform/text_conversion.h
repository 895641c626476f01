#pragma once

// UTF-8 / UTF-16 conversions in place of MultiByteToWideChar / WideCharToMultiByte.
// UTF-16 text is std::u16string (wchar_t is 32-bit here). Like the Windows calls, a
// conversion reads up to the first NUL; invalid input becomes U+FFFD; a U+FEFF is a character
// like any other, at the start too (Qt's own conversions drop it there).
// There is no OEM code page: the console takes UTF-8, so the OEM conversion is the identity.

#include <QString>

#include <cstddef>
#include <string>

namespace plat {

std::u16string utf8_to_utf16(const std::string& utf8);
std::string utf16_to_utf8(const std::u16string& utf16);
std::string utf8_to_oem(const std::string& utf8);

// UTF-8 bytes (NULs included) as a Qt string, keeping a leading U+FEFF.
QString utf8_to_qstring(const char* text, std::size_t length);

}  // namespace plat
