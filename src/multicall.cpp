/*
 * Packs several calls into the single parameter of a multicall and sorts the answer back into one
 * outcome per call. The answer passes two gates: its overall form is checked first, and a mismatch
 * there faults every entry alike; then one wrapping rule is settled for the whole list and applied
 * to each result in turn. Outcomes are matched to calls by position alone. Separately, a fault's
 * code and text are tested for signs that the server lacks the multicall method.
 */
#include "multicall_p.h"

#include "glossa.h"

#include <QVariantMap>

#include <algorithm>

namespace Ostrel {

namespace {

bool isFaultStruct(const QVariant &result)
{
    if (result.userType() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = result.toMap();
    // Both members must be present, but others may stand beside them.
    return map.contains(QStringLiteral("faultCode")) && map.contains(QStringLiteral("faultString"));
}

bool isWrapped(const QVariant &result)
{
    return result.userType() == QMetaType::QVariantList && result.toList().size() == 1;
}

EntryOutcome responseFault(const QString &text)
{
    EntryOutcome outcome;
    outcome.isFault = true;
    outcome.code = UnknownMarkupError;
    outcome.text = text;
    outcome.origin = FaultOrigin::Response;
    return outcome;
}

EntryOutcome outcomeOf(const QVariant &result, bool wrapped)
{
    EntryOutcome outcome;
    // Tested before the wrapping, since a fault struct stands bare in either shape.
    if (isFaultStruct(result)) {
        const QVariantMap fault = result.toMap();
        outcome.isFault = true;
        // A code that does not convert to a number becomes 0; the entry still counts as a fault.
        outcome.code = fault.value(QStringLiteral("faultCode")).toInt();
        outcome.text = fault.value(QStringLiteral("faultString")).toString();
        outcome.origin = FaultOrigin::Server;
    } else if (!wrapped) {
        outcome.values = {result};
    } else if (isWrapped(result)) {
        outcome.values = result.toList();
    } else {
        // Only this entry faults; its neighbours keep their own outcomes.
        outcome = responseFault(glossd(ostrelTextDomain,
                                       "The multicall's result for this call is not an array of "
                                       "one value")
                                    .toString());
    }
    return outcome;
}

} // namespace

QVariant multicallParameter(const QList<MulticallEntry> &entries)
{
    QVariantList calls;
    calls.reserve(entries.size());
    for (const MulticallEntry &entry : entries)
        calls.append(QVariantMap{{QStringLiteral("methodName"), entry.method},
                                 {QStringLiteral("params"), entry.params}});
    return calls;
}

QList<EntryOutcome> entryOutcomes(const QList<QVariant> &response, int count,
                                  Batch::ResultShape shape)
{
    // value(0) gives an invalid variant for an empty response, which the test below then turns
    // into faults.
    const QVariant results = response.value(0);
    const QVariantList list = results.toList();
    if (response.size() != 1 || results.userType() != QMetaType::QVariantList
        || list.size() != count) {
        // Translators: %1 is the number of results the server sent, %2 the number of calls.
        const QString text
            = glossd(ostrelTextDomain, "The multicall answered with %1 results for %2 calls")
                  .subs(results.userType() == QMetaType::QVariantList ? list.size() : 0)
                  .subs(count)
                  .toString();
        QList<EntryOutcome> faults;
        for (int i = 0; i < count; ++i)
            faults.append(responseFault(text));
        return faults;
    }
    // Auto unwraps only if no result contradicts it: [[1], [2]] yields 1 and 2, while in [[1], 5]
    // the 5 makes all bare, so the first call returns the array [1].
    const bool wrapped = shape == Batch::Wrapped
        || (shape == Batch::Auto
            && std::all_of(list.cbegin(), list.cend(), [](const QVariant &result) {
                   return isFaultStruct(result) || isWrapped(result);
               }));
    QList<EntryOutcome> outcomes;
    outcomes.reserve(count);
    for (const QVariant &result : list)
        outcomes.append(outcomeOf(result, wrapped));
    return outcomes;
}

bool meansNoMulticall(int code, const QString &text)
{
    if (code == -32601 || code == -506)
        return true;
    // Lowered once, so the phrases below must stay in lower case to match.
    const QString lowered = text.toLower();
    return lowered.contains(QLatin1String("system.multicall"))
        || lowered.contains(QLatin1String("method not found"))
        || lowered.contains(QLatin1String("no such method"))
        || lowered.contains(QLatin1String("unknown method"))
        || lowered.contains(QLatin1String("not supported"));
}

} // namespace Ostrel
