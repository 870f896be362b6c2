/*
 * Routes each POST to a transport and holds what jobs of every transport share: metadata, and the
 * delivery of body, trace and result. http_post() asks the calling thread's backend first, if one
 * is set, and otherwise chooses SCGI or libcurl by the URL's scheme. Body pieces and the result
 * reach a job's consumer, if it has one, before the base class or the signal passes them on.
 */
#include "tenvo.h"

#include "curltransfer_p.h"
#include "scgijob_p.h"
#include "tenvo_backend_p.h"
#include "tenvo_options_p.h"

#include <QUrl>

#include <algorithm>

namespace Tenvo {

class Job::Private
{
public:
    QMap<QString, QString> metaData;
};

Job::Job(QObject *parent) : Errand(parent), d(new Private) { }

Job::~Job()
{
    delete d;
}

void Job::addMetaData(const QString &key, const QString &value)
{
    d->metaData.insert(key, value);
    metaDataAdded(key, value);
}

void Job::addMetaData(const MetaDataPairs &first, const QMap<QString, QString> &then)
{
    // Sharing needs an empty map and no key found in first alone, as that pair would be lost. With
    // first a=1 and then a=2, b=3, both ways end in a=2, b=3.
    const bool shared = d->metaData.isEmpty()
        && std::all_of(first.cbegin(), first.cend(),
                       [&then](const auto &pair) { return then.contains(pair.first); });
    if (shared)
        d->metaData = then;
    // When shared, the map is already final, so only the hook runs: it still gets a=1 before a=2,
    // but metaData() gives 2 throughout.
    const auto add = [this, shared](const QString &key, const QString &value) {
        if (shared)
            metaDataAdded(key, value);
        else
            addMetaData(key, value);
    };
    for (const auto &[key, value] : first)
        add(key, value);
    for (auto it = then.cbegin(); it != then.cend(); ++it)
        add(it.key(), it.value());
}

QString Job::metaData(const QString &key) const
{
    return d->metaData.value(key);
}

QMap<QString, QString> Job::allMetaData() const
{
    return d->metaData;
}

void Job::metaDataAdded(const QString &, const QString &) { }

TransferJob::TransferJob(QObject *parent) : Job(parent) { }

TransferJob::~TransferJob() = default;

void TransferJob::emitData(const QByteArray &bytes)
{
    if (isFinished())
        return;
    if (consumer)
        consumer->jobData(bytes);
    Q_EMIT data(this, bytes);
}

void TransferJob::announceResult()
{
    if (consumer)
        consumer->jobResult(this);
    Errand::announceResult();
}

void TransferJob::emitTrace(TraceKind kind, const QByteArray &text)
{
    if (!isFinished())
        Q_EMIT traced(kind, text);
}

Backend::~Backend() = default;

// Per thread, because a backend's jobs live in the thread that made them.
static thread_local Backend *currentBackend = nullptr;

void setBackend(Backend *backend)
{
    currentBackend = backend;
}

TransferJob *http_post(const QUrl &url, const QByteArray &postData, JobFlags flags)
{
    return http_post(url, postData, TransferOptions(), flags);
}

TransferJob *http_post(const QUrl &url, const QByteArray &postData, const TransferOptions &options,
                       JobFlags flags)
{
    if (currentBackend)
        return currentBackend->post(url, postData, flags);
    // The URL's scheme alone picks the transport; libcurl refuses the schemes neither has.
    if (url.scheme() == QLatin1String("scgi"))
        return ScgiTransfer::post(url, postData, options);
    return CurlTransfer::post(url, postData, options);
}

QByteArray rawHeader(const RawHeaders &headers, const QByteArray &name)
{
    // The first of several headers with the same name wins.
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

void closeIdleConnections()
{
    CurlTransfer::closeIdleConnections();
}

} // namespace Tenvo

#include "moc_tenvo.cpp"
