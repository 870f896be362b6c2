#pragma once

#include <QString>
#include <QVariant>

namespace Ostrel::Cli {

// The forms in which date-times were written, as flags: the call sends the form it was typed in.
enum DateForms { NoDateTime = 0, CompactDateTime = 1, ExtendedDateTime = 2 };

// What one ARG of the command line stands for: the value to send, or why there is none.
struct ParsedArgument
{
    QVariant value;
    QString error; // a one-line reason; empty when value holds the argument
    int dateForms = NoDateTime; // of the date-times within value
    bool readStdin = false;

    bool isValid() const { return error.isEmpty(); }
};

inline ParsedArgument accepted(const QVariant &value, int dateForms = NoDateTime)
{
    return {value, QString(), dateForms};
}

inline ParsedArgument refused(const QString &reason)
{
    return {QVariant(), reason};
}

} // namespace Ostrel::Cli
