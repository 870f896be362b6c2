// Calls add(2, 3) on the server named on the command line; exits 0 when the answer is 5
// and the process has loaded no other major version of Qt than its own.

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>

// The Qt Core libraries of other major versions mapped into this process.
static QByteArrayList otherQtCores()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {"(no /proc/self/maps)"};
    const QByteArray own = "libQt" + QByteArray::number(QT_VERSION_MAJOR) + "Core.so";
    QByteArrayList others;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.contains("Core.so") && line.contains("/libQt") && !line.contains(own))
            others.append(line);
    }
    return others;
}

class Receiver : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void onResult(const QVariantList &values)
    {
        const QByteArrayList others = otherQtCores();
        for (const QByteArray &line : others)
            QTextStream(stderr) << "another Qt loaded: " << line << '\n';
        QCoreApplication::exit(values == QVariantList{5} && others.isEmpty() ? 0 : 1);
    }
    void onFault(int code, const QString &text)
    {
        QTextStream(stderr) << "fault " << code << ": " << text << '\n';
        QCoreApplication::exit(1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Receiver receiver;
    Ostrel::Client client(QUrl(QString::fromLocal8Bit(argv[1])));
    client.call(QStringLiteral("add"), QVariantList{2, 3}, &receiver, SLOT(onResult(QVariantList)),
                &receiver, SLOT(onFault(int, QString)));
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

#include "main.moc"
