#pragma once

// The cookies of a transfer: the one Cookie line a request sends, made of the raw Cookie
// header and the application's jar, and the Set-Cookie headers of the responses, which go
// into the jar. The jar is application code: the job asks it only outside libcurl's
// callbacks, and only while it lives in the job's thread. libcurl's own cookie engine is
// never used, as handles pass between clients. It knows nothing of the job or the handle.

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <cstddef>

class QNetworkCookieJar;
class QUrl;

namespace Tenvo::CurlTransfer::Cookies {

// The jar if it lives and belongs to the calling thread, else null.
QNetworkCookieJar *usableJar(const QPointer<QNetworkCookieJar> &jar);
// rawCookie first, then the cookies of jar (which may be null) for url, as the value of one
// Cookie header; a cookie that holds a control character is left out.
QByteArray line(QNetworkCookieJar *jar, const QUrl &url, const QByteArray &rawCookie);
// The value of a Set-Cookie header line, trimmed; null for any other line.
QByteArray setCookieValue(const char *line, size_t length);
// Gives jar (which may be null) the cookies of the Set-Cookie values of a response to url.
void store(QNetworkCookieJar *jar, const QList<QByteArray> &values, const QUrl &url);

} // namespace Tenvo::CurlTransfer::Cookies
