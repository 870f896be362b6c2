#include "formatting.h"

#include "escaping.h"
#include "jsonvalues.h"
#include "texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

namespace Ostrel::Cli {
namespace {

// A string in double quotes, escaped as JSON escapes it, so that it stays on one line, and
// with no character left that could steer the terminal.
QString quoted(const QString &text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return escapeControls(QString::fromUtf8(json.mid(1, json.size() - 2)));
}

QString scalarText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return QLatin1String("bool ") + QLatin1String(value.toBool() ? "true" : "false");
    case QMetaType::Int:
        return QLatin1String("int ") + QString::number(value.toInt());
    case QMetaType::LongLong:
        return QLatin1String("i8 ") + QString::number(value.toLongLong());
    case QMetaType::Nullptr:
        return QStringLiteral("nil");
    case QMetaType::Double:
        // 1.0 prints as "double 1"; the word in front tells it from "int 1".
        return QLatin1String("double ")
            + QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString:
        return QLatin1String("string ") + quoted(value.toString());
    case QMetaType::QByteArray:
        return QLatin1String("base64 ") + QString::fromLatin1(value.toByteArray().toBase64());
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        return QLatin1String("datetime ")
            + (dateTime.isValid() ? dateTime.toString(Qt::ISODate) : QStringLiteral("(invalid)"));
    }
    default:
        return QStringLiteral("(unreadable value)");
    }
}

void appendReadable(QString &out, const QVariant &value, const QString &label, int depth)
{
    // Each call writes whole lines, ending in a line break. For a map with "a" holding a list of
    // int 1, depth 0 writes "struct {", depth 1 writes "a": array [ after two spaces, depth 2
    // writes "int 1" after four, and the closing brackets return to the indent of their opening
    // line.
    const QString indent(depth * 2, QLatin1Char(' '));
    out += indent + label;
    if (value.userType() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            out += QLatin1String("array []\n");
            return;
        }
        out += QLatin1String("array [\n");
        for (const QVariant &element : list)
            appendReadable(out, element, QString(), depth + 1);
        out += indent + QLatin1String("]\n");
    } else if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += QLatin1String("struct {}\n");
            return;
        }
        out += QLatin1String("struct {\n");
        for (auto it = map.begin(); it != map.end(); ++it)
            appendReadable(out, it.value(), quoted(it.key()) + QLatin1String(": "), depth + 1);
        out += indent + QLatin1String("}\n");
    } else {
        out += scalarText(value) + QLatin1Char('\n');
    }
}

// What the library could not read: an invalid variant, or a date-time that did not parse.
bool isUnreadable(const QVariant &value)
{
    // This and containsUnreadable() call each other, so one bad value deep inside a nested list or
    // map makes the whole value unreadable.
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    case QMetaType::QVariantList:
        return containsUnreadable(value.toList());
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::any_of(map.cbegin(), map.cend(), isUnreadable);
    }
    default:
        return false;
    }
}

} // namespace

bool containsUnreadable(const QList<QVariant> &values)
{
    // any_of() stops at the first hit and gives false for an empty list.
    return std::any_of(values.cbegin(), values.cend(), isUnreadable);
}

QString faultLine(int code, const QString &text)
{
    return cliText("fault %1: %2").arg(code).arg(text);
}

QString formatReadable(const QList<QVariant> &values)
{
    // Top-level values follow one another at depth 0; no values give an empty string.
    QString out;
    for (const QVariant &value : values)
        appendReadable(out, value, QString(), 0);
    return out;
}

QByteArray formatJson(const QList<QVariant> &values)
{
    QJsonArray array;
    for (const QVariant &value : values)
        array.append(toTypedJson(value));
    // Qt's writer escapes only the C0 controls; outside strings JSON has no others to escape.
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return escapeControls(QString::fromUtf8(json)).toUtf8() + '\n';
}

} // namespace Ostrel::Cli
