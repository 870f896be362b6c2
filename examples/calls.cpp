// Makes a few calls the way an application would: all at once, each with its own id,
// one receiver for results and one for faults, and quits when every outcome has arrived.
//
// Start the demo server first (examples/demo_server.py), then:
//   ostrel-example-calls [URL]        (default http://127.0.0.1:8000/RPC2)

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QDebug>

class Demo : public QObject
{
    Q_OBJECT
public:
    explicit Demo(const QUrl &url) : m_client(url, this) { }

    void start()
    {
        call(QStringLiteral("add"), {2, 3}, QStringLiteral("sum"));
        call(QStringLiteral("echo"),
             {QVariantMap {{QStringLiteral("text"), QStringLiteral("hello")},
                           {QStringLiteral("numbers"), QVariantList {1, 2.5}}}},
             QStringLiteral("echo"));
        call(QStringLiteral("countdown"), {3}, QStringLiteral("countdown"));
        call(QStringLiteral("fail"), {4, QStringLiteral("Too many parameters")},
             QStringLiteral("fail"));
    }

private Q_SLOTS:
    void onResult(const QList<QVariant> &values, const QVariant &id)
    {
        qInfo().noquote() << id.toString() << "returned" << values;
        done();
    }

    void onFault(int code, const QString &text, const QVariant &id)
    {
        qInfo().noquote() << id.toString() << "failed with fault" << code << text;
        done();
    }

private:
    void call(const QString &method, const QVariantList &args, const QString &id)
    {
        m_client.call(method, args, this, SLOT(onResult(QList<QVariant>, QVariant)), this,
                      SLOT(onFault(int, QString, QVariant)), id);
        ++m_running;
    }

    void done()
    {
        if (--m_running == 0)
            QCoreApplication::quit();
    }

    Ostrel::Client m_client;
    int m_running = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QUrl url(args.value(1, QStringLiteral("http://127.0.0.1:8000/RPC2")));

    Demo demo(url);
    demo.start();
    return QCoreApplication::exec();
}

#include "calls.moc"
