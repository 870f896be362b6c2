#include "arguments.h"

#include "argumentfiles.h"
#include "jsonvalues.h"
#include "scalars.h"
#include "texts.h"

namespace Ostrel::Cli {
namespace {

ParsedArgument stringValue(const QString &text)
{
    return accepted(text);
}

ParsedArgument stringFromFile(const QByteArray &bytes, const QString &name)
{
    if (!isUtf8(bytes) || bytes.contains('\0'))
        return refused(cliText("%1 is not UTF-8 text without NUL characters; send it as "
                               "bytes with base64:@")
                           .arg(name));
    return accepted(QString::fromUtf8(bytes));
}

ParsedArgument bytesFromFile(const QByteArray &bytes, const QString &)
{
    return accepted(bytes);
}

ParsedArgument jsonFromFile(const QByteArray &bytes, const QString &name)
{
    if (!isUtf8(bytes))
        return refused(cliText("json: %1 is not UTF-8 text").arg(name));
    return parseTypedJson(QString::fromUtf8(bytes));
}

ParsedArgument guessedValue(const QString &text)
{
    if (isIntegerLiteral(text))
        return integerValue(text);
    if (isDecimalLiteral(text))
        return doubleValue(text);
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return boolValue(text);
    return stringValue(text);
}

struct Form
{
    QLatin1String prefix;
    ParsedArgument (*parse)(const QString &text);
    // For the forms that may name a file with @, its contents and the file's name.
    ParsedArgument (*load)(const QByteArray &bytes, const QString &name);
};

ParsedArgument fromFile(const Form &form, const QString &name, bool mayReadStdin)
{
    if (name.isEmpty())
        return refused(cliText("%1@ without a file name (write %1@@ for a text that "
                               "starts with @)")
                           .arg(form.prefix));
    const bool isStdin = name == QLatin1String("-");
    if (isStdin && !mayReadStdin)
        return refused(cliText("only one ARG may read stdin"));
    const FileContent content = readArgumentFile(name);
    if (!content.error.isEmpty())
        return refused(content.error);
    ParsedArgument parsed = form.load(content.bytes, argumentFileName(name));
    parsed.readStdin = isStdin;
    return parsed;
}

// Whether the value of @p form, @p text, names a file, as "@FILE", not "@@TEXT".
bool namesFile(const Form &form, const QString &text)
{
    return form.load && text.startsWith(QLatin1Char('@')) && !text.startsWith(QLatin1String("@@"));
}

ParsedArgument fromForm(const Form &form, const QString &text, bool mayReadStdin)
{
    if (namesFile(form, text))
        return fromFile(form, text.mid(1), mayReadStdin);
    if (form.load && text.startsWith(QLatin1Char('@')))
        return form.parse(text.mid(1));
    return form.parse(text);
}

// The error for date-times typed in both forms, naming the first ARG of each.
QString mixedDateForms(int compactArg, int extendedArg)
{
    return cliText("date-times typed in both forms, compact (20240517T08:30:00) in ARG "
                   "%1 and extended (2024-05-17T08:30:00) in ARG %2; type all of them in "
                   "one form, or give --compact-dates to send all compact")
        .arg(compactArg)
        .arg(extendedArg);
}

ParsedArguments failed(const QString &error)
{
    ParsedArguments parsed;
    parsed.error = error;
    return parsed;
}

const Form forms[] = {
    {QLatin1String("int:"), intValue, nullptr},
    {QLatin1String("i8:"), i8Value, nullptr},
    {QLatin1String("nil:"), nilValue, nullptr},
    {QLatin1String("double:"), doubleValue, nullptr},
    {QLatin1String("bool:"), boolValue, nullptr},
    {QLatin1String("string:"), stringValue, stringFromFile},
    {QLatin1String("base64:"), base64Value, bytesFromFile},
    {QLatin1String("datetime:"), dateTimeValue, nullptr},
    {QLatin1String("json:"), parseTypedJson, jsonFromFile},
};

// The form of @p text by its prefix; nullptr for a guessed one.
const Form *formOf(const QString &text)
{
    for (const Form &form : forms) {
        if (text.startsWith(form.prefix))
            return &form;
    }
    return nullptr;
}

} // namespace

bool readsFile(const QString &text)
{
    const Form *form = formOf(text);
    return form && namesFile(*form, text.mid(form->prefix.size()));
}

ParsedArgument parseArgument(const QString &text, bool mayReadStdin)
{
    if (const Form *form = formOf(text))
        return fromForm(*form, text.mid(form->prefix.size()), mayReadStdin);
    return guessedValue(text);
}

ParsedArguments parseArguments(const QStringList &texts, bool compactDates, bool stdinTaken)
{
    ParsedArguments parsed;
    bool stdinRead = stdinTaken;
    int firstArg[ExtendedDateTime + 1] = {};
    for (int i = 0; i < texts.size(); ++i) {
        const ParsedArgument argument = parseArgument(texts.at(i), !stdinRead);
        if (!argument.isValid())
            return failed(cliText("ARG %1: %2").arg(i + 1).arg(argument.error));
        stdinRead = stdinRead || argument.readStdin;
        parsed.readStdin = parsed.readStdin || argument.readStdin;
        for (const int form : {CompactDateTime, ExtendedDateTime}) {
            if ((argument.dateForms & form) && !firstArg[form])
                firstArg[form] = i + 1;
        }
        parsed.values.append(argument.value);
    }
    if (!compactDates && firstArg[CompactDateTime] && firstArg[ExtendedDateTime])
        return failed(mixedDateForms(firstArg[CompactDateTime], firstArg[ExtendedDateTime]));
    parsed.compactDates = compactDates || firstArg[CompactDateTime];
    return parsed;
}

} // namespace Ostrel::Cli
