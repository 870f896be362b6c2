// Adds two numbers on an XML-RPC server (examples/demo_server.py, or any with an add method),
// with a lambda for the result and one for a fault.
// Usage: ostrel-example-adder [URL]    (default http://127.0.0.1:8000/RPC2)

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QDebug>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QUrl server(app.arguments().value(1, QStringLiteral("http://127.0.0.1:8000/RPC2")));
    Ostrel::Client client(server);
    // The lambdas run in the thread of the context object (&app), never once it is gone.
    client.call(
        QStringLiteral("add"), QVariantList{2, 3}, &app,
        [](const QVariantList &values) {
            qInfo() << "2 + 3 =" << values.value(0).toInt();
            QCoreApplication::quit();
        },
        [](int code, const QString &text) {
            qWarning() << "add failed:" << code << text;
            QCoreApplication::exit(1);
        });
    return app.exec();
}
