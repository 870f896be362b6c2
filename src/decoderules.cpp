#include "decoderules_p.h"

#include "logging_p.h"
#include "unicode_p.h"

#include <QDateTime>

#include <limits>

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

// Integers (base 10) and doubles with surrounding white space of any kind, U+00A0 included,
// as Python reads them, whatever each Qt's own readers allow; anything else, out of range
// included, is unreadable rather than a silent zero.
ScalarValue integerFromText(const QString &text, bool widen)
{
    bool ok = false;
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return {};
    // An int wherever it fits: servers send 64-bit values in <int> as well (nzbget's sizes).
    if (widen && number >= std::numeric_limits<int>::min()
        && number <= std::numeric_limits<int>::max())
        return {int(number), true};
    return {number, true};
}

ScalarValue doubleFromText(const QString &text)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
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
        return integerFromText(text, true);
    case ValueType::I8:
        return integerFromText(text, false);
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

namespace {

// How many decoding warnings one response writes at most.
constexpr int WarningLimit = 32;

thread_local WarningBudget *currentBudget = nullptr;

// Whether the next warning is written; counts it either way.
bool mayWarn()
{
    return !currentBudget || ++currentBudget->warnings <= WarningLimit;
}

} // namespace

WarningBudget::WarningBudget() : outer(currentBudget)
{
    currentBudget = this;
}

WarningBudget::~WarningBudget()
{
    currentBudget = outer;
    if (warnings > WarningLimit)
        ostrelWarning() << "Not shown:" << warnings - WarningLimit
                        << "more decoding warnings of the same response";
}

void warnUnknownType(const QString &typeName)
{
    if (mayWarn())
        ostrelWarning() << "Cannot demarshal unknown type" << typeName;
}

void warnUnreadable(const QString &typeName, const QString &text)
{
    if (!mayWarn())
        return;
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
