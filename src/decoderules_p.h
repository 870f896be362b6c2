#pragma once

// What both response decoders share, so that they cannot drift apart: the outcome of a
// decoded response, the kinds of value that type names name, the reading of scalar texts
// and of a fault's value. Internal to the library.

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace Ostrel {

// The kinds of value that a type element names.
enum class ValueType {
    Unknown,
    String,
    Int,
    Double,
    Boolean,
    Base64,
    DateTime,
    Array,
    Struct,
    I8,
    Nil,
};
// The kind a type element's tag name names, matched in its lower-cased form.
ValueType valueTypeNamed(QStringView tagName);
// The value of a type element of a kind other than Unknown, Array and Struct, from its text.
// Where the text cannot be read, readable is false and the value is what the caller gets
// all the same: an invalid variant, or an invalid date-time.
struct ScalarValue
{
    QVariant value;
    bool readable = false;
};
ScalarValue scalarFromText(ValueType type, const QString &text);
// The warning for a text that scalarFromText() could not read; typeName lower-cased.
void warnUnreadable(const QString &typeName, const QString &text);
// The warning for a type element of an unknown name; typeName lower-cased.
void warnUnknownType(const QString &typeName);

// While one lives on a thread, the decoding warnings there are those of one response: a
// few dozen are written, and when it ends one line counts the rest, so that no response
// floods the log.
class WarningBudget
{
public:
    WarningBudget();
    ~WarningBudget();
    WarningBudget(const WarningBudget &) = delete;
    WarningBudget &operator=(const WarningBudget &) = delete;

    int warnings = 0; // counted so far, written or not

private:
    WarningBudget *const outer;
};

struct ParsedResponse
{
    bool success = false;
    int errorCode = -1;
    QString errorText;
    QList<QVariant> values;
};

// A fault response whose value element decoded to faultValue.
ParsedResponse faultFromValue(const QVariant &faultValue);

// What a received body turned out to be. The query turns it into its signals and texts.
struct DecodedResponse
{
    enum Kind {
        Message, // parsed.values holds the returned values
        Fault, // parsed.errorCode and parsed.errorText hold the server's fault
        InvalidMarkup, // not well-formed XML, or declares entities: parserError, errorLine,
                       // errorColumn
        UnknownMarkup, // well-formed, but neither a success nor a fault response
        TooDeep, // nested deeper than the decoder accepts; refused before parsing
        TooLargeForDom, // only the DOM path reads it, and it is larger than that path takes
    };
    Kind kind = InvalidMarkup;
    ParsedResponse parsed;
    QString parserError;
    int errorLine = 0;
    int errorColumn = 0;
};

} // namespace Ostrel
