#include "scalars.h"

#include "texts.h"

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace Ostrel::Cli {
namespace {

const QRegularExpression integerLiteral(QStringLiteral("\\A[+-]?[0-9]+\\z"));
// A number written with a point or an exponent.
const QRegularExpression decimalLiteral(QStringLiteral(
    "\\A[+-]?(?:(?:[0-9]+\\.[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[0-9]+[eE][+-]?[0-9]+)\\z"));
const QRegularExpression
    compactDateTime(QStringLiteral("\\A[0-9]{8}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\z"));

bool matches(const QRegularExpression &form, const QString &text)
{
    return form.match(text).hasMatch();
}

// text as a decimal integer that convert reads, or the refusal that says why it is none.
template<typename Integer>
ParsedArgument decimalInteger(const QString &text, Integer (QString::*convert)(bool *, int) const,
                              const QString &notDecimal, const QString &outOfRange)
{
    if (!isIntegerLiteral(text))
        return refused(notDecimal);
    bool ok = false;
    const Integer value = (text.*convert)(&ok, 10);
    return ok ? accepted(value) : refused(outOfRange);
}
} // namespace

bool isIntegerLiteral(const QString &text)
{
    return matches(integerLiteral, text);
}

bool isDecimalLiteral(const QString &text)
{
    return matches(decimalLiteral, text);
}

ParsedArgument intValue(const QString &text)
{
    return decimalInteger(text, &QString::toInt, cliText("int: expected a decimal integer"),
                          cliText("an integer outside the 32-bit range of XML-RPC int "
                                  "(-2147483648 to 2147483647); send it as i8:N, double:X "
                                  "or string:TEXT instead"));
}

ParsedArgument i8Value(const QString &text)
{
    return decimalInteger(text, &QString::toLongLong, cliText("i8: expected a decimal integer"),
                          cliText("an integer outside the 64-bit range of i8 "
                                  "(-9223372036854775808 to 9223372036854775807); send it "
                                  "as double:X or string:TEXT instead"));
}

ParsedArgument integerValue(const QString &text)
{
    const ParsedArgument narrow = intValue(text);
    return narrow.isValid() ? narrow : i8Value(text);
}

ParsedArgument nilValue(const QString &text)
{
    if (!text.isEmpty())
        return refused(cliText("nil: takes no value (write nil:)"));
    return accepted(QVariant::fromValue(nullptr));
}

ParsedArgument finiteDouble(double value)
{
    if (!std::isfinite(value))
        return refused(cliText("double: the number is too large for a double"));
    return accepted(value);
}

ParsedArgument doubleValue(const QString &text)
{
    if (!isIntegerLiteral(text) && !isDecimalLiteral(text))
        return refused(cliText("double: expected a decimal number"));
    return finiteDouble(text.toDouble());
}

ParsedArgument boolValue(const QString &text)
{
    if (text == QLatin1String("true"))
        return accepted(true);
    if (text == QLatin1String("false"))
        return accepted(false);
    return refused(cliText("bool: expected true or false"));
}

ParsedArgument base64Value(const QString &text)
{
    const auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refused(cliText("base64: not valid Base64 text"));
    return accepted(*decoded);
}

ParsedArgument dateTimeValue(const QString &text)
{
    // The compact XML-RPC form has no zone: a wall-clock time, as the extended form
    // without one.
    const bool compact = matches(compactDateTime, text);
    const QDateTime value = compact
        ? QDateTime::fromString(text, QStringLiteral("yyyyMMdd'T'HH:mm:ss"))
        : QDateTime::fromString(text, Qt::ISODate);
    if (!value.isValid())
        return refused(cliText("datetime: expected an ISO 8601 date and time such as "
                               "2024-05-17T08:30:00Z or 20240517T08:30:00"));
    return accepted(value, compact ? CompactDateTime : ExtendedDateTime);
}

} // namespace Ostrel::Cli
