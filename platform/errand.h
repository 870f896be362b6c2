#pragma once

// Errand: the platform's unit of asynchronous work, on which the transfers are built.
// It promises that a job emits result() at most once and is then deleted, through the
// event loop (deleteLater) or, where its subclass knows that to be safe, as soon as
// result() has returned, and that kill() stops it for good, with that one report or none. It knows
// nothing of HTTP or XML-RPC and schedules nothing itself: when the work reports is the subclass's
// choice. Not thread-safe: a job is used on its own thread.

#include <QObject>
#include <QString>

// Base class of asynchronous jobs. A job reports once through result() and then deletes
// itself; callers never delete a job. kill() stops it early.
class Errand : public QObject
{
    Q_OBJECT
public:
    enum KillVerbosity {
        Quietly = 0, // stop and emit nothing
        EmitResult = 1, // stop and emit result() with the KilledError code
    };
    Q_ENUM(KillVerbosity)

    // The error code of a killed job; transfer codes follow it (see tenvo.h).
    enum { KilledError = 100 };

    explicit Errand(QObject *parent = nullptr);
    ~Errand() override;

    // 0 while running and after success.
    int error() const;
    // The text for a nonzero error(); empty for success.
    virtual QString errorString() const;

    // Stops the job. Returns false if it had already reported.
    bool kill(KillVerbosity verbosity = Quietly);

Q_SIGNALS:
    void result(Errand *job);

protected:
    void setError(int code);
    void setErrorText(const QString &text);
    QString errorText() const;
    // True once the job has reported or been killed.
    bool isFinished() const;
    // Emits result() once and schedules the job's deletion; later calls do nothing.
    void emitResult();
    // The same, but deletes the job as soon as result() has returned. Only for a caller on
    // whose stack nothing of the job runs: no signal of the job's, none of its handlers.
    void emitResultAndDelete();
    // Stops the work behind the job; called by kill() before it reports or deletes.
    // error() already holds KilledError when the kill will emit result().
    virtual void doKill();
    // Emits result(); a subclass may hand the result to someone first.
    virtual void announceResult();

private:
    bool report();

    class Private;
    Private *const d;
};
