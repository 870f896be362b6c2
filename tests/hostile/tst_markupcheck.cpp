#include "markupcheck_p.h"
#include "qtcompat_p.h"

#include <QDomDocument>
#include <QtTest>

using Ostrel::MarkupCheck;

Q_DECLARE_METATYPE(MarkupCheck::Verdict)

namespace {

// The element depth of the document Qt's parser builds from text, or -1 if it does not
// parse.
int parsedDepth(const QString &text)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!Ostrel::parseDocument(&doc, text, &error, &line, &column))
        return -1;
    int deepest = 0;
    QList<QPair<QDomNode, int>> pending{{doc.documentElement(), 1}};
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        if (!node.isElement())
            continue;
        deepest = std::max(deepest, depth);
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            pending.append({child, depth + 1});
    }
    return deepest;
}

QByteArray nestedElements(int depth)
{
    return QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth);
}

// Without a byte-order mark, as a server might send it.
QByteArray encodedWithoutMark(const char *codec, const QString &text)
{
    return Ostrel::TextCodec(codec).encode(text);
}

QByteArray encoded(const char *codec, const QString &text)
{
    return encodedWithoutMark(codec, QString(QChar(QChar::ByteOrderMark)) + text);
}

// Four levels, written as UTF-7 shifted sequences so that the bytes show only the root.
const QByteArray
    utf7Nested("<r>+ADw-a+AD4-+ADw-a+AD4-+ADw-a+AD4-x+ADw-/a+AD4-+ADw-/a+AD4-+ADw-/a+AD4-</r>");

// An XML declaration for encoding, padded so that its '>' is byte number length.
QByteArray declarationOfLength(const char *encoding, int length)
{
    const QByteArray start = "<?xml version=\"1.0\"";
    const QByteArray end = QByteArray(" encoding=\"") + encoding + "\"?>";
    return start + QByteArray(length - start.size() - end.size(), ' ') + end;
}

} // namespace

class tst_MarkupCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void verdict_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("limit");
        QTest::addColumn<MarkupCheck::Verdict>("verdict");

        const auto parseable = MarkupCheck::Parseable;
        const auto tooDeep = MarkupCheck::TooDeep;
        const auto entities = MarkupCheck::DeclaresEntities;
        const int limit = Ostrel::ResponseNestingLimit;

        QTest::newRow("at the default limit") << nestedElements(limit) << limit << parseable;
        QTest::newRow("one over the default limit")
            << nestedElements(limit + 1) << limit << tooDeep;
        QTest::newRow("flat") << QByteArray("<r><a/><b>x</b><c></c></r>") << 2 << parseable;
        QTest::newRow("undeclared entity reference")
            << QByteArray("<r>a&amp;b&foo;</r>") << 1 << MarkupCheck::UndeclaredEntity;
        QTest::newRow("predefined entities, character references, malformed references")
            << QByteArray("<r>&amp;&lt;&gt;&apos;&quot;&#38;&#x26;& &amp</r>") << 1 << parseable;
        QTest::newRow("references in markup the scan skips")
            << QByteArray("<r a='&x;'><!-- &x; --><![CDATA[&x;]]><?pi &x; ?></r>") << 1
            << parseable;
        QTest::newRow("empty element over the limit")
            << QByteArray("<r><a><b/></a></r>") << 2 << tooDeep;
        QTest::newRow("empty element at the limit")
            << QByteArray("<r><a><b/></a></r>") << 3 << parseable;
        QTest::newRow("declaration and comments around the root")
            << QByteArray("<?xml version=\"1.0\"?><!-- x --><r><a/></r><!-- y -->") << 2
            << parseable;
        QTest::newRow("tags in a comment")
            << QByteArray("<r><!-- <a><a><a> --></r>") << 1 << parseable;
        QTest::newRow("tags in CDATA") << QByteArray("<r><![CDATA[<a><a>]]></r>") << 1 << parseable;
        QTest::newRow("tags in a processing instruction")
            << QByteArray("<?pi <a><a> ?><r><?pi <a> ?></r>") << 1 << parseable;
        QTest::newRow("'>' in attribute values")
            << QByteArray("<r a=\"x>y\" b='>'><c d=\"'>\"/></r>") << 2 << parseable;
        QTest::newRow("'/>' in an attribute value does not close the element")
            << QByteArray("<r a=\"/>\"><b c='/>'><d/></b></r>") << 2 << tooDeep;
        QTest::newRow("end tags with space")
            << QByteArray("<r><a></a ><b></b\n></r >") << 2 << parseable;
        QTest::newRow("internal subset without entities") << QByteArray(
            "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ATTLIST r a CDATA \"x>]y\">\n"
            "<!-- <!ENTITY e \"<a>\"> -->\n<?pi <!ENTITY e \"<a>\"> ?>\n]><r><a/></r>")
                                                          << 2 << parseable;
        QTest::newRow("external document type")
            << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r><a/></r>") << 2 << parseable;
        QTest::newRow("general entity declared")
            << QByteArray("<!DOCTYPE r [<!ENTITY o \"<a>\">]><r>&o;&o;x</a></a></r>") << 8
            << entities;
        QTest::newRow("parameter entity declared")
            << QByteArray("<!DOCTYPE r [<!ENTITY % p \"<!ENTITY o '&#60;a>'>\"> %p;]><r/>") << 8
            << entities;
        QTest::newRow("entity declared after a comment and a list")
            << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\" [<!-- ] > --><!ATTLIST r a CDATA 'x'>"
                          "<!ENTITY e 'x'>]><r>&e;</r>")
            << 8 << entities;
        QTest::newRow("a stray end tag leaves the rest to the parser")
            << QByteArray("</x>") + nestedElements(4) << 2 << parseable;
        QTest::newRow("an unterminated comment hides nothing the parser builds")
            << QByteArray("<r><!-- <a><a><a>") << 1 << parseable;

        // Encodings in which markup is not plain ASCII bytes are read as the parser reads them.
        const QString nested = QString::fromLatin1(nestedElements(4));
        QTest::newRow("UTF-16LE") << encodedWithoutMark("UTF-16LE", nested) << 3 << tooDeep;
        QTest::newRow("UTF-16BE") << encodedWithoutMark("UTF-16BE", nested) << 3 << tooDeep;
        QTest::newRow("UTF-16 with byte-order mark") << encoded("UTF-16", nested) << 3 << tooDeep;
        QTest::newRow("UTF-16 at the limit") << encoded("UTF-16", nested) << 4 << parseable;
        QTest::newRow("UTF-32LE") << encodedWithoutMark("UTF-32LE", nested) << 3 << tooDeep;
        QTest::newRow("UTF-32 with byte-order mark") << encoded("UTF-32", nested) << 3 << tooDeep;
        QTest::newRow("declared UTF-7") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-7\"?>")
                + utf7Nested << 3 << tooDeep;
        QTest::newRow("declared UTF-7 at the limit")
            << QByteArray("<?xml version=\"1.0\" encoding='utf-7'?>") + utf7Nested << 4
            << parseable;
        QTest::newRow("UTF-7 declared within the parser's first read")
            << declarationOfLength("UTF-7", 1024) + utf7Nested << 3 << tooDeep;
        // Qt 5's parser looks for a declaration in its first read of 1,024 bytes only, Qt 6's
        // wherever it ends; the parser reads the checked text, so both see what the check saw.
        QTest::newRow("UTF-7 declared beyond the parser's first read")
            << declarationOfLength("UTF-7", 1025) + utf7Nested << 3 << tooDeep;
        // Kanji whose ISO-2022-JP bytes read "<7$>" in ASCII: not markup.
        QTest::newRow("ISO-2022-JP text with '<' and '>' bytes")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>")
                + encoded(
                    "ISO-2022-JP",
                    QStringLiteral("<r>%1</r>").arg(QString::fromUtf8("七ぞ").repeated(limit)))
            << 1 << parseable;
        QTest::newRow("UTF-16 text with '<' and '>' bytes") << encodedWithoutMark(
            "UTF-16LE", QStringLiteral("<r>%1</r>").arg(QString(QChar(0x3e3c)).repeated(limit)))
                                                            << 1 << parseable;
    }

    void verdict()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, limit);
        QFETCH(MarkupCheck::Verdict, verdict);

        const MarkupCheck check = Ostrel::checkMarkup(body, limit);
        QCOMPARE(check.verdict, verdict);

        // Wherever Qt's parser builds a document from the checked text, the verdict matches
        // what it built.
        const int depth = parsedDepth(check.text);
        if (depth >= 0 && verdict != MarkupCheck::DeclaresEntities)
            QCOMPARE(verdict == MarkupCheck::TooDeep, depth > limit);
    }

    // The parser recurses into every group of a content model, so groups count as nesting;
    // each declaration counts on its own.
    void contentModelGroups_data()
    {
        QTest::addColumn<QByteArray>("subset");
        QTest::addColumn<MarkupCheck::Verdict>("verdict");

        QTest::newRow("groups at the limit")
            << QByteArray("<!ELEMENT r ((a|b)*, c)><!ELEMENT a ((b|c), (d))>")
            << MarkupCheck::Parseable;
        QTest::newRow("groups over the limit")
            << QByteArray("<!ELEMENT r (((a)))>") << MarkupCheck::TooDeep;
        QTest::newRow("parentheses in literals, comments and enumerations")
            << QByteArray("<!ATTLIST r a (x|y) '(((' b CDATA \"(((\"><!-- ((( --><?pi ((( ?>")
            << MarkupCheck::Parseable;
    }

    void contentModelGroups()
    {
        QFETCH(QByteArray, subset);
        QFETCH(MarkupCheck::Verdict, verdict);
        const QByteArray body = "<!DOCTYPE r [" + subset + "]><r/>";
        QCOMPARE(Ostrel::checkMarkup(body, 2).verdict, verdict);
    }

    // Where white space is the whole content of an element the decoder reads as text, the
    // check hands out a copy of the text with that text in CDATA sections, which the parser
    // keeps.
    void whiteSpaceKept_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("keptText"); // null: nothing to keep

        const auto row = [](const char *name, const QByteArray &body, const char *kept) {
            QTest::newRow(name) << body << (kept ? QString::fromUtf8(kept) : QString());
        };
        row("none", "<r><string>x</string><value/><name></name></r>", nullptr);
        row("indentation", "<r>\n <value>\n  <int>1</int>\n </value>\n <data>\n </data>\n</r>",
            nullptr);
        // Line ends are normalised before the scan: CR LF is kept as LF.
        row("string, name, untyped value",
            "<r><String> </String><name>\t</name ><value>\r\n</value></r>",
            "<r><String><![CDATA[ ]]></String><name><![CDATA[\t]]></name >"
            "<value><![CDATA[\n]]></value></r>");
        row("other elements", "<r><int> </int><Name> </Name><data> </data></r>", nullptr);
        row("end tag of another element", "<r><string> </str></r>", nullptr);
        row("in a comment and in CDATA",
            "<r><!-- <string> </string> --><![CDATA[<name> </name>]]></r>", nullptr);
        row("UTF-16",
            encoded("UTF-16", QStringLiteral("<r><string>\u00e9</string><string> </string></r>")),
            "<r><string>\u00e9</string><string><![CDATA[ ]]></string></r>");
    }

    void whiteSpaceKept()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, keptText);
        const MarkupCheck check = Ostrel::checkMarkup(body);
        QCOMPARE(check.verdict, MarkupCheck::Parseable);
        QCOMPARE(check.keptText, keptText);
        QCOMPARE(check.keptText.isNull(), keptText.isNull());
    }

    void undeclaredReferencePosition()
    {
        const MarkupCheck check = Ostrel::checkMarkup("<r>\n  <a>&lt;&b;</a></r>");
        QCOMPARE(check.verdict, MarkupCheck::UndeclaredEntity);
        QCOMPARE(check.line, 2);
        QCOMPARE(check.column, 10);
    }

    void entityDeclarationPosition()
    {
        const QByteArray body(
            "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n  <!ENTITY e \"x\">\n]>\n<r>&e;</r>");
        const MarkupCheck check = Ostrel::checkMarkup(body);
        QCOMPARE(check.verdict, MarkupCheck::DeclaresEntities);
        QCOMPARE(check.line, 3);
        QCOMPARE(check.column, 3);
    }
};

QTEST_GUILESS_MAIN(tst_MarkupCheck)
#include "tst_markupcheck.moc"
