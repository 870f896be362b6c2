#include "curljob_p.h"

#include "curldriver_p.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTimerEvent>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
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

// "HTTP/1.1 200 OK": the reason phrase after the second space, if there is one.
QByteArray reasonPhrase(const QByteArray &statusLine)
{
    const int codeStart = statusLine.indexOf(' ') + 1;
    const int codeEnd = codeStart > 0 ? statusLine.indexOf(' ', codeStart) : -1;
    return codeEnd > 0 ? statusLine.mid(codeEnd + 1).trimmed() : QByteArray();
}

bool isEndOfHeaders(const char *line, size_t length)
{
    return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

// A line break or NUL in a user name or password would end up raw in a header.
bool hasControlBreak(const QString &credential)
{
    return credential.contains(QLatin1Char('\r')) || credential.contains(QLatin1Char('\n'))
        || credential.contains(QChar(0));
}

// The statuses that libcurl would follow, had it been asked to.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int maxRedirects = 5;

// Scheme, host and port of a URL as libcurl reads it, so that what is checked is what
// libcurl will connect to.
struct Origin
{
    QByteArray scheme;
    QByteArray host;
    QByteArray port;
};

Origin originOf(const char *url)
{
    Origin origin;
    CURLU *parsed = curl_url();
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        const auto part = [parsed](CURLUPart which, unsigned int flags) {
            char *value = nullptr;
            if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK)
                return QByteArray();
            const QByteArray copy = QByteArray(value).toLower();
            curl_free(value);
            return copy;
        };
        origin = {part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }
    curl_url_cleanup(parsed);
    return origin;
}

// Redirects stay on the same host and port; the one move allowed is from http to https on
// the same host. A POST body then never reaches another server.
bool isAllowedRedirect(const Origin &from, const Origin &to)
{
    if (from.host.isEmpty() || from.host != to.host)
        return false;
    if (to.scheme == from.scheme)
        return to.port == from.port;
    return from.scheme == "http" && to.scheme == "https";
}

// Seconds, fractions allowed, to milliseconds; at most what an int of milliseconds holds.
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

QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

CurlJob::CurlJob(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
    : url(url), postData(postData), options(options), home(Driver::current())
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
    if (hasControlBreak(url.userName(QUrl::FullyDecoded))
        || hasControlBreak(url.password(QUrl::FullyDecoded)))
        return refuse(ErrorMalformedUrl,
                      QStringLiteral("Malformed URL: a line break or NUL in the credentials"));

    driver = by;
    target = driver->target(url);
    bool kept = false;
    handle = driver->takeHandle(target.server, &kept);
    // What libcurl would refuse as CURLE_URL_MALFORMAT, had it parsed the URL itself.
    if (handle.easy && !kept
        && curl_url_set(handle.url, CURLUPART_URL, target.request.constData(), 0) != CURLUE_OK) {
        release();
        return refuse(ErrorMalformedUrl, QStringLiteral("Malformed URL"));
    }
    if (!handle.easy || !(kept || configureHandle()) || !configure()
        || !driver->add(this, handle.easy)) {
        release();
        return refuse(ErrorTransfer,
                      QStringLiteral("Transfer failed: libcurl could not set it up"));
    }
    deadline = driver->now() + options.deadlineMs;
    armLimitTimer();
    return true;
}

// The options that are the same for every job; a handle kept for the same server has
// them still.
bool CurlJob::configureHandle()
{
    const auto set = [this](CURLoption option, auto value) {
        return curl_easy_setopt(handle.easy, option, value) == CURLE_OK;
    };
    // Redirects are followed here (see followRedirect()), never by libcurl.
    return set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_PROTOCOLS_STR, "http,https")
        && set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) && set(CURLOPT_FOLLOWLOCATION, 0L)
        && set(CURLOPT_POST, 1L) && set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate")
        && set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L)
        && set(CURLOPT_WRITEFUNCTION, &CurlJob::onBody)
        && set(CURLOPT_HEADERFUNCTION, &CurlJob::onHeader)
        && set(CURLOPT_PREREQFUNCTION, &CurlJob::onRequestReady)
        && set(CURLOPT_OPENSOCKETFUNCTION, &CurlJob::onOpenSocket);
}

// The options of this job, every one that refers to the job or may differ between jobs:
// a kept handle still has the previous job's.
bool CurlJob::configure()
{
    const auto set = [this](CURLoption option, auto value) {
        return curl_easy_setopt(handle.easy, option, value) == CURLE_OK;
    };
    // Credentials go to libcurl separately, never as part of the URL.
    // The receive buffer is the largest part of what a call in flight costs: 1 KiB, the least
    // libcurl takes, instead of its 16 KiB, for all but the servers known to send large
    // responses, which read 1 KiB at a time cost about a tenth more (measured on 264 KB).
    // libcurl frees the buffer when a transfer ends, so every handle here takes the size.
    curl_easy_setopt(handle.easy, CURLOPT_BUFFERSIZE,
                     handle.largeResponses ? Driver::largeReceiveBuffer
                                           : Driver::smallReceiveBuffer);
    bool ok = set(CURLOPT_PRIVATE, this) && set(CURLOPT_ERRORBUFFER, curlError)
        && set(CURLOPT_CURLU, handle.url)
        && set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData.size()))
        && set(CURLOPT_POSTFIELDS, postData.constData()) && set(CURLOPT_WRITEDATA, this)
        && set(CURLOPT_HEADERDATA, this) && set(CURLOPT_PREREQDATA, this)
        && set(CURLOPT_OPENSOCKETDATA, this);

    const QMap<QString, QString> meta = allMetaData();
    ok = ok
        && set(
             CURLOPT_CONNECTTIMEOUT_MS,
             long(timeoutMs(meta.value(QStringLiteral("ConnectTimeout")), defaultConnectTimeout)));
    responseTimeout
        = timeoutMs(meta.value(QStringLiteral("ResponseTimeout")), defaultResponseTimeout);

    const QString contentType = meta.value(QStringLiteral("content-type"));
    const QString userAgent = meta.value(QStringLiteral("UserAgent"));
    if (!handle.headers || contentType != handle.contentType || userAgent != handle.userAgent) {
        curl_slist_free_all(handle.headers);
        handle.headers = headerLines(contentType, userAgent);
        handle.contentType = contentType;
        handle.userAgent = userAgent;
    }
    ok = ok && handle.headers && set(CURLOPT_HTTPHEADER, handle.headers);

    // Naming more than one scheme makes libcurl wait for the server's challenge before it
    // sends credentials; Digest alone never sends the password in clear. Where this URL's
    // server has asked for Basic alone before, the credentials go with the first request,
    // instead of after a refused one (which costs a second connection with servers that
    // close after a 401).
    const bool digestOnly = meta.value(QStringLiteral("WWW-Authenticate:"))
                                .trimmed()
                                .compare(QLatin1String("Digest"), Qt::CaseInsensitive)
        == 0;
    if (!url.userName().isEmpty()) {
        basicCandidate = !digestOnly;
        const long schemes = digestOnly         ? CURLAUTH_DIGEST
            : driver->takesBasic(target.server) ? CURLAUTH_BASIC
                                                : CURLAUTH_BASIC | CURLAUTH_DIGEST;
        ok = ok && set(CURLOPT_USERNAME, url.userName(QUrl::FullyDecoded).toUtf8().constData())
            && set(CURLOPT_PASSWORD, url.password(QUrl::FullyDecoded).toUtf8().constData())
            && set(CURLOPT_HTTPAUTH, schemes);
    }
    configureProxy();
    configureTrust(url.scheme() == QLatin1String("https"));
    return ok;
}

// The system's bundle stays; the application's own CAs are added to the store that
// libcurl has filled from it, just before each TLS connection is set up.
void CurlJob::configureTrust(bool tls)
{
    // Only TLS needs them (reading them starts Qt's TLS backend); the hook is set or cleared
    // each time, as a kept handle may still point at an earlier job.
    trustedCas = tls ? driver->applicationCaCertificates() : QByteArray();
    const bool adding = !trustedCas.isEmpty();
    curl_easy_setopt(handle.easy, CURLOPT_SSL_CTX_FUNCTION,
                     adding ? &CurlJob::onSslContext : nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_SSL_CTX_DATA, adding ? this : nullptr);
}

CURLcode CurlJob::onSslContext(CURL *, void *context, void *self)
{
    const QByteArray &pem = static_cast<CurlJob *>(self)->trustedCas;
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    BIO *input = BIO_new_mem_buf(pem.constData(), pem.size());
    while (X509 *certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    BIO_free(input);
    // The end of the PEM data leaves an error behind that is none.
    ERR_clear_error();
    return CURLE_OK;
}

// The proxy is the application's Qt setting; libcurl must not pick one from the
// environment, so "no proxy" is said explicitly.
void CurlJob::configureProxy()
{
    const QNetworkProxy proxy = target.loopback
        ? QNetworkProxy(QNetworkProxy::NoProxy)
        : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)).value(0);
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
        curl_easy_setopt(handle.easy, CURLOPT_PROXY, "");
        return;
    }
    proxyUrl.setHost(proxy.hostName());
    proxyUrl.setPort(proxy.port());
    curl_easy_setopt(handle.easy, CURLOPT_PROXY, proxyUrl.toEncoded().constData());
    curl_easy_setopt(handle.easy, CURLOPT_NOPROXY, "");
    // Set or cleared each time: a kept handle may have served a proxy with other credentials.
    const bool login = !proxy.user().isEmpty();
    curl_easy_setopt(handle.easy, CURLOPT_PROXYUSERNAME,
                     login ? proxy.user().toUtf8().constData() : nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_PROXYPASSWORD,
                     login ? proxy.password().toUtf8().constData() : nullptr);
    curl_easy_setopt(handle.easy, CURLOPT_PROXYAUTH,
                     login ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_NONE);
}

size_t CurlJob::onBody(char *bytes, size_t size, size_t count, void *self)
{
    auto *job = static_cast<CurlJob *>(self);
    const size_t length = size * count;
    job->lastActivity = job->driver->now();
    job->received += qint64(length);
    // Counted after decoding, so that a compressed response cannot grow past the bound.
    if (job->received > job->options.maxResponseSize) {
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
    // final answer); the last one counts. The status comes from libcurl once the headers
    // are in; the line is kept for the reason phrase of the texts.
    if (std::exchange(job->atStatusLine, false)) {
        job->statusLine = QByteArray(bytes, int(length));
    } else if (isEndOfHeaders(bytes, length)) {
        long code = 0;
        curl_easy_getinfo(job->handle.easy, CURLINFO_RESPONSE_CODE, &code);
        job->status = int(code);
        job->received = 0;
        job->atStatusLine = true;
    }
    return length;
}

int CurlJob::onRequestReady(void *self, char *, char *, int, int)
{
    auto *job = static_cast<CurlJob *>(self);
    job->lastActivity = job->driver->now();
    // The timer runs to the deadline; it need start anew only if the silence allowed from
    // now on ends before that (not with the defaults, where both are 300 s).
    if (!std::exchange(job->requestUnderWay, true)
        && job->lastActivity + job->responseTimeout < job->deadline)
        job->armLimitTimer();
    return CURL_PREREQFUNC_OK;
}

curl_socket_t CurlJob::onOpenSocket(void *self, curlsocktype, curl_sockaddr *address)
{
    auto *job = static_cast<CurlJob *>(self);
    const curl_socket_t socket = job->driver->openSocket(*address);
    if (socket == CURL_SOCKET_BAD)
        job->socketError = errno;
    return socket;
}

// The response timeout counts the silence since the last byte from the server, the
// deadline the time since the start, whatever arrives. One timer serves both: it fires at
// the earlier of the two, and looks at the time of the last activity then.
void CurlJob::armLimitTimer()
{
    qint64 due = deadline;
    if (requestUnderWay)
        due = qMin(due, lastActivity + responseTimeout);
    limitTimer.start(int(qMax<qint64>(0, due - driver->now())), Qt::PreciseTimer, this);
}

void CurlJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != limitTimer.timerId())
        return TransferJob::timerEvent(event);
    const qint64 now = driver->now();
    if (now >= deadline) {
        release();
        return fail(ErrorResponseTimeout,
                    QStringLiteral("The call reached its whole-call limit of %1 s")
                        .arg(options.deadlineMs / 1000.0));
    }
    if (requestUnderWay && now - lastActivity >= responseTimeout) {
        release();
        return fail(ErrorResponseTimeout, responseTimeoutText());
    }
    armLimitTimer();
}

void CurlJob::complete(CURLcode code)
{
    if (code == CURLE_OK && followRedirect())
        return;
    const Outcome result = outcome(code);
    if (basicCandidate)
        noteAuthentication(code);
    // Bytes that arrived while a data receiver ran a nested event loop go out before the
    // result; such a receiver may also have killed the job.
    const QPointer<CurlJob> alive(this);
    deliverPending();
    if (!alive || isFinished())
        return;
    // A handle whose credentials were refused goes: its Digest state is of no use.
    release(code == CURLE_OK && status != 401 && status != 407);
    if (result.error != NoError)
        setFailure(result.error, result.what);
    // The driver calls from the event loop, so none of the job's code is on the stack, and
    // it goes at once, which spares a posted event per call. Where a receiver of its data
    // runs the loop that got here, the job goes inside that loop, as a deferred deletion
    // would: nothing of the job runs after its data() emission, which Qt ends safely.
    emitResultAndDelete();
}

// Remembers whether the server let the credentials in on Basic alone, and forgets it when
// it refuses them.
void CurlJob::noteAuthentication(CURLcode code)
{
    long offered = 0;
    curl_easy_getinfo(handle.easy, CURLINFO_HTTPAUTH_AVAIL, &offered);
    if (code == CURLE_OK && status / 100 == 2 && (offered & CURLAUTH_BASIC)
        && !(offered & CURLAUTH_DIGEST))
        driver->noteBasic(target.server, true);
    else if (status == 401)
        driver->noteBasic(target.server, false);
}

CurlJob::Outcome CurlJob::outcome(CURLcode code) const
{
    switch (code) {
    case CURLE_OK: {
        if (status / 100 == 2)
            return {NoError, QString()};
        if (status == 401 || status == 407)
            return {ErrorAccessDenied, QStringLiteral("Access denied, %1").arg(statusText())};
        return {ErrorHttpStatus, statusText()};
    }
    case CURLE_URL_MALFORMAT:
        return {ErrorMalformedUrl, QStringLiteral("Malformed URL")};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {ErrorUnsupportedProtocol, curlDetail(code)};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {ErrorUnknownHost, curlDetail(code)};
    case CURLE_COULDNT_CONNECT:
        if (socketError == EMFILE || socketError == ENFILE)
            return {ErrorTransfer,
                    QStringLiteral("Out of file descriptors: %1 (%2)")
                        .arg(QString::fromLocal8Bit(std::strerror(socketError)), curlDetail(code))};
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
    case CURLE_RECV_ERROR:
        if (std::strncmp(curlError, "Too large response headers", 26) == 0)
            return {ErrorTransfer, headersTooLargeText(code)};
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
        if (!atStatusLine)
            return {ErrorTransfer, headersTooLargeText(code)};
        break;
    case CURLE_WRITE_ERROR:
        if (tooLarge)
            return {ErrorResponseTooLarge,
                    QStringLiteral("The response is larger than %1")
                        .arg(sizeText(options.maxResponseSize))};
        break;
    default:
        break;
    }
    return {ErrorTransfer, QStringLiteral("Transfer failed: %1").arg(curlDetail(code))};
}

bool CurlJob::followRedirect()
{
    long code = 0;
    curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &code);
    status = int(code);
    char *redirectUrl = nullptr;
    char *current = nullptr;
    if (!isRedirectStatus(status)
        || curl_easy_getinfo(handle.easy, CURLINFO_REDIRECT_URL, &redirectUrl) || !redirectUrl
        || curl_easy_getinfo(handle.easy, CURLINFO_EFFECTIVE_URL, &current) || !current)
        return false;
    const QByteArray location(redirectUrl);
    const Origin from = originOf(current);
    const Origin to = originOf(location.constData());
    if (!isAllowedRedirect(from, to)) {
        release();
        fail(ErrorHttpStatus,
             QStringLiteral("%1: not following the redirect to another server, %2")
                 .arg(statusText(), displayUrl(QUrl::fromEncoded(location))));
        return true;
    }
    if (++redirects > maxRedirects) {
        release();
        fail(ErrorTransfer,
             QStringLiteral("Transfer failed: Maximum (%1) redirects followed").arg(maxRedirects));
        return true;
    }
    // The same handle, so the kept connection and the credentials stay with it.
    atStatusLine = true;
    received = 0;
    if (from.scheme != to.scheme)
        configureTrust(true);
    if (curl_url_set(handle.url, CURLUPART_URL, location.constData(), 0) != CURLUE_OK
        || !driver->restart(handle.easy)) {
        release();
        fail(ErrorTransfer, QStringLiteral("Transfer failed: libcurl could not follow a redirect"));
    }
    return true;
}

// "HTTP 404 Not Found"
QString CurlJob::statusText() const
{
    return QStringLiteral("HTTP %1 %2")
        .arg(status)
        .arg(QString::fromLatin1(reasonPhrase(statusLine.trimmed())))
        .trimmed();
}

QString CurlJob::headersTooLargeText(CURLcode code) const
{
    return QStringLiteral("The response headers are larger than libcurl accepts: %1")
        .arg(curlDetail(code));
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
    limitTimer.stop();
    if (handle.easy) {
        handle.largeResponses = received > 4 * Driver::smallReceiveBuffer;
        // A kept handle's URL is its server's.
        const bool keep = reusable
            && (redirects == 0
                || curl_url_set(handle.url, CURLUPART_URL, target.request.constData(), 0)
                    == CURLUE_OK);
        driver->remove(this, std::exchange(handle, {}), keep ? target.server : QString());
    }
    driver = nullptr;
    pending.clear();
}

// An empty "Expect:" stops libcurl from waiting for "100 Continue" on large bodies.
// Accept-Encoding and User-Agent go in as lines of their own, which libcurl copies as they
// are and then leaves out its own: it would format both anew for every request through its
// printf (measured, the lines cost about 2,000 instructions less per call). The encoding
// option (configureHandle()) still has the response decoded.
curl_slist *CurlJob::headerLines(const QString &contentType, const QString &userAgent)
{
    curl_slist *lines = curl_slist_append(nullptr, "Expect:");
    lines = curl_slist_append(lines, "Accept-Encoding: gzip, deflate");
    if (!contentType.isEmpty()) {
        const bool wholeLine
            = contentType.startsWith(QLatin1String("content-type:"), Qt::CaseInsensitive);
        const QByteArray line = headerValue(contentType);
        lines = curl_slist_append(lines, (wholeLine ? line : "Content-Type: " + line).constData());
    }
    if (!userAgent.isEmpty())
        lines = curl_slist_append(lines, ("User-Agent: " + headerValue(userAgent)).constData());
    return lines;
}

TransferJob *post(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
{
    return new CurlJob(url, postData, options);
}

} // namespace Tenvo::CurlTransfer
