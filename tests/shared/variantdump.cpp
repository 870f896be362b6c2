/*
 * Turns variants and decoded responses into text that tests can compare. variantDump() branches on
 * the stored type and calls itself for list elements and map members; responseDump() embeds such a
 * dump in one line with the error and parser details.
 */
#include "variantdump.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

QString variantDump(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("invalid");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("bool(true)") : QStringLiteral("bool(false)");
    case QMetaType::Int:
        return QStringLiteral("int(%1)").arg(value.toInt());
    case QMetaType::Double:
        // The shortest form that reads back as the same double: 0.1 stays "0.1", and 1.0 becomes
        // "1", told from an int by the prefix.
        return QStringLiteral("double(%1)")
            .arg(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    case QMetaType::QString:
        return QStringLiteral("QString(\"%1\")").arg(value.toString());
    case QMetaType::QByteArray:
        return QStringLiteral("QByteArray(0x%1)")
            .arg(QString::fromLatin1(value.toByteArray().toHex()));
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        // An invalid date-time would give an empty string, so it is named.
        return QStringLiteral("QDateTime(%1)")
            .arg(dateTime.isValid() ? dateTime.toString(Qt::ISODateWithMs)
                                    : QStringLiteral("invalid"));
    }
    case QMetaType::QVariantList: {
        QStringList elements;
        for (const QVariant &element : value.toList())
            elements.append(variantDump(element));
        return QLatin1Char('[') + elements.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList members;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so the text does not depend on the order in which the
        // map was filled.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members.append(QLatin1Char('"') + it.key() + QLatin1String("\": ")
                           + variantDump(it.value()));
        return QLatin1Char('{') + members.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    default:
        // Other types show their Qt name: a qlonglong 5 becomes "qlonglong(5)".
        return QString::fromLatin1(value.typeName()) + QLatin1Char('(') + value.toString()
            + QLatin1Char(')');
    }
}

QString responseDump(const Ostrel::DecodedResponse &response)
{
    // arg() fills the lowest-numbered marker left, so the calls must follow the numbering.
    return QStringLiteral("kind %1, code %2, text \"%3\", values %4, parser \"%5\" at %6:%7")
        .arg(response.kind)
        .arg(response.parsed.errorCode)
        .arg(response.parsed.errorText, variantDump(response.parsed.values), response.parserError)
        .arg(response.errorLine)
        .arg(response.errorColumn);
}
