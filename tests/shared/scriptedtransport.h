#pragma once

// A scripted stand-in for the HTTP transport, for what a real server cannot show
// deterministically: chosen chunks and errors, no job at all, and a record of kills.

#include "tenvo_backend_p.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>

class ScriptedTransport;

// One scripted POST. It does nothing by itself: the test drives it with deliver() and
// finish(). Like a real job it deletes itself after its result or its kill.
class ScriptedJob : public Tenvo::TransferJob
{
    Q_OBJECT
public:
    ScriptedJob(const QUrl &url, const QByteArray &postData, Tenvo::JobFlags flags);

    const QUrl url;
    const QByteArray postData;
    const Tenvo::JobFlags flags;

    // The metadata in effect: a later pair with the same key replaced the earlier one.
    using Tenvo::Job::allMetaData;
    // Every addMetaData() call, in order.
    QList<QPair<QString, QString>> metaDataLog;

    // Emits data(this, chunk) now; does nothing once the job has finished.
    void deliver(const QByteArray &chunk);
    // Sets the error code and text, emits result() now; the job then deletes itself.
    // Does nothing once the job has finished.
    void finish(int error = 0, const QString &text = QString());

protected:
    void metaDataAdded(const QString &key, const QString &value) override;
    void doKill() override;

private:
    friend class ScriptedTransport;
    ScriptedTransport *transport = nullptr;
};

// Installs itself as the calling thread's transport for its lifetime.
class ScriptedTransport : public Tenvo::Backend
{
public:
    ScriptedTransport(); // Tenvo::setBackend(this)
    ~ScriptedTransport() override; // Tenvo::setBackend(nullptr); live jobs stay alive
    Tenvo::TransferJob *post(const QUrl &url, const QByteArray &postData,
                             Tenvo::JobFlags flags) override;

    // When set, post() returns nullptr, as when no job can be made.
    bool refuseJobs = false;
    // Every job made, in order; an entry turns null once its job is deleted.
    QList<QPointer<ScriptedJob>> jobs;

    struct Kill
    {
        int job; // index in jobs
        Errand::KillVerbosity verbosity;
    };
    // Every kill of one of its jobs, in order.
    QList<Kill> kills;
};
