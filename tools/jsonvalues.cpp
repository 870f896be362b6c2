/*
 * Converts between QVariant values and JSON text in which one-member objects carry the types that
 * JSON lacks. Writing is a recursion that starts at toTypedJson and descends through the list and
 * struct helpers. Reading first rewrites the raw text so that strings, member names and integers
 * carry a tag letter, lets Qt parse the result, and then walks the tree from fromTaggedJson. The
 * walking functions strip the tags as they go, so they work only on text that has been through
 * tagJsonLiterals.
 */
#include "jsonvalues.h"

#include "scalars.h"
#include "texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace Ostrel::Cli {
namespace {

const QLatin1String i8Key("$i8");
const QLatin1String doubleKey("$double");
const QLatin1String base64Key("$base64");
const QLatin1String dateTimeKey("$datetime");
const QLatin1String structKey("$struct");

QJsonObject tagged(QLatin1String key, const QJsonValue &value)
{
    return QJsonObject{{key, value}};
}

// 2.5 goes out as it is and reads back as a double, while 3.0 becomes {"$double": 3}. The isfinite
// test keeps infinities, which equal their own trunc, out of the tagged form.
QJsonValue doubleToJson(double value)
{
    // Qt's writer prints 1.0 as 1, which would read back as an int.
    if (std::isfinite(value) && value == std::trunc(value))
        return tagged(doubleKey, value);
    return value;
}

// The wrapper goes round any single name with a $, not just the five known keys, so {"$x": 1} is
// wrapped too, though it would read back as a struct either way.
QJsonValue structToJson(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toTypedJson(it.value()));
    if (map.size() == 1 && map.firstKey().startsWith(QLatin1Char('$')))
        return tagged(structKey, object);
    return object;
}

QJsonValue listToJson(const QVariantList &list)
{
    QJsonArray array;
    for (const QVariant &element : list)
        array.append(toTypedJson(element));
    return array;
}

// QJsonDocument forgets how a number was written: 1.0 and 1e3 come back as integers. So
// before parsing, every integer literal becomes a string tagged 'i' and every string
// literal (member names included) gets the tag 's'; after parsing the tags tell them apart.
const QRegularExpression jsonInteger(QStringLiteral("\\A-?(?:0|[1-9][0-9]*)\\z"));
// The anchors bind the whole text, so 01 and 1. match neither this form nor the integer one.
const QRegularExpression
    jsonNumber(QStringLiteral("\\A-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\\z"));

bool matches(const QRegularExpression &form, const QString &text)
{
    return form.match(text).hasMatch();
}

// Turns {"a": [1, 1.0, "x"]} into {"sa": ["i1", 1.0, "sx"]}. A malformed number sets *error; other
// syntax errors pass through for Qt's parser to report.
QString tagJsonLiterals(const QString &json, QString *error)
{
    QString tagged;
    tagged.reserve(json.size() + json.size() / 4);
    const int length = json.size();
    int i = 0;
    while (i < length) {
        const QChar c = json.at(i);
        if (c == QLatin1Char('"')) {
            int end = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal. In a text that ends in a backslash this steps past the end, which the min
            // below corrects.
            while (end < length && json.at(end) != QLatin1Char('"'))
                end += json.at(end) == QLatin1Char('\\') ? 2 : 1;
            end = std::min(end + 1, length); // past the closing quote, if there is one
            tagged += QLatin1String("\"s");
            // The closing quote is copied along with the contents. A literal that lacks it stays
            // open, and the parser refuses it.
            tagged += QStringView(json).mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('-') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            int end = i + 1;
            // Takes the whole run of number characters, so that 1-2 is judged as one malformed
            // number and not as 1 followed by something else.
            while (end < length && QLatin1String("0123456789+-.eE").contains(json.at(end)))
                ++end;
            const QString number = json.mid(i, end - i);
            if (matches(jsonInteger, number)) {
                tagged += QLatin1String("\"i") + number + QLatin1Char('"');
            } else if (matches(jsonNumber, number)) {
                // Stays a number, so a JSON number found after parsing had a fraction or an
                // exponent.
                tagged += number;
            } else {
                *error = cliText("json: malformed number");
                return QString();
            }
            i = end;
        } else {
            tagged += c;
            ++i;
        }
    }
    return tagged;
}

bool isTaggedString(const QJsonValue &json)
{
    return json.isString() && json.toString().startsWith(QLatin1Char('s'));
}

// A string that itself reads i5 has become si5 by now, so it cannot pass for an integer.
bool isTaggedInteger(const QJsonValue &json)
{
    return json.isString() && json.toString().startsWith(QLatin1Char('i'));
}

QString untagged(const QJsonValue &json)
{
    return json.toString().mid(1);
}

ParsedArgument fromTaggedJson(const QJsonValue &json);

// The first member that is refused ends the walk, and its error becomes the struct's. The date
// forms of all members are joined, so the top value reports those used at any depth.
ParsedArgument structFromTagged(const QJsonObject &object)
{
    QVariantMap map;
    int dateForms = NoDateTime;
    for (auto it = object.begin(); it != object.end(); ++it) {
        ParsedArgument parsed = fromTaggedJson(it.value());
        if (!parsed.isValid())
            return parsed;
        map.insert(it.key().mid(1), parsed.value);
        dateForms |= parsed.dateForms;
    }
    return accepted(map, dateForms);
}

ParsedArgument listFromTagged(const QJsonArray &array)
{
    QVariantList list;
    int dateForms = NoDateTime;
    for (const QJsonValue &element : array) {
        ParsedArgument parsed = fromTaggedJson(element);
        if (!parsed.isValid())
            return parsed;
        list.append(parsed.value);
        dateForms |= parsed.dateForms;
    }
    return accepted(list, dateForms);
}

ParsedArgument typedI8(const QJsonValue &json)
{
    if (isTaggedString(json) || isTaggedInteger(json))
        return i8Value(untagged(json));
    return refused(cliText("json: $i8 takes an integer, as a string of digits"));
}

// {"$double": 1} arrives as the tagged integer i1 and is converted from its digits; 1.5 arrives as
// a number. A quoted "1" is refused.
ParsedArgument typedDouble(const QJsonValue &json)
{
    if (json.isDouble())
        return finiteDouble(json.toDouble());
    if (isTaggedInteger(json))
        return doubleValue(untagged(json));
    return refused(cliText("json: $double takes a number"));
}

ParsedArgument typedBase64(const QJsonValue &json)
{
    if (isTaggedString(json))
        return base64Value(untagged(json));
    return refused(cliText("json: $base64 takes a string of Base64 text"));
}

ParsedArgument typedDateTime(const QJsonValue &json)
{
    if (isTaggedString(json))
        return dateTimeValue(untagged(json));
    return refused(cliText("json: $datetime takes an ISO 8601 date and time as a string"));
}

// Goes straight to structFromTagged, so the inner object is not matched against the typed forms:
// {"$struct": {"$i8": "5"}} gives a struct whose member $i8 is a string.
ParsedArgument typedStruct(const QJsonValue &json)
{
    if (json.isObject())
        return structFromTagged(json.toObject());
    return refused(cliText("json: $struct takes an object"));
}

// A one-member object in one of the typed forms, or a struct.
ParsedArgument objectFromTagged(const QJsonObject &object)
{
    static const struct
    {
        QLatin1String key;
        ParsedArgument (*parse)(const QJsonValue &);
    } forms[] = {
        {i8Key, typedI8},         {doubleKey, typedDouble},
        {base64Key, typedBase64}, {dateTimeKey, typedDateTime},
        {structKey, typedStruct},
    };
    if (object.size() == 1) {
        const QString key = object.begin().key().mid(1);
        // A matching key settles the matter: {"$i8": true} is refused, not read as a struct. An
        // unknown key such as $x falls through to the struct below.
        for (const auto &form : forms) {
            if (key == form.key)
                return form.parse(object.begin().value());
        }
    }
    return structFromTagged(object);
}

ParsedArgument fromTaggedJson(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return accepted(json.toBool());
    case QJsonValue::Double:
        return finiteDouble(json.toDouble());
    case QJsonValue::String:
        // Integers travel as digits because a double cannot hold every 64-bit value:
        // 9007199254740993 would come back as 9007199254740992.
        return isTaggedInteger(json) ? integerValue(untagged(json)) : accepted(untagged(json));
    case QJsonValue::Array:
        return listFromTagged(json.toArray());
    case QJsonValue::Object:
        return objectFromTagged(json.toObject());
    case QJsonValue::Null:
        return accepted(QVariant::fromValue(nullptr));
    case QJsonValue::Undefined:
        break;
    }
    return refused(cliText("json: expected a JSON value"));
}

} // namespace

// Goes by the exact stored type, so a variant of a type not listed here, or an invalid one,
// becomes null.
QJsonValue toTypedJson(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
        return value.toInt();
    case QMetaType::LongLong:
        // Small values are tagged as well, since a plain 5 would read back as an int.
        return tagged(i8Key, QString::number(value.toLongLong()));
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Double:
        return doubleToJson(value.toDouble());
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return tagged(base64Key, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return QJsonValue::Null;
        // Qt::ISODate leaves out milliseconds.
        return tagged(dateTimeKey, dateTime.toString(Qt::ISODate));
    }
    case QMetaType::QVariantList:
        return listToJson(value.toList());
    case QMetaType::QVariantMap:
        return structToJson(value.toMap());
    default:
        return QJsonValue::Null;
    }
}

ParsedArgument parseTypedJson(const QString &text)
{
    QString error;
    const QString tagged = tagJsonLiterals(text, &error);
    // The error text is what tells failure, because an empty input also gives an empty result.
    if (!error.isEmpty())
        return refused(error);
    // The brackets let a single number, string or boolean stand at the top as well.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        (QLatin1Char('[') + tagged + QLatin1Char(']')).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        // Translators: %1 is Qt's text for what is wrong with the JSON.
        return refused(cliText("json: %1").arg(parseError.errorString()));
    const QJsonArray values = document.array();
    // Inside the added brackets an empty text parses as no values and "1, 2" as two, so the count
    // has to be checked here.
    if (values.size() != 1)
        return refused(cliText("json: expected exactly one JSON value"));
    return fromTaggedJson(values.first());
}

} // namespace Ostrel::Cli
