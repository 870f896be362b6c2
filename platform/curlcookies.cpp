/*
 * Joins a raw cookie with those of the application's jar for a request, and hands the jar what
 * responses set. usableJar() returns null for a jar it turns down, which line() and store()
 * accept: the raw cookie then goes alone, and received values are dropped.
 */
#include "curlcookies_p.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace Tenvo::CurlTransfer::Cookies {

namespace {

// The application may have put anything into its jar; a line break would end the header.
bool isSendable(const QByteArray &cookie)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // control characters.
    return std::none_of(cookie.cbegin(), cookie.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

QNetworkCookieJar *usableJar(const QPointer<QNetworkCookieJar> &jar)
{
    return jar && jar->thread() == QThread::currentThread() ? jar.data() : nullptr;
}

QByteArray line(QNetworkCookieJar *jar, const QUrl &url, const QByteArray &rawCookie)
{
    QByteArray line = rawCookie;
    if (!jar)
        return line;
    const QList<QNetworkCookie> cookies = jar->cookiesForUrl(url);
    for (const QNetworkCookie &cookie : cookies) {
        const QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        if (!isSendable(pair))
            continue;
        // A raw a=1 and b=2 from the jar give a=1; b=2.
        if (!line.isEmpty())
            line += "; ";
        line += pair;
    }
    return line;
}

QByteArray setCookieValue(const char *line, size_t length)
{
    static const char prefix[] = "set-cookie:";
    constexpr size_t prefixLength = sizeof prefix - 1;
    // Checking the length first keeps the comparison within the line's bytes.
    if (length <= prefixLength || qstrnicmp(line, prefix, uint(prefixLength)) != 0)
        return QByteArray();
    return QByteArray(line + prefixLength, int(length - prefixLength)).trimmed();
}

void store(QNetworkCookieJar *jar, const QList<QByteArray> &values, const QUrl &url)
{
    if (!jar)
        return;
    QList<QNetworkCookie> cookies;
    for (const QByteArray &value : values)
        cookies += QNetworkCookie::parseCookies(value);
    jar->setCookiesFromUrl(cookies, url);
}

} // namespace Tenvo::CurlTransfer::Cookies
