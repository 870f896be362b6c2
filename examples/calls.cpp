// Makes a few calls the way an application would: all at once, each with its own id,
// one receiver for results and one for faults, and quits when every outcome has arrived.
//
// Start the demo server first (examples/demo_server.py), then:
//   ostrel-example-calls [URL]        (default http://127.0.0.1:8000/RPC2)

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>

namespace {

// A value as one would write it: [1, 2.5] for an array, {"key": value} for a struct,
// strings in quotes; Qt's own debug form spells out every QVariant's type.
QString readable(const QVariant &value)
{
    QStringList parts;
    switch (value.userType()) {
    case QMetaType::QVariantList:
        for (const QVariant &element : value.toList())
            parts.append(readable(element));
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(QLatin1Char('"') + it.key() + QLatin1String("\": ") + readable(*it));
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case QMetaType::QString:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    default:
        return value.toString();
    }
}

} // namespace

class Demo : public QObject
{
    Q_OBJECT
public:
    explicit Demo(const QUrl &url) : m_client(url, this) { }

    void start()
    {
        call(QStringLiteral("add"), {2, 3}, QStringLiteral("sum"));
        call(QStringLiteral("echo"),
             {QVariantMap{{QStringLiteral("text"), QStringLiteral("hello")},
                          {QStringLiteral("numbers"), QVariantList{1, 2.5}}}},
             QStringLiteral("echo"));
        call(QStringLiteral("countdown"), {3}, QStringLiteral("countdown"));
        call(QStringLiteral("fail"), {4, QStringLiteral("Too many parameters")},
             QStringLiteral("fail"));
    }

private Q_SLOTS:
    void onResult(const QList<QVariant> &values, const QVariant &id)
    {
        qInfo().noquote() << id.toString() << "returned" << readable(values);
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
