#include "encoder_p.h"

#include "logging_p.h"
#include "markuppieces_p.h"
#include "qtcompat_p.h"
#include "unicode_p.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace Ostrel {

namespace {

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

bool isXmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

// A string as escaped element content: the markup characters and CR as references. A
// string of only white space is written wholly as references, since some peers drop
// text that is only white space.
QString plainText(const QString &text)
{
    if (!text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isXmlSpace)) {
        QString references;
        for (const QChar c : text)
            references += QStringLiteral("&#%1;").arg(c.unicode());
        return references;
    }
    if (std::all_of(text.cbegin(), text.cend(),
                    [](QChar c) { return needsNoReference(c) && c != QLatin1Char('\r'); }))
        return text;
    return withReferences(text);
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

    Encoder(QByteArray &target, const CodecOptions &options) : target(target), options(options) { }

    Outcome value(const QVariant &value);

    Unsendable first; // set once the first value has been refused
    bool refused = false;

private:
    QByteArray &target;
    const CodecOptions &options;

    Outcome refuse(const QVariant &value);
    Outcome refuseUnknown(const QVariant &value);
    Outcome signedInteger(qint64 value);
    Outcome unsignedInteger(const QVariant &value);
    template<typename Float> Outcome floating(Float value);
    Outcome string(const QString &string);
    Outcome plainString(const QString &string);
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
    if (!options.cdataStrings)
        return plainString(string);
    if (appendPrintableAscii(target, "<value><string><![CDATA[", cdataProtected(string, false),
                             "]]></string></value>\r\n"))
        return Written;
    if (!holdsOnlyXmlChars(string))
        return refuse(string);
    appendText(target, "<value><string><![CDATA[", cdataProtected(string, true),
               "]]></string></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::plainString(const QString &string)
{
    const QString text = plainText(string);
    if (appendPrintableAscii(target, "<value><string>", text, "</string></value>\r\n"))
        return Written;
    if (!holdsOnlyXmlChars(string))
        return refuse(string);
    appendText(target, "<value><string>", text, "</string></value>\r\n");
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
                       const CodecOptions &options, Unsendable *unsendable)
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

QByteArray marshal(const QVariant &value, const CodecOptions &options)
{
    QByteArray markup;
    Encoder encoder(markup, options);
    if (encoder.value(value) != Encoder::Written)
        return QByteArray();
    return markup;
}

} // namespace Ostrel
