#include "client.h"

#include "calloptions_p.h"
#include "logging_p.h"
#include "query.h"

#include <QMap>
#include <QThread>

namespace Ostrel {

class Client::Private
{
public:
    void queryFinished(Query *query);
    QMap<QString, QString> jobMetaData() const;

    QUrl url;
    QString userAgent = QStringLiteral("Quenta XMLRPC resources");
    bool digestAuthEnabled = false;
    CallOptions callOptions;
    QList<Query *> pendingQueries; // children of the client; the object tree owns them
};

void Client::Private::queryFinished(Query *query)
{
    pendingQueries.removeAll(query);
    query->deleteLater();
}

QMap<QString, QString> Client::Private::jobMetaData() const
{
    QMap<QString, QString> metaData;
    metaData.insert(QStringLiteral("UserAgent"),
                    userAgent.isEmpty() ? QStringLiteral("Quenta-XMLRPC") : userAgent);
    if (digestAuthEnabled)
        metaData.insert(QStringLiteral("WWW-Authenticate:"), QStringLiteral("Digest"));
    return metaData;
}

Client::Client(QObject *parent) : QObject(parent), d(new Private) { }

Client::Client(const QUrl &url, QObject *parent) : QObject(parent), d(new Private)
{
    d->url = url;
}

Client::~Client()
{
    // The queries are our children: QObject's destructor destroys them all right after
    // this, so calls still running end without a signal.
    for (Query *query : qAsConst(d->pendingQueries))
        query->deleteLater();
    d->pendingQueries.clear();
    delete d;
}

QUrl Client::url() const
{
    return d->url;
}

void Client::setUrl(const QUrl &url)
{
    d->url = url.isValid() ? url : QUrl();
}

QString Client::userAgent() const
{
    return d->userAgent;
}

void Client::setUserAgent(const QString &userAgent)
{
    d->userAgent = userAgent;
}

bool Client::isDigestAuthEnabled() const
{
    return d->digestAuthEnabled;
}

void Client::setDigestAuthEnabled(bool enabled)
{
    d->digestAuthEnabled = enabled;
}

bool Client::compactDateTimes() const
{
    return d->callOptions.compactDateTimes;
}

void Client::setCompactDateTimes(bool compact)
{
    d->callOptions.compactDateTimes = compact;
}

void Client::call(const QString &method, const QList<QVariant> &args, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    // The client's queries and their transfers belong to the client's thread.
    if (thread() != QThread::currentThread()) {
        ostrelWarning() << "Cannot execute call to" << method
                        << ": called from a thread other than the client's";
        return;
    }
    if (d->url.isEmpty())
        ostrelWarning() << "Cannot execute call to" << method << ": empty server URL";

    const QMap<QString, QString> jobMetaData = d->jobMetaData();
    Query *query = Query::create(id, this);
    // Signatures in Qt's normalised form, which connect() looks up as they stand; spelt with
    // spaces, each would first be normalised, at several times the cost of the lookup.
    connect(query, "2message(QList<QVariant>,QVariant)", msgObj, messageSlot);
    connect(query, "2fault(int,QString,QVariant)", faultObj, faultSlot);
    connect(query, "2finished(Query*)", this, "1queryFinished(Query*)");
    d->pendingQueries.append(query);
    setCallOptions(query, d->callOptions);
    query->call(d->url, method, args, jobMetaData);
}

void Client::call(const QString &method, const QVariant &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, QList<QVariant>{arg}, msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, int arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, bool arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, double arg, QObject *msgObj, const char *messageSlot,
                  QObject *faultObj, const char *faultSlot, const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QString &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QByteArray &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QDateTime &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    call(method, QVariant(arg), msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::call(const QString &method, const QStringList &arg, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    QList<QVariant> args;
    args.reserve(arg.size());
    for (const QString &entry : arg)
        args.append(entry);
    call(method, args, msgObj, messageSlot, faultObj, faultSlot, id);
}

void Client::queryFinished(Query *query)
{
    d->queryFinished(query);
}

} // namespace Ostrel
