#include "batchfile.h"

#include "escaping.h"
#include "formatting.h"
#include "jsonvalues.h"
#include "texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Ostrel::Cli {

namespace {

BatchFile refusedFile(const QString &reason)
{
    BatchFile file;
    file.error = QStringLiteral("--batch: %1").arg(reason);
    return file;
}

} // namespace

BatchFile parseBatchFile(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refusedFile(cliText("not JSON: %1 at offset %2")
                               .arg(parseError.errorString())
                               .arg(parseError.offset));
    if (!document.isArray())
        return refusedFile(cliText("not a JSON array of [METHOD, [PARAM...]] pairs"));
    BatchFile file;
    int dateForms = NoDateTime;
    const QJsonArray calls = document.array();
    for (int i = 0; i < calls.size(); ++i) {
        const QJsonArray call = calls.at(i).toArray();
        const QString method = call.at(0).toString();
        if (!calls.at(i).isArray() || call.size() < 1 || call.size() > 2 || method.isEmpty()
            || (call.size() == 2 && !call.at(1).isArray()))
            return refusedFile(cliText("call %1 is not a [METHOD, [PARAM...]] pair").arg(i + 1));
        const ParsedArgument params = parseTypedJson(
            QString::fromUtf8(QJsonDocument(call.at(1).toArray()).toJson(QJsonDocument::Compact)));
        if (!params.isValid())
            return refusedFile(cliText("call %1: %2").arg(i + 1).arg(params.error));
        dateForms |= params.dateForms;
        file.calls.append({method, params.value.toList()});
    }
    if (dateForms == (CompactDateTime | ExtendedDateTime))
        return refusedFile(cliText("date-times typed both compact and extended"));
    file.compactDates = dateForms == CompactDateTime;
    return file;
}

QByteArray formatBatchOutcomes(const QList<BatchOutcome> &outcomes, bool json)
{
    if (!json) {
        QString text;
        for (const BatchOutcome &outcome : outcomes)
            text += outcome.fault
                ? escapeControls(faultLine(outcome.code, outcome.text)) + QLatin1Char('\n')
                : formatReadable(outcome.values);
        return text.toUtf8();
    }
    // Each call's values as an array, a fault as a struct of its own: formatJson() writes
    // and escapes both as for one call.
    QList<QVariant> entries;
    for (const BatchOutcome &outcome : outcomes)
        entries.append(outcome.fault
                           ? QVariant(QVariantMap{{QStringLiteral("faultCode"), outcome.code},
                                                  {QStringLiteral("faultString"), outcome.text}})
                           : QVariant(outcome.values));
    return formatJson(entries);
}

} // namespace Ostrel::Cli
