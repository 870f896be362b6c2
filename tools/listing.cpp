/*
 * Asks a server for its method names, then for the signatures and help of those that match, and
 * hands the formatted result to a callback. startListing sends the first call and, once a usable
 * list arrives, passes the matching names to describe, which puts two calls per name into one
 * batch. The replies fill a shared list that is formatted when the batch has finished.
 */
#include "listing.h"

#include "escaping.h"
#include "formatting.h"
#include "methodlist.h"
#include "texts.h"

#include <ostrel/batch.h>
#include <ostrel/client.h>

#include <memory>

namespace Ostrel::Cli {
namespace {

QByteArray noIntrospection(const QString &why)
{
    return (QLatin1String("ostrel-call: ")
            + cliText("the server offers no introspection: %1").arg(escapeControls(why))
            + QLatin1Char('\n'))
        .toUtf8();
}

void describe(Client *client, const QStringList &names, bool json, const ListingDone &done)
{
    auto *batch = new Batch(client);
    // Shared because describe returns before the replies arrive. Each reply finds its entry by
    // index, which stays right while later appends move the elements.
    const auto methods = std::make_shared<QList<MethodInfo>>();
    for (int i = 0; i < names.size(); ++i) {
        methods->append({names.at(i), {}, QString()});
        // A method without a signature or help still shows: a fault leaves them empty.
        batch->add(
            QStringLiteral("system.methodSignature"), {names.at(i)}, batch,
            [methods, i](const QList<QVariant> &values) {
                (*methods)[i].signatures = signaturesOf(values);
            },
            [](int) {});
        batch->add(
            QStringLiteral("system.methodHelp"), {names.at(i)}, batch,
            [methods, i](const QList<QVariant> &values) {
                (*methods)[i].help = helpLineOf(values);
            },
            [](int) {});
    }
    QObject::connect(batch, &Batch::finished, batch, [methods, json, done] {
        done(formatMethodList(*methods, json), QByteArray(), 0);
    });
    // Sent last, when every entry exists and the finished handler is connected.
    batch->send();
}

} // namespace

void startListing(Client *client, const QString &pattern, bool json, ListingDone done)
{
    Query *query = client->start(QStringLiteral("system.listMethods"), {});
    QObject::connect(
        query, &Query::message, client,
        [client, pattern, json, done](const QList<QVariant> &values) {
            bool ok = false;
            const QStringList names = methodNames(values, &ok);
            if (!ok)
                return done(
                    {}, noIntrospection(cliText("system.listMethods returned no list of names")),
                    1);
            describe(client, matchingNames(names, pattern), json, done);
        });
    QObject::connect(query, &Query::fault, client, [query, done](int code, const QString &text) {
        // A server without introspection answers with a fault of its own; a transfer that
        // failed says nothing about the server.
        const QString fault = faultLine(code, text);
        if (query->faultOrigin() == FaultOrigin::Server)
            return done({}, noIntrospection(QStringLiteral("system.listMethods: ") + fault), 1);
        // Escaped before the newline is added, so that the line end itself survives. The branch
        // above leaves the escaping to noIntrospection.
        done({}, (escapeControls(fault) + QLatin1Char('\n')).toUtf8(), 1);
    });
}

} // namespace Ostrel::Cli
