// Calls add(2, 3) on the server named on the command line; exits 0 when the answer is 5.

#include <ostrel/client.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

class Receiver : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void onResult(const QVariantList &values)
    {
        QCoreApplication::exit(values == QVariantList{5} ? 0 : 1);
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
