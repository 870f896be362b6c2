#pragma once

// Limits of one transfer that the library sets besides the job metadata, whose pairs are
// fixed, and the control of the calling thread's kept connections. Not installed and not
// exported.

#include "tenvo.h"

#include <QByteArray>

#include <limits>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QNetworkCookieJar>
#include <QPair>
#include <QPointer>

namespace Tenvo {

// The direct decoder's values cost at most about 6 times the body (bench/worst_shapes.py,
// Qt 5.15 and Qt 6.4: a body dense with "<value/>" declared ISO-8859-1), so 128 MiB keeps
// the worst under 1 GiB; bodies that only the DOM path reads have a bound of their own
// (DomPathSizeLimit in src/responsepath_p.h).
constexpr qint64 defaultMaxResponseSize = 128 * 1024 * 1024;
// The largest body a QByteArray of this Qt holds: the range of its size type, less room for
// its header and terminating NUL. With Qt 5 that is 2 GiB less 64 bytes; a larger bound
// would end in std::bad_alloc instead of ErrorResponseTooLarge.
constexpr qint64 largestResponseSize
    = qint64(std::numeric_limits<decltype(std::declval<QByteArray>().size())>::max()) - 64;
// The whole transfer, from its start to its outcome, in milliseconds.
constexpr int defaultDeadlineMs = 300 * 1000;

// Extra request headers, name and value, in the order they were set; already checked to
// be sendable as they are (src/rawheaders_p.h).
using RawHeaders = QList<QPair<QByteArray, QByteArray>>;
// The value of the header name in headers, null if there is none; names compare without
// regard to case.
QByteArray rawHeader(const RawHeaders &headers, const QByteArray &name);

struct TransferOptions
{
    int deadlineMs = defaultDeadlineMs; // past it the job fails with ErrorResponseTimeout
    // Decoded body bytes, else ErrorResponseTooLarge; at most largestResponseSize counts.
    qint64 maxResponseSize = defaultMaxResponseSize;
    // To the server and its same-host redirects only, never to a proxy's CONNECT. An
    // Authorization header among them takes the place of the URL's credentials.
    RawHeaders rawHeaders;
    // Basic with the first request for a URL with credentials, without waiting for a
    // challenge (unless Digest alone is asked for).
    bool basicAuthFirst = false;
    // Not owned; it gets the cookies the server sets and gives those each request sends.
    // Used only while it lives in the job's thread.
    QPointer<QNetworkCookieJar> cookieJar;
    // Where set, the connection goes to this Unix socket instead of the URL's host and
    // port; the URL still gives the request's path (and, over HTTP, its Host header).
    QString unixSocketPath;
    bool trace = false; // whether the job reports traced() events
};

// As http_post(url, postData, flags), within the limits of options. A replaced backend
// (tenvo_backend_p.h) gets the post without them.
TransferJob *http_post(const QUrl &url, const QByteArray &postData, const TransferOptions &options,
                       JobFlags flags = DefaultFlags);

// Closes the calling thread's idle connections as soon as no transfer runs there (from the
// event loop, right after the current event if none does). Makes no driver if there is none.
void closeIdleConnections();

} // namespace Tenvo
