#include "codec_p.h"

#include "logging_p.h"
#include "markupcheck_p.h"
#include "qtcompat_p.h"
#include "streamdecoder_p.h"

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Ostrel {

namespace {

// ---- Encoding --------------------------------------------------------------------------------
//
// A value's markup is written straight into the buffer of the document (or of `marshal`'s
// result): each piece, an opening literal, a payload and a closing literal, is appended with
// a single resize of that buffer, and arrays and structs are written in place, so no
// markup is ever copied from one buffer into another. A piece written into an empty buffer
// takes one allocation of exactly its size.

// Text known to be pure ASCII, written by narrowing each UTF-16 unit: no temporary buffer.
struct AsciiText
{
    QStringView text;
};

// A number's text, formatted on the stack.
struct NumberText
{
    char text[32]; // "-2.2250738585072014e-308" is the longest
    int size = 0;

    void write(const char *bytes, int count)
    {
        std::memcpy(text + size, bytes, size_t(count));
        size += count;
    }
};

template<typename Integer> NumberText decimalText(Integer value)
{
    NumberText number;
    number.size = int(std::to_chars(number.text, number.text + sizeof number.text, value).ptr
                      - number.text);
    return number;
}

// The shortest text that reads back as exactly the same finite double (or float), laid
// out as Qt's QByteArray::number(value, 'g', QLocale::FloatingPointShortest) writes it (C
// locale: "." and no grouping; "0" for both zeros), but formatted on the stack: Qt's
// version goes through a QString and costs about three times as much.
template<typename Float> NumberText shortestText(Float value)
{
    NumberText number;
    if (value == 0) {
        number.write("0", 1);
        return number;
    }
    if (std::signbit(value)) {
        number.write("-", 1);
        value = -value;
    }
    // The shortest digits with the decimal exponent: "d.ddde+XX".
    char scientific[32];
    const char *begin = scientific;
    const char *end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific)
                          .ptr;
    const char *e = std::find(begin, end, 'e');
    char digits[17];
    int count = 0;
    for (const char *c = begin; c != e; ++c) {
        if (*c != '.')
            digits[count++] = *c;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

    // Qt keeps the plain form from 1e-4 up to four zeros beyond the last digit.
    if (exponent < -4 || exponent > count + 4) {
        number.write(begin, int(end - begin));
    } else if (exponent < 0) {
        number.write("0.0000", 1 - exponent);
        number.write(digits, count);
    } else if (exponent >= count - 1) {
        number.write(digits, count);
        number.write("00000", exponent - count + 1);
    } else {
        number.write(digits, exponent + 1);
        number.write(".", 1);
        number.write(digits + exponent + 1, count - exponent - 1);
    }
    return number;
}

template<int N> constexpr int partSize(const char (&)[N])
{
    return N - 1;
}
inline int partSize(const QByteArray &bytes)
{
    return bytes.size();
}
inline int partSize(AsciiText ascii)
{
    return int(ascii.text.size());
}
inline int partSize(const NumberText &number)
{
    return number.size;
}

template<int N> char *writePart(char *out, const char (&literal)[N])
{
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}
char *writePart(char *out, const QByteArray &bytes)
{
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    return out + bytes.size();
}
char *writePart(char *out, AsciiText ascii)
{
    for (const QChar c : ascii.text)
        *out++ = char(c.unicode());
    return out;
}
char *writePart(char *out, const NumberText &number)
{
    std::memcpy(out, number.text, size_t(number.size));
    return out + number.size;
}

// Appends the parts with one resize of the target (amortised growth).
// Always inlined: out of line, the call costs as much as writing a short piece.
template<typename... Parts> Q_ALWAYS_INLINE void append(QByteArray &target, const Parts &...parts)
{
    const int start = target.size();
    target.resize(start + (partSize(parts) + ...));
    char *out = target.data() + start;
    ((out = writePart(out, parts)), ...);
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xd800 && unit < 0xdc00;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xdc00 && unit < 0xe000;
}

// Whether every character is one of XML 1.0's Char production, surrogates paired.
bool holdsOnlyXmlChars(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x20 && unit != '\t' && unit != '\n' && unit != '\r')
            return false;
        if (unit == 0xfffe || unit == 0xffff || isLowSurrogate(unit))
            return false;
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1].unicode()))
                return false;
            ++i;
        }
    }
    return true;
}

bool isAscii(QStringView text)
{
    char16_t all = 0;
    for (const QChar c : text)
        all |= c.unicode();
    return all < 0x80;
}

// Appends opening literal, text in UTF-8 and closing literal.
template<int O, int C>
void appendText(QByteArray &target, const char (&open)[O], const QString &text,
                const char (&close)[C])
{
    if (isAscii(text))
        append(target, open, AsciiText{text}, close);
    else
        append(target, open, text.toUtf8(), close);
}

// Appends opening literal, text and closing literal if the text is printable ASCII, by far
// the most common text, which needs no further check: each unit is narrowed in place while
// it is checked. Otherwise leaves the target as it was and returns false.
template<int O, int C>
bool appendPrintableAscii(QByteArray &target, const char (&open)[O], QStringView text,
                          const char (&close)[C])
{
    const int start = target.size();
    target.resize(start + (O - 1) + int(text.size()) + (C - 1));
    char *out = writePart(target.data() + start, open);
    for (const QChar c : text) {
        if (ushort(c.unicode() - 0x20) >= 0x60) { // below U+0020 or above U+007F
            target.resize(start);
            return false;
        }
        *out++ = char(c.unicode());
    }
    writePart(out, close);
    return true;
}

// "]]>" cannot stand inside a CDATA section: close the section after "]]" and reopen it
// before ">". And a parser turns a CR, even one in CDATA, into LF: it survives only as a
// character reference between two sections. The receiver's parser joins the sections
// back into the same text.
QString cdataSplit(QString text, bool hasEnd, bool hasCr)
{
    if (hasEnd)
        text.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    if (hasCr)
        text.replace(QLatin1Char('\r'), QLatin1String("]]>&#13;<![CDATA["));
    return text;
}

// Inlined: most texts need no split, and the test for that is cheap.
Q_ALWAYS_INLINE QString cdataProtected(const QString &text, bool mayHoldCr)
{
    // Looking for a single character first is several times faster than for the three.
    const bool hasEnd = text.contains(QLatin1Char(']')) && text.contains(QLatin1String("]]>"));
    const bool hasCr = mayHoldCr && text.contains(QLatin1Char('\r'));
    if (!hasEnd && !hasCr)
        return text;
    return cdataSplit(text, hasEnd, hasCr);
}

bool needsNoReference(QChar c)
{
    return c != QLatin1Char('&') && c != QLatin1Char('<') && c != QLatin1Char('>');
}

// The name with the markup characters, and CR, which a parser would read as LF, written
// as references.
QString withReferences(const QString &name)
{
    QString escaped;
    escaped.reserve(name.size() + 16);
    for (const QChar c : name) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("&#13;");
        else
            escaped += c;
    }
    return escaped;
}

// Method and member names are element content: escape the three markup characters.
QString nameEscaped(const QString &name)
{
    if (std::all_of(name.cbegin(), name.cend(), needsNoReference))
        return name;
    return withReferences(name);
}

// Writes a name as element content; false, writing nothing, if XML cannot hold it.
template<int O, int C>
bool writeName(QByteArray &target, const char (&open)[O], const QString &name,
               const char (&close)[C])
{
    if (appendPrintableAscii(target, open, nameEscaped(name), close))
        return true;
    if (!holdsOnlyXmlChars(name))
        return false;
    appendText(target, open, withReferences(name), close);
    return true;
}

// The date-time's own wall-clock time in the compact form, without a zone.
NumberText compactDateTimeText(const QDateTime &dateTime)
{
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    NumberText number;
    number.size
        = std::snprintf(number.text, sizeof number.text, "%04d%02d%02dT%02d:%02d:%02d", date.year(),
                        date.month(), date.day(), time.hour(), time.minute(), time.second());
    return number;
}

bool hasFourDigitYear(const QDateTime &dateTime)
{
    const int year = dateTime.date().year();
    return year >= 1 && year <= 9999;
}

// Writes the values of one call, or of `marshal`, and finds the first one that has no
// XML-RPC form. It goes on after that one, so that every unknown kind is warned about.
class Encoder
{
public:
    // In rising order of what a container reports when its members differ.
    enum Outcome {
        Written,
        RefusedAgain, // refused, but after the first refusal
        RefusedFirst, // this value, or one inside it, is the first refused one
    };

    Encoder(QByteArray &target, const CallOptions &options) : target(target), options(options) { }

    Outcome value(const QVariant &value);

    Unsendable first; // set once the first value has been refused
    bool refused = false;

private:
    QByteArray &target;
    const CallOptions &options;

    Outcome refuse(const QVariant &value);
    Outcome refuseUnknown(const QVariant &value);
    Outcome signedInteger(qint64 value);
    Outcome unsignedInteger(const QVariant &value);
    template<typename Float> Outcome floating(Float value);
    Outcome string(const QString &string);
    Outcome stringList(const QStringList &strings);
    Outcome dateTime(const QDateTime &dateTime);
    Outcome list(const QVariantList &list);
    template<typename Map> Outcome map(const QVariant &value, const Map &map);
    // Adds the element or member to the path of the first refusal if `outcome` is that
    // refusal.
    void trace(Outcome outcome, int element);
    void trace(Outcome outcome, const QString &member);
};

Encoder::Outcome Encoder::refuse(const QVariant &value)
{
    if (refused)
        return RefusedAgain;
    refused = true;
    first.typeName
        = value.isValid() ? QString::fromLatin1(value.typeName()) : QStringLiteral("Invalid");
    return RefusedFirst;
}

Encoder::Outcome Encoder::refuseUnknown(const QVariant &value)
{
    ostrelWarning() << "Failed to marshal unknown variant type:"
                    << variantTypeLabel(value).constData();
    return refuse(value);
}

void Encoder::trace(Outcome outcome, int element)
{
    if (outcome == RefusedFirst)
        first.path.prepend({element, QString()});
}

void Encoder::trace(Outcome outcome, const QString &member)
{
    if (outcome == RefusedFirst)
        first.path.prepend({0, member});
}

Encoder::Outcome Encoder::signedInteger(qint64 value)
{
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        append(target, "<value><int>", decimalText(value), "</int></value>\r\n");
    else
        append(target, "<value><i8>", decimalText(value), "</i8></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::unsignedInteger(const QVariant &value)
{
    const qulonglong number = value.toULongLong();
    if (number > qulonglong(std::numeric_limits<qint64>::max()))
        return refuseUnknown(value);
    return signedInteger(qint64(number));
}

template<typename Float> Encoder::Outcome Encoder::floating(Float value)
{
    if (!std::isfinite(value))
        return refuse(QVariant::fromValue(value));
    append(target, "<value><double>", shortestText(value), "</double></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::string(const QString &string)
{
    if (appendPrintableAscii(target, "<value><string><![CDATA[", cdataProtected(string, false),
                             "]]></string></value>\r\n"))
        return Written;
    if (!holdsOnlyXmlChars(string))
        return refuse(string);
    appendText(target, "<value><string><![CDATA[", cdataProtected(string, true),
               "]]></string></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::stringList(const QStringList &strings)
{
    // Unlike a list, a string list's own opening and closing carry no line break.
    append(target, "<value><array><data>");
    Outcome outcome = Written;
    for (int i = 0; i < strings.size(); ++i) {
        const Outcome entry = string(strings.at(i));
        trace(entry, i + 1);
        outcome = std::max(outcome, entry);
    }
    append(target, "</data></array></value>");
    return outcome;
}

Encoder::Outcome Encoder::dateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid() || !hasFourDigitYear(dateTime))
        return refuse(dateTime);
    if (options.compactDateTimes)
        append(target, "<value><dateTime.iso8601>", compactDateTimeText(dateTime),
               "</dateTime.iso8601></value>\r\n");
    else
        append(target, "<value><dateTime.iso8601>", dateTime.toString(Qt::ISODate).toLatin1(),
               "</dateTime.iso8601></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::list(const QVariantList &list)
{
    append(target, "<value><array><data>\r\n");
    Outcome outcome = Written;
    for (int i = 0; i < list.size(); ++i) {
        const Outcome element = value(list.at(i));
        trace(element, i + 1);
        outcome = std::max(outcome, element);
    }
    append(target, "</data></array></value>\r\n");
    return outcome;
}

template<typename Map> Encoder::Outcome Encoder::map(const QVariant &value, const Map &map)
{
    append(target, "<value><struct>\r\n");
    Outcome outcome = Written;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!writeName(target, "<member>\r\n<name>", it.key(), "</name>\r\n"))
            outcome = std::max(outcome, refuse(value));
        const Outcome member = this->value(it.value());
        trace(member, it.key());
        outcome = std::max(outcome, member);
        append(target, "</member>\r\n");
    }
    append(target, "</struct></value>\r\n");
    return outcome;
}

// A hash's members in key order, as a map's are.
QVariantMap ordered(const QVariantHash &hash)
{
    QVariantMap map;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

Encoder::Outcome Encoder::value(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        if (value.toBool())
            append(target, "<value><boolean>1</boolean></value>\r\n");
        else
            append(target, "<value><boolean>0</boolean></value>\r\n");
        return Written;
    case QMetaType::Int:
        append(target, "<value><int>", decimalText(value.toInt()), "</int></value>\r\n");
        return Written;
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return signedInteger(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return unsignedInteger(value);
    case QMetaType::Double:
        return floating(value.toDouble());
    case QMetaType::Float:
        return floating(value.toFloat());
    case QMetaType::QString:
        return string(value.toString());
    case QMetaType::QStringList:
        return stringList(value.toStringList());
    case QMetaType::QByteArray:
        append(target, "<value><base64>", value.toByteArray().toBase64(), "</base64></value>\r\n");
        return Written;
    case QMetaType::QDateTime:
        return dateTime(value.toDateTime());
    case QMetaType::QVariantList:
        return list(value.toList());
    case QMetaType::QVariantMap:
        return map(value, value.toMap());
    case QMetaType::QVariantHash:
        return map(value, ordered(value.toHash()));
    case QMetaType::Nullptr:
        append(target, "<value><nil/></value>\r\n");
        return Written;
    case QMetaType::QJsonValue:
        return this->value(value.toJsonValue().toVariant());
    case QMetaType::QJsonArray:
        return this->value(value.toJsonArray().toVariantList());
    case QMetaType::QJsonObject:
        return this->value(value.toJsonObject().toVariantMap());
    default:
        // Everything else, application types included, has no XML-RPC form.
        return refuseUnknown(value);
    }
}

} // namespace

QByteArray composeCall(const QString &method, const QList<QVariant> &args,
                       const CallOptions &options, Unsendable *unsendable)
{
    // Room for a typical call from the start: growing the document piece by piece from a
    // few bytes cost small calls about a fifth of their encoding time in reallocations.
    QByteArray document;
    document.reserve(512);
    Encoder encoder(document, options);
    append(document, "<?xml version=\"1.0\" ?>\r\n<methodCall>\r\n");
    if (!writeName(document, "<methodName>", method, "</methodName>\r\n"))
        encoder.refused = true; // the first refusal: an empty type name stands for the name
    if (!args.isEmpty()) {
        append(document, "<params>\r\n");
        for (int i = 0; i < args.size(); ++i) {
            append(document, "<param>\r\n");
            if (encoder.value(args.at(i)) == Encoder::RefusedFirst)
                encoder.first.parameter = i + 1;
            append(document, "</param>\r\n");
        }
        append(document, "</params>\r\n");
    }
    append(document, "</methodCall>\r\n");
    if (!encoder.refused)
        return document;
    if (unsendable)
        *unsendable = encoder.first;
    return QByteArray();
}

QByteArray marshal(const QVariant &value, const CallOptions &options)
{
    QByteArray markup;
    Encoder encoder(markup, options);
    if (encoder.value(value) != Encoder::Written)
        return QByteArray();
    return markup;
}

// ---- Decoding --------------------------------------------------------------------------------

namespace {

// The first element named exactly `name` among the descendants of `root`, in document order:
// elementsByTagName(name).item(0), without collecting every match of the subtree first.
QDomElement firstDescendant(const QDomElement &root, const QString &name)
{
    QDomNode node = root.firstChild();
    while (!node.isNull()) {
        if (node.isElement() && node.nodeName() == name)
            return node.toElement();
        if (node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        while (node.nextSibling().isNull()) {
            node = node.parentNode();
            if (node == root)
                return QDomElement();
        }
        node = node.nextSibling();
    }
    return QDomElement();
}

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

QVariantList arrayFromElement(const QDomElement &array)
{
    QVariantList list;
    for (QDomNode node = array.firstChild().firstChild(); !node.isNull(); node = node.nextSibling())
        list.append(demarshal(node.toElement()));
    return list;
}

QVariantMap structFromElement(const QDomElement &structure)
{
    const QString nameTag = QStringLiteral("name");
    const QString valueTag = QStringLiteral("value");
    QVariantMap map;
    for (QDomNode node = structure.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement member = node.toElement();
        const QString key = firstDescendant(member, nameTag).text();
        map[key] = demarshal(firstDescendant(member, valueTag));
    }
    return map;
}

} // namespace

namespace {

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

QVariant demarshal(const QDomElement &value)
{
    const QDomElement type = value.firstChild().toElement();
    // A value without any element inside is a string: XML-RPC's default type, and some
    // servers write every string that way. A value whose first child is not its type
    // element stays unreadable.
    if (type.isNull() && !value.isNull() && value.firstChildElement().isNull())
        return value.text();

    const ValueType kind = valueTypeNamed(type.tagName());
    switch (kind) {
    case ValueType::Array:
        return arrayFromElement(type);
    case ValueType::Struct:
        return structFromElement(type);
    case ValueType::Unknown:
        ostrelWarning() << "Cannot demarshal unknown type" << type.tagName().toLower();
        return QVariant();
    default: {
        const QString text = type.text();
        const ScalarValue scalar = scalarFromText(kind, text);
        if (!scalar.readable)
            warnUnreadable(type.tagName().toLower(), text);
        return scalar.value;
    }
    }
}

// ---- Responses -------------------------------------------------------------------------------

namespace {

// Only the first child of the root decides what a response is; the root is not examined.
QString kindOfResponse(const QDomDocument &doc)
{
    return doc.documentElement().firstChild().toElement().tagName().toLower();
}

} // namespace

bool looksLikeMessage(const QDomDocument &doc)
{
    return kindOfResponse(doc) == QLatin1String("params");
}

bool looksLikeFault(const QDomDocument &doc)
{
    return kindOfResponse(doc) == QLatin1String("fault");
}

ParsedResponse parseMessage(const QDomDocument &doc)
{
    ParsedResponse response;
    response.success = true;
    const QDomNode params = doc.documentElement().firstChild();
    for (QDomNode param = params.firstChild(); !param.isNull(); param = param.nextSibling())
        response.values.append(demarshal(param.firstChild().toElement()));
    return response;
}

ParsedResponse parseFault(const QDomDocument &doc)
{
    const QDomNode fault = doc.documentElement().firstChild();
    return faultFromValue(demarshal(fault.firstChild().toElement()));
}

ParsedResponse faultFromValue(const QVariant &faultValue)
{
    ParsedResponse response;
    const QVariantMap members = faultValue.toMap();
    response.errorCode = members.value(QStringLiteral("faultCode")).toInt();
    response.errorText = members.value(QStringLiteral("faultString")).toString();
    return response;
}

namespace {

// Parses the copy in which the scan kept white-space-only text, if there is one, else the
// checked text. A copy that does not parse is parsed no further: the error is taken from
// the checked text, whose lines and columns are the body's.
bool parseChecked(QDomDocument &doc, MarkupCheck *check, DecodedResponse *decoded)
{
    QString copyError;
    int copyLine = 0;
    int copyColumn = 0;
    const bool parsed
        = (!check->keptText.isNull()
           && parseDocument(&doc, check->keptText, &copyError, &copyLine, &copyColumn))
        || parseDocument(&doc, check->text, &decoded->parserError, &decoded->errorLine,
                         &decoded->errorColumn);
    // Each as large as two bodies: freed before the values are built.
    check->text = check->keptText = QString();
    return parsed;
}

} // namespace

DecodedResponse decodeResponse(const QByteArray &body, int nestingLimit)
{
    if (std::optional<DecodedResponse> ordinary = decodeOrdinaryResponse(body, nestingLimit))
        return std::move(*ordinary);
    return decodeResponseThroughDom(body, nestingLimit);
}

DecodedResponse decodeResponseThroughDom(const QByteArray &body, int nestingLimit)
{
    DecodedResponse decoded;
    // Refused before the parser sees them: nesting deep enough to exhaust the stack in the
    // recursive parser or decoder, entities, which the parser expands without a bound per
    // document, references to undeclared entities, which it drops without an error, and
    // what XML cannot carry. The parser reads the text that the check decoded and scanned,
    // never the bytes.
    MarkupCheck check = checkMarkup(body, nestingLimit);
    if (check.verdict == MarkupCheck::TooDeep) {
        decoded.kind = DecodedResponse::TooDeep;
        return decoded;
    }
    if (check.verdict != MarkupCheck::Parseable) {
        decoded.kind = DecodedResponse::InvalidMarkup;
        decoded.parserError = check.reason;
        decoded.errorLine = check.line;
        decoded.errorColumn = check.column;
        return decoded;
    }
    QDomDocument doc;
    // Parsed without namespace processing; white-space-only text is dropped, so indentation
    // never shows up as nodes, except where the scan kept it for the decoder.
    if (!parseChecked(doc, &check, &decoded)) {
        decoded.kind = DecodedResponse::InvalidMarkup;
    } else if (looksLikeMessage(doc)) {
        decoded.kind = DecodedResponse::Message;
        decoded.parsed = parseMessage(doc);
    } else if (looksLikeFault(doc)) {
        decoded.kind = DecodedResponse::Fault;
        decoded.parsed = parseFault(doc);
    } else {
        decoded.kind = DecodedResponse::UnknownMarkup;
    }
    return decoded;
}

} // namespace Ostrel
