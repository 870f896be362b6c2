/*
 * Turns one command-line argument into a typed variant or a one-line reason for refusing it.
 * parseArgument() picks a parser by prefix and falls back to guessing from the form of the text.
 * The parsers check the text against a pattern or let Qt convert it, then return through
 * accepted() or refused(). JSON takes a longer way: its literals are tagged, Qt parses the result,
 * and a recursive walk removes the tags and reuses the integer parsers and the check for finite
 * doubles.
 */
#include "arguments.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace Ostrel::Cli {
namespace {

ParsedArgument accepted(const QVariant &value)
{
    return {value, QString()};
}

ParsedArgument refused(const QString &reason)
{
    // The reason must not be empty: isValid() looks at the error text alone.
    return {QVariant(), reason};
}

// The patterns end in \z rather than $, which would also match before a final line break.
const QRegularExpression integerLiteral(QStringLiteral("\\A[+-]?[0-9]+\\z"));
// A number written with a point or an exponent.
const QRegularExpression decimalLiteral(QStringLiteral(
    "\\A[+-]?(?:(?:[0-9]+\\.[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[0-9]+[eE][+-]?[0-9]+)\\z"));
// JSON allows neither a plus sign nor leading zeros, so 007 is an integer for int: but malformed
// within json:.
const QRegularExpression jsonInteger(QStringLiteral("\\A-?(?:0|[1-9][0-9]*)\\z"));
const QRegularExpression
    jsonNumber(QStringLiteral("\\A-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\\z"));

bool matches(const QRegularExpression &form, const QString &text)
{
    return form.match(text).hasMatch();
}

ParsedArgument intValue(const QString &text)
{
    if (!matches(integerLiteral, text))
        return refused(QStringLiteral("int: expected a decimal integer"));
    bool ok = false;
    // The pattern has settled the form, so a failure here can only mean the range: 2147483648
    // passes the pattern and fails toInt().
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return refused(QStringLiteral("an integer outside the 32-bit range of XML-RPC int "
                                      "(-2147483648 to 2147483647); send it as i8:N, double:X "
                                      "or string:TEXT instead"));
    return accepted(value);
}

ParsedArgument i8Value(const QString &text)
{
    if (!matches(integerLiteral, text))
        return refused(QStringLiteral("i8: expected a decimal integer"));
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return refused(QStringLiteral("an integer outside the 64-bit range of i8 "
                                      "(-9223372036854775808 to 9223372036854775807); send it "
                                      "as double:X or string:TEXT instead"));
    return accepted(value);
}

// An integer written without a type: int while it fits, else i8.
ParsedArgument integerValue(const QString &text)
{
    // 3000000000 fails as int and succeeds as i8. When both fail, the i8 reason is returned.
    const ParsedArgument narrow = intValue(text);
    return narrow.isValid() ? narrow : i8Value(text);
}

ParsedArgument nilValue(const QString &text)
{
    if (!text.isEmpty())
        return refused(QStringLiteral("nil: takes no value (write nil:)"));
    // A variant holding nullptr has a type of its own, which tells nil from a default-constructed
    // variant.
    return accepted(QVariant::fromValue(nullptr));
}

ParsedArgument finiteDouble(double value)
{
    if (!std::isfinite(value))
        return refused(QStringLiteral("double: the number is too large for a double"));
    return accepted(value);
}

ParsedArgument doubleValue(const QString &text)
{
    if (!matches(integerLiteral, text) && !matches(decimalLiteral, text))
        return refused(QStringLiteral("double: expected a decimal number"));
    return finiteDouble(text.toDouble());
}

ParsedArgument boolValue(const QString &text)
{
    if (text == QLatin1String("true"))
        return accepted(true);
    if (text == QLatin1String("false"))
        return accepted(false);
    return refused(QStringLiteral("bool: expected true or false"));
}

ParsedArgument stringValue(const QString &text)
{
    return accepted(text);
}

ParsedArgument base64Value(const QString &text)
{
    // The option makes foreign characters an error; by default the decoder would skip them.
    const auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refused(QStringLiteral("base64: not valid Base64 text"));
    return accepted(*decoded);
}

const QRegularExpression
    compactDateTime(QStringLiteral("\\A[0-9]{8}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\z"));

ParsedArgument dateTimeValue(const QString &text)
{
    // The compact XML-RPC form has no zone: a wall-clock time, as the extended form
    // without one.
    const QDateTime value = matches(compactDateTime, text)
        ? QDateTime::fromString(text, QStringLiteral("yyyyMMdd'T'HH:mm:ss"))
        : QDateTime::fromString(text, Qt::ISODate);
    // The compact pattern checks digits only; month 13 passes it and is caught here.
    if (!value.isValid())
        return refused(QStringLiteral("datetime: expected an ISO 8601 date and time such as "
                                      "2024-05-17T08:30:00Z or 20240517T08:30:00"));
    return accepted(value);
}

// QJsonDocument forgets how a number was written: 1.0 and 1e3 come back as integers. So
// before parsing, every integer literal becomes a string tagged 'i' and every string
// literal (member names included) gets the tag 's'; after parsing the tags tell them apart.
QString tagJsonLiterals(const QString &json, QString *error)
{
    // For example, {"a":1,"b":1.0} becomes {"sa":"i1","sb":1.0}: the integer turns into a string,
    // while the decimal stays a number for the parser.
    QString tagged;
    tagged.reserve(json.size() + json.size() / 4);
    const int length = json.size();
    int i = 0;
    while (i < length) {
        const QChar c = json.at(i);
        if (c == QLatin1Char('"')) {
            // A backslash takes the next character with it, so \" does not close the literal. That
            // step can pass the end of the text, hence the min() below.
            int end = i + 1;
            while (end < length && json.at(end) != QLatin1Char('"'))
                end += json.at(end) == QLatin1Char('\\') ? 2 : 1;
            end = std::min(end + 1, length); // past the closing quote, if there is one
            tagged += QLatin1String("\"s");
            tagged += QStringView(json).mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            int end = i + 1;
            // The whole run of number characters is taken, so that 1-2 or 01 is judged as one
            // piece and refused.
            while (end < length && QLatin1String("0123456789+-.eE").contains(json.at(end)))
                ++end;
            const QString number = json.mid(i, end - i);
            // Integers are tested first because jsonNumber matches them as well.
            if (matches(jsonInteger, number)) {
                tagged += QLatin1String("\"i") + number + QLatin1Char('"');
            } else if (matches(jsonNumber, number)) {
                tagged += number;
            } else {
                *error = QStringLiteral("json: malformed number");
                return QString();
            }
            i = end;
        } else {
            // Punctuation, spaces and words such as true or null go through unchanged; the parser
            // judges them.
            tagged += c;
            ++i;
        }
    }
    return tagged;
}

ParsedArgument fromTaggedJson(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return accepted(json.toBool());
    case QJsonValue::Double:
        return finiteDouble(json.toDouble());
    case QJsonValue::String: {
        const QString tagged = json.toString();
        const QString text = tagged.mid(1);
        // "i1" becomes the int 1, "s1" the string "1".
        return tagged.startsWith(QLatin1Char('i')) ? integerValue(text) : accepted(text);
    }
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = json.toArray();
        for (const QJsonValue &element : array) {
            ParsedArgument parsed = fromTaggedJson(element);
            // The first element that fails ends the walk, and its reason goes up unchanged.
            if (!parsed.isValid())
                return parsed;
            list.append(parsed.value);
        }
        return accepted(list);
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            ParsedArgument parsed = fromTaggedJson(it.value());
            if (!parsed.isValid())
                return parsed;
            // Member names were tagged like other strings, so the first character comes off.
            map.insert(it.key().mid(1), parsed.value);
        }
        return accepted(map);
    }
    case QJsonValue::Null:
        return accepted(QVariant::fromValue(nullptr));
    case QJsonValue::Undefined:
        break;
    }
    return refused(QStringLiteral("json: expected a JSON value"));
}

ParsedArgument jsonValue(const QString &text)
{
    QString error;
    const QString tagged = tagJsonLiterals(text, &error);
    // An empty result also comes from empty input, so only the error text signals failure.
    if (!error.isEmpty())
        return refused(error);
    // The brackets let a single number, string or boolean stand at the top as well.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        (QLatin1Char('[') + tagged + QLatin1Char(']')).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refused(QStringLiteral("json: ") + parseError.errorString());
    const QJsonArray values = document.array();
    // Empty text makes [] and "1,2" makes two elements; both parse but are refused here.
    if (values.size() != 1)
        return refused(QStringLiteral("json: expected exactly one JSON value"));
    return fromTaggedJson(values.first());
}

ParsedArgument guessedValue(const QString &text)
{
    // Once a form matches, a refusal stands: 99999999999999999999 is refused, not sent as a
    // string. Such text needs the string: prefix.
    if (matches(integerLiteral, text))
        return integerValue(text);
    if (matches(decimalLiteral, text))
        return doubleValue(text);
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return boolValue(text);
    return stringValue(text);
}

} // namespace

ParsedArgument parseArgument(const QString &text)
{
    // No prefix begins another, so the order of the table does not matter.
    static const struct
    {
        QLatin1String prefix;
        ParsedArgument (*parse)(const QString &);
    } forms[] = {
        {QLatin1String("int:"), intValue},       {QLatin1String("i8:"), i8Value},
        {QLatin1String("nil:"), nilValue},       {QLatin1String("double:"), doubleValue},
        {QLatin1String("bool:"), boolValue},     {QLatin1String("string:"), stringValue},
        {QLatin1String("base64:"), base64Value}, {QLatin1String("datetime:"), dateTimeValue},
        {QLatin1String("json:"), jsonValue},
    };
    for (const auto &form : forms) {
        // Only the first prefix is removed: string:int:5 gives the string "int:5".
        if (text.startsWith(form.prefix))
            return form.parse(text.mid(form.prefix.size()));
    }
    return guessedValue(text);
}

} // namespace Ostrel::Cli
