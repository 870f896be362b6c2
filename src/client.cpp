#include "client.h"

#include "calloptions_p.h"
#include "clientcalls_p.h"
#include "logging_p.h"
#include "pendinglist_p.h"
#include "query.h"
#include "rawheaders_p.h"
#include "receiverconnector_p.h"
#include "threadchangewatch_p.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <memory>

namespace Ostrel {

namespace {

// The clients of each thread. When the last one of a thread goes, so do the connections
// that the thread keeps open for later calls.
class ClientCount
{
public:
    void enter(QThread *thread)
    {
        const QMutexLocker locker(&mutex);
        ++counts[thread];
    }

    // True if thread has no client left.
    bool leave(QThread *thread)
    {
        const QMutexLocker locker(&mutex);
        const auto found = counts.find(thread);
        if (found == counts.end() || --found.value() > 0)
            return false;
        counts.erase(found);
        return true;
    }

private:
    QMutex mutex;
    QHash<QThread *, int> counts;
};

ClientCount &clientCount()
{
    static ClientCount count;
    return count;
}

} // namespace

class Client::Private
{
public:
    Private()
    {
        callOptions->clientLeavesThread = true;
        // Rather than through a connection to queryFinished(), which would cost every call
        // about 250 bytes of Qt's connection tables while it waits for its deletion.
        callOptions->deletedWhenFinished = true;
        updateJobMetaData();
    }

    // Whether @p client may call @p method from this thread; warns if not, and of an
    // empty URL.
    bool mayCall(const Client *client, const QString &method) const;
    // Starts @p query, a new child of the client, on the client's settings; with its
    // leading arguments unless @p leading is false.
    void launch(Query *query, const QString &method, const QList<QVariant> &args,
                bool leading = true);
    void leaveThread();
    void updateJobMetaData();
    // Said when the URL or the headers change, rather than with every call.
    void warnAuthorizationConflict() const;

    QUrl url;
    QString userAgent = QStringLiteral("Quenta XMLRPC resources");
    QList<QVariant> leadingArguments;
    bool digestAuthEnabled = false;
    // What every call adds to its job's metadata, from the two settings above; kept, not
    // built per call, as it changes only with them.
    QMap<QString, QString> jobMetaData;
    // Shared with the queries that run on them, which a change leaves as they were.
    std::shared_ptr<CallOptions> callOptions = std::make_shared<CallOptions>();
    CallOptions &writableOptions()
    {
        if (callOptions.use_count() > 1)
            callOptions = std::make_shared<CallOptions>(*callOptions);
        return *callOptions;
    }
    TraceHandler traceHandler; // set exactly when callOptions->transfer.trace is
    PendingList pending; // children of the client; the object tree owns them
    // Signals in Qt's normalised form, which connect() looks up as they stand.
    ReceiverConnector messageConnector{"2message(QList<QVariant>,QVariant)"};
    ReceiverConnector faultConnector{"2fault(int,QString,QVariant)"};
    QThread *const countedOn = QThread::currentThread();
};

bool Client::Private::mayCall(const Client *client, const QString &method) const
{
    // The client's queries and their transfers belong to the client's thread.
    if (client->thread() != QThread::currentThread()) {
        ostrelWarning() << "Cannot execute call to" << method
                        << ": called from a thread other than the client's";
        return false;
    }
    if (url.isEmpty())
        ostrelWarning() << "Cannot execute call to" << method << ": empty server URL";
    return true;
}

void Client::Private::launch(Query *query, const QString &method, const QList<QVariant> &args,
                             bool leading)
{
    pending.add(query);
    if (traceHandler) {
        CallOptions traced = *callOptions;
        traced.trace
            = [handler = traceHandler, query](Tenvo::TraceKind kind, const QByteArray &text) {
                  handler({TraceEvent::Kind(kind), text, query});
              };
        setCallOptions(query, traced);
    } else {
        setCallOptions(query, *callOptions);
    }
    query->call(url, method,
                !leading || leadingArguments.isEmpty() ? args : leadingArguments + args,
                jobMetaData);
}

// One watch for all calls of the client, rather than one per call.
void Client::Private::leaveThread()
{
    const QList<Query *> queries = pending.all();
    for (Query *query : queries)
        Ostrel::leaveThread(query);
}

void Client::Private::updateJobMetaData()
{
    // With the pairs of every call, which these leave as they are: each job then shares
    // this map instead of building one.
    jobMetaData.clear();
    for (const auto &[key, value] : callMetaData())
        jobMetaData.insert(key, value);
    jobMetaData.insert(QStringLiteral("UserAgent"),
                       userAgent.isEmpty() ? QStringLiteral("Quenta-XMLRPC") : userAgent);
    if (digestAuthEnabled)
        jobMetaData.insert(QStringLiteral("WWW-Authenticate:"), QStringLiteral("Digest"));
}

void Client::Private::warnAuthorizationConflict() const
{
    if (!url.userName().isEmpty()
        && !Tenvo::rawHeader(callOptions->transfer.rawHeaders, "Authorization").isNull())
        ostrelWarning() << "The raw Authorization header is sent instead of the credentials "
                           "in the URL, which are not used";
}

Client::Client(QObject *parent) : QObject(parent), d(new Private)
{
    clientCount().enter(d->countedOn);
    new ThreadChangeWatch(this, [d = d] { d->leaveThread(); });
}

Client::Client(const QUrl &url, QObject *parent) : Client(parent)
{
    d->url = url;
}

Client::~Client()
{
    // The queries are our children: QObject's destructor destroys them all right after
    // this, so calls still running end without a signal. They stop reporting to the list
    // first, which goes with the private record before them.
    const QList<Query *> queries = d->pending.all();
    d->pending.detachAll();
    for (Query *query : queries)
        query->deleteLater();
    // The connections close from the event loop, once the queries, destroyed after this,
    // have let go of their transfers.
    if (clientCount().leave(d->countedOn) && d->countedOn == QThread::currentThread())
        Tenvo::closeIdleConnections();
    delete d;
}

QUrl Client::url() const
{
    return d->url;
}

void Client::setUrl(const QUrl &url)
{
    d->url = url.isValid() ? url : QUrl();
    d->warnAuthorizationConflict();
}

QString Client::userAgent() const
{
    return d->userAgent;
}

void Client::setUserAgent(const QString &userAgent)
{
    // Kept as given; the transport sends a space for each control character.
    if (std::any_of(userAgent.cbegin(), userAgent.cend(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        ostrelWarning() << "The user agent" << userAgent
                        << "holds control characters; calls send a space for each";
    d->userAgent = userAgent;
    d->updateJobMetaData();
}

bool Client::isDigestAuthEnabled() const
{
    return d->digestAuthEnabled;
}

void Client::setDigestAuthEnabled(bool enabled)
{
    d->digestAuthEnabled = enabled;
    d->updateJobMetaData();
}

bool Client::compactDateTimes() const
{
    return d->callOptions->codec.compactDateTimes;
}

void Client::setCompactDateTimes(bool compact)
{
    d->writableOptions().codec.compactDateTimes = compact;
}

bool Client::cdataStrings() const
{
    return d->callOptions->codec.cdataStrings;
}

void Client::setCdataStrings(bool enabled)
{
    d->writableOptions().codec.cdataStrings = enabled;
}

int Client::callTimeout() const
{
    return d->callOptions->transfer.deadlineMs;
}

void Client::setCallTimeout(int msecs)
{
    d->writableOptions().transfer.deadlineMs = msecs > 0 ? msecs : Tenvo::defaultDeadlineMs;
}

qint64 Client::maxResponseSize() const
{
    return d->callOptions->transfer.maxResponseSize;
}

void Client::setMaxResponseSize(qint64 bytes)
{
    d->writableOptions().transfer.maxResponseSize
        = bytes > 0 ? bytes : Tenvo::defaultMaxResponseSize;
}

QList<QVariant> Client::leadingArguments() const
{
    return d->leadingArguments;
}

void Client::setLeadingArguments(const QList<QVariant> &args)
{
    d->leadingArguments = args;
}

Query *Client::start(const QString &method, const QList<QVariant> &args, const QVariant &id)
{
    if (!d->mayCall(this, method))
        return nullptr;
    Query *query = Query::create(id, this);
    d->launch(query, method, args);
    return query;
}

Query *startWithoutLeadingArguments(Client *client, const QString &method,
                                    const QList<QVariant> &args)
{
    if (!client->d->mayCall(client, method))
        return nullptr;
    Query *query = Query::create(QVariant(), client);
    client->d->launch(query, method, args, false);
    return query;
}

void Client::setRawHeader(const QByteArray &name, const QByteArray &value)
{
    Ostrel::setRawHeader(d->writableOptions().transfer.rawHeaders, name, value);
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
        d->warnAuthorizationConflict();
}

QByteArray Client::rawHeader(const QByteArray &name) const
{
    return Tenvo::rawHeader(d->callOptions->transfer.rawHeaders, name);
}

QList<QByteArray> Client::rawHeaderList() const
{
    QList<QByteArray> names;
    for (const auto &header : qAsConst(d->callOptions->transfer.rawHeaders))
        names.append(header.first);
    return names;
}

bool Client::basicAuthFirst() const
{
    return d->callOptions->transfer.basicAuthFirst;
}

void Client::setBasicAuthFirst(bool enabled)
{
    d->writableOptions().transfer.basicAuthFirst = enabled;
}

QNetworkCookieJar *Client::cookieJar() const
{
    return d->callOptions->transfer.cookieJar;
}

void Client::setCookieJar(QNetworkCookieJar *jar)
{
    // The jar is application code that the transfers call on the client's thread.
    if (jar && jar->thread() != thread()) {
        ostrelWarning() << "Not setting the cookie jar: it lives in another thread";
        return;
    }
    d->writableOptions().transfer.cookieJar = jar;
}

QString Client::unixSocketPath() const
{
    return d->callOptions->transfer.unixSocketPath;
}

void Client::setUnixSocketPath(const QString &path)
{
    d->writableOptions().transfer.unixSocketPath = path;
}

void Client::call(const QString &method, const QList<QVariant> &args, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    if (!d->mayCall(this, method))
        return;
    Query *query = Query::create(id, this);
    d->messageConnector.connect(query, msgObj, messageSlot);
    d->faultConnector.connect(query, faultObj, faultSlot);
    d->launch(query, method, args);
}

// The single-value overloads: one parameter each, picked as CallArguments picks them.
void Client::call(const QString &method, const QVariant &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, int arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, bool arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, double arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QString &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QByteArray &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QDateTime &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QStringList &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const char *arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, CallArguments::of(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

// The kinds of events pass from the transport to the application unchanged.
static_assert(int(Client::TraceEvent::RequestHeaders) == int(Tenvo::RequestHeaders));
static_assert(int(Client::TraceEvent::RequestBody) == int(Tenvo::RequestBody));
static_assert(int(Client::TraceEvent::ResponseHeaders) == int(Tenvo::ResponseHeaders));
static_assert(int(Client::TraceEvent::ResponseBody) == int(Tenvo::ResponseBody));
static_assert(int(Client::TraceEvent::Transport) == int(Tenvo::TransportText));

void Client::setTraceHandler(TraceHandler handler)
{
    d->writableOptions().transfer.trace = bool(handler);
    d->traceHandler = std::move(handler);
}

void Client::abortAll()
{
    const QList<Query *> queries = d->pending.all();
    for (Query *query : queries)
        query->abort();
}

QList<Query *> Client::pendingCalls() const
{
    return d->pending.all();
}

// A slot of the meta-object, which stays as it is; the queries delete themselves.
void Client::queryFinished(Query *query)
{
    query->deleteLater();
}

} // namespace Ostrel
