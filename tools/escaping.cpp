#include "escaping.h"

#include <algorithm>

namespace Ostrel::Cli {
namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

// JSON's short forms, where there is one.
char shortEscape(char16_t c)
{
    switch (c) {
    case u'\n':
        return 'n';
    case u'\t':
        return 't';
    case u'\r':
        return 'r';
    case u'\b':
        return 'b';
    case u'\f':
        return 'f';
    default:
        return 0;
    }
}

void appendEscape(QString &out, char16_t c)
{
    out += QLatin1Char('\\');
    if (const char letter = shortEscape(c)) {
        out += QLatin1Char(letter);
        return;
    }
    out += QLatin1Char('u');
    out += QString::number(c, 16).rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString escapeControls(QStringView text)
{
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (needsEscape(c.unicode()))
            appendEscape(out, c.unicode());
        else
            out += c;
    }
    return out;
}

} // namespace Ostrel::Cli
