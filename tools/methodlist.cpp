#include "methodlist.h"

#include "escaping.h"
#include "formatting.h"

#include <QRegularExpression>

#include <algorithm>

namespace Ostrel::Cli {
namespace {

bool isString(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

bool isListOfStrings(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return true;
    if (value.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList list = value.toList();
    return std::all_of(list.cbegin(), list.cend(), isString);
}

QString signatureText(const QString &name, const QStringList &types)
{
    return types.value(0) + QLatin1Char(' ') + name + QLatin1Char('(')
        + types.mid(1).join(QLatin1String(", ")) + QLatin1Char(')');
}

QByteArray readableList(const QList<MethodInfo> &methods)
{
    QString out;
    for (const MethodInfo &method : methods) {
        out += escapeControls(method.name) + QLatin1Char('\n');
        for (const QStringList &types : method.signatures)
            out += QLatin1String("  ") + escapeControls(signatureText(method.name, types))
                + QLatin1Char('\n');
        if (!method.help.isEmpty())
            out += QLatin1String("  ") + escapeControls(method.help) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray jsonList(const QList<MethodInfo> &methods)
{
    // formatJson() prints the values of one call as an array and escapes them: so the list
    // is one such value, taken out of its brackets again.
    QVariantList entries;
    for (const MethodInfo &method : methods) {
        QVariantList signatures;
        for (const QStringList &types : method.signatures)
            signatures.append(QVariant(QVariantList(types.cbegin(), types.cend())));
        entries.append(QVariantMap{{QStringLiteral("name"), method.name},
                                   {QStringLiteral("signatures"), signatures},
                                   {QStringLiteral("help"), method.help}});
    }
    const QByteArray json = formatJson({QVariant(entries)});
    return json.mid(1, json.size() - 3) + '\n';
}

} // namespace

QStringList methodNames(const QList<QVariant> &values, bool *ok)
{
    *ok = values.size() == 1 && isListOfStrings(values.first());
    return *ok ? values.first().toStringList() : QStringList();
}

QStringList matchingNames(const QStringList &names, const QString &pattern)
{
    if (pattern.isEmpty())
        return names;
    const QRegularExpression glob(QRegularExpression::anchoredPattern(
        QRegularExpression::wildcardToRegularExpression(pattern)));
    QStringList matching;
    std::copy_if(names.cbegin(), names.cend(), std::back_inserter(matching),
                 [&glob](const QString &name) { return glob.match(name).hasMatch(); });
    return matching;
}

QList<QStringList> signaturesOf(const QList<QVariant> &values)
{
    const QVariantList list = values.value(0).toList();
    if (values.size() != 1 || !values.first().canConvert<QVariantList>()
        || !std::all_of(list.cbegin(), list.cend(), isListOfStrings))
        return {};
    QList<QStringList> signatures;
    for (const QVariant &signature : list) {
        if (!signature.toList().isEmpty())
            signatures.append(signature.toStringList());
    }
    return signatures;
}

QString helpLineOf(const QList<QVariant> &values)
{
    if (values.size() != 1 || !isString(values.first()))
        return QString();
    const QStringList lines = values.first().toString().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QString();
}

QByteArray formatMethodList(const QList<MethodInfo> &methods, bool json)
{
    return json ? jsonList(methods) : readableList(methods);
}

} // namespace Ostrel::Cli
