// Holds its calls: each call's query comes back from start(), gets lambdas for its
// outcome, and one of them is aborted by a timer; another runs into the client's call
// timeout. Quits once no call is pending.
//
// Start the demo server first (examples/demo_server.py), then:
//   ostrel-example-held [URL]        (default http://127.0.0.1:8000/RPC2)

#include <ostrel/client.h>
#include <ostrel/faultcodes.h>
#include <ostrel/query.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QUrl url(app.arguments().value(1, QStringLiteral("http://127.0.0.1:8000/RPC2")));

    Ostrel::Client client(url);
    client.setCallTimeout(1000); // no call may take longer than a second

    const auto startCall = [&client](const QString &method, const QVariantList &args) {
        Ostrel::Query *query = client.start(method, args);
        const QString name = method + QLatin1Char(' ') + args.value(0).toString();
        QObject::connect(query, &Ostrel::Query::message, &client,
                         [name](const QVariantList &values) {
                             qInfo().noquote() << name << "returned" << values.value(0).toString();
                         });
        QObject::connect(
            query, &Ostrel::Query::fault, &client, [name](int code, const QString &text) {
                const char *what = code == Ostrel::CallAbortedError ? "was aborted:" : "failed:";
                qInfo().noquote() << name << what << "fault" << code << text;
            });
        // Quit when the last pending call has reported.
        QObject::connect(query, &Ostrel::Query::finished, &client, [&client] {
            if (client.pendingCalls().isEmpty())
                QCoreApplication::quit();
        });
        return query;
    };

    startCall(QStringLiteral("add"), {2, 3});
    Ostrel::Query *slow = startCall(QStringLiteral("wait"), {30});
    startCall(QStringLiteral("wait"), {5}); // past the call timeout
    qInfo() << client.pendingCalls().size() << "calls in flight";
    // The timer goes with the query if the query goes first.
    QTimer::singleShot(200, slow, &Ostrel::Query::abort);
    return QCoreApplication::exec();
}
