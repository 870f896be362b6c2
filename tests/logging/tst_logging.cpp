/*
 * Checks the logging category's name and its default levels: debug messages are off, while info
 * messages and warnings are on.
 */
#include "logging_p.h"

#include <QtTest>

class tst_Logging : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void categoryDefaults()
    {
        QCOMPARE(QByteArray(Ostrel::logCategory().categoryName()), QByteArray("ordo.xmlrpcclient"));
        QVERIFY(!Ostrel::logCategory().isDebugEnabled());
        QVERIFY(Ostrel::logCategory().isInfoEnabled());
        QVERIFY(Ostrel::logCategory().isWarningEnabled());
    }
};

QTEST_GUILESS_MAIN(tst_Logging)
#include "tst_logging.moc"
