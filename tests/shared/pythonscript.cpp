#include "pythonscript.h"

#include <QProcess>
#include <QStringList>

PythonRun runPython(const QString &script, const QByteArray &input)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral(OSTREL_PYTHON), {QStringLiteral("-c"), script});
    PythonRun run;
    if (!python.waitForStarted())
        return run;
    python.write(input);
    python.closeWriteChannel();
    run.finished = python.waitForFinished(30000);
    run.exitCode = python.exitCode();
    run.output = python.readAllStandardOutput();
    return run;
}
