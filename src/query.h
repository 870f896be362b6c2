#pragma once

#include "faultcodes.h"
#include "ostrel_export.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class QUrl;
class Errand;
namespace Tenvo {
class Job;
}

namespace Ostrel {

struct CallOptions;
struct Unsendable;
class PendingList;

/**
 * One XML-RPC call in flight.
 *
 * A Client creates one query per call, as its Qt child, and disposes of it after
 * finished(); Client::start() hands it to the caller. Once the transfer has ended the
 * query emits exactly one of message() or fault(), then finished(); a call that cannot be
 * sent emits fault 3 and finished() from the event loop, without a transfer.
 *
 * A query may be destroyed at any moment, by deleteLater(), by delete through a QObject
 * pointer or with its parent: its call then ends quietly, reporting nothing.
 *
 * The fault codes a query reports itself:
 * - -1: the response is not well-formed XML ("Received invalid XML markup: ...");
 * - 1: the response is XML, but neither a success nor a fault response;
 * - 2: the response is nested deeper than the decoder accepts;
 * - 3: a value of the call, or its method name, has no XML-RPC form, and nothing was sent
 *   ("Cannot send a value of type QDate (parameter 2, member "when")"; parameters and
 *   array elements are counted from 1); servers may use 3 for their own faults too;
 * - 4: the query's thread changed (its client was moved) while the call was running;
 * - 5: the call was aborted (abort(), Client::abortAll());
 * - 100 and above: the transfer failed (connection, HTTP status, timeout, ...);
 * - any other code: the server's own fault.
 */
class OSTREL_EXPORT Query : public QObject
{
    Q_OBJECT
public:
    /// A new, idle query that carries @p id and has @p parent as its Qt parent.
    static Query *create(const QVariant &id, QObject *parent);

public Q_SLOTS:
    /**
     * Posts the call of @p method with @p args to @p server and returns at once.
     * @p jobMetaData goes to the transfer after the query's own metadata.
     */
    void call(const QUrl &server, const QString &method, const QList<QVariant> &args,
              const QMap<QString, QString> &jobMetaData);

public:
    /**
     * Stops the call at once: its transfer ends, and nothing more is sent or read. The
     * query then reports the fault CallAbortedError and finished() from the event loop,
     * never from inside abort(). Does nothing on a query that has already reported, or
     * when called from a thread other than the query's (with a warning).
     */
    void abort();
    /// Whether the query has reported its outcome (from the emission of message() or
    /// fault() on). An aborted query is not finished until its fault is delivered.
    bool isFinished() const;
    /**
     * Who reported the fault this query emitted: the server, or the library itself and
     * why; FaultOrigin::None before a fault (and after a message). Servers use small
     * codes too, so this tells a server's fault 1 from the library's. In a receiver on
     * the query's thread, `qobject_cast<Ostrel::Query *>(sender())->faultOrigin()`.
     */
    FaultOrigin faultOrigin() const;

Q_SIGNALS:
    /// The server answered with the values in @p result; @p id is the caller's.
    void message(const QList<QVariant> &result, const QVariant &id);
    /// The call failed with @p errCode and @p errString; @p id is the caller's.
    void fault(int errCode, const QString &errString, const QVariant &id);
    /// Follows every message() or fault(); @p query is the emitting query.
    void finished(Query *query);

private Q_SLOTS:
    void slotData(Tenvo::Job *, const QByteArray &);
    void slotResult(Errand *);

private:
    Query(const QVariant &id, QObject *parent);
    // Only the Qt object tree, deleteLater() and delete through a QObject pointer destroy
    // a query; running jobs are killed.
    ~Query() override;
    friend void setCallOptions(Query *query, const CallOptions &options);
    friend void setPendingList(Query *query, PendingList *list);
    friend void leaveThread(Query *query);
    friend void reportEntryValues(Query *query, const QList<QVariant> &values);
    friend void reportEntryFault(Query *query, int code, const QString &text, FaultOrigin origin);
    friend void reportEntryUnsendable(Query *query, const Unsendable &unsendable);

    class Private;
    Private *const d;
};

} // namespace Ostrel
