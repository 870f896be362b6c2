#include "streamdecoder_p.h"

#include "streamprecheck_p.h"
#include "unicode_p.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace Ostrel {

namespace {

// Text that the DOM's parser drops: it keeps no text node that is only white space.
bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// An ASCII XML name. QXmlStreamReader lets some control characters into names, which the
// DOM's parser refuses: where a name is not compared with a literal, only these are taken.
bool isPlainName(QStringView name)
{
    const auto isNameStart = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_')
            || c == QLatin1Char(':');
    };
    const auto isNameChar = [&](QChar c) {
        return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('.');
    };
    return !name.isEmpty() && isNameStart(name.front())
        && std::all_of(name.begin() + 1, name.end(), isNameChar);
}

// One reader per thread, used for one body after another: building a reader costs as much as
// a third of the decoding of a small response (its entity table, stacks and buffers).
// Cleared after each body, it holds nothing of it; but clear() keeps the entities that a
// document type declared, so a reader that gave a body up midway is replaced.
std::unique_ptr<QXmlStreamReader> &threadReader()
{
    static thread_local std::unique_ptr<QXmlStreamReader> reader;
    if (!reader)
        reader = std::make_unique<QXmlStreamReader>();
    return reader;
}

class OrdinaryDecoder
{
public:
    OrdinaryDecoder(const QByteArray &body, int nestingLimit);
    ~OrdinaryDecoder();
    OrdinaryDecoder(const OrdinaryDecoder &) = delete;
    OrdinaryDecoder &operator=(const OrdinaryDecoder &) = delete;

    std::optional<DecodedResponse> decode();

private:
    enum Stop { Running, HandOver, TooDeep };
    enum Step { Child, End, Stopped };
    // What becomes of plain white space that is the whole content of an element.
    enum class Blank { Dropped, Kept };

    QXmlStreamReader::TokenType readToken();
    bool isPlainTag() const;
    bool handOver();
    bool advance();
    Step nextChild(QLatin1String name);
    bool enter(QLatin1String name);
    bool leave();
    bool readsAlike(QStringView text) const;
    bool readText(QString *text, bool *kept, Blank blank);
    bool readElementText(QString *text, Blank blank);
    bool readValue(QVariant *value);
    bool readTyped(ValueType type, QVariant *value);
    bool readScalar(ValueType type, QVariant *value);
    bool readDataElement(QVariant *value);
    bool readArray(QVariant *value);
    bool readStruct(QVariant *value);
    bool readParams(QVariantList *values);
    bool readFault(ParsedResponse *fault);
    bool readDocument(DecodedResponse *response);

    std::unique_ptr<QXmlStreamReader> &readerOfThread;
    QXmlStreamReader &reader;
    const int nestingLimit;
    // Where the two paths may differ on text that both accept: the pre-parse check turns
    // CR LF and a lone CR into line feeds before the DOM's parser reads the text, and
    // QXmlStreamReader reads line ends by its own rules, so text that a CR may have touched
    // goes to the DOM path; the DOM's reader cuts a character reference beyond U+FFFF to
    // 16 bits.
    const bool carriageReturns;
    const bool characterReferences;
    int depth = 0;
    Stop stop = Running;
};

OrdinaryDecoder::OrdinaryDecoder(const QByteArray &body, int nestingLimit)
    : readerOfThread(threadReader()),
      reader(*readerOfThread),
      nestingLimit(nestingLimit),
      carriageReturns(std::memchr(body.constData(), '\r', size_t(body.size())) != nullptr),
      characterReferences(std::string_view(body.constData(), size_t(body.size())).find("&#")
                          != std::string_view::npos)
{
    reader.addData(body);
    // Without namespace processing, as the DOM path parses: a prefix is part of the name.
    reader.setNamespaceProcessing(false);
}

OrdinaryDecoder::~OrdinaryDecoder()
{
    if (stop == Running)
        reader.clear();
    else
        readerOfThread.reset();
}

std::optional<DecodedResponse> OrdinaryDecoder::decode()
{
    DecodedResponse response;
    if (readDocument(&response))
        return response;
    if (stop != TooDeep)
        return std::nullopt;
    DecodedResponse refused;
    refused.kind = DecodedResponse::TooDeep;
    return refused;
}

// The next token, with the nesting counted as the pre-parse scan counts it (the root
// element is level 1); Invalid for a parser error, for an element beyond the limit and for
// one the fast path does not take.
QXmlStreamReader::TokenType OrdinaryDecoder::readToken()
{
    const QXmlStreamReader::TokenType type = reader.readNext();
    if (type == QXmlStreamReader::StartElement) {
        if (++depth > nestingLimit) {
            stop = TooDeep;
            return QXmlStreamReader::Invalid;
        }
        if (!isPlainTag()) {
            handOver();
            return QXmlStreamReader::Invalid;
        }
    }
    if (type == QXmlStreamReader::EndElement)
        --depth;
    // What a reference puts into the text, the pre-parse check refuses where XML cannot
    // carry it, whatever the reader lets through.
    if (type == QXmlStreamReader::Characters && characterReferences
        && !std::all_of(reader.text().begin(), reader.text().end(),
                        [](QChar c) { return c.isSurrogate() || isXmlChar(c.unicode()); })) {
        handOver();
        return QXmlStreamReader::Invalid;
    }
    return type;
}

// Attributes are taken only on the root, where some servers declare a namespace prefix for
// their extensions; the names of the root and its attributes must be plain, and differ (the
// pre-parse check refuses an attribute given twice, whether or not the reader does).
bool OrdinaryDecoder::isPlainTag() const
{
    const QXmlStreamAttributes attributes = reader.attributes();
    if (depth > 1)
        return attributes.isEmpty();
    const auto isPlainAndNew = [&](const QXmlStreamAttribute &a) {
        const auto same
            = [&](const QXmlStreamAttribute &b) { return a.qualifiedName() == b.qualifiedName(); };
        return isPlainName(a.qualifiedName())
            && std::count_if(attributes.begin(), attributes.end(), same) == 1;
    };
    return isPlainName(reader.qualifiedName())
        && std::all_of(attributes.begin(), attributes.end(), isPlainAndNew);
}

bool OrdinaryDecoder::handOver()
{
    if (stop == Running)
        stop = HandOver;
    return false;
}

// Moves to the next token where the grammar expects elements, past the white space between
// them, which the DOM's parser drops. Anything else there (text, CDATA, comments,
// processing instructions, a document type, entity references) would be a node of the DOM:
// the DOM path takes those.
bool OrdinaryDecoder::advance()
{
    for (;;) {
        switch (readToken()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
            return true;
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA() && isBlank(reader.text()))
                continue;
            return handOver();
        default:
            return handOver();
        }
    }
}

// Moves to the next child of the current element, which must be an element named name or
// the current element's end.
OrdinaryDecoder::Step OrdinaryDecoder::nextChild(QLatin1String name)
{
    if (!advance())
        return Stopped;
    if (reader.isStartElement() && reader.qualifiedName() == name)
        return Child;
    if (reader.isEndElement())
        return End;
    handOver();
    return Stopped;
}

bool OrdinaryDecoder::enter(QLatin1String name)
{
    return nextChild(name) == Child || handOver();
}

bool OrdinaryDecoder::leave()
{
    return (advance() && reader.isEndElement()) || handOver();
}

bool OrdinaryDecoder::readsAlike(QStringView text) const
{
    if (carriageReturns && std::find(text.begin(), text.end(), QLatin1Char('\n')) != text.end())
        return false;
    return !characterReferences
        || std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// Appends the text of the current element up to its end or its first child element, as the
// DOM path holds it: every CDATA section, and each run of plain text between them unless it
// is blank. Where blank is Kept, blank text that is the element's whole content stays too,
// as the pre-parse scan keeps it for the DOM path: but it writes references out there,
// which look the same here, so with references in the body that case goes to the DOM path. kept
// tells whether any of it formed a node, empty CDATA sections included.
bool OrdinaryDecoder::readText(QString *text, bool *kept, Blank blank)
{
    int runStart = -1; // where the current run of plain text starts in text
    bool runBlank = true;
    bool onlyRun = true; // nothing but the current run so far
    const auto endRun = [&](bool atEnd) {
        if (runStart < 0)
            return true;
        const QStringView run = QStringView(*text).mid(runStart);
        const bool keptWhole = runBlank && blank == Blank::Kept && atEnd && onlyRun;
        if (runBlank && !keptWhole)
            text->truncate(runStart);
        else if ((keptWhole && characterReferences) || !readsAlike(run))
            return false;
        *kept = *kept || !runBlank || keptWhole;
        runStart = -1;
        runBlank = true;
        onlyRun = false;
        return true;
    };
    for (;;) {
        switch (readToken()) {
        case QXmlStreamReader::Characters: {
            const QStringView characters = reader.text();
            if (!reader.isCDATA()) {
                if (runStart < 0)
                    runStart = text->size();
                runBlank = runBlank && isBlank(characters);
            } else if (!endRun(false) || !readsAlike(characters)) {
                return handOver();
            } else {
                *kept = true;
                onlyRun = false;
            }
            text->append(characters);
            break;
        }
        case QXmlStreamReader::StartElement:
            return endRun(false) || handOver();
        case QXmlStreamReader::EndElement:
            return endRun(true) || handOver();
        default:
            return handOver();
        }
    }
}

// The text of an element that holds nothing but text, up to its end.
bool OrdinaryDecoder::readElementText(QString *text, Blank blank)
{
    bool kept = false;
    return (readText(text, &kept, blank) && reader.isEndElement()) || handOver();
}

bool OrdinaryDecoder::readValue(QVariant *value)
{
    // Empty, not null, as the DOM gives the text of an element without text.
    QString text = QLatin1String("");
    bool kept = false;
    if (!readText(&text, &kept, Blank::Kept))
        return false;
    // A value without any element inside is a string, as on the DOM path.
    if (reader.isEndElement()) {
        *value = text;
        return true;
    }
    // Text before the type element leaves the value unreadable, with a warning.
    const ValueType type = valueTypeNamed(reader.qualifiedName());
    if (kept || type == ValueType::Unknown)
        return handOver();
    return readTyped(type, value) && leave();
}

// The value of the type element that the reader stands on, up to its end.
bool OrdinaryDecoder::readTyped(ValueType type, QVariant *value)
{
    if (type == ValueType::Array)
        return readArray(value);
    if (type == ValueType::Struct)
        return readStruct(value);
    return readScalar(type, value);
}

// A text that the DOM path would warn about goes to it.
bool OrdinaryDecoder::readScalar(ValueType type, QVariant *value)
{
    QString text = QLatin1String("");
    if (!readElementText(&text, type == ValueType::String ? Blank::Kept : Blank::Dropped))
        return false;
    ScalarValue scalar = scalarFromText(type, text);
    if (!scalar.readable)
        return handOver();
    *value = std::move(scalar.value);
    return true;
}

// The element of an array's data that the reader stands on: a value element, or a type
// element written without one, as some servers write the answers of system.multicall.
bool OrdinaryDecoder::readDataElement(QVariant *value)
{
    if (!reader.isStartElement())
        return handOver();
    if (reader.qualifiedName() == QLatin1String("value"))
        return readValue(value);
    const ValueType type = valueTypeNamed(reader.qualifiedName());
    return type == ValueType::Unknown ? handOver() : readTyped(type, value);
}

bool OrdinaryDecoder::readArray(QVariant *value)
{
    QVariantList list;
    const Step data = nextChild(QLatin1String("data"));
    if (data == Stopped)
        return false;
    if (data == Child) {
        for (;;) {
            if (!advance())
                return false;
            if (reader.isEndElement())
                break;
            list.append(QVariant());
            if (!readDataElement(&list.last()))
                return false;
        }
        if (!leave())
            return false;
    }
    *value = std::move(list);
    return true;
}

bool OrdinaryDecoder::readStruct(QVariant *value)
{
    QVariantMap map;
    Step step;
    while ((step = nextChild(QLatin1String("member"))) == Child) {
        QString key = QLatin1String("");
        QVariant member;
        if (!enter(QLatin1String("name")) || !readElementText(&key, Blank::Kept)
            || !enter(QLatin1String("value")) || !readValue(&member) || !leave())
            return false;
        map.insert(key, member);
    }
    if (step == Stopped)
        return false;
    *value = std::move(map);
    return true;
}

bool OrdinaryDecoder::readParams(QVariantList *values)
{
    Step step;
    while ((step = nextChild(QLatin1String("param"))) == Child) {
        values->append(QVariant());
        if (!enter(QLatin1String("value")) || !readValue(&values->last()) || !leave())
            return false;
    }
    return step == End;
}

bool OrdinaryDecoder::readFault(ParsedResponse *fault)
{
    QVariant value;
    if (!enter(QLatin1String("value")) || !readValue(&value) || !leave())
        return false;
    *fault = faultFromValue(value);
    return true;
}

bool OrdinaryDecoder::readDocument(DecodedResponse *response)
{
    if (!advance() || (reader.isStartDocument() && !advance()))
        return false;
    // The root's name is not examined; its first child decides the kind.
    if (!reader.isStartElement() || !advance() || !reader.isStartElement())
        return handOver();
    if (reader.qualifiedName() == QLatin1String("params")) {
        response->kind = DecodedResponse::Message;
        response->parsed.success = true;
        if (!readParams(&response->parsed.values))
            return false;
    } else if (reader.qualifiedName() == QLatin1String("fault")) {
        response->kind = DecodedResponse::Fault;
        if (!readFault(&response->parsed))
            return false;
    } else {
        return handOver();
    }
    // Nothing after the kind's element, and a document that parses to its end.
    return leave() && ((advance() && reader.isEndDocument()) || handOver());
}

} // namespace

std::optional<DecodedResponse> decodeOrdinaryResponse(const QByteArray &body, int nestingLimit)
{
    if (!mayStream(body))
        return std::nullopt;
    return OrdinaryDecoder(body, nestingLimit).decode();
}

} // namespace Ostrel
