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

} // namespace Ostrel
