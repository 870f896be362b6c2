#include "scgijob_p.h"

#include "glossa.h"
#include "tracemask_p.h"
#include "transfercommon_p.h"
#include "urltexts_p.h"

#include <QFile>
#include <QLocalSocket>
#include <QNetworkProxy>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimerEvent>

#include <cerrno>
#include <utility>

namespace Tenvo::ScgiTransfer {

// The jobs of one thread. A job that is still running when its thread ends, or that waits
// for a deletion no event loop will carry out, goes with the thread's storage.
class Living
{
public:
    ~Living()
    {
        const QSet<ScgiJob *> left = std::exchange(jobs, {});
        for (ScgiJob *job : left)
            delete job;
    }
    QSet<ScgiJob *> jobs;
};

namespace {

QThreadStorage<Living *> livingJobs;

Living *livingHere()
{
    if (!livingJobs.hasLocalData())
        livingJobs.setLocalData(new Living);
    return livingJobs.localData();
}

// Qt stops reading from the socket while this much is unread, so that a fast server
// cannot fill memory faster than the job counts the response.
constexpr qint64 readBufferSize = 64 * 1024;

// "Content-Type: text/xml" or "text/xml" as the metadata gives it, to "text/xml".
QByteArray contentTypeValue(const QString &metaData)
{
    const QLatin1String prefix("content-type:");
    const QString value
        = metaData.startsWith(prefix, Qt::CaseInsensitive) ? metaData.mid(prefix.size()) : metaData;
    return headerValue(value.trimmed());
}

QByteArray requestUri(const QUrl &url)
{
    const QByteArray uri
        = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    return uri.isEmpty() ? QByteArrayLiteral("/") : uri;
}

} // namespace

ScgiJob::ScgiJob(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
    : url(url),
      postData(postData),
      options(options),
      bound(qMin(options.maxResponseSize, largestResponseSize)),
      home(livingHere())
{
    home->jobs.insert(this);
    // From the event loop, so that the caller's metadata and connections apply and even
    // an immediate failure arrives from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

ScgiJob::~ScgiJob()
{
    release();
    home->jobs.remove(this);
}

void ScgiJob::start()
{
    if (isFinished())
        return;
    const QString refused = refusal();
    if (!refused.isEmpty())
        return fail(ErrorMalformedUrl, refused);
    const QMap<QString, QString> meta = allMetaData();
    clock.start();
    deadline = options.deadlineMs;
    connectDue = timeoutMs(meta.value(QStringLiteral("ConnectTimeout")), defaultConnectTimeout);
    responseTimeout
        = timeoutMs(meta.value(QStringLiteral("ResponseTimeout")), defaultResponseTimeout);
    armLimitTimer();
    if (options.unixSocketPath.isEmpty())
        openTcp();
    else
        openLocal();
}

QString ScgiJob::refusal() const
{
    if (!url.isValid() || url.host().isEmpty())
        return malformedUrlText(url);
    if (!url.userInfo().isEmpty())
        return glossd(ostrelTextDomain,
                      "Malformed URL: SCGI has no authentication, so an scgi URL holds no user "
                      "or password")
            .toString();
    if (url.port() < 0 && options.unixSocketPath.isEmpty())
        return glossd(ostrelTextDomain,
                      "Malformed URL: SCGI has no default port; give one, or a Unix socket path")
            .toString();
    if (isUnixSocketPathTooLong(options.unixSocketPath))
        return unixSocketTooLongText(options.unixSocketPath);
    return QString();
}

void ScgiJob::openTcp()
{
    auto *tcp = new QTcpSocket(this);
    socket = tcp;
    // SCGI speaks to the application server itself, never through a proxy.
    tcp->setProxy(QNetworkProxy::NoProxy);
    tcp->setReadBufferSize(readBufferSize);
    connect(tcp, &QTcpSocket::connected, this, [this] { onConnected(); });
    connect(tcp, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(tcp, &QTcpSocket::disconnected, this, [this] { onPeerClosed(); });
    connect(tcp, &QTcpSocket::errorOccurred, this, [this, tcp](QAbstractSocket::SocketError error) {
        switch (error) {
        case QAbstractSocket::RemoteHostClosedError:
            return onPeerClosed();
        case QAbstractSocket::HostNotFoundError:
            return onFailure(
                {ErrorUnknownHost,
                 glossd(ostrelTextDomain, "The server's host name could not be resolved")
                     .toString()});
        case QAbstractSocket::ConnectionRefusedError:
            return onFailure({ErrorConnectionRefused, connectionRefusedText()});
        case QAbstractSocket::SocketResourceError:
            return onFailure({ErrorTransfer,
                              glossd(ostrelTextDomain, "Transfer failed: %1")
                                  .subs(tcp->errorString())
                                  .toString()});
        default:
            return onFailure({ErrorConnectionRefused, connectionRefusedText()});
        }
    });
    tcp->connectToHost(url.host(), quint16(url.port()));
}

void ScgiJob::openLocal()
{
    auto *local = new QLocalSocket(this);
    socket = local;
    local->setReadBufferSize(readBufferSize);
    const QString path = options.unixSocketPath;
    connect(local, &QLocalSocket::connected, this, [this] { onConnected(); });
    connect(local, &QLocalSocket::readyRead, this, [this] { onReadyRead(); });
    connect(local, &QLocalSocket::disconnected, this, [this] { onPeerClosed(); });
    connect(local, &QLocalSocket::errorOccurred, this,
            [this, local, path](QLocalSocket::LocalSocketError error) {
                const auto cannot = [this, &path](int errnoValue) {
                    onFailure({ErrorConnectionRefused, unixSocketFailedText(path, errnoValue)});
                };
                switch (error) {
                case QLocalSocket::PeerClosedError:
                    return onPeerClosed();
                case QLocalSocket::ServerNotFoundError:
                    return cannot(ENOENT);
                case QLocalSocket::ConnectionRefusedError:
                    return cannot(ECONNREFUSED);
                case QLocalSocket::SocketAccessError:
                    return cannot(EACCES);
                case QLocalSocket::SocketResourceError:
                    return onFailure({ErrorTransfer,
                                      glossd(ostrelTextDomain, "Transfer failed: %1")
                                          .subs(local->errorString())
                                          .toString()});
                default:
                    return cannot(EIO);
                }
            });
    local->connectToServer(path);
}

void ScgiJob::onConnected()
{
    connected = true;
    lastActivity = now();
    const QByteArray contentType = contentTypeValue(metaData(QStringLiteral("content-type")));
    const QByteArray headers = Scgi::requestHeaders(requestUri(url), contentType, postData.size());
    socket->write(headers);
    socket->write(postData);
    armLimitTimer();
    if (options.trace)
        traceRequest(headers);
}

void ScgiJob::traceRequest(const QByteArray &headers)
{
    const QByteArray peer = options.unixSocketPath.isEmpty()
        ? url.host().toUtf8() + " port " + QByteArray::number(url.port())
        : "the Unix socket " + QFile::encodeName(options.unixSocketPath);
    const QPointer<ScgiJob> alive(this);
    const std::pair<TraceKind, QByteArray> events[] = {
        {TransportText, "Connected to " + peer + '\n'},
        {RequestHeaders, headers}, // the netstring, which holds no credential
        {RequestBody, postData},
    };
    for (const auto &[kind, text] : events) {
        emitTrace(kind, text);
        if (!alive || isFinished())
            return;
    }
}

bool ScgiJob::traceResponseHeaders(const QByteArray &bytes)
{
    responseHead += bytes;
    if (reader.state() == Scgi::ResponseReader::ReadingHeaders)
        return true;
    int end = responseHead.size();
    for (const QByteArray &blank : {QByteArray("\r\n\r\n"), QByteArray("\n\n")}) {
        const int at = responseHead.indexOf(blank);
        if (at >= 0)
            end = qMin(end, at + blank.size());
    }
    const QByteArray head = std::exchange(responseHead, QByteArray()).left(end);
    const QPointer<ScgiJob> alive(this);
    emitTrace(ResponseHeaders, maskedCredentials(head));
    return alive && !isFinished();
}

void ScgiJob::onReadyRead()
{
    if (isFinished() || !socket)
        return;
    lastActivity = now();
    const QByteArray bytes = socket->readAll();
    const bool inHeaders = reader.state() == Scgi::ResponseReader::ReadingHeaders;
    const int before = pending.size();
    const Scgi::ResponseReader::State state
        = reader.read(bytes.constData(), int(bytes.size()), &pending);
    received += pending.size() - before;
    if (options.trace && inHeaders && !traceResponseHeaders(bytes))
        return;
    takeState(state);
}

void ScgiJob::takeState(Scgi::ResponseReader::State state)
{
    using Reader = Scgi::ResponseReader;
    switch (state) {
    case Reader::ReadingHeaders:
        return;
    case Reader::Malformed:
        return fail(
            ErrorTransfer,
            glossd(ostrelTextDomain, "Transfer failed: the SCGI response has no valid headers")
                .toString());
    case Reader::HeadersTooLarge:
        return fail(ErrorResponseTooLarge, headersTooLargeText());
    case Reader::Truncated:
        return fail(ErrorConnectionDropped, connectionDroppedText());
    case Reader::ReadingBody:
    case Reader::Complete:
        break;
    }
    // A body announced beyond the bound fails at once, as over HTTP.
    if (received > bound || reader.announcedLength() > bound)
        return fail(ErrorResponseTooLarge, responseTooLargeText(bound));
    // Unlike HTTP, no connection is kept for later, so an error status ends the call at once.
    if (reader.status() / 100 != 2)
        return fail(ErrorHttpStatus, statusReasonText(reader.status(), reader.reason()));
    if (!pending.isEmpty()) {
        // A receiver of the data may kill the job, or run an event loop that deletes it.
        const QPointer<ScgiJob> alive(this);
        emitData(std::exchange(pending, QByteArray()));
        if (!alive || isFinished())
            return;
    }
    if (state == Reader::Complete) {
        release();
        emitResult();
    }
}

void ScgiJob::onPeerClosed()
{
    if (isFinished() || !socket)
        return;
    // What arrived before the close is read first; it may end the job itself.
    const QPointer<ScgiJob> alive(this);
    onReadyRead();
    if (alive && !isFinished())
        takeState(reader.close());
}

void ScgiJob::onFailure(const Failure &failure)
{
    // Once connected, a socket error means the connection went before the response.
    if (connected)
        return fail(ErrorConnectionDropped, connectionDroppedText());
    fail(failure.error, failure.what);
}

// The connect timeout counts from the start, the silence timeout since the last byte from
// the server, the deadline since the start, whatever arrives. One timer serves all three:
// it fires at the earliest that applies, and looks at the time of the last activity then.
void ScgiJob::armLimitTimer()
{
    const qint64 due = qMin(deadline, connected ? lastActivity + responseTimeout : connectDue);
    limitTimer.start(int(qMax<qint64>(0, due - now())), Qt::PreciseTimer, this);
}

void ScgiJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != limitTimer.timerId())
        return TransferJob::timerEvent(event);
    const qint64 at = now();
    if (at >= deadline)
        return fail(ErrorResponseTimeout, deadlineText(options.deadlineMs));
    if (!connected && at >= connectDue)
        return fail(ErrorConnectTimeout, connectTimeoutText());
    if (connected && at - lastActivity >= responseTimeout)
        return fail(ErrorResponseTimeout, responseTimeoutText(responseTimeout));
    armLimitTimer();
}

void ScgiJob::fail(int code, const QString &what)
{
    if (isFinished())
        return;
    release();
    setError(code);
    setErrorText(withUrl(what, url));
    // Through the event loop: this may run inside a signal of the socket.
    emitResult();
}

void ScgiJob::release()
{
    limitTimer.stop();
    pending.clear();
    QIODevice *gone = std::exchange(socket, nullptr);
    if (!gone)
        return;
    gone->disconnect(this);
    if (auto *tcp = qobject_cast<QAbstractSocket *>(gone))
        tcp->abort();
    else if (auto *local = qobject_cast<QLocalSocket *>(gone))
        local->abort();
    gone->deleteLater();
}

TransferJob *post(const QUrl &url, const QByteArray &postData, const TransferOptions &options)
{
    return new ScgiJob(url, postData, options);
}

} // namespace Tenvo::ScgiTransfer
