#include "curljob_p.h"

#include "curlcookies_p.h"
#include "curldriver_p.h"
#include "curlredirect_p.h"
#include "curlrequest_p.h"
#include "glossa.h"
#include "tracemask_p.h"

#include <QPointer>

#include <cerrno>

namespace Tenvo::CurlTransfer {

namespace {

bool isEndOfHeaders(const char *line, size_t length)
{
    return (length == 2 && line[0] == '\r' && line[1] == '\n') || (length == 1 && line[0] == '\n');
}

} // namespace

CurlJob::CurlJob(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
    : url(url),
      postData(postData),
      options(options),
      bound(qMin(options.maxResponseSize, largestResponseSize)),
      home(Driver::current())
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
    target = by->target(url);
    // The URL's checks are made once per URL (validity, which equal URLs may not share, each
    // time); the text in the language of the moment.
    if (!url.isValid() || target.refused) {
        const Outcome refusal = Request::refusal(url);
        return refuse(refusal.error, refusal.what);
    }
    if (isUnixSocketPathTooLong(options.unixSocketPath))
        return refuse(ErrorMalformedUrl, unixSocketTooLongText(options.unixSocketPath));

    // The jar is application code: it is asked before the job holds a handle.
    requestUrl = url;
    if (!takeCookieLine())
        return true;

    driver = by;
    target.server = Request::handleKey(target.server, options.rawHeaders, options.unixSocketPath);
    // Only TLS needs them (reading them starts Qt's TLS backend). Read before a handle is
    // taken: a change of them ends the spare handles.
    const bool tls = url.scheme() == QLatin1String("https");
    if (tls)
        trustedCas = driver->applicationCaCertificates();
    bool kept = false;
    handle = driver->takeHandle(target.server, &kept);
    // What libcurl would refuse as CURLE_URL_MALFORMAT, had it parsed the URL itself.
    const CURLUcode unreadable = handle.easy && !kept
        ? curl_url_set(handle.url, CURLUPART_URL, target.request.constData(), 0)
        : CURLUE_OK;
    if (unreadable != CURLUE_OK) {
        release();
        // Rare, as Qt has read the URL already: in libcurl's words.
        return refuse(ErrorMalformedUrl,
                      glossd(ostrelTextDomain, "Malformed URL: %1")
                          .subs(QString::fromUtf8(curl_url_strerror(unreadable)))
                          .toString());
    }
    if (!handle.easy || !(kept || configureHandle()) || !configure(tls)
        || !driver->add(this, handle.easy)) {
        release();
        return refuse(
            ErrorTransfer,
            glossd(ostrelTextDomain, "Transfer failed: libcurl could not set it up").toString());
    }
    deadline = driver->now() + options.deadlineMs;
    armLimit();
    return true;
}

// The options that are the same for every job; a handle kept for the same server has
// them still.
bool CurlJob::configureHandle()
{
    const auto set = [this](CURLoption option, auto value) {
        return curl_easy_setopt(handle.easy, option, value) == CURLE_OK;
    };
    return Request::setCommonOptions(handle.easy) && set(CURLOPT_WRITEFUNCTION, &CurlJob::onBody)
        && set(CURLOPT_HEADERFUNCTION, &CurlJob::onHeader)
        && set(CURLOPT_PREREQFUNCTION, &CurlJob::onRequestReady)
        && set(CURLOPT_OPENSOCKETFUNCTION, &CurlJob::onOpenSocket);
}

// The options of this job, every one that refers to the job or may differ between jobs:
// a kept handle still has the previous job's.
bool CurlJob::configure(bool tls)
{
    const auto set = [this](CURLoption option, auto value) {
        return curl_easy_setopt(handle.easy, option, value) == CURLE_OK;
    };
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
    ok = ok
        && Request::setHeaders(handle, meta.value(QStringLiteral("content-type")),
                               meta.value(QStringLiteral("UserAgent")), options.rawHeaders)
        && Request::setCookieLine(handle.easy, cookieLine)
        && Request::setUnixSocket(handle.easy, options.unixSocketPath);

    const bool digestOnly = Request::isDigestOnly(meta.value(QStringLiteral("WWW-Authenticate:")));
    // An Authorization header of the caller's own takes the place of the URL's credentials.
    if (!url.userName().isEmpty()
        && !rawHeader(options.rawHeaders, QByteArrayLiteral("Authorization")).isNull()) {
        ok = ok && Request::clearCredentials(handle.easy);
    } else if (!url.userName().isEmpty()) {
        basicCandidate = !digestOnly;
        ok = ok
            && Request::setCredentials(
                 handle.easy, url,
                 Request::authSchemes(digestOnly,
                                      options.basicAuthFirst || driver->takesBasic(target.server)));
    }
    // Nothing goes through a proxy to a Unix socket.
    Request::setProxy(handle.easy, url, target.loopback || !options.unixSocketPath.isEmpty());
    configureTrust(tls);
    // A kept handle had its trace turned off by the job before.
    if (options.trace)
        Trace::setUp(handle.easy, &CurlJob::onDebug, this);
    return ok;
}

void CurlJob::configureTrust(bool tls)
{
    // A handle in flight when the trust changed still has the sessions of the old one.
    const bool untrustedSessions = handle.trust != driver->trust();
    Request::setTrust(handle.easy, trustedCas, untrustedSessions,
                      tls && (untrustedSessions || driver->connectionsUntrusted()));
}

size_t CurlJob::onBody(char *bytes, size_t size, size_t count, void *self)
{
    auto *job = static_cast<CurlJob *>(self);
    const size_t length = size * count;
    job->lastActivity = job->driver->now();
    job->bodyResult = job->decoder.decode(bytes, length, &CurlJob::takeDecoded, job);
    return job->bodyResult == BodyDecoder::Decoded ? length : 0;
}

// Counted after decoding, so that a compressed response cannot grow past the bound.
bool CurlJob::takeDecoded(void *self, const char *bytes, size_t length)
{
    auto *job = static_cast<CurlJob *>(self);
    job->received += qint64(length);
    if (job->received > job->bound) {
        job->tooLarge = true;
        return false;
    }
    // The body of an error status is read (so that the connection stays usable) but not
    // delivered.
    if (job->status / 100 == 2) {
        job->notePending();
        job->pending.append(bytes, int(length));
    }
    return true;
}

int CurlJob::onDebug(CURL *, curl_infotype type, char *data, size_t size, void *self)
{
    auto *job = static_cast<CurlJob *>(self);
    job->notePending();
    Trace::add(job->traceEvents, type, data, size);
    return 0;
}

void CurlJob::notePending()
{
    if (!std::exchange(deliveryDue, true))
        driver->notePending(this);
}

void CurlJob::addTrace(TraceKind kind, const QByteArray &text)
{
    if (!options.trace)
        return;
    notePending();
    traceEvents.push_back({kind, maskedCredentials(text)});
}

void CurlJob::deliverPending(bool over)
{
    deliveryDue = false;
    const QPointer<CurlJob> alive(this);
    for (const Trace::Event &event :
         Trace::takeComplete(traceEvents, over ? -1 : postData.size())) {
        emitTrace(event.kind, event.text);
        if (!alive || isFinished())
            return;
    }
    if (!pending.isEmpty())
        emitData(std::exchange(pending, QByteArray()));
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
        job->encoding.clear();
    } else if (length > 17 && qstrnicmp(bytes, "Content-Encoding:", 17) == 0) {
        // Values of repeated lines go together, in order.
        job->encoding += ',' + QByteArray(bytes + 17, int(length - 17)).trimmed();
    } else if (job->options.cookieJar && (bytes[0] == 'S' || bytes[0] == 's')) {
        const QByteArray cookie = Cookies::setCookieValue(bytes, length);
        if (!cookie.isNull())
            job->setCookies.append(cookie);
    } else if (isEndOfHeaders(bytes, length)) {
        long code = 0;
        curl_easy_getinfo(job->handle.easy, CURLINFO_RESPONSE_CODE, &code);
        job->status = int(code);
        job->received = 0;
        job->atStatusLine = true;
        // Only a body that is delivered is decoded; others count as they come.
        job->decoder.start(job->status / 100 == 2 ? job->encoding : QByteArray());
        return job->announcesTooMuch() ? 0 : length;
    }
    return length;
}

// A body announced beyond the bound fails at once, not once it has come or the deadline
// has passed. The length of a compressed one says nothing of its decoded size, which
// onBody() counts.
bool CurlJob::announcesTooMuch()
{
    curl_off_t announced = -1;
    tooLarge = encoding.isEmpty()
        && curl_easy_getinfo(handle.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced)
            == CURLE_OK
        && announced > bound;
    return tooLarge;
}

int CurlJob::onRequestReady(void *self, char *, char *, int, int)
{
    auto *job = static_cast<CurlJob *>(self);
    job->lastActivity = job->driver->now();
    // The timer runs to the deadline; it need start anew only if the silence allowed from
    // now on ends before that (not with the defaults, where both are 300 s).
    if (!std::exchange(job->requestUnderWay, true)
        && job->lastActivity + job->responseTimeout < job->deadline)
        job->armLimit();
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
// deadline the time since the start, whatever arrives. The driver looks at the earlier of
// the two when it is due, and at the time of the last activity then.
qint64 CurlJob::limitDue() const
{
    return requestUnderWay ? qMin(deadline, lastActivity + responseTimeout) : deadline;
}

void CurlJob::armLimit()
{
    driver->armLimit(limitDue());
}

void CurlJob::failOnLimit(qint64 now)
{
    release();
    if (now >= deadline)
        fail(ErrorResponseTimeout, deadlineText(options.deadlineMs));
    else
        fail(ErrorResponseTimeout, responseTimeoutText(responseTimeout));
}

void CurlJob::complete(CURLcode code)
{
    if (!storeCookies() || (code == CURLE_OK && followRedirect()))
        return;
    const Outcome result = outcomeOf(ending(code));
    if (basicCandidate)
        Request::noteBasic(driver, target.server, handle.easy, code, status);
    // Bytes that arrived while a data receiver ran a nested event loop go out before the
    // result; such a receiver may also have killed the job.
    const QPointer<CurlJob> alive(this);
    deliverPending(true);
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

bool CurlJob::followRedirect()
{
    long code = 0;
    curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &code);
    status = int(code);
    const Redirect redirect = redirectOf(handle.easy, status, statusLine, redirects);
    if (redirect.kind == Redirect::None)
        return false;
    if (redirect.kind == Redirect::Refused) {
        release();
        fail(redirect.refusal.error, redirect.refusal.what);
        return true;
    }
    addTrace(TransportText, "Following the redirect to " + redirect.location + '\n');
    // The same handle, so the kept connection and the credentials stay with it.
    ++redirects;
    atStatusLine = true;
    received = 0;
    if (redirect.changesScheme) {
        trustedCas = driver->applicationCaCertificates();
        configureTrust(true);
    }
    requestUrl = QUrl::fromEncoded(redirect.location);
    if (!takeCookieLine())
        return true;
    if (!aimAt(handle.url, redirect.location) || !Request::setCookieLine(handle.easy, cookieLine)
        || !driver->restart(handle.easy)) {
        release();
        fail(ErrorTransfer,
             glossd(ostrelTextDomain, "Transfer failed: libcurl could not follow a redirect")
                 .toString());
    }
    return true;
}

bool CurlJob::takeCookieLine()
{
    const QByteArray rawCookie = rawHeader(options.rawHeaders, QByteArrayLiteral("Cookie"));
    QNetworkCookieJar *jar = Cookies::usableJar(options.cookieJar);
    if (!jar) {
        cookieLine = rawCookie;
        return true;
    }
    const QPointer<CurlJob> alive(this);
    const QByteArray line = Cookies::line(jar, requestUrl, rawCookie);
    if (!alive || isFinished())
        return false;
    cookieLine = line;
    return true;
}

// Once libcurl has returned, as the jar is application code.
bool CurlJob::storeCookies()
{
    if (setCookies.isEmpty())
        return true;
    const QPointer<CurlJob> alive(this);
    Cookies::store(Cookies::usableJar(options.cookieJar), std::exchange(setCookies, {}),
                   requestUrl);
    return alive && !isFinished();
}

Ending CurlJob::ending(CURLcode code) const
{
    Ending ending;
    ending.code = code;
    ending.status = status;
    ending.statusLine = statusLine;
    ending.curlError = curlError;
    ending.socketError = socketError;
    ending.unixSocketPath = options.unixSocketPath;
    curl_easy_getinfo(handle.easy, CURLINFO_OS_ERRNO, &ending.connectError);
    ending.requestUnderWay = requestUnderWay;
    ending.inHeaders = !atStatusLine;
    curl_easy_getinfo(handle.easy, CURLINFO_SSL_VERIFYRESULT, &ending.certificateCheck);
    ending.tooLarge = tooLarge;
    ending.bodyResult = bodyResult;
    ending.cut = code == CURLE_OK && status / 100 == 2 && decoder.isCut();
    ending.encoding = encoding.mid(1);
    ending.decoderDetail = decoder.detail();
    ending.responseTimeoutMs = responseTimeout;
    ending.maxResponseSize = bound;
    return ending;
}

void CurlJob::setFailure(int code, const QString &what)
{
    setError(code);
    setErrorText(withUrl(what, url));
}

void CurlJob::fail(int code, const QString &what)
{
    if (isFinished())
        return;
    // The trace up to here; its receiver may end the job.
    const QPointer<CurlJob> alive(this);
    deliverPending(true);
    if (!alive || isFinished())
        return;
    setFailure(code, what);
    emitResult();
}

void CurlJob::release(bool reusable)
{
    if (handle.easy) {
        // A spare handle must not call back into a job that may be gone.
        if (options.trace)
            Trace::setUp(handle.easy, nullptr, nullptr);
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

TransferJob *post(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
{
    return new CurlJob(url, postData, options);
}

} // namespace Tenvo::CurlTransfer
