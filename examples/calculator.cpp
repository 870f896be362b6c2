// Adds two numbers on an XML-RPC server (examples/demo_server.py, or any with an add method).
// Usage: ostrel-example-calculator [URL]    (default http://127.0.0.1:8000/RPC2)

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QDebug>

class Calculator : public QObject
{
    Q_OBJECT
public:
    explicit Calculator(const QUrl &server, QObject *parent = nullptr)
        : QObject(parent), m_client(new Ostrel::Client(server, this))
    { }

    void add(int a, int b)
    {
        m_client->call(QStringLiteral("add"), QVariantList{a, b}, this,
                       SLOT(onResult(QVariantList, QVariant)), this,
                       SLOT(onFault(int, QString, QVariant)), QStringLiteral("sum"));
    }

private Q_SLOTS:
    void onResult(const QVariantList &values, const QVariant &id)
    {
        qInfo() << id.toString() << "=" << values.value(0).toInt();
        QCoreApplication::quit();
    }

    void onFault(int code, const QString &text, const QVariant &id)
    {
        qWarning() << id.toString() << "failed:" << code << text;
        QCoreApplication::exit(1);
    }

private:
    Ostrel::Client *m_client;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QUrl server(app.arguments().value(1, QStringLiteral("http://127.0.0.1:8000/RPC2")));
    Calculator calculator(server);
    calculator.add(2, 3);
    return app.exec();
}

// A Q_OBJECT class in a .cpp file needs moc's output; CMake's AUTOMOC makes it for this line.
#include "calculator.moc"
