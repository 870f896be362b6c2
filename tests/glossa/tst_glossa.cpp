#include "glossa.h"

#include <QtTest>

#include <clocale>

namespace {
const char *const domain = ostrelTextDomain;
const char german[] = "de_DE.UTF-8";
// These texts are the lookup keys: if one differs from its catalogue entry, the German rows get
// the English text back.
const char invalidMarkup[] = "Received invalid XML markup: %1 at %2:%3";
const char unknownMarkup[] = "Unknown type of XML markup received";
const char tooDeep[] = "Received XML markup nested too deeply";

// Each result of subs() is assigned back, so the values apply one after another in list order; an
// empty list leaves the text as looked up. The text goes in as a bare pointer, and both callers
// keep the byte array until toString() has returned.
Glossa filledWith(const QByteArray &text, const QStringList &values)
{
    Glossa message = glossd(domain, text.constData());
    for (const QString &value : values)
        message = message.subs(value);
    return message;
}
} // namespace

class tst_Glossa : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The catalogue compiled into the build tree; LANGUAGE would override the locale.
        setGlossaCatalogueFolder(domain, QByteArray(OSTREL_BUILD_DIR "/locale"));
        qunsetenv("LANGUAGE");
    }

    // Runs after a failed or skipped row as well, so a German locale cannot reach the next one.
    void cleanup() { std::setlocale(LC_ALL, "C"); }

    void translation_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");

        // Fills %1, %2 and %3 in this order. The first value stays English in the German result,
        // because only the text is looked up, not what is put into it.
        const QStringList where {QStringLiteral("unexpected end of file"), QStringLiteral("3"),
                                 QStringLiteral("14")};
        QTest::newRow("German, invalid markup")
            << QByteArray(german) << QByteArray(invalidMarkup) << where
            << QStringLiteral("Ungültiges XML-Markup empfangen: unexpected end of file bei 3:14");
        QTest::newRow("German, unknown markup")
            << QByteArray(german) << QByteArray(unknownMarkup) << QStringList()
            << QStringLiteral("Unbekannte Art von XML-Markup empfangen");
        QTest::newRow("German, too deep")
            << QByteArray(german) << QByteArray(tooDeep) << QStringList()
            << QStringLiteral("Zu tief verschachteltes XML-Markup empfangen");
        // A failed lookup yields the text itself, and its placeholders are still filled.
        QTest::newRow("German, text not in the catalogue")
            << QByteArray(german) << QByteArray("No translation for %1")
            << QStringList {QStringLiteral("this")} << QStringLiteral("No translation for this");
        // gettext would answer the empty text with the catalogue's header.
        QTest::newRow("German, empty text")
            << QByteArray(german) << QByteArray() << QStringList() << QString();
        QTest::newRow("C, invalid markup")
            << QByteArray("C") << QByteArray(invalidMarkup) << where
            << QStringLiteral("Received invalid XML markup: unexpected end of file at 3:14");
        QTest::newRow("C, unknown markup") << QByteArray("C") << QByteArray(unknownMarkup)
                                           << QStringList() << QString::fromLatin1(unknownMarkup);
    }

    void translation()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);

        // setlocale() returns null for a locale the machine lacks, which skips the row instead of
        // failing it. It has to precede the lookup, which depends on the current locale.
        if (!std::setlocale(LC_ALL, locale.constData()))
            QSKIP(qPrintable(
                QStringLiteral("locale %1 is not installed").arg(QString::fromLatin1(locale))));
        QCOMPARE(filledWith(text, values).toString(), expected);
    }

    // Texts outside the catalogue, so that only the filling is seen.
    void placeholders_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");

        QTest::newRow("in order") << QByteArray("%1 at %2:%3")
                                  << QStringList {QStringLiteral("a"), QStringLiteral("b"),
                                                  QStringLiteral("c")}
                                  << QStringLiteral("a at b:c");
        QTest::newRow("lowest number first, wherever it stands")
            << QByteArray("%2 before %1") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
            << QStringLiteral("b before a");
        // The first value turns the text into "%2 and %2". Searching that result again for the
        // second value would give "x and x".
        QTest::newRow("value holding a placeholder is not filled again")
            << QByteArray("%1 and %2") << QStringList {QStringLiteral("%2"), QStringLiteral("x")}
            << QStringLiteral("%2 and x");
        QTest::newRow("repeated placeholder")
            << QByteArray("%1-%1") << QStringList {QStringLiteral("a")} << QStringLiteral("a-a");
        // Each value goes to the lowest number still open, here 3 and then 10. Were %10 read as %1
        // and a zero, the result would be "b a0".
        QTest::newRow("gaps in the numbers")
            << QByteArray("%3 %10") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
            << QStringLiteral("a b");
        QTest::newRow("open placeholder stays")
            << QByteArray("%1 %2") << QStringList {QStringLiteral("a")} << QStringLiteral("a %2");
        QTest::newRow("surplus value ignored")
            << QByteArray("[%1]") << QStringList {QStringLiteral("a"), QStringLiteral("b")}
            << QStringLiteral("[a]");
        // A percent sign counts only before a number from 1 up, so "% ", "%0" and "%x" stay. In
        // "%1%" the placeholder is filled and the second sign is kept.
        QTest::newRow("percent signs that are no placeholders")
            << QByteArray("100% of %0 %x %1%") << QStringList {QStringLiteral("a")}
            << QStringLiteral("100% of %0 %x a%");
    }

    void placeholders()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);

        QCOMPARE(filledWith(text, values).toString(), expected);
    }

    void textValue_data()
    {
        QTest::addColumn<int>("fieldWidth");
        QTest::addColumn<QChar>("fill");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no width") << 0 << QChar(u' ') << QStringLiteral("[abc]");
        // The width is a minimum and its sign picks the side: 6 puts three fill characters before
        // "abc", -6 puts them after it, and 2 cuts nothing off.
        QTest::newRow("right aligned") << 6 << QChar(u' ') << QStringLiteral("[   abc]");
        QTest::newRow("left aligned") << -6 << QChar(u'.') << QStringLiteral("[abc...]");
        QTest::newRow("narrower than the value") << 2 << QChar(u'*') << QStringLiteral("[abc]");
    }

    void textValue()
    {
        QFETCH(int, fieldWidth);
        QFETCH(QChar, fill);
        QFETCH(QString, expected);

        QCOMPARE(glossd(domain, "[%1]").subs(QStringLiteral("abc"), fieldWidth, fill).toString(),
                 expected);
    }

    void numberValue_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("fieldWidth");
        QTest::addColumn<int>("base");
        QTest::addColumn<QChar>("fill");
        QTest::addColumn<QString>("expected");

        QTest::newRow("decimal") << 42 << 0 << 10 << QChar(u' ') << QStringLiteral("[42]");
        QTest::newRow("negative") << -42 << 0 << 10 << QChar(u' ') << QStringLiteral("[-42]");
        QTest::newRow("hexadecimal") << 255 << 0 << 16 << QChar(u' ') << QStringLiteral("[ff]");
        QTest::newRow("binary, zero filled")
            << 5 << 6 << 2 << QChar(u'0') << QStringLiteral("[000101]");
        // The sign counts towards the width and zeros go after it: -5 in width 4 gives "-005", not
        // "00-5".
        QTest::newRow("negative, zero filled")
            << -5 << 4 << 10 << QChar(u'0') << QStringLiteral("[-005]");
        QTest::newRow("left aligned") << 7 << -3 << 10 << QChar(u'*') << QStringLiteral("[7**]");
    }

    void numberValue()
    {
        QFETCH(int, value);
        QFETCH(int, fieldWidth);
        QFETCH(int, base);
        QFETCH(QChar, fill);
        QFETCH(QString, expected);

        QCOMPARE(glossd(domain, "[%1]").subs(value, fieldWidth, base, fill).toString(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_Glossa)
#include "tst_glossa.moc"
