#include "curloutcome_p.h"

#include <QUrl>

#include <cerrno>
#include <cstring>

namespace Tenvo::CurlTransfer {

namespace {

// "HTTP/1.1 200 OK": the reason phrase after the second space, if there is one.
QByteArray reasonPhrase(const QByteArray &statusLine)
{
    const int codeStart = statusLine.indexOf(' ') + 1;
    const int codeEnd = codeStart > 0 ? statusLine.indexOf(' ', codeStart) : -1;
    return codeEnd > 0 ? statusLine.mid(codeEnd + 1).trimmed() : QByteArray();
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString curlDetail(const Ending &ending)
{
    return QString::fromUtf8(ending.curlError[0] ? ending.curlError
                                                 : curl_easy_strerror(ending.code));
}

QString headersTooLargeText(const Ending &ending)
{
    return QStringLiteral("The response headers are larger than libcurl accepts: %1")
        .arg(curlDetail(ending));
}

Outcome statusOutcome(const Ending &ending)
{
    if (ending.status / 100 == 2)
        return {NoError, QString()};
    const QString status = statusText(ending.status, ending.statusLine);
    if (ending.status == 401 || ending.status == 407)
        return {ErrorAccessDenied, QStringLiteral("Access denied, %1").arg(status)};
    return {ErrorHttpStatus, status};
}

} // namespace

Outcome outcomeOf(const Ending &ending)
{
    switch (ending.code) {
    case CURLE_OK:
        return statusOutcome(ending);
    case CURLE_URL_MALFORMAT:
        return {ErrorMalformedUrl, QStringLiteral("Malformed URL")};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {ErrorUnsupportedProtocol, curlDetail(ending)};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {ErrorUnknownHost, curlDetail(ending)};
    case CURLE_COULDNT_CONNECT:
        if (ending.socketError == EMFILE || ending.socketError == ENFILE)
            return {ErrorTransfer,
                    QStringLiteral("Out of file descriptors: %1 (%2)")
                        .arg(QString::fromLocal8Bit(std::strerror(ending.socketError)),
                             curlDetail(ending))};
        return {ErrorConnectionRefused, QStringLiteral("Connection refused")};
    case CURLE_OPERATION_TIMEDOUT:
        if (ending.requestUnderWay)
            return {ErrorResponseTimeout, responseTimeoutText(ending.responseTimeoutMs)};
        return {ErrorConnectTimeout, QStringLiteral("Connecting to the server timed out")};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return {ErrorTls, QStringLiteral("TLS failure: %1").arg(curlDetail(ending))};
    case CURLE_RECV_ERROR:
        if (std::strncmp(ending.curlError, "Too large response headers", 26) == 0)
            return {ErrorTransfer, headersTooLargeText(ending)};
        Q_FALLTHROUGH();
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return {ErrorConnectionDropped,
                QStringLiteral("The connection closed before the whole response arrived")};
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        return {ErrorAccessDenied, QStringLiteral("Access denied")};
    case CURLE_OUT_OF_MEMORY:
        // libcurl refuses a header line past its limit as if it were out of memory.
        if (ending.inHeaders)
            return {ErrorTransfer, headersTooLargeText(ending)};
        break;
    case CURLE_WRITE_ERROR:
        if (ending.tooLarge)
            return {ErrorResponseTooLarge,
                    QStringLiteral("The response is larger than %1")
                        .arg(sizeText(ending.maxResponseSize))};
        break;
    default:
        break;
    }
    return {ErrorTransfer, QStringLiteral("Transfer failed: %1").arg(curlDetail(ending))};
}

QString statusText(int status, const QByteArray &statusLine)
{
    return QStringLiteral("HTTP %1 %2")
        .arg(status)
        .arg(QString::fromLatin1(reasonPhrase(statusLine.trimmed())))
        .trimmed();
}

QString responseTimeoutText(int ms)
{
    return QStringLiteral("No response from the server within %1 s").arg(ms / 1000.0);
}

QString deadlineText(int ms)
{
    return QStringLiteral("The call reached its whole-call limit of %1 s").arg(ms / 1000.0);
}

QString withUrl(const QString &what, const QUrl &url)
{
    return printable(url.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, displayUrl(url)));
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

QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

} // namespace Tenvo::CurlTransfer
