#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Ostrel::Cli {

// What --list shows of one method of the server.
struct MethodInfo
{
    QString name;
    QList<QStringList> signatures; // each the return type, then the parameters' types
    QString help; // the first line of its help
};

/// The method names that system.listMethods returned in @p values; false in @p ok if they
/// are not one array of strings.
QStringList methodNames(const QList<QVariant> &values, bool *ok);

/// The names that match the glob @p pattern (* ? and [...], the whole name); all for an
/// empty pattern.
QStringList matchingNames(const QStringList &names, const QString &pattern);

/// The signatures that system.methodSignature returned in @p values; none for anything
/// but an array of arrays of strings (servers answer "undef" or a text for none).
QList<QStringList> signaturesOf(const QList<QVariant> &values);

/// The first line of the help that system.methodHelp returned in @p values, trimmed.
QString helpLineOf(const QList<QVariant> &values);

/**
 * The methods for people: each name on a line of its own, below it, indented, each
 * signature as "RETURN NAME(PARAM, ...)" and the first line of the help. With @p json,
 * one JSON array of {"name", "signatures", "help"} objects. Escaped as formatReadable()
 * and formatJson() escape, since all of it comes from the server.
 */
QByteArray formatMethodList(const QList<MethodInfo> &methods, bool json);

} // namespace Ostrel::Cli
