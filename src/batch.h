#pragma once

#include "client.h"
#include "ostrel_export.h"
#include "query.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <utility>

namespace Ostrel {

/**
 * Several calls to one server sent together as one system.multicall request, as the
 * front-ends of supervisord, aria2 and rtorrent do.
 *
 * Each entry reports as a call of its own does: through a Query of its own, a child of the
 * batch, to its own receivers, with its own id, exactly once, with its values or its own
 * fault. The client's settings apply to the multicall as to any call, and its leading
 * arguments go before the parameters of each entry (never of the system.multicall
 * itself).
 *
 * \code
 * auto *batch = new Ostrel::Batch(client);
 * batch->add(QStringLiteral("supervisor.getState"), {}, this,
 *            [](const QVariantList &values) { qDebug() << values; }, nullptr);
 * batch->add(QStringLiteral("supervisor.getPID"), {}, this, SLOT(onPid(QVariantList)),
 *            this, SLOT(onFault(int, QString)));
 * connect(batch, &Ostrel::Batch::finished, this, &Monitor::refreshed);
 * batch->send();
 * \endcode
 *
 * A fault or transport error of the multicall as a whole reaches every entry. A server
 * without system.multicall gets each entry as a call of its own instead (see
 * setSingleCallFallback()). After finished(), which follows the last entry's outcome,
 * the batch is deleted from the event loop, as a query is. Destroying the batch abandons
 * its calls: no entry reports anything. A batch belongs to its client's thread.
 */
class OSTREL_EXPORT Batch : public QObject
{
    Q_OBJECT
public:
    /// How the results of the entries come back inside the multicall's array.
    enum ResultShape {
        /// Each a one-element array holding the value (aria2, rtorrent, Python), unless a
        /// result that is no fault is anything else: then each is the value itself.
        Auto,
        /// Each a one-element array holding the value; anything else faults its entry with 1.
        Wrapped,
        /// Each the value itself (supervisord).
        Bare,
    };
    Q_ENUM(ResultShape)

    /// A batch of @p client's, and its Qt child.
    explicit Batch(Client *client);
    ~Batch() override;

    /**
     * Adds a call of @p method with one parameter per element of @p args, whose outcome
     * goes to the receivers as for Client::call(); returns the entry's query. Refused with
     * a warning, returning nullptr, once the batch has been sent.
     */
    Query *add(const QString &method, const QList<QVariant> &args, QObject *msgObj,
               const char *messageSlot, QObject *faultObj, const char *faultSlot,
               const QVariant &id = QVariant());
    /// Adds a call whose outcome goes to callables, as for the functor form of
    /// Client::call().
    template<
        typename Context, typename OnResult, typename OnFault,
        std::enable_if_t<CallArguments::isFunctorCall<QList<QVariant>, Context, OnResult, OnFault>,
                         int> = 0>
    Query *add(const QString &method, const QList<QVariant> &args, const Context *context,
               OnResult onResult, OnFault onFault, const QVariant &id = QVariant())
    {
        Query *query = add(method, args, id);
        if (query) {
            CallArguments::connectReceiver(query, &Query::message, context, std::move(onResult));
            CallArguments::connectReceiver(query, &Query::fault, context, std::move(onFault));
        }
        return query;
    }
    /// Adds a call without receivers: connect to the signals of the query it returns.
    Query *add(const QString &method, const QList<QVariant> &args, const QVariant &id = QVariant());

    /// The number of entries added.
    int count() const;

    /**
     * Sends the entries as one system.multicall and returns at once; nothing is reported
     * from inside send(). An entry holding a value with no XML-RPC form is left out and
     * faults with 3 by itself. A second send() writes a warning and does nothing.
     */
    void send();
    /// Aborts every entry that has not reported yet, as Query::abort() does: each reports
    /// the fault CallAbortedError, and then finished() follows.
    void abort();

    ResultShape resultShape() const;
    /// Applies to a batch that has not been sent yet; Auto by default.
    void setResultShape(ResultShape shape);

    /**
     * Whether a server that has no system.multicall gets each entry as a call of its own,
     * as by default. It is told by the multicall's fault: the code -32601 (method not
     * found, in the XML-RPC conventions for fault codes) or -506 (xmlrpc-c's), or a text
     * that names system.multicall or says that the method is not found, not supported or
     * unknown (Python's server: fault 1, 'method "system.multicall" is not supported').
     * Off, that fault reaches every entry.
     */
    bool singleCallFallback() const;
    void setSingleCallFallback(bool enabled);

Q_SIGNALS:
    /// Follows the outcome of the last entry; from the event loop for a batch without any.
    void finished();

private:
    class Private;
    Private *const d;
};

} // namespace Ostrel
