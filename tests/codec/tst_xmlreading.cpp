// How a response's XML is read with each Qt. Qt 5's and Qt 6's parsers differ in what they
// accept and how they read it; the library makes the two builds agree on everything that
// decides an outcome, and leaves only the wording of the parsers' own error messages (and
// the columns they count) to each.

#include "qtversion.h"
#include "responsepath_p.h"

#include <QtTest>

using Ostrel::DecodedResponse;

namespace {

QByteArray response(const QByteArray &value)
{
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + value
        + "</param></params></methodResponse>";
}

QByteArray stringResponse(const QByteArray &text)
{
    return response("<value><string>" + text + "</string></value>");
}

// An XML declaration of encoding, padded so that it ends with byte number length.
QByteArray declarationEndingAt(const char *encoding, int length)
{
    const QByteArray start = QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"";
    return start + QByteArray(length - start.size() - 2, ' ') + "?>";
}

} // namespace

class tst_XmlReading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Read alike with both: refused by the check, or read from text that the check made
    // the same for both parsers.
    void agreed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("parserError"); // empty: a message is expected
        QTest::addColumn<int>("column"); // of the error, on line 1
        QTest::addColumn<QVariant>("value"); // the message's only value

        const QVariant none;
        // Qt 5's parser reads invalid bytes as U+FFFD and lets control characters and
        // repeated attributes through; Qt 6's refuses them. Both builds refuse them.
        QTest::newRow("invalid UTF-8")
            << stringResponse("caf\xe9") << QStringLiteral("bytes not valid in the encoding UTF-8")
            << 71 << none;
        QTest::newRow("overlong UTF-8")
            << stringResponse("\xc0\xaf") << QStringLiteral("bytes not valid in the encoding UTF-8")
            << 68 << none;
        QTest::newRow("UTF-8 of a surrogate")
            << stringResponse("\xed\xa0\x80")
            << QStringLiteral("bytes not valid in the encoding UTF-8") << 68 << none;
        QTest::newRow("NUL") << stringResponse(QByteArray("a\0b", 3))
                             << QStringLiteral("character U+0000 is not allowed") << 69 << none;
        QTest::newRow("control character")
            << stringResponse("a\x01") << QStringLiteral("character U+0001 is not allowed") << 69
            << none;
        QTest::newRow("U+FFFE") << stringResponse("\xef\xbf\xbe")
                                << QStringLiteral("character U+FFFE is not allowed") << 68 << none;
        QTest::newRow("repeated attribute")
            << response("<value a=\"1\" a='2'><int>1</int></value>")
            << QStringLiteral("attribute \"a\" given twice") << 53 << none;
        // Qt 5's parser reads XML 1.1 as 1.0, Qt 6's refuses it; both builds read it as 1.0.
        QTest::newRow("XML 1.1") << QByteArray(
            "<?xml version=\"1.1\"?><methodResponse><params><param><value><int>1"
            "</int></value></param></params></methodResponse>")
                                 << QString() << 0 << QVariant(1);
        // Qt 5's parser cut a reference beyond U+FFFF to 16 bits, and let a reference to a
        // character outside XML's range through; Qt 6's refused it.
        QTest::newRow("reference beyond U+FFFF") << stringResponse("&#x1F600;") << QString() << 0
                                                 << QVariant(QStringLiteral("\U0001F600"));
        QTest::newRow("reference to U+0001")
            << stringResponse("&#x1;")
            << QStringLiteral("a reference to character U+0001 is not allowed") << 68 << none;
        // Qt 5's QString::toInt() skips U+00A0 around a number, Qt 6's does not.
        QTest::newRow("no-break space before an int") << response("<value><int>\xc2\xa0"
                                                                  "42</int></value>")
                                                      << QString() << 0 << QVariant(42);
        // Qt 5 read an unknown encoding as UTF-8; Qt 6 refuses it, and so do both builds.
        QTest::newRow("unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"x-nonsense\"?><methodResponse/>")
            << QStringLiteral("encoding \"x-nonsense\" is not supported") << 1 << none;
        // Qt 5's parser keeps CR, Qt 6's makes LF of CR LF and of a lone CR, as XML
        // prescribes: both builds do. A character reference still gives CR.
        QTest::newRow("CR in CDATA") << stringResponse("<![CDATA[a\r\nb\rc]]>") << QString() << 0
                                     << QVariant(QStringLiteral("a\nb\nc"));
        QTest::newRow("CR in text")
            << stringResponse("a\r\nb\rc") << QString() << 0 << QVariant(QStringLiteral("a\nb\nc"));
        QTest::newRow("CR as a reference") << stringResponse("a&#13;\r\nb") << QString() << 0
                                           << QVariant(QStringLiteral("a\r\nb"));
        QTest::newRow("attributes once each")
            << response("<value a=\"1\" b='2' ab='3'><int>7</int></value>") << QString() << 0
            << QVariant(7);
        QTest::newRow("Latin-1 declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><methodResponse><params>"
                          "<param><value><string>caf\xe9</string></value></param></params>"
                          "</methodResponse>")
            << QString() << 0 << QVariant(QStringLiteral("caf\u00e9"));
        // Qt 5's parser looks for the declaration in its first 1,024 bytes, Qt 6's wherever it
        // ends: both builds follow it wherever it ends.
        QTest::newRow("UTF-7 declared beyond 1,024 bytes")
            << declarationEndingAt("UTF-7", 1025)
                + "<methodResponse><params><param><value><string>caf+AOk-</string></value>"
                  "</param></params></methodResponse>"
            << QString() << 0 << QVariant(QStringLiteral("caf\u00e9"));
    }

    void agreed()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, parserError);
        QFETCH(int, column);
        QFETCH(QVariant, value);

        const DecodedResponse decoded = Ostrel::decodeResponse(body);
        if (parserError.isEmpty()) {
            QCOMPARE(decoded.kind, DecodedResponse::Message);
            QCOMPARE(decoded.parsed.values, QVariantList{value});
        } else {
            QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
            QCOMPARE(decoded.parserError, parserError);
            QCOMPARE(decoded.errorLine, 1);
            QCOMPARE(decoded.errorColumn, column);
        }
    }

    // Each Qt's parser words its own errors and counts its columns; these reach the user in
    // fault -1's text.
    void parserMessages_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("parserError");
        QTest::addColumn<int>("column");

        QTest::newRow("empty") << QByteArray()
                               << forQt(QStringLiteral("unexpected end of file"),
                                        QStringLiteral("Premature end of document."))
                               << forQt(1, 0);
        QTest::newRow("mismatched tag") << QByteArray("<methodResponse></fault>")
                                        << forQt(QStringLiteral("tag mismatch"),
                                                 QStringLiteral("Opening and ending tag mismatch."))
                                        << forQt(24, 24);
        QTest::newRow("text after the root")
            << QByteArray("<methodResponse/>x")
            << forQt(QStringLiteral("unexpected character"),
                     QStringLiteral("Extra content at end of document."))
            << forQt(18, 18);
    }

    void parserMessages()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, parserError);
        QFETCH(int, column);

        const DecodedResponse decoded = Ostrel::decodeResponse(body);
        QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
        QCOMPARE(decoded.parserError, parserError);
        QCOMPARE(decoded.errorColumn, column);
    }
};

QTEST_GUILESS_MAIN(tst_XmlReading)
#include "tst_xmlreading.moc"
