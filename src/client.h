#pragma once

#include "ostrel_export.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace Ostrel {

class Query;

/**
 * An XML-RPC endpoint: calls remote methods on one server over HTTP, asynchronously,
 * in the thread and event loop that own the client.
 *
 * Each call() names the remote method, its arguments, a receiver for the result and one
 * for a fault, in Qt's string form (SLOT(...) or SIGNAL(...)), and an optional @p id that
 * comes back with the outcome:
 *
 * \code
 * auto *client = new Ostrel::Client(QUrl(QStringLiteral("http://127.0.0.1:8000/RPC2")), this);
 * client->call(QStringLiteral("add"), QVariantList{2, 3},
 *              this, SLOT(onResult(QVariantList, QVariant)),
 *              this, SLOT(onFault(int, QString, QVariant)), QStringLiteral("sum"));
 * \endcode
 *
 * The result receiver gets (QList<QVariant> values, QVariant id), the fault receiver
 * (int code, QString text, QVariant id); see Query for the fault codes. Receivers may take
 * only the leading arguments, or none. Every call reports exactly once, from the event
 * loop, never from inside call(); settings changed later affect only later calls.
 *
 * Each call runs as a Query, a child of the client, which the client deletes after the
 * outcome was delivered. Destroying the client abandons every call still running: none of
 * them reports anything.
 *
 * A client and its calls belong to the client's thread. call() from another thread writes a
 * warning and makes no call. Moving a client with calls in flight to another thread ends
 * each of them there with the fault MovedToThreadError; the calls still running on a thread
 * that ends are abandoned and freed, as by destroying the client.
 */
class OSTREL_EXPORT Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QObject *parent = nullptr);
    /// Stores @p url as it is, even when it is invalid.
    explicit Client(const QUrl &url, QObject *parent = nullptr);
    ~Client() override;

    QUrl url() const;
    /// Stores @p url, or an empty URL if @p url is invalid.
    void setUrl(const QUrl &url);

    /// The User-Agent text; "Quenta XMLRPC resources" by default.
    QString userAgent() const;
    /// An empty text makes calls announce "Quenta-XMLRPC".
    void setUserAgent(const QString &userAgent);

    /// Whether calls answer only HTTP Digest authentication, with the URL's user info.
    bool isDigestAuthEnabled() const;
    void setDigestAuthEnabled(bool enabled);

    /**
     * Whether calls started afterwards write date-times in the compact XML-RPC form,
     * 20240517T08:30:00: the date-time's own wall-clock time, without a zone. By default
     * they use the extended form 2024-05-17T08:30:00Z, which some servers refuse
     * (supervisord, XmlRpc++, Perl's XMLRPC::Lite, Python's with use_builtin_types).
     */
    bool compactDateTimes() const;
    void setCompactDateTimes(bool compact);

    /**
     * The limit of each call as a whole, in milliseconds: from the start of its transfer to
     * its outcome, however steadily the server sends. 300000 (5 minutes) by default. A call
     * past it fails with ResponseTimeoutError and a text that names the whole-call limit.
     */
    int callTimeout() const;
    /// Applies to calls started afterwards; a value of 0 or less restores the default.
    void setCallTimeout(int msecs);

    /**
     * The largest response body a call accepts, in bytes, counted after decompression.
     * 24 MiB by default, which keeps the peak memory of a call near 1 GiB even for the
     * costliest shape: a decode needs up to about 40 times the body (see the README). A
     * larger response fails the call with ResponseTooLargeError.
     */
    qint64 maxResponseSize() const;
    /// Applies to calls started afterwards; a value of 0 or less restores the default.
    void setMaxResponseSize(qint64 bytes);

    /**
     * Values that go before the arguments of every call started afterwards, such as
     * aria2's "token:..." secret, a Bugzilla token or an OpenNebula session string. An
     * unsendable value among them fails each call with fault 3, as any argument does, and
     * is counted as the parameter it becomes. None by default.
     */
    QList<QVariant> leadingArguments() const;
    void setLeadingArguments(const QList<QVariant> &args);

public Q_SLOTS:
    /// Calls @p method with one parameter per element of @p args.
    void call(const QString &method, const QList<QVariant> &args, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());
    /// Calls @p method with @p arg as its only parameter, a list or map included.
    void call(const QString &method, const QVariant &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, int arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, bool arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, double arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    /// Note that a string literal as @p arg would pick the bool overload, as every pointer
    /// converts to bool: pass a QString (QStringLiteral("...")).
    void call(const QString &method, const QString &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    void call(const QString &method, const QByteArray &arg, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());
    void call(const QString &method, const QDateTime &arg, QObject *msgObj, const char *messageSlot,
              QObject *faultObj, const char *faultSlot, const QVariant &id = QVariant());
    /// Calls @p method with one string parameter per entry of @p arg (not one array).
    void call(const QString &method, const QStringList &arg, QObject *msgObj,
              const char *messageSlot, QObject *faultObj, const char *faultSlot,
              const QVariant &id = QVariant());

private Q_SLOTS:
    void queryFinished(Query *);

private:
    class Private;
    Private *const d;
};

} // namespace Ostrel
