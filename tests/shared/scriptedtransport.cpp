/*
 * Replaces the HTTP backend with one whose jobs act only when told to. post() hands out a job and
 * keeps a guarded pointer to it, and a killed job reports back through its transport pointer.
 */
#include "scriptedtransport.h"

ScriptedJob::ScriptedJob(const QUrl &url, const QByteArray &postData, Tenvo::JobFlags flags)
    : url(url), postData(postData), flags(flags)
{ }

void ScriptedJob::deliver(const QByteArray &chunk)
{
    emitData(chunk);
}

void ScriptedJob::finish(int error, const QString &text)
{
    if (isFinished())
        return;
    // The error must be set first, since emitResult() lets listeners read it at once.
    setError(error);
    setErrorText(text);
    emitResult();
}

void ScriptedJob::metaDataAdded(const QString &key, const QString &value)
{
    metaDataLog.append(qMakePair(key, value));
}

void ScriptedJob::doKill()
{
    if (!transport)
        return;
    // Errand::kill() sets KilledError before doKill() only when the kill emits a result.
    const auto verbosity = error() == Errand::KilledError ? Errand::EmitResult : Errand::Quietly;
    transport->kills.append({int(transport->jobs.indexOf(this)), verbosity});
}

ScriptedTransport::ScriptedTransport()
{
    Tenvo::setBackend(this);
}

ScriptedTransport::~ScriptedTransport()
{
    Tenvo::setBackend(nullptr);
    // Jobs can outlive the transport; without this a later kill would write through a dangling
    // pointer.
    for (const QPointer<ScriptedJob> &job : qAsConst(jobs)) {
        if (job)
            job->transport = nullptr;
    }
}

Tenvo::TransferJob *ScriptedTransport::post(const QUrl &url, const QByteArray &postData,
                                            Tenvo::JobFlags flags)
{
    if (refuseJobs)
        return nullptr;
    auto *job = new ScriptedJob(url, postData, flags);
    job->transport = this;
    jobs.append(job);
    return job;
}
