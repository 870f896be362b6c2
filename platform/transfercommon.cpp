#include "transfercommon_p.h"

#include "glossa.h"
#include "urltexts_p.h"

#include <QFile>
#include <QLocale>
#include <QUrl>

#include <cstring>

namespace Tenvo {

namespace {

// A number as the user's locale writes it, as the words around it are, but without group
// separators, which would make a size bound harder to recognise.
template<typename Number> QString localNumber(Number number)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(number);
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return glossd(ostrelTextDomain, "%1 MiB").subs(localNumber(bytes / mebibyte)).toString();
    return glossd(ostrelTextDomain, "%1 bytes").subs(localNumber(bytes)).toString();
}

} // namespace

int timeoutMs(const QString &seconds, double fallback)
{
    // Whole seconds, as the library itself gives them, parse without the cost of a double.
    bool ok = false;
    double value = 0;
    if (!seconds.isEmpty()) {
        value = seconds.toInt(&ok);
        if (!ok)
            value = seconds.toDouble(&ok);
    }
    return qRound(qBound(0.001, ok && value > 0 ? value : fallback, 86400.0 * 24) * 1000);
}

QByteArray headerValue(QString value)
{
    for (QChar &c : value) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return value.toUtf8();
}

bool isUnixSocketPathTooLong(const QString &path)
{
    return QFile::encodeName(path).size() > maxUnixSocketPath;
}

QString statusReasonText(int status, const QByteArray &reason)
{
    // Translators: %1 is the status code, %2 the server's reason phrase (in the server's
    // words, often missing).
    return glossd(ostrelTextDomain, "HTTP %1 %2")
        .subs(status)
        .subs(QString::fromLatin1(reason))
        .toString()
        .trimmed();
}

QString connectTimeoutText()
{
    return glossd(ostrelTextDomain, "Connecting to the server timed out").toString();
}

QString responseTimeoutText(int ms)
{
    return glossd(ostrelTextDomain, "No response from the server within %1 s")
        .subs(localNumber(ms / 1000.0))
        .toString();
}

QString deadlineText(int ms)
{
    return glossd(ostrelTextDomain, "The call reached its whole-call limit of %1 s")
        .subs(localNumber(ms / 1000.0))
        .toString();
}

QString responseTooLargeText(qint64 bound)
{
    // Translators: %1 is a size, such as "24 MiB".
    return glossd(ostrelTextDomain, "The response is larger than %1")
        .subs(sizeText(bound))
        .toString();
}

QString headersTooLargeText()
{
    return glossd(ostrelTextDomain,
                  "The response headers are larger than the transport accepts: 100 KiB a "
                  "line, 300 KiB in all")
        .toString();
}

QString connectionDroppedText()
{
    return glossd(ostrelTextDomain, "The connection closed before the whole response arrived")
        .toString();
}

QString connectionRefusedText()
{
    return glossd(ostrelTextDomain, "Connection refused").toString();
}

QString unixSocketFailedText(const QString &path, int errnoValue)
{
    // Translators: %1 is the socket's path, %2 the system's text for the error.
    return glossd(ostrelTextDomain, "Cannot connect to the Unix socket %1: %2")
        .subs(path)
        .subs(QString::fromLocal8Bit(std::strerror(errnoValue)))
        .toString();
}

QString unixSocketTooLongText(const QString &path)
{
    // Translators: %1 is a number of bytes, %2 the socket's path.
    return glossd(ostrelTextDomain, "The Unix socket path is longer than %1 bytes: %2")
        .subs(maxUnixSocketPath)
        .subs(path)
        .toString();
}

QString withUrl(const QString &what, const QUrl &url)
{
    const QString shown = shownUrl(url);
    return printable(shown.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, shown));
}

QString printable(QString text)
{
    for (QChar &c : text) {
        const char16_t code = c.unicode();
        if ((code < 0x20 && code != u'\t') || (code >= 0x7f && code <= 0x9f))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace Tenvo
