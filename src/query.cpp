#include "query.h"

#include "calloptions_p.h"
#include "encoder_p.h"
#include "faultcodes.h"
#include "glossa.h"
#include "logging_p.h"
#include "pendinglist_p.h"
#include "queryreports_p.h"
#include "responsepath_p.h"
#include "tenvo_options_p.h"
#include "threadchangewatch_p.h"

#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>

namespace Ostrel {

namespace {
// The transfer codes pass from the job to the caller unchanged.
static_assert(int(KilledError) == int(Errand::KilledError));
static_assert(int(MalformedUrlError) == int(Tenvo::ErrorMalformedUrl));
static_assert(int(UnsupportedProtocolError) == int(Tenvo::ErrorUnsupportedProtocol));
static_assert(int(UnknownHostError) == int(Tenvo::ErrorUnknownHost));
static_assert(int(ConnectionRefusedError) == int(Tenvo::ErrorConnectionRefused));
static_assert(int(ConnectTimeoutError) == int(Tenvo::ErrorConnectTimeout));
static_assert(int(ResponseTimeoutError) == int(Tenvo::ErrorResponseTimeout));
static_assert(int(TlsError) == int(Tenvo::ErrorTls));
static_assert(int(HttpStatusError) == int(Tenvo::ErrorHttpStatus));
static_assert(int(ConnectionDroppedError) == int(Tenvo::ErrorConnectionDropped));
static_assert(int(AccessDeniedError) == int(Tenvo::ErrorAccessDenied));
static_assert(int(ResponseTooLargeError) == int(Tenvo::ErrorResponseTooLarge));
static_assert(int(TransferError) == int(Tenvo::ErrorTransfer));

struct Fault
{
    int code;
    QString text;
};

// The fault that a response other than a success response is reported as.
Fault faultOf(const DecodedResponse &response)
{
    switch (response.kind) {
    case DecodedResponse::InvalidMarkup:
        return {InvalidMarkupError,
                // Translators: %1 is the XML parser's error message, %2 the line and %3 the
                // column of the error.
                glossd(ostrelTextDomain, "Received invalid XML markup: %1 at %2:%3")
                    .subs(response.parserError, 0, QLatin1Char(' '))
                    .subs(response.errorLine, 0, 10, QLatin1Char(' '))
                    .subs(response.errorColumn, 0, 10, QLatin1Char(' '))
                    .toString()};
    case DecodedResponse::UnknownMarkup:
        return {UnknownMarkupError,
                glossd(ostrelTextDomain, "Unknown type of XML markup received").toString()};
    case DecodedResponse::TooDeep:
        return {MarkupTooDeepError,
                glossd(ostrelTextDomain, "Received XML markup nested too deeply").toString()};
    case DecodedResponse::TooLargeForDom:
        return {ResponseTooLargeError,
                // The document decoder reads what the direct one cannot (a document type).
                glossd(ostrelTextDomain,
                       "The response needs the document decoder, which "
                       "takes at most %1 MiB")
                    .subs(int(DomPathSizeLimit / (1024 * 1024)))
                    .toString()};
    case DecodedResponse::Message:
    case DecodedResponse::Fault:
        break;
    }
    return {response.parsed.errorCode, response.parsed.errorText};
}

// Where the value lies, such as: parameter 2, member "when", element 1.
QString placeOf(const Unsendable &unsendable)
{
    QStringList steps{
        // Translators: counted from 1.
        glossd(ostrelTextDomain, "parameter %1").subs(unsendable.parameter).toString()};
    for (const ValueStep &step : unsendable.path) {
        if (step.element > 0)
            // Translators: an element of an array, counted from 1.
            steps << glossd(ostrelTextDomain, "element %1").subs(step.element).toString();
        else
            // Translators: a member of a struct; %1 is its name.
            steps << glossd(ostrelTextDomain, "member \"%1\"").subs(step.member).toString();
    }
    return steps.join(QLatin1String(", "));
}

Fault faultOf(const Unsendable &unsendable)
{
    if (unsendable.typeName.isEmpty())
        return {UnsendableValueError,
                glossd(ostrelTextDomain,
                       "Cannot send the method name: it holds a character that XML cannot carry")
                    .toString()};
    return {UnsendableValueError,
            // Translators: %1 is the name of a Qt type, such as QDate; %2 says where the
            // value is, such as 'parameter 2, member "when"', built from the texts above.
            glossd(ostrelTextDomain, "Cannot send a value of type %1 (%2)")
                .subs(unsendable.typeName)
                .subs(placeOf(unsendable))
                .toString()};
}
} // namespace

namespace {
// Of a query that no client started.
const std::shared_ptr<const CallOptions> &defaultCallOptions()
{
    static const auto options = std::make_shared<const CallOptions>();
    return options;
}
} // namespace

class Query::Private final : public Tenvo::TransferJob::Consumer
{
public:
    explicit Private(Query *query) : query(query) { }

    void jobData(const QByteArray &data) override { buffer.append(data); }
    void jobResult(Errand *job) override;
    void emitOutcomeOf(const Errand *job);
    // Emits the outcome, then finished(), unless a receiver destroyed the query (or the
    // client, and with it this query) while it handled the outcome: finished() is then
    // owed to no one.
    template<typename EmitOutcome> void end(EmitOutcome emitOutcome);
    // Leaves the client's list of pending calls, if it is on one.
    void leavePendingList();
    // Kills the running jobs quietly; true if there were any.
    bool stopJobs();
    // Stops the call before the query's thread changes; it then ends with MovedToThreadError.
    void leaveThread();
    // Ends a call that has no transfer left with @p fault, from the event loop. A fault
    // queued later, before the first was delivered, replaces it: there is one outcome.
    void queueFault(Fault fault);
    void reportFault(const Fault &fault);

    Query *const query;
    std::shared_ptr<const CallOptions> options = defaultCallOptions();
    QByteArray buffer;
    QVariant id;
    // Not owned: jobs delete themselves, or their thread's transport frees them when the
    // thread ends. A call has one, held in place.
    QVarLengthArray<QPointer<Errand>, 1> pendingJobs;
    // A child of the query that calls leaveThread(), unless the client does it.
    ThreadChangeWatch *threadChangeWatch = nullptr;
    PendingList *pendingList = nullptr; // the client's, until the outcome is emitted
    std::optional<Fault> queuedFault; // set while its report waits in the event loop
    bool finished = false; // from the emission of the outcome on
    FaultOrigin origin = FaultOrigin::None; // set just before a fault is emitted
};

void setPendingList(Query *query, PendingList *list)
{
    query->d->pendingList = list;
}

void Query::Private::leavePendingList()
{
    if (pendingList)
        pendingList->remove(query);
    pendingList = nullptr;
}

void leaveThread(Query *query)
{
    query->d->leaveThread();
}

void Query::Private::leaveThread()
{
    // The jobs belong to the old thread: they stop there. The report, posted to the query,
    // moves along with it and comes from the new thread's event loop.
    if (stopJobs())
        queueFault(
            {MovedToThreadError,
             glossd(ostrelTextDomain, "The call was stopped: its client moved to another thread")
                 .toString()});
}

void Query::Private::jobResult(Errand *job)
{
    pendingJobs.erase(std::remove(pendingJobs.begin(), pendingJobs.end(), job), pendingJobs.end());
    if (options->trace && !buffer.isEmpty()) {
        // The handler may abort the call or destroy it; then that is its outcome.
        const QPointer<Query> alive(query);
        const CallTrace handOn = options->trace; // which may go with the query
        handOn(Tenvo::ResponseBody, buffer);
        if (!alive || queuedFault)
            return;
    }
    end([this, job] { emitOutcomeOf(job); });
}

template<typename EmitOutcome> void Query::Private::end(EmitOutcome emitOutcome)
{
    finished = true;
    leavePendingList();
    const QPointer<Query> alive(query);
    emitOutcome();
    if (!alive)
        return;
    // Before any receiver of finished() runs, as the client's connection did.
    if (options->deletedWhenFinished)
        query->deleteLater();
    Q_EMIT query->finished(query);
}

void Query::Private::emitOutcomeOf(const Errand *job)
{
    if (job->error() != 0) {
        origin = FaultOrigin::Transport;
        Q_EMIT query->fault(job->error(), job->errorString(), id);
        return;
    }
    const DecodedResponse response = decodeResponse(buffer);
    const bool parsed = response.kind != DecodedResponse::InvalidMarkup
        && response.kind != DecodedResponse::TooDeep;
    // Freed, not just emptied (Qt 6 keeps the room of a truncated array): the query may
    // wait a while for its deferred deletion.
    if (parsed)
        buffer.clear();
    if (response.kind == DecodedResponse::Message) {
        Q_EMIT query->message(response.parsed.values, id);
    } else {
        const Fault fault = faultOf(response);
        origin
            = response.kind == DecodedResponse::Fault ? FaultOrigin::Server : FaultOrigin::Response;
        Q_EMIT query->fault(fault.code, fault.text, id);
    }
}

bool Query::Private::stopJobs()
{
    bool stopped = false;
    for (const QPointer<Errand> &job : qAsConst(pendingJobs))
        stopped = (job && job->kill(Errand::Quietly)) || stopped;
    pendingJobs.clear();
    buffer.clear();
    return stopped;
}

void Query::Private::queueFault(Fault fault)
{
    const bool queued = queuedFault.has_value();
    queuedFault = std::move(fault);
    if (queued)
        return;
    QMetaObject::invokeMethod(
        query,
        [this] {
            const Fault fault = *std::move(queuedFault);
            queuedFault.reset();
            reportFault(fault);
        },
        Qt::QueuedConnection);
}

void Query::Private::reportFault(const Fault &fault)
{
    end([this, &fault] {
        origin = FaultOrigin::Call;
        Q_EMIT query->fault(fault.code, fault.text, id);
    });
}

void reportEntryValues(Query *query, const QList<QVariant> &values)
{
    Query::Private *d = query->d;
    if (!d->finished && !d->queuedFault)
        d->end([d, &values] { Q_EMIT d->query->message(values, d->id); });
}

void reportEntryFault(Query *query, int code, const QString &text, FaultOrigin origin)
{
    Query::Private *d = query->d;
    if (!d->finished && !d->queuedFault)
        d->end([d, code, &text, origin] {
            d->origin = origin;
            Q_EMIT d->query->fault(code, text, d->id);
        });
}

void reportEntryUnsendable(Query *query, const Unsendable &unsendable)
{
    if (!query->d->finished)
        query->d->queueFault(faultOf(unsendable));
}

const Tenvo::Job::MetaDataPairs &callMetaData()
{
    static const Tenvo::Job::MetaDataPairs pairs{
        {QStringLiteral("content-type"), QStringLiteral("Content-Type: text/xml; charset=utf-8")},
        {QStringLiteral("ConnectTimeout"), QStringLiteral("50")}};
    return pairs;
}

void setCallOptions(Query *query, const CallOptions &options)
{
    // A copy per query would cost each call in flight its size.
    std::shared_ptr<const CallOptions> shared = options.weak_from_this().lock();
    query->d->options = shared ? std::move(shared) : std::make_shared<const CallOptions>(options);
}

Query::Query(const QVariant &id, QObject *parent) : QObject(parent), d(new Private(this))
{
    d->id = id;
}

Query::~Query()
{
    d->leavePendingList();
    d->stopJobs();
    delete d;
}

Query *Query::create(const QVariant &id, QObject *parent)
{
    return new Query(id, parent);
}

void Query::call(const QUrl &server, const QString &method, const QList<QVariant> &args,
                 const QMap<QString, QString> &jobMetaData)
{
    Unsendable unsendable;
    QByteArray document = composeCall(method, args, d->options->codec, &unsendable);
    if (document.isEmpty()) {
        // Nothing goes out; the fault comes from the event loop, as every outcome does.
        d->queueFault(faultOf(unsendable));
        return;
    }
    // The transfer holds the document until the call ends, without the encoder's room
    // beyond it. A small one is copied at its size, so that its room (half a KiB for most
    // calls) serves the next call's encoding instead of staying a hole beside it; a large
    // one, up to half of which may be room, shrinks in place, which copies nothing.
    constexpr int copiedDocumentSize = 16 * 1024;
    if (document.size() < copiedDocumentSize)
        document = QByteArray(document.constData(), document.size());
    else
        document.squeeze();
    Tenvo::TransferJob *job
        = Tenvo::http_post(server, document, d->options->transfer, Tenvo::HideProgressInfo);
    if (!job) {
        ostrelWarning() << "Unable to create Tenvo job for"
                        << server.toString(QUrl::RemovePassword);
        return;
    }
    job->addMetaData(callMetaData(), jobMetaData);

    job->setConsumer(d);
    if (d->options->trace)
        connect(job, &Tenvo::TransferJob::traced, this,
                [this](Tenvo::TraceKind kind, const QByteArray &text) {
                    const CallTrace handOn = d->options->trace; // which may go with the query
                    handOn(kind, text);
                });
    d->pendingJobs.append(job);
    if (!d->threadChangeWatch && !d->options->clientLeavesThread)
        d->threadChangeWatch = new ThreadChangeWatch(this, [this] { d->leaveThread(); });
}

void Query::abort()
{
    if (thread() != QThread::currentThread()) {
        ostrelWarning() << "Cannot abort a call from a thread other than its own";
        return;
    }
    if (d->finished)
        return;
    d->stopJobs();
    d->queueFault({CallAbortedError, glossd(ostrelTextDomain, "The call was aborted").toString()});
}

bool Query::isFinished() const
{
    return d->finished;
}

FaultOrigin Query::faultOrigin() const
{
    return d->origin;
}

// Slots of the meta-object, which stays as it is; the jobs hand their data and result to
// the private record directly.
void Query::slotData(Tenvo::Job *, const QByteArray &data)
{
    d->jobData(data);
}

void Query::slotResult(Errand *job)
{
    d->jobResult(job);
}

} // namespace Ostrel
