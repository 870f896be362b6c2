#include "decoderules_p.h"

#include "logging_p.h"
#include "unicode_p.h"

#include <QDateTime>

namespace Ostrel {

namespace {

QDateTime dateTimeFromText(const QString &text)
{
    // The compact form XML-RPC itself defines, 19980717T14:08:55, is local time; with a
    // trailing upper-case Z it is UTC (read by the zone field "t"). Everything else is read
    // as ISO 8601, which honours a Z or an offset itself.
    const bool compact = (text.size() == 17 || text.size() == 18) && text.at(4) != QLatin1Char('-')
        && text.at(11) == QLatin1Char(':');
    if (!compact)
        return QDateTime::fromString(text, Qt::ISODate);
    if (text.endsWith(QLatin1Char('Z')))
        return QDateTime::fromString(text, QStringLiteral("yyyyMMddTHH:mm:sst"));
    return QDateTime::fromString(text, QStringLiteral("yyyyMMddTHH:mm:ss"));
}

// How much of an unreadable text a warning quotes.
constexpr int QuotedTextLimit = 40;

// Integers and doubles as Qt reads them (base 10, surrounding white space allowed); anything
// else, out of range included, is unreadable rather than a silent zero.
template<typename Number>
ScalarValue numberFromText(const QString &text, Number (QString::*read)(bool *, int) const)
{
    bool ok = false;
    const Number number = (text.*read)(&ok, 10);
    return ok ? ScalarValue{number, true} : ScalarValue{};
}

ScalarValue doubleFromText(const QString &text)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? ScalarValue{number, true} : ScalarValue{};
}

ScalarValue booleanFromText(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("1") || lower == QLatin1String("true"))
        return {true, true};
    if (lower == QLatin1String("0") || lower == QLatin1String("false"))
        return {false, true};
    return {};
}

ScalarValue dateTimeValue(const QString &text)
{
    const QDateTime dateTime = dateTimeFromText(text);
    return {dateTime, dateTime.isValid()};
}

} // namespace

ValueType valueTypeNamed(QStringView tagName)
{
    // For an ASCII name, a case-insensitive comparison is the comparison of its lower-cased
    // form; other names are lower-cased first, since a few non-ASCII letters lower-case to
    // ASCII ones (the Kelvin sign to "k").
    QString lowered;
    const bool ascii = isAscii(tagName);
    if (!ascii)
        lowered = tagName.toString().toLower();
    // The extensions last: the standard types, far more common, pay nothing for them. Java's
    // servers write them with the "ex" prefix; the parse keeps prefixes.
    static const struct
    {
        QLatin1String name;
        ValueType type;
    } names[] = {
        {QLatin1String("string"), ValueType::String},
        {QLatin1String("i4"), ValueType::Int},
        {QLatin1String("int"), ValueType::Int},
        {QLatin1String("double"), ValueType::Double},
        {QLatin1String("boolean"), ValueType::Boolean},
        {QLatin1String("base64"), ValueType::Base64},
        {QLatin1String("datetime"), ValueType::DateTime},
        {QLatin1String("datetime.iso8601"), ValueType::DateTime},
        {QLatin1String("array"), ValueType::Array},
        {QLatin1String("struct"), ValueType::Struct},
        {QLatin1String("i8"), ValueType::I8},
        {QLatin1String("ex:i8"), ValueType::I8},
        {QLatin1String("nil"), ValueType::Nil},
        {QLatin1String("ex:nil"), ValueType::Nil},
    };
    for (const auto &entry : names) {
        if (ascii ? tagName.compare(entry.name, Qt::CaseInsensitive) == 0 : lowered == entry.name)
            return entry.type;
    }
    return ValueType::Unknown;
}

ScalarValue scalarFromText(ValueType type, const QString &text)
{
    switch (type) {
    case ValueType::String:
        return {text, true};
    case ValueType::Int:
        return numberFromText<int>(text, &QString::toInt);
    case ValueType::I8:
        return numberFromText<qlonglong>(text, &QString::toLongLong);
    case ValueType::Double:
        return doubleFromText(text);
    case ValueType::Boolean:
        return booleanFromText(text);
    case ValueType::Base64:
        return {QByteArray::fromBase64(text.toLatin1()), true};
    case ValueType::DateTime:
        return dateTimeValue(text);
    case ValueType::Nil:
        return {QVariant::fromValue(nullptr), true};
    case ValueType::Unknown:
    case ValueType::Array:
    case ValueType::Struct:
        break;
    }
    return {};
}

void warnUnreadable(const QString &typeName, const QString &text)
{
    const QString quoted
        = text.size() > QuotedTextLimit ? text.left(QuotedTextLimit) + QStringLiteral("...") : text;
    ostrelWarning() << "Cannot demarshal" << typeName << "text" << quoted;
}

ParsedResponse faultFromValue(const QVariant &faultValue)
{
    ParsedResponse response;
    const QVariantMap members = faultValue.toMap();
    response.errorCode = members.value(QStringLiteral("faultCode")).toInt();
    response.errorText = members.value(QStringLiteral("faultString")).toString();
    return response;
}

} // namespace Ostrel
