#pragma once

#include <QByteArray>
#include <QString>

// What a Python script run to its end left behind.
struct PythonRun
{
    bool finished = false; // started, and ended within 30 s
    int exitCode = -1;
    QByteArray output; // its standard output
};

// Runs `python3 -c script` with input on its standard input; its standard error goes to
// the test's own.
PythonRun runPython(const QString &script, const QByteArray &input = QByteArray());
