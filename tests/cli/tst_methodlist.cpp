#include "methodlist.h"

#include <QTest>

using Ostrel::Cli::MethodInfo;

class TestMethodList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void names_data();
    void names();
    void matching_data();
    void matching();
    void signatures_data();
    void signatures();
    void helpLine_data();
    void helpLine();
    void formatted();
};

void TestMethodList::names_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("ok");

    QTest::newRow("names") << QVariantList{QStringList{QStringLiteral("a"), QStringLiteral("b")}}
                           << true;
    QTest::newRow("none") << QVariantList{QVariantList{}} << true;
    QTest::newRow("not all strings") << QVariantList{QVariantList{QStringLiteral("a"), 1}} << false;
    QTest::newRow("a string") << QVariantList{QStringLiteral("a")} << false;
    QTest::newRow("two values") << QVariantList{QVariantList{}, QVariantList{}} << false;
    QTest::newRow("nothing") << QVariantList{} << false;
}

void TestMethodList::names()
{
    QFETCH(QVariantList, values);
    QFETCH(bool, ok);

    bool gotOk = !ok;
    const QStringList names = Ostrel::Cli::methodNames(values, &gotOk);
    QCOMPARE(gotOk, ok);
    QCOMPARE(names, ok ? values.first().toStringList() : QStringList());
}

void TestMethodList::matching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("matching");

    QTest::newRow("all") << QString() << QStringList{"add", "system.listMethods", "aria2.addUri"};
    QTest::newRow("star") << "*add*" << QStringList{"add", "aria2.addUri"};
    QTest::newRow("whole name") << "add" << QStringList{"add"};
    QTest::newRow("prefix") << "system.*" << QStringList{"system.listMethods"};
    QTest::newRow("question mark") << "ad?" << QStringList{"add"};
    QTest::newRow("set") << "[as]*" << QStringList{"add", "system.listMethods", "aria2.addUri"};
    QTest::newRow("dot is a dot") << "aria2?addUri" << QStringList{"aria2.addUri"};
    QTest::newRow("none") << "x*" << QStringList{};
}

void TestMethodList::matching()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, matching);

    const QStringList names{"add", "system.listMethods", "aria2.addUri"};
    QCOMPARE(Ostrel::Cli::matchingNames(names, pattern), matching);
}

void TestMethodList::signatures_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QList<QStringList>>("signatures");

    const QStringList intAdd{"int", "int", "int"};
    QTest::newRow("two") << QVariantList{QVariantList{QStringList(intAdd),
                                                      QStringList{"double", "double"}}}
                         << QList<QStringList>{intAdd, {"double", "double"}};
    QTest::newRow("undef") << QVariantList{QStringLiteral("undef")} << QList<QStringList>{};
    QTest::newRow("Python's text")
        << QVariantList{QStringLiteral("signatures not supported")} << QList<QStringList>{};
    QTest::newRow("not strings") << QVariantList{QVariantList{QVariantList{1}}}
                                 << QList<QStringList>{};
    QTest::newRow("empty signature left out")
        << QVariantList{QVariantList{QVariantList{}}} << QList<QStringList>{};
}

void TestMethodList::signatures()
{
    QFETCH(QVariantList, values);
    QFETCH(QList<QStringList>, signatures);

    QCOMPARE(Ostrel::Cli::signaturesOf(values), signatures);
}

void TestMethodList::helpLine_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("line");

    QTest::newRow("one line") << QVariantList{QStringLiteral("Adds.")} << "Adds.";
    QTest::newRow("first of several, trimmed")
        << QVariantList{QStringLiteral("\n  Adds two numbers.  \n\n  More.\n")}
        << "Adds two numbers.";
    QTest::newRow("empty") << QVariantList{QString()} << QString();
    QTest::newRow("not a string") << QVariantList{1} << QString();
}

void TestMethodList::helpLine()
{
    QFETCH(QVariantList, values);
    QFETCH(QString, line);

    QCOMPARE(Ostrel::Cli::helpLineOf(values), line);
}

// What the server says is escaped in both forms.
void TestMethodList::formatted()
{
    const QList<MethodInfo> methods{
        {QStringLiteral("add"),
         {{"int", "int", "int"}, {"double", "double", "double"}},
         QStringLiteral("Adds.")},
        {QStringLiteral("bare"), {}, QString()},
        {QStringLiteral("evil\u009b"), {{"string"}}, QStringLiteral("\u202eoops")},
    };
    QCOMPARE(Ostrel::Cli::formatMethodList(methods, false),
             QByteArray("add\n"
                        "  int add(int, int)\n"
                        "  double add(double, double)\n"
                        "  Adds.\n"
                        "bare\n"
                        "evil\\u009b\n"
                        "  string evil\\u009b()\n"
                        "  \\u202eoops\n"));
    QCOMPARE(
        Ostrel::Cli::formatMethodList(methods, true),
        QByteArray(R"([{"help":"Adds.","name":"add","signatures":[["int","int","int"],)"
                   R"(["double","double","double"]]},{"help":"","name":"bare","signatures":[]},)"
                   R"({"help":"\u202eoops","name":"evil\u009b","signatures":[["string"]]}])"
                   "\n"));
    QCOMPARE(Ostrel::Cli::formatMethodList({}, true), QByteArray("[]\n"));
    QCOMPARE(Ostrel::Cli::formatMethodList({}, false), QByteArray());
}

QTEST_GUILESS_MAIN(TestMethodList)
#include "tst_methodlist.moc"
