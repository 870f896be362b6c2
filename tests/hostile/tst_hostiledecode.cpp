// The response path against bodies meant to crash or exhaust the client: deep nesting,
// entity expansion and external entities.

#include "markupcheck_p.h"
#include "responsepath_p.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "processmemory.h"

using Ostrel::DecodedResponse;

Q_DECLARE_METATYPE(DecodedResponse::Kind)

namespace {

QByteArray response(const QByteArray &value)
{
    return "<methodResponse><params><param>" + value + "</param></params></methodResponse>";
}

// levels arrays, or structs with one member "m", around the integer 7.
QByteArray nestedValue(int levels, bool structs)
{
    const QByteArray open
        = structs ? "<value><struct><member><name>m</name>" : "<value><array><data>";
    const QByteArray close = structs ? "</member></struct></value>" : "</data></array></value>";
    return open.repeated(levels) + "<value><i4>7</i4></value>" + close.repeated(levels);
}

// The response's element depth: methodResponse, params and param, then three levels for
// every array or struct around the innermost value and its type element.
constexpr int depthOf(int levels)
{
    return 3 + 3 * levels + 2;
}
constexpr int deepestAccepted = (Ostrel::ResponseNestingLimit - depthOf(0)) / 3;

// The integer inside levels nested arrays or structs, or -1 if the shape is wrong.
int innermost(QVariant value, int levels)
{
    for (int i = 0; i < levels; ++i) {
        if (value.userType() == QMetaType::QVariantList && value.toList().size() == 1)
            value = value.toList().first();
        else if (value.userType() == QMetaType::QVariantMap && value.toMap().size() == 1)
            value = value.toMap().value(QStringLiteral("m"));
        else
            return -1;
    }
    return value.userType() == QMetaType::Int ? value.toInt() : -1;
}

// The body decoded on a thread with a stack of 512 KiB, as applications give their workers.
DecodedResponse decodedOnSmallStack(const QByteArray &body)
{
    DecodedResponse decoded;
    QScopedPointer<QThread> thread(
        QThread::create([&] { decoded = Ostrel::decodeResponse(body); }));
    thread->setStackSize(512 * 1024);
    thread->start();
    thread->wait();
    return decoded;
}

// Markup in UTF-7 with '<' and '>' shifted, so that the bytes show no markup at all, after
// an XML declaration that ends with byte 1,025: the first byte beyond the only read in which
// Qt 5's parser looks for one, while Qt 6's honours it wherever it ends.
QByteArray inUtf7DeclaredLate(const QByteArray &markup)
{
    const QByteArray start = "<?xml version=\"1.0\" encoding=\"UTF-7\"";
    QByteArray shifted = markup;
    shifted.replace('<', "+ADw-").replace('>', "+AD4-");
    return start + QByteArray(1025 - start.size() - 2, ' ') + "?>" + shifted;
}

QByteArray laughs(int definitions, int referencesInBody)
{
    QByteArray subset = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= definitions; ++i) {
        subset += "<!ENTITY l" + QByteArray::number(i) + " \""
            + ("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    }
    return "<?xml version=\"1.0\"?><!DOCTYPE methodResponse [" + subset + "]>"
        + response("<value><string>"
                   + ("&l" + QByteArray::number(definitions) + ";").repeated(referencesInBody)
                   + "</string></value>");
}

} // namespace

class tst_HostileDecode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nesting_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("structs");
        QTest::addColumn<DecodedResponse::Kind>("kind");

        QVERIFY(depthOf(deepestAccepted) <= Ostrel::ResponseNestingLimit);
        QVERIFY(depthOf(deepestAccepted + 1) > Ostrel::ResponseNestingLimit);
        for (bool structs : {false, true}) {
            const char *name = structs ? "structs" : "arrays";
            QTest::addRow("%d nested %s", deepestAccepted, name)
                << deepestAccepted << structs << DecodedResponse::Message;
            QTest::addRow("%d nested %s", deepestAccepted + 1, name)
                << deepestAccepted + 1 << structs << DecodedResponse::TooDeep;
        }
        // Enough to overflow an 8 MiB stack inside the parser, were it parsed.
        QTest::newRow("10000 nested arrays") << 10000 << false << DecodedResponse::TooDeep;
    }

    void nesting()
    {
        QFETCH(int, levels);
        QFETCH(bool, structs);
        QFETCH(DecodedResponse::Kind, kind);

        const DecodedResponse decoded
            = Ostrel::decodeResponse(response(nestedValue(levels, structs)));
        QCOMPARE(decoded.kind, kind);
        if (kind == DecodedResponse::Message) {
            QCOMPARE(decoded.parsed.values.size(), 1);
            QCOMPARE(innermost(decoded.parsed.values.first(), levels), 7);
        }
    }

    // The parser recurses into the groups of a content model as well.
    void deepContentModel()
    {
        const QByteArray model = QByteArray(100000, '(') + "value" + QByteArray(100000, ')');
        const QByteArray body = "<!DOCTYPE methodResponse [<!ELEMENT methodResponse " + model
            + ">]>" + response("<value><i4>1</i4></value>");
        QCOMPARE(Ostrel::decodeResponse(body).kind, DecodedResponse::TooDeep);
    }

    // The limit leaves room on a thread with a small stack.
    void deepestAcceptedOnSmallStack()
    {
        for (bool structs : {false, true}) {
            const DecodedResponse decoded
                = decodedOnSmallStack(response(nestedValue(deepestAccepted, structs)));
            QCOMPARE(decoded.kind, DecodedResponse::Message);
            QCOMPARE(innermost(decoded.parsed.values.first(), deepestAccepted), 7);
        }
    }

    // A 274 KB response of 3,000 nested arrays in UTF-7 declared late got past a check that
    // read the body as Qt 5 does, and Qt 6's parser read it all: the decoding then overflowed
    // a 512 KiB stack. The check reads the text the parser reads, so both Qts refuse it.
    void utf7DeclaredLate_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<DecodedResponse::Kind>("kind");

        QTest::newRow("3,000 arrays") << 3000 << DecodedResponse::TooDeep;
        QTest::newRow("one over the limit") << deepestAccepted + 1 << DecodedResponse::TooDeep;
        QTest::newRow("at the limit") << deepestAccepted << DecodedResponse::Message;
    }

    void utf7DeclaredLate()
    {
        QFETCH(int, levels);
        QFETCH(DecodedResponse::Kind, kind);
        const DecodedResponse decoded
            = decodedOnSmallStack(inUtf7DeclaredLate(response(nestedValue(levels, false))));
        QCOMPARE(decoded.kind, kind);
        if (kind == DecodedResponse::Message)
            QCOMPARE(innermost(decoded.parsed.values.first(), levels), 7);
    }

    // Expanded, these would reach gigabytes or open elements that the bytes never show;
    // they are refused before the parser runs, so memory does not grow.
    void entityDeclarationsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("billion laughs") << laughs(9, 1);
        QTest::newRow("laughs within the parser's bound per entity, many times")
            << laughs(3, 200000);
        QTest::newRow("entity that opens an element")
            << "<!DOCTYPE r [<!ENTITY o \"<value><array><data>\">]>"
                + response("&o;" + QByteArray("&o;").repeated(10000));
        QTest::newRow("system entity")
            << "<!DOCTYPE r [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]>"
                + response("<value><string>&secret;</string></value>");
    }

    void entityDeclarationsRefused()
    {
        QFETCH(QByteArray, body);
        const qint64 before = processStatusKiB("VmHWM");

        const DecodedResponse decoded = Ostrel::decodeResponse(body);
        QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
        QCOMPARE(decoded.parserError, QStringLiteral("entity declarations are not accepted"));
        QCOMPARE(decoded.errorLine, 1);
        QVERIFY(decoded.errorColumn > 1);
        QVERIFY2(processStatusKiB("VmHWM") - before < 64 * 1024, "the entities were expanded");
    }

    // Small bodies that would hold the thread for minutes or take a hundred times their size
    // are refused before Qt's parsers see them, on both response paths: a tag of many
    // attributes (the parsers are quadratic in them: 300,000 took five minutes), and more
    // nodes than the body's size allows (an element in every five bytes of a string took
    // 2.3 GB for a 24 MiB body).
    void costlyShapesRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("parserError");

        const QString crowded = QStringLiteral("a tag with more than 16 attributes");
        const auto attributes = [](int count) {
            QByteArray list;
            for (int i = 0; i < count; ++i)
                list += " a" + QByteArray::number(i) + "=\"1\"";
            return list;
        };
        QTest::newRow("root of 100,000 attributes")
            << "<methodResponse" + attributes(100000) + ">" + response("<value>x</value>").mid(16)
            << crowded;
        QTest::newRow("17 attributes on a value")
            << response("<value" + attributes(17) + ">x</value>") << crowded;
        QTest::newRow("elements in a string")
            << response("<value><string>" + QByteArray("x<b/>").repeated(1000000)
                        + "</string></value>")
            << QStringLiteral("more elements, texts and comments than the size of the response "
                              "allows");
        QTest::newRow("processing instructions in an array")
            << response("<value><array><data>" + QByteArray("<?a?>").repeated(1000000)
                        + "</data></array></value>")
            << QStringLiteral("more elements, texts and comments than the size of the response "
                              "allows");
    }

    void costlyShapesRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, parserError);
        const qint64 before = processStatusKiB("VmHWM");

        const DecodedResponse decoded = Ostrel::decodeResponse(body);
        QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
        QCOMPARE(decoded.parserError, parserError);
        QVERIFY2(processStatusKiB("VmHWM") - before < 24 * body.size() / 1024 + 1024,
                 "a document was built");
    }

    // The bound admits what ordinary servers send at their densest, on both paths (only the
    // DOM path reads a document type).
    void denseOrdinaryShapesTaken()
    {
        const QByteArray values = QByteArray("<value/>").repeated(100000);
        for (const QByteArray &body :
             {response("<value><array><data>" + values + "</data></array></value>"),
              "<!DOCTYPE methodResponse>"
                  + response("<value><array><data>" + values + "</data></array></value>"),
              "<!DOCTYPE methodResponse>"
                  + response("<value><array><data>"
                             + QByteArray("<value>1</value>").repeated(100000)
                             + "</data></array></value>")}) {
            const DecodedResponse decoded = Ostrel::decodeResponse(body);
            QCOMPARE(decoded.kind, DecodedResponse::Message);
            QCOMPARE(decoded.parsed.values.constFirst().toList().size(), 100000);
        }
    }

    // A body larger than the DOM path takes is refused when only that path reads it, and
    // taken by the direct decoder otherwise.
    void largeBodyOnlyTheDomPathReads()
    {
        const QByteArray values = QByteArray("<value>abcdefgh</value>").repeated(1100000);
        const QByteArray body
            = response("<value><array><data>" + values + "</data></array></value>");
        QVERIFY(body.size() > Ostrel::DomPathSizeLimit);
        const qint64 before = processStatusKiB("VmHWM");
        const DecodedResponse refused = Ostrel::decodeResponse("<!DOCTYPE r>" + body);
        QCOMPARE(refused.kind, DecodedResponse::TooLargeForDom);
        QVERIFY2(processStatusKiB("VmHWM") - before < 2 * body.size() / 1024,
                 "a document was built");
        const DecodedResponse taken = Ostrel::decodeResponse(body);
        QCOMPARE(taken.kind, DecodedResponse::Message);
        QCOMPARE(taken.parsed.values.constFirst().toList().size(), 1100000);
    }

    // An external document type is not loaded: the entity it declares is undeclared for the
    // decoder, which refuses the reference rather than reading the file.
    void externalDocumentTypeNotRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile dtd(dir.filePath(QStringLiteral("marker.dtd")));
        QVERIFY(dtd.open(QIODevice::WriteOnly));
        dtd.write("<!ENTITY marker \"MARKER-FROM-LOCAL-FILE\">");
        dtd.close();

        const QByteArray body = "<?xml version=\"1.0\"?><!DOCTYPE methodResponse SYSTEM \""
            + QUrl::fromLocalFile(dtd.fileName()).toEncoded() + "\">"
            + response("<value><string>before &marker; after</string></value>");
        const DecodedResponse decoded = Ostrel::decodeResponse(body);
        QCOMPARE(decoded.kind, DecodedResponse::InvalidMarkup);
        QCOMPARE(decoded.parserError, QStringLiteral("reference to an undeclared entity"));
        QVERIFY(decoded.parsed.values.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_HostileDecode)
#include "tst_hostiledecode.moc"
