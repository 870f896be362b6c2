/*
 * A job ends by one of two paths, and the first to set the finished flag shuts out the other. A
 * subclass stores its error and calls an emit method, which goes through report(); kill() stops
 * the work through doKill() first. Both emit through announceResult().
 */
#include "errand.h"

#include "glossa.h"

class Errand::Private
{
public:
    int error = 0;
    QString errorText;
    // Set once the job has reported or been killed; nothing is emitted after that.
    bool finished = false;
};

Errand::Errand(QObject *parent) : QObject(parent), d(new Private) { }

Errand::~Errand()
{
    delete d;
}

int Errand::error() const
{
    return d->error;
}

QString Errand::errorString() const
{
    if (d->error == 0)
        return QString();
    if (!d->errorText.isEmpty())
        return d->errorText;
    if (d->error == KilledError)
        return glossd(ostrelTextDomain, "The transfer was killed").toString();
    return glossd(ostrelTextDomain, "Unknown error %1").subs(d->error).toString();
}

bool Errand::kill(KillVerbosity verbosity)
{
    if (d->finished)
        return false;
    // Set first, so that an emitResult() or kill() reached from doKill() or a result() slot does
    // nothing.
    d->finished = true;
    if (verbosity == EmitResult) {
        // Set before doKill() so that the job can tell which kind of kill stops it.
        d->error = KilledError;
        // A text set earlier would otherwise hide the killed message in errorString().
        d->errorText.clear();
    }
    doKill();
    if (verbosity == EmitResult)
        announceResult();
    deleteLater();
    return true;
}

void Errand::setError(int code)
{
    d->error = code;
}

void Errand::setErrorText(const QString &text)
{
    d->errorText = text;
}

QString Errand::errorText() const
{
    return d->errorText;
}

bool Errand::isFinished() const
{
    return d->finished;
}

void Errand::emitResult()
{
    // After a kill this is false, and kill() itself schedules the deletion.
    if (report())
        deleteLater();
}

void Errand::emitResultAndDelete()
{
    if (report())
        delete this;
}

bool Errand::report()
{
    if (d->finished)
        return false;
    d->finished = true;
    announceResult();
    return true;
}

void Errand::doKill() { }

void Errand::announceResult()
{
    Q_EMIT result(this);
}

#include "moc_errand.cpp"
