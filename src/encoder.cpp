#include "encoder_p.h"

#include "logging_p.h"
#include "markuppieces_p.h"
#include "markuptext_p.h"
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

// Writes opening literal, text and closing literal; false, writing nothing, if XML cannot
// hold the text.
template<int O, int C>
bool writeElement(MarkupWriter &writer, const char (&open)[O], QStringView text, TextForm form,
                  const char (&close)[C])
{
    const qsizetype start = writer.position();
    append(writer, open);
    if (!writeText(writer, text, form)) {
        writer.rewind(start);
        return false;
    }
    append(writer, close);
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

// Starts loading the block that an implicitly shared Qt value points to: the first word of
// a QString, QByteArray, QList or QMap is the pointer to its data.
void prefetchBlock(const void *object)
{
    const void *block;
    std::memcpy(&block, object, sizeof block);
    __builtin_prefetch(block);
}

void prefetchHeld(const QString &string)
{
    prefetchBlock(&string);
}

// The values of a tree lie wherever the application's allocations put them, and the walk
// would wait for memory at nearly every one. So while it writes one value of a list or a
// map, the block of the next one is loaded: writing a value takes long enough for that,
// and loading further ahead measured slower.
void prefetchHeld(const QVariant &value)
{
    switch (variantTypeId(value)) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        prefetchBlock(variantStorage(value));
        break;
    default:
        break;
    }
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

    Encoder(MarkupWriter &writer, const CodecOptions &options)
        : writer(writer), options(options) { }

    Outcome value(const QVariant &value);

    Unsendable first; // set once the first value has been refused
    bool refused = false;

private:
    MarkupWriter &writer;
    const CodecOptions &options;

    Outcome refuse(const QVariant &value);
    Outcome refuseUnknown(const QVariant &value);
    Outcome signedInteger(qint64 value);
    Outcome unsignedInteger(const QVariant &value);
    template<typename Float> Outcome floating(Float value);
    Outcome string(const QString &string);
    Outcome plainString(const QString &string);
    Outcome dateTime(const QDateTime &dateTime);
    // An array: a list's elements, or a string list's, between the two literals.
    template<typename List, int O, int C>
    Outcome elements(const List &list, const char (&open)[O], const char (&close)[C]);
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
        append(writer, "<value><int>", decimalText(value), "</int></value>\r\n");
    else
        append(writer, "<value><i8>", decimalText(value), "</i8></value>\r\n");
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
    append(writer, "<value><double>", shortestText(value), "</double></value>\r\n");
    return Written;
}

Encoder::Outcome Encoder::string(const QString &string)
{
    if (!options.cdataStrings)
        return plainString(string);
    if (!writeElement(writer, "<value><string><![CDATA[", string, TextForm::Cdata,
                      "]]></string></value>\r\n"))
        return refuse(string);
    return Written;
}

// A string as escaped element content. A string of only white space is written wholly as
// references, since some peers drop text that is only white space.
Encoder::Outcome Encoder::plainString(const QString &string)
{
    const QStringView text = string;
    if (!text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return isXmlSpace(c.unicode()); })) {
        append(writer, "<value><string>");
        writeReferences(writer, text);
        append(writer, "</string></value>\r\n");
    } else if (!writeElement(writer, "<value><string>", text, TextForm::Escaped,
                             "</string></value>\r\n")) {
        return refuse(string);
    }
    return Written;
}

Encoder::Outcome Encoder::dateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid() || !hasFourDigitYear(dateTime))
        return refuse(dateTime);
    if (options.compactDateTimes)
        append(writer, "<value><dateTime.iso8601>", compactDateTimeText(dateTime),
               "</dateTime.iso8601></value>\r\n");
    else
        append(writer, "<value><dateTime.iso8601>", dateTime.toString(Qt::ISODate).toLatin1(),
               "</dateTime.iso8601></value>\r\n");
    return Written;
}

template<typename List, int O, int C>
Encoder::Outcome Encoder::elements(const List &list, const char (&open)[O], const char (&close)[C])
{
    append(writer, open);
    Outcome outcome = Written;
    for (int i = 0; i < int(list.size()); ++i) {
        if (i + 1 < int(list.size()))
            prefetchHeld(list.at(i + 1));
        Outcome element;
        if constexpr (std::is_same_v<List, QStringList>)
            element = string(list.at(i));
        else
            element = value(list.at(i));
        trace(element, i + 1);
        outcome = std::max(outcome, element);
    }
    append(writer, close);
    return outcome;
}

template<typename Map> Encoder::Outcome Encoder::map(const QVariant &value, const Map &map)
{
    append(writer, "<value><struct>\r\n");
    Outcome outcome = Written;
    auto next = map.cbegin();
    for (auto it = next; it != map.cend(); it = next) {
        if (++next != map.cend())
            prefetchHeld(next.value());
        if (!writeElement(writer, "<member>\r\n<name>", it.key(), TextForm::Escaped, "</name>\r\n"))
            outcome = std::max(outcome, refuse(value));
        const Outcome member = this->value(it.value());
        trace(member, it.key());
        outcome = std::max(outcome, member);
        append(writer, "</member>\r\n");
    }
    append(writer, "</struct></value>\r\n");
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

// The kinds that trees are made of are read in place, by reference (variantData): a copy
// out of the variant would cost a reference count, twice, for every value.
Encoder::Outcome Encoder::value(const QVariant &value)
{
    switch (variantTypeId(value)) {
    case QMetaType::Bool:
        if (variantData<bool>(value))
            append(writer, "<value><boolean>1</boolean></value>\r\n");
        else
            append(writer, "<value><boolean>0</boolean></value>\r\n");
        return Written;
    case QMetaType::Int:
        append(writer, "<value><int>", decimalText(variantData<int>(value)), "</int></value>\r\n");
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
        return floating(variantData<double>(value));
    case QMetaType::Float:
        return floating(variantData<float>(value));
    case QMetaType::QString:
        return string(variantData<QString>(value));
    case QMetaType::QStringList:
        // Unlike a list, a string list's own opening and closing carry no line break.
        return elements(variantData<QStringList>(value), "<value><array><data>",
                        "</data></array></value>");
    case QMetaType::QByteArray:
        append(writer, "<value><base64>", Base64Text{variantData<QByteArray>(value)},
               "</base64></value>\r\n");
        return Written;
    case QMetaType::QDateTime:
        return dateTime(variantData<QDateTime>(value));
    case QMetaType::QVariantList:
        return elements(variantData<QVariantList>(value), "<value><array><data>\r\n",
                        "</data></array></value>\r\n");
    case QMetaType::QVariantMap:
        return map(value, variantData<QVariantMap>(value));
    case QMetaType::QVariantHash:
        return map(value, ordered(variantData<QVariantHash>(value)));
    case QMetaType::Nullptr:
        append(writer, "<value><nil/></value>\r\n");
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
    QByteArray document;
    MarkupWriter writer(document);
    Encoder encoder(writer, options);
    append(writer, "<?xml version=\"1.0\" ?>\r\n<methodCall>\r\n");
    if (!writeElement(writer, "<methodName>", method, TextForm::Escaped, "</methodName>\r\n"))
        encoder.refused = true; // the first refusal: an empty type name stands for the name
    if (!args.isEmpty()) {
        append(writer, "<params>\r\n");
        for (int i = 0; i < args.size(); ++i) {
            append(writer, "<param>\r\n");
            if (encoder.value(args.at(i)) == Encoder::RefusedFirst)
                encoder.first.parameter = i + 1;
            append(writer, "</param>\r\n");
        }
        append(writer, "</params>\r\n");
    }
    append(writer, "</methodCall>\r\n");
    if (!encoder.refused) {
        writer.finish();
        return document;
    }
    if (unsendable)
        *unsendable = encoder.first;
    return QByteArray();
}

QByteArray marshal(const QVariant &value, const CodecOptions &options)
{
    QByteArray markup;
    MarkupWriter writer(markup);
    Encoder encoder(writer, options);
    if (encoder.value(value) != Encoder::Written)
        return QByteArray();
    writer.finish();
    return markup;
}

} // namespace Ostrel
