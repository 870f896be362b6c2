#include "curljob_p.h"

#include "curldriver_p.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTimerEvent>

#include <cstring>

namespace Tenvo::CurlTransfer {

namespace {

// A URL as texts show it: never with its password.
QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

// Header values come from callers; a line break in one would smuggle in extra headers.
QByteArray headerValue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

// Whether a header line, leading white space skipped, starts with "HTTP/". Looked at
// without a copy, since every other header line is only passed over.
bool isStatusLine(const char *bytes, size_t length)
{
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t start = 0;
    while (start < length && space(bytes[start]))
        ++start;
    return length - start >= 5 && std::memcmp(bytes + start, "HTTP/", 5) == 0;
}

// Seconds, fractions allowed, to milliseconds; at most what an int of milliseconds holds.
int timeoutMs(const QString &seconds, double fallback)
{
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return qRound(qBound(0.001, ok && value > 0 ? value : fallback, 86400.0 * 24) * 1000);
}

} // namespace

CurlJob::CurlJob(const QUrl &url, const QByteArray &postData)
    : url(url), postData(postData), home(Driver::current())
{
    home->adopt(this);
    // From the event loop, so that the caller's metadata and connections apply and
    // even an immediate failure arrives from the event loop.
    home->schedule(this);
}

CurlJob::~CurlJob()
{
    release();
    home->forget(this);
}

bool CurlJob::start(Driver *by)
{
    if (isFinished())
        return true;
    const auto refuse = [this](int code, const QString &what) {
        setFailure(code, what);
        return false;
    };
    if (url.isEmpty())
        return refuse(ErrorMalformedUrl, QStringLiteral("The URL is empty"));
    if (!url.isValid() || url.isRelative())
        return refuse(ErrorMalformedUrl, QStringLiteral("Malformed URL"));
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return refuse(ErrorUnsupportedProtocol,
                      QStringLiteral("Unsupported protocol \"%1\"").arg(scheme));
    if (url.host().isEmpty())
        return refuse(ErrorMalformedUrl, QStringLiteral("Malformed URL: no host"));

    driver = by;
    easy = driver->takeHandle();
    if (!easy || !configure() || !driver->add(this, easy)) {
        release();
        return refuse(ErrorTransfer,
                      QStringLiteral("Transfer failed: libcurl could not set it up"));
    }
    return true;
}

bool CurlJob::configure()
{
    const auto set = [this](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_PRIVATE, this) && set(CURLOPT_ERRORBUFFER, curlError)
        && set(CURLOPT_NOSIGNAL, 1L);

    // Credentials go to libcurl separately, never as part of the URL.
    const QByteArray target = driver->requestTarget(url);
    const bool https = url.scheme() == QLatin1String("https");
    ok = ok && set(CURLOPT_URL, target.constData()) && set(CURLOPT_PROTOCOLS_STR, "http,https")
        && set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects keep the POST with its body, and never lead from https to http.
    ok = ok && set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, 5L)
        && set(CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL))
        && set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    ok = ok && set(CURLOPT_POST, 1L)
        && set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData.size()))
        && set(CURLOPT_POSTFIELDS, postData.constData());
    ok = ok && set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate") && set(CURLOPT_SSL_VERIFYPEER, 1L)
        && set(CURLOPT_SSL_VERIFYHOST, 2L);
    ok = ok && set(CURLOPT_WRITEFUNCTION, &CurlJob::onBody) && set(CURLOPT_WRITEDATA, this)
        && set(CURLOPT_HEADERFUNCTION, &CurlJob::onHeader) && set(CURLOPT_HEADERDATA, this)
        && set(CURLOPT_PREREQFUNCTION, &CurlJob::onRequestReady) && set(CURLOPT_PREREQDATA, this);

    const QMap<QString, QString> meta = allMetaData();
    ok = ok
        && set(
             CURLOPT_CONNECTTIMEOUT_MS,
             long(timeoutMs(meta.value(QStringLiteral("ConnectTimeout")), defaultConnectTimeout)));
    responseTimeout
        = timeoutMs(meta.value(QStringLiteral("ResponseTimeout")), defaultResponseTimeout);

    // An empty "Expect:" stops libcurl from waiting for "100 Continue" on large bodies.
    headers = curl_slist_append(headers, "Expect:");
    const QString contentType = meta.value(QStringLiteral("content-type"));
    if (!contentType.isEmpty()) {
        const bool wholeLine
            = contentType.startsWith(QLatin1String("content-type:"), Qt::CaseInsensitive);
        const QByteArray line = headerValue(contentType);
        headers
            = curl_slist_append(headers, (wholeLine ? line : "Content-Type: " + line).constData());
    }
    ok = ok && headers && set(CURLOPT_HTTPHEADER, headers);
    const QString userAgent = meta.value(QStringLiteral("UserAgent"));
    if (!userAgent.isEmpty())
        ok = ok && set(CURLOPT_USERAGENT, headerValue(userAgent).constData());

    // Naming more than one scheme makes libcurl wait for the server's challenge before it
    // sends credentials; Digest alone never sends the password in clear.
    const bool digestOnly = meta.value(QStringLiteral("WWW-Authenticate:"))
                                .trimmed()
                                .compare(QLatin1String("Digest"), Qt::CaseInsensitive)
        == 0;
    if (!url.userName().isEmpty()) {
        ok = ok && set(CURLOPT_USERNAME, url.userName(QUrl::FullyDecoded).toUtf8().constData())
            && set(CURLOPT_PASSWORD, url.password(QUrl::FullyDecoded).toUtf8().constData())
            && set(CURLOPT_HTTPAUTH,
                   digestOnly ? CURLAUTH_DIGEST : CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
    configureProxy();
    return ok;
}

// The proxy is the application's Qt setting; libcurl must not pick one from the
// environment, so "no proxy" is said explicitly.
void CurlJob::configureProxy()
{
    const QNetworkProxy proxy
        = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)).value(0);
    QUrl proxyUrl;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        proxyUrl.setScheme(QStringLiteral("http"));
        break;
    case QNetworkProxy::Socks5Proxy:
        proxyUrl.setScheme(QStringLiteral("socks5h"));
        break;
    default:
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    proxyUrl.setHost(proxy.hostName());
    proxyUrl.setPort(proxy.port());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!proxy.user().isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
}

size_t CurlJob::onBody(char *bytes, size_t size, size_t count, void *self)
{
    auto *job = static_cast<CurlJob *>(self);
    const size_t length = size * count;
    job->lastActivity = job->driver->now();
    job->received += qint64(length);
    // Counted after decoding, so that a compressed response cannot grow past the bound.
    if (job->received > maxResponseSize) {
        job->tooLarge = true;
        return 0;
    }
    // The body of an error status is read (so that the connection stays usable) but not
    // delivered.
    if (job->status / 100 == 2) {
        if (job->pending.isEmpty())
            job->driver->notePending(job);
        job->pending.append(bytes, int(length));
    }
    return length;
}

size_t CurlJob::onHeader(char *bytes, size_t size, size_t count, void *self)
{
    auto *job = static_cast<CurlJob *>(self);
    const size_t length = size * count;
    job->lastActivity = job->driver->now();
    // A status line starts each response (of a redirect, an authentication round or the
    // final answer); the last one counts.
    if (!isStatusLine(bytes, length))
        return length;
    // "HTTP/1.1 200 OK": the status code between the first two spaces, the reason after.
    const QByteArray line = QByteArray::fromRawData(bytes, int(length)).trimmed();
    const int codeStart = line.indexOf(' ') + 1;
    const int codeEnd = codeStart > 0 ? line.indexOf(' ', codeStart) : -1;
    job->status = codeStart > 0 ? line.mid(codeStart, codeEnd - codeStart).toInt() : 0;
    job->reason = codeEnd > 0 ? line.mid(codeEnd + 1).trimmed() : QByteArray();
    job->received = 0;
    return length;
}

int CurlJob::onRequestReady(void *self, char *, char *, int, int)
{
    auto *job = static_cast<CurlJob *>(self);
    job->requestUnderWay = true;
    job->lastActivity = job->driver->now();
    if (!job->responseTimer.isActive())
        job->responseTimer.start(job->responseTimeout, Qt::PreciseTimer, job);
    return CURL_PREREQFUNC_OK;
}

// The response timeout counts the silence since the last byte from the server: the timer
// runs once per period and looks at the time of the last activity.
void CurlJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != responseTimer.timerId())
        return TransferJob::timerEvent(event);
    const qint64 silence = driver->now() - lastActivity;
    if (silence < responseTimeout) {
        responseTimer.start(int(responseTimeout - silence), Qt::PreciseTimer, this);
        return;
    }
    release();
    fail(ErrorResponseTimeout, responseTimeoutText());
}

void CurlJob::complete(CURLcode code)
{
    const Outcome result = outcome(code);
    // Bytes that arrived while a data receiver ran a nested event loop go out before the
    // result; such a receiver may also have killed the job.
    const QPointer<CurlJob> alive(this);
    deliverPending();
    if (!alive || isFinished())
        return;
    release(code == CURLE_OK);
    if (result.error != NoError)
        fail(result.error, result.what);
    else
        emitResult();
}

CurlJob::Outcome CurlJob::outcome(CURLcode code) const
{
    switch (code) {
    case CURLE_OK: {
        if (status / 100 == 2)
            return {NoError, QString()};
        const QString statusText
            = QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromLatin1(reason)).trimmed();
        if (status == 401 || status == 407)
            return {ErrorAccessDenied, QStringLiteral("Access denied, %1").arg(statusText)};
        return {ErrorHttpStatus, statusText};
    }
    case CURLE_URL_MALFORMAT:
        return {ErrorMalformedUrl, QStringLiteral("Malformed URL")};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {ErrorUnsupportedProtocol, curlDetail(code)};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {ErrorUnknownHost, curlDetail(code)};
    case CURLE_COULDNT_CONNECT:
        return {ErrorConnectionRefused, QStringLiteral("Connection refused")};
    case CURLE_OPERATION_TIMEDOUT:
        if (requestUnderWay)
            return {ErrorResponseTimeout, responseTimeoutText()};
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
        return {ErrorTls, QStringLiteral("TLS failure: %1").arg(curlDetail(code))};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return {ErrorConnectionDropped,
                QStringLiteral("The connection closed before the whole response arrived")};
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
        return {ErrorAccessDenied, QStringLiteral("Access denied")};
    case CURLE_WRITE_ERROR:
        if (tooLarge)
            return {ErrorResponseTooLarge,
                    QStringLiteral("The response is larger than %1 MiB")
                        .arg(maxResponseSize / (1024 * 1024))};
        break;
    default:
        break;
    }
    return {ErrorTransfer, QStringLiteral("Transfer failed: %1").arg(curlDetail(code))};
}

QString CurlJob::responseTimeoutText() const
{
    return QStringLiteral("No response from the server within %1 s").arg(responseTimeout / 1000.0);
}

QString CurlJob::curlDetail(CURLcode code) const
{
    return QString::fromUtf8(curlError[0] ? curlError : curl_easy_strerror(code));
}

void CurlJob::setFailure(int code, const QString &what)
{
    setError(code);
    setErrorText(url.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, displayUrl(url)));
}

void CurlJob::fail(int code, const QString &what)
{
    if (isFinished())
        return;
    setFailure(code, what);
    emitResult();
}

void CurlJob::release(bool reusable)
{
    responseTimer.stop();
    if (easy) {
        driver->remove(this, easy, reusable);
        easy = nullptr;
    }
    curl_slist_free_all(headers);
    headers = nullptr;
    driver = nullptr;
    pending.clear();
}

TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags)
{
    return new CurlJob(url, postData);
}

} // namespace Tenvo::CurlTransfer
