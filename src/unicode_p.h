#pragma once

// Tests on UTF-16 text that the encoder and the decoders share. Internal to the library.

#include <QStringView>

namespace Ostrel {

inline bool isAscii(QStringView text)
{
    char16_t all = 0;
    for (const QChar c : text)
        all |= c.unicode();
    return all < 0x80;
}

// White space as XML has it.
inline bool isXmlSpace(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether XML 1.0 can carry the character (its Char production).
inline bool isXmlChar(char32_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xd800)
        || (c >= 0xe000 && c < 0xfffe) || (c >= 0x10000 && c <= 0x10ffff);
}

} // namespace Ostrel
