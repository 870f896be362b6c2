#include "trace.h"

#include "escaping.h"
#include "texts.h"

#include <QStringList>

namespace Ostrel::Cli {
namespace {

QLatin1String markerOf(TraceLines lines)
{
    switch (lines) {
    case TraceLines::Sent:
        return QLatin1String(">");
    case TraceLines::Received:
        return QLatin1String("<");
    case TraceLines::Transport:
        break;
    }
    return QLatin1String("*");
}

QString cutNote(qint64 bytes)
{
    return cliText("[%1 more bytes not shown; give --verbose twice to see all]").arg(bytes);
}

} // namespace

QString traceText(TraceLines lines, const QByteArray &text, bool body, qint64 limit)
{
    const bool cut = body && limit >= 0 && text.size() > limit;
    // Headers are ASCII, or Latin-1 as HTTP once allowed; a body is taken as UTF-8.
    const QString shown
        = body ? QString::fromUtf8(cut ? text.left(int(limit)) : text) : QString::fromLatin1(text);
    QStringList split = shown.split(QLatin1Char('\n'));
    if (split.size() > 1 && split.last().isEmpty())
        split.removeLast();
    if (cut)
        split.append(cutNote(text.size() - limit));
    const QLatin1String marker = markerOf(lines);
    QString out;
    for (QString &line : split) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out += marker;
        if (!line.isEmpty())
            out += QLatin1Char(' ') + escapeControls(line);
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace Ostrel::Cli
