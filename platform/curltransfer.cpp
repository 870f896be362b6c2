#include "curltransfer_p.h"

#include <curl/curl.h>

#include <QBasicTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QNetworkProxy>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QThreadStorage>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tenvo::CurlTransfer {

namespace {

class CurlJob;

// One libcurl multi handle per thread, driven by that thread's event loop: libcurl's
// sockets are watched with QSocketNotifiers and its single timeout is one QTimer. The
// handle keeps the connection and DNS caches, so connections are reused across jobs.
//
// No code outside this file runs inside a libcurl callback: the callbacks only buffer,
// and the jobs emit their signals after curl_multi_socket_action() has returned. So a
// receiver may kill any job, start new ones or even spin a nested event loop.
//
// Jobs start from the event loop, all jobs made in one pass of it through a single posted
// event; libcurl's request to act at once on the new transfers is then met right there
// instead of through a zero timer and another pass of the loop.
class Driver : public QObject
{
public:
    Driver();
    ~Driver() override;
    Q_DISABLE_COPY(Driver)

    // The calling thread's driver, made on first use and deleted when the thread ends
    // (for the main thread, when the application object is destroyed).
    static Driver *current();

    // Starts job from the event loop, once control returns to it.
    void schedule(CurlJob *job);
    // A handle for a new transfer, with its receive buffer set: a spare one if there is
    // one, else a new one. Null if libcurl cannot make one.
    CURL *takeHandle();
    bool add(CurlJob *job, CURL *easy);
    // Takes job's handle off the multi handle, and keeps it as a spare when reusable.
    void remove(CurlJob *job, CURL *easy, bool reusable);
    // Records that job has buffered body bytes to deliver after the current action.
    void notePending(CurlJob *job) { withData.emplace_back(job); }
    // The URL as libcurl is given it: without user info (credentials go separately) and
    // without fragment.
    QByteArray requestTarget(const QUrl &url);
    // A monotonic clock in milliseconds for the response timeouts.
    qint64 now() const { return clock.elapsed(); }

private:
    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
        int wanted = 0; // the CURL_CSELECT_* events libcurl waits for
        // Opened through onOpenSocket(), and connected: libcurl has waited to read from it.
        // Only the closing of such a socket is sure to reach onCloseSocket() (libcurl closes
        // a failed connection attempt directly).
        bool opened = false;
        bool connected = false;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    static curl_socket_t onOpenSocket(void *self, curlsocktype, curl_sockaddr *address);
    static int onCloseSocket(void *self, curl_socket_t socket);
    void watch(curl_socket_t socket, Watch &watch, QSocketNotifier::Type type);
    void onActivated(curl_socket_t socket, int events);
    void act(curl_socket_t socket, int events);
    void dispatch();
    bool event(QEvent *event) override;
    void startScheduled();

    CURLM *const multi;
    QTimer timer;
    std::vector<QPointer<CurlJob>> scheduled;
    // While jobs are being added, libcurl's "act now" is noted here and met after the adds.
    bool deferImmediate = false;
    bool immediateDue = false;
    // Notifiers are kept per descriptor and only disabled when libcurl lets go of a socket:
    // a reused connection then costs no new notifier, and a notifier is never deleted
    // while it is emitting.
    std::unordered_map<curl_socket_t, Watch> watches;
    // Handles of transfers that ended well, reset, for the next jobs: a reused handle spares
    // libcurl's set-up and clean-up of one. Bounded, so that idle handles hold little.
    std::vector<CURL *> spareHandles;
    static constexpr size_t maxSpareHandles = 16;
    std::vector<QPointer<CurlJob>> withData;
    QSet<CurlJob *> jobs;
    QElapsedTimer clock;
    // The last URL's target: a client posts to the same URL call after call.
    QUrl lastUrl;
    QByteArray lastTarget;
};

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

class CurlJob : public TransferJob
{
public:
    CurlJob(const QUrl &url, const QByteArray &postData) : url(url), postData(postData)
    {
        // From the event loop, so that the caller's metadata and connections apply and
        // even an immediate failure arrives from the event loop.
        Driver::current()->schedule(this);
    }

    ~CurlJob() override { release(); }

    // The driver's side, called outside libcurl's callbacks.
    // Sets the transfer up; on failure, records the error for reportFailure() and
    // returns false. Emits nothing.
    bool start(Driver *by);
    void reportFailure() { emitResult(); }
    void deliverPending()
    {
        if (!pending.isEmpty())
            emitData(std::exchange(pending, QByteArray()));
    }
    void complete(CURLcode code);
    // Stops the transfer and frees libcurl's side of it; reports nothing. The handle is
    // kept for another job only when the transfer ended well.
    void release(bool reusable = false);

protected:
    void doKill() override { release(); }
    void timerEvent(QTimerEvent *event) override;

private:
    struct Outcome
    {
        int error;
        QString what;
    };

    bool configure();
    void configureProxy();
    Outcome outcome(CURLcode code) const;
    QString curlDetail(CURLcode code) const;
    QString responseTimeoutText() const;
    // Records the error code and its text, with the URL.
    void setFailure(int code, const QString &what);
    void fail(int code, const QString &what);

    static size_t onBody(char *bytes, size_t size, size_t count, void *self);
    static size_t onHeader(char *bytes, size_t size, size_t count, void *self);
    static int onRequestReady(void *self, char *, char *, int, int);

    const QUrl url;
    const QByteArray postData; // libcurl reads the body from here
    Driver *driver = nullptr;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    char curlError[CURL_ERROR_SIZE] = {};

    QByteArray pending; // body bytes not yet emitted
    qint64 received = 0; // body bytes of the current response, decoded
    bool tooLarge = false;
    int status = 0; // of the latest response
    QByteArray reason;

    bool requestUnderWay = false; // connected; from here on the response timeout runs
    int responseTimeout = 0;
    qint64 lastActivity = 0;
    QBasicTimer responseTimer;
};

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

// libcurl's global set-up, once per process.
bool curlReady()
{
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Without libcurl there is no multi handle, and every job given to the driver fails.
Driver::Driver() : multi(curlReady() ? curl_multi_init() : nullptr)
{
    clock.start();
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

Driver::~Driver()
{
    const QSet<CurlJob *> running = jobs;
    for (CurlJob *job : running)
        job->release();
    for (CURL *easy : spareHandles)
        curl_easy_cleanup(easy);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi);
}

Driver *Driver::current()
{
    static QThreadStorage<Driver *> drivers;
    if (!drivers.hasLocalData())
        drivers.setLocalData(new Driver);
    return drivers.localData();
}

void Driver::schedule(CurlJob *job)
{
    if (scheduled.empty())
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    scheduled.emplace_back(job);
}

bool Driver::event(QEvent *event)
{
    if (event->type() != QEvent::User)
        return QObject::event(event);
    startScheduled();
    return true;
}

// Jobs scheduled from here on wait for the next posted event. The failures are reported
// last, once libcurl has been given the new transfers, so that no receiver runs while the
// immediate action is deferred.
void Driver::startScheduled()
{
    const std::vector<QPointer<CurlJob>> starting = std::exchange(scheduled, {});
    std::vector<QPointer<CurlJob>> failed;
    deferImmediate = true;
    for (const QPointer<CurlJob> &job : starting) {
        if (job && !job->start(this))
            failed.push_back(job);
    }
    deferImmediate = false;
    if (std::exchange(immediateDue, false))
        act(CURL_SOCKET_TIMEOUT, 0);
    for (const QPointer<CurlJob> &job : failed) {
        if (job)
            job->reportFailure();
    }
}

QByteArray Driver::requestTarget(const QUrl &url)
{
    if (url != lastUrl || lastTarget.isEmpty()) {
        lastTarget = url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
        lastUrl = url;
    }
    return lastTarget;
}

bool Driver::add(CurlJob *job, CURL *easy)
{
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK)
        return false;
    jobs.insert(job);
    return true;
}

CURL *Driver::takeHandle()
{
    // A receive buffer of one page instead of libcurl's 16 KiB: that buffer is the largest
    // part of what a call in flight costs, and XML-RPC responses are mostly far smaller;
    // larger ones only take more reads. libcurl refuses the size while a handle still holds
    // a buffer (as after some failures); such a handle is not used. The driver opens and
    // closes the sockets, so that it hears of every close (see watch()).
    const auto ready = [this](CURL *easy) {
        const auto set = [easy](CURLoption option, auto value) {
            return curl_easy_setopt(easy, option, value) == CURLE_OK;
        };
        return set(CURLOPT_BUFFERSIZE, 4096L)
            && set(CURLOPT_OPENSOCKETFUNCTION, &Driver::onOpenSocket)
            && set(CURLOPT_OPENSOCKETDATA, this)
            && set(CURLOPT_CLOSESOCKETFUNCTION, &Driver::onCloseSocket)
            && set(CURLOPT_CLOSESOCKETDATA, this);
    };
    while (!spareHandles.empty()) {
        CURL *easy = spareHandles.back();
        spareHandles.pop_back();
        if (ready(easy))
            return easy;
        curl_easy_cleanup(easy);
    }
    CURL *easy = curl_easy_init();
    if (easy && !ready(easy)) {
        curl_easy_cleanup(easy);
        return nullptr;
    }
    return easy;
}

void Driver::remove(CurlJob *job, CURL *easy, bool reusable)
{
    const bool added = jobs.remove(job);
    if (added)
        curl_multi_remove_handle(multi, easy);
    if (added && reusable && spareHandles.size() < maxSpareHandles) {
        // Forgets every option, among them the pointers into the job.
        curl_easy_reset(easy);
        spareHandles.push_back(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

int Driver::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto *driver = static_cast<Driver *>(self);
    Watch &watch = driver->watches[socket];
    const bool removed = what == CURL_POLL_REMOVE;
    watch.wanted = (!removed && (what & CURL_POLL_IN) ? CURL_CSELECT_IN : 0)
        | (!removed && (what & CURL_POLL_OUT) ? CURL_CSELECT_OUT : 0);
    watch.connected = watch.connected || (watch.wanted & CURL_CSELECT_IN);
    driver->watch(socket, watch, QSocketNotifier::Read);
    driver->watch(socket, watch, QSocketNotifier::Write);
    return 0;
}

// Turning a notifier on or off costs the glib event loop a wake-up each time, and libcurl
// lets go of a kept connection after every response and takes it up again for the next
// request. So on a connection whose closing we hear of, the read notifier stays on when no
// longer wanted, until it fires (onActivated() turns it off then) or the socket is closed.
void Driver::watch(curl_socket_t socket, Watch &watch, QSocketNotifier::Type type)
{
    const bool read = type == QSocketNotifier::Read;
    const int events = read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    std::unique_ptr<QSocketNotifier> &notifier = read ? watch.read : watch.write;
    const bool wanted = watch.wanted & events;
    if (!notifier) {
        if (!wanted)
            return;
        notifier = std::make_unique<QSocketNotifier>(socket, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [this, socket, events] { onActivated(socket, events); });
    }
    if (wanted || !(read && watch.opened && watch.connected))
        notifier->setEnabled(wanted);
}

void Driver::onActivated(curl_socket_t socket, int events)
{
    Watch &watch = watches[socket];
    if (watch.wanted & events)
        return act(socket, events);
    (events == CURL_CSELECT_IN ? watch.read : watch.write)->setEnabled(false);
}

curl_socket_t Driver::onOpenSocket(void *self, curlsocktype, curl_sockaddr *address)
{
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        Watch &watch = static_cast<Driver *>(self)->watches[socket];
        watch.opened = true;
        watch.connected = false;
    }
    return socket;
}

int Driver::onCloseSocket(void *self, curl_socket_t socket)
{
    auto *driver = static_cast<Driver *>(self);
    const auto found = driver->watches.find(socket);
    if (found != driver->watches.end()) {
        Watch &watch = found->second;
        watch.wanted = 0;
        watch.opened = watch.connected = false;
        if (watch.read)
            watch.read->setEnabled(false);
        if (watch.write)
            watch.write->setEnabled(false);
    }
    return ::close(socket);
}

int Driver::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *driver = static_cast<Driver *>(self);
    const bool deferred = timeoutMs == 0 && driver->deferImmediate;
    driver->immediateDue = driver->immediateDue || deferred;
    if (timeoutMs < 0 || deferred)
        driver->timer.stop();
    else
        driver->timer.start(int(qMin(timeoutMs, long(INT_MAX))));
    return 0;
}

void Driver::act(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi, socket, events, &running);
    dispatch();
}

// Runs after libcurl has returned: first the buffered body bytes, then the results.
// Receivers may kill or finish any job on the way, hence the guarded pointers.
void Driver::dispatch()
{
    std::vector<std::pair<QPointer<CurlJob>, CURLcode>> done;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlJob *job = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
        done.emplace_back(job, message->data.result);
    }
    const std::vector<QPointer<CurlJob>> delivering = std::exchange(withData, {});
    for (const QPointer<CurlJob> &job : delivering) {
        if (job)
            job->deliverPending();
    }
    for (const auto &[job, code] : done) {
        if (job)
            job->complete(code);
    }
}

} // namespace

TransferJob *post(const QUrl &url, const QByteArray &postData, JobFlags)
{
    return new CurlJob(url, postData);
}

} // namespace Tenvo::CurlTransfer
