/*
 * Gathers calls as entries, sends them inside one system.multicall request and hands each outcome
 * back to the query of its entry. Entries are added first; sending or aborting then closes the
 * list, so an entry's index stays valid for the callbacks that captured it. The answer is matched
 * to entries by position, a fault goes to the entries that were sent, and a server that lacks
 * system.multicall makes them go out as single calls. A shared count of open entries decides when
 * the batch announces its end and schedules its deletion.
 */
#include "batch.h"

#include "clientcalls_p.h"
#include "encoder_p.h"
#include "logging_p.h"
#include "multicall_p.h"
#include "queryreports_p.h"

#include <QPointer>
#include <QThread>

#include <vector>

namespace Ostrel {

namespace {

struct Entry
{
    // Goes null when the query is destroyed, so it is tested before each use.
    QPointer<Query> query;
    MulticallEntry call; // its params with the leading arguments, once sent
    bool open = true; // has neither reported nor gone
    bool sent = false; // inside the multicall
};

} // namespace

class Batch::Private
{
public:
    Private(Batch *batch, Client *client) : batch(batch), client(client) { }

    // Also writes the warning; what completes its sentence, as in "Cannot send a batch ...".
    bool mayChange(const char *what) const;
    void entryDone(size_t index);
    // Puts the sendable entries into one multicall; the others fault by themselves.
    QList<MulticallEntry> prepare();
    void multicallAnswered(const QList<QVariant> &values);
    void multicallFailed(int code, const QString &text, FaultOrigin origin);
    // Sends each entry of the multicall as a call of its own.
    void fallBack();
    void finishSoon();
    void finish();
    // The entries of the multicall, which report in its order.
    std::vector<size_t> sentEntries() const;
    // Stops the calls on the way, which then report nothing.
    void dropCalls();

    Batch *const batch;
    Client *const client;
    std::vector<Entry> entries;
    // Entries whose open flag is still set; entryDone() lowers both together.
    size_t open = 0;
    ResultShape shape = Auto;
    bool fallback = true;
    // Set by send() and also by abort(), after which add() and send() refuse.
    bool sent = false;
    QPointer<Query> multicall; // the client's, as any call
    QList<QPointer<Query>> singleCalls;
};

bool Batch::Private::mayChange(const char *what) const
{
    if (batch->thread() != QThread::currentThread()) {
        ostrelWarning() << "Cannot" << what << "a batch from a thread other than its own";
        return false;
    }
    if (sent) {
        ostrelWarning() << "Cannot" << what << "a batch that has been sent";
        return false;
    }
    return true;
}

// Connected to both finished and destroyed of an entry's query, so it can run twice for one index;
// the open flag makes only the first count. With two entries the count goes 2, 1, 0, and the 0
// ends the batch if it was sent. Before that, a count of 0 means only that the queries added so
// far are gone.
void Batch::Private::entryDone(size_t index)
{
    Entry &entry = entries[index];
    if (!entry.open)
        return;
    entry.open = false;
    if (--open == 0 && sent)
        finish();
}

QList<MulticallEntry> Batch::Private::prepare()
{
    const QList<QVariant> leading = client->leadingArguments();
    QList<MulticallEntry> calls;
    for (Entry &entry : entries) {
        if (!entry.open || !entry.query)
            continue;
        // Stored in the entry, not just in the copy sent, because fallBack() sends the same params
        // again. Leading [t] and params [a, b] become [t, a, b].
        if (!leading.isEmpty())
            entry.call.params = leading + entry.call.params;
        // The call is composed only as a test: an empty result marks this entry as unsendable, and
        // the others still go out.
        Unsendable unsendable;
        if (composeCall(entry.call.method, entry.call.params, CodecOptions(), &unsendable)
                .isEmpty()) {
            reportEntryUnsendable(entry.query, unsendable);
            continue;
        }
        entry.sent = true;
        calls.append(entry.call);
    }
    return calls;
}

// Maps a position in the multicall to an index in entries. If the second of three entries was
// unsendable, this gives {0, 2}, so the result at position 1 belongs to entry 2.
std::vector<size_t> Batch::Private::sentEntries() const
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].sent)
            indices.push_back(i);
    }
    return indices;
}

void Batch::Private::multicallAnswered(const QList<QVariant> &values)
{
    const std::vector<size_t> indices = sentEntries();
    const QList<EntryOutcome> outcomes = entryOutcomes(values, int(indices.size()), shape);
    // A receiver may destroy the batch, and with it the entries after its own.
    const QPointer<Batch> alive(batch);
    for (size_t i = 0; i < indices.size() && alive; ++i) {
        Query *query = entries[indices[i]].query;
        const EntryOutcome &outcome = outcomes.at(int(i));
        if (!query)
            continue;
        if (outcome.isFault)
            reportEntryFault(query, outcome.code, outcome.text, outcome.origin);
        else
            reportEntryValues(query, outcome.values);
    }
}

void Batch::Private::multicallFailed(int code, const QString &text, FaultOrigin origin)
{
    // Only a fault from the server can lead to single calls; one of any other origin goes to every
    // sent entry.
    if (fallback && origin == FaultOrigin::Server && meansNoMulticall(code, text))
        return fallBack();
    const std::vector<size_t> indices = sentEntries();
    const QPointer<Batch> alive(batch);
    for (size_t i = 0; i < indices.size() && alive; ++i) {
        if (Query *query = entries[indices[i]].query)
            reportEntryFault(query, code, text, origin);
    }
}

void Batch::Private::fallBack()
{
    for (const Entry &entry : entries) {
        if (!entry.sent || !entry.open || !entry.query)
            continue;
        // The params already hold the leading arguments from prepare(); adding them here would
        // send them twice.
        Query *single = startWithoutLeadingArguments(client, entry.call.method, entry.call.params);
        if (!single)
            continue;
        singleCalls.append(single);
        const QPointer<Query> query = entry.query;
        // The lambda holds a guarded pointer, since the entry's query may be destroyed before its
        // single call answers.
        QObject::connect(single, &Query::message, batch, [query](const QList<QVariant> &values) {
            if (query)
                reportEntryValues(query, values);
        });
        QObject::connect(single, &Query::fault, batch,
                         [query, single](int code, const QString &text) {
                             if (query)
                                 reportEntryFault(query, code, text, single->faultOrigin());
                         });
    }
}

// Queued with the batch as context, so finished() is emitted from the event loop, and not at all
// if the batch is destroyed first.
void Batch::Private::finishSoon()
{
    QMetaObject::invokeMethod(
        batch, [this] { finish(); }, Qt::QueuedConnection);
}

void Batch::Private::finish()
{
    // A slot on finished() may delete the batch, and this object with it, so batch is read again
    // only if the guard still holds.
    const QPointer<Batch> alive(batch);
    Q_EMIT batch->finished();
    if (alive)
        batch->deleteLater();
}

// Deletes the calls at once, which also cuts their connections, so no late answer reaches an
// entry. The guarded pointers skip calls that are already gone.
void Batch::Private::dropCalls()
{
    for (const QPointer<Query> &call : qAsConst(singleCalls)) {
        if (call)
            delete static_cast<QObject *>(call.data());
    }
    singleCalls.clear();
    if (multicall)
        delete static_cast<QObject *>(multicall.data());
}

Batch::Batch(Client *client) : QObject(client), d(new Private(this, client)) { }

Batch::~Batch()
{
    d->dropCalls();
    delete d;
}

Query *Batch::add(const QString &method, const QList<QVariant> &args, QObject *msgObj,
                  const char *messageSlot, QObject *faultObj, const char *faultSlot,
                  const QVariant &id)
{
    Query *query = add(method, args, id);
    if (query) {
        // As Client::call() connects them: Qt checks the signatures and warns.
        connect(query, SIGNAL(message(QList<QVariant>, QVariant)), msgObj, messageSlot);
        connect(query, SIGNAL(fault(int, QString, QVariant)), faultObj, faultSlot);
    }
    return query;
}

Query *Batch::add(const QString &method, const QList<QVariant> &args, const QVariant &id)
{
    if (!d->mayChange("add to"))
        return nullptr;
    Query *query = Query::create(id, this);
    // The index, not a reference, goes into the callbacks: push_back may move the entries, but
    // none is ever removed.
    const size_t index = d->entries.size();
    d->entries.push_back({query, {method, args}});
    ++d->open;
    connect(query, &Query::finished, this, [this, index] { d->entryDone(index); });
    connect(query, &QObject::destroyed, this, [this, index] { d->entryDone(index); });
    return query;
}

int Batch::count() const
{
    return int(d->entries.size());
}

void Batch::send()
{
    if (!d->mayChange("send"))
        return;
    // Set before prepare(), so that add() is refused while the entries are walked and the last
    // outcome can end the batch.
    d->sent = true;
    const QList<MulticallEntry> calls = d->prepare();
    // No entry is left whose outcome could trigger finish(), as with an empty batch, so it is
    // queued here.
    if (d->open == 0)
        return d->finishSoon();
    // Every entry still open was unsendable; their own faults bring the count to 0 and end the
    // batch.
    if (calls.isEmpty())
        return;
    Query *multicall = startWithoutLeadingArguments(d->client, QStringLiteral("system.multicall"),
                                                    {multicallParameter(calls)});
    d->multicall = multicall;
    connect(multicall, &Query::message, this,
            [this](const QList<QVariant> &values) { d->multicallAnswered(values); });
    connect(multicall, &Query::fault, this, [this, multicall](int code, const QString &text) {
        d->multicallFailed(code, text, multicall->faultOrigin());
    });
}

void Batch::abort()
{
    if (thread() != QThread::currentThread()) {
        ostrelWarning() << "Cannot abort a batch from a thread other than its own";
        return;
    }
    // Marking the batch as sent lets entryDone() finish it once the last aborted entry reports,
    // even if send() was never called.
    const bool wasSent = std::exchange(d->sent, true);
    d->dropCalls();
    for (const Entry &entry : d->entries) {
        if (entry.open && entry.query)
            entry.query->abort();
    }
    // Without open entries nothing else would end an unsent batch. One already sent has its finish
    // under way, and a second would emit finished() twice.
    if (!wasSent && d->open == 0)
        d->finishSoon();
}

Batch::ResultShape Batch::resultShape() const
{
    return d->shape;
}

void Batch::setResultShape(ResultShape shape)
{
    d->shape = shape;
}

bool Batch::singleCallFallback() const
{
    return d->fallback;
}

void Batch::setSingleCallFallback(bool enabled)
{
    d->fallback = enabled;
}

} // namespace Ostrel
