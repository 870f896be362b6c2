/*
 * Runs Ostrel::checkMarkup() over small documents and compares the verdict, the error position and
 * the rewritten text it returns with expected values. For the verdict rows, Qt's own parser then
 * reads the checked text and parsedDepth() measures the tree it builds, so a wrong expectation
 * about depth fails as well. The bodies are literals or come from helpers that repeat tags, pad a
 * declaration or encode text in a given codec. Rows are independent, so their order is free.
 */
#include "markupcheck_p.h"
#include "qtcompat_p.h"

#include <QDomDocument>
#include <QtTest>

using Ostrel::MarkupCheck;

// QTest handles column values as meta types, so under Qt 5 addColumn() and QFETCH do not compile
// for the enum without this declaration.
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
    // The explicit list replaces recursion, so a deep tree costs heap rather than call stack. The
    // root counts as 1; a document without one gives a null node, which is not an element, and the
    // result stays 0.
    QList<QPair<QDomNode, int>> pending{{doc.documentElement(), 1}};
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        if (!node.isElement())
            continue;
        deepest = std::max(deepest, depth);
        // Children of any kind are queued here and sorted out when taken, so the text in <r>x</r>
        // adds no level and the depth is 1.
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
    // The padding sits between the version and the encoding. For UTF-7 the fixed parts take 19
    // bytes each, so length 1024 gets 986 spaces; a length below those 38 bytes cannot be met.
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
        // Parseable is no promise that the parser accepts the body: the bare '&' and the
        // unfinished '&amp' are left for the parser to judge.
        QTest::newRow("predefined entities, character references, malformed references")
            << QByteArray("<r>&amp;&lt;&gt;&apos;&quot;&#38;&#x26;& &amp</r>") << 1 << parseable;
        QTest::newRow("references in markup the scan skips")
            << QByteArray("<r a='&x;'><!-- &x; --><![CDATA[&x;]]><?pi &x; ?></r>") << 1
            << parseable;
        const auto forbidden = MarkupCheck::ForbiddenCharacter;
        // These cover control characters, both ends of the surrogate range, U+FFFE and U+FFFF, the
        // first value beyond U+10FFFF, and a number that does not fit in 64 bits, which must not
        // wrap round to a permitted character.
        for (const char *reference : {"&#0;", "&#x1;", "&#11;", "&#xD800;", "&#xdfff;", "&#xFFFE;",
                                      "&#65535;", "&#x110000;", "&#99999999999999999999;"}) {
            QTest::addRow("reference %s", reference)
                << "<r>a" + QByteArray(reference) + "</r>" << 1 << forbidden;
        }
        // Only a lower-case x introduces hexadecimal digits. Unlike the unfinished '&amp' above, a
        // character reference without its semicolon gets a verdict of its own.
        for (const char *reference : {"&#x0X41;", "&#X41;", "&#;", "&#x;", "&#12a;", "&#65", "&# 65;"}) {
            QTest::addRow("malformed reference %s", reference)
                << "<r>a" + QByteArray(reference) + "</r>" << 1 << MarkupCheck::MalformedReference;
        }
        // Named references such as &x; above are passed over in attribute values, yet character
        // references there are still checked.
        QTest::newRow("forbidden reference in an attribute value")
            << QByteArray("<r a='&#1;'/>") << 1 << forbidden;
        // U+D7FF and U+E000 lie on either side of the surrogates, and 1114111 is 0x10FFFF in
        // decimal.
        QTest::newRow("references at the ends of the range")
            << QByteArray("<r a='&#x10FFFF;'>&#9;&#xA;&#xd;&#x20;&#xD7FF;&#xE000;&#xFFFD;"
                          "&#x10000;&#1114111;</r>")
            << 1 << parseable;
        const auto crowded = MarkupCheck::CrowdedTag;
        // attributes(2) is <r a0='>' a1='>'/>. The quoted '>' would end the tag early, and lower
        // the count, for a scan that ignored quotes.
        const auto attributes = [](int count) {
            QByteArray tag = "<r";
            for (int i = 0; i < count; ++i)
                tag += " a" + QByteArray::number(i) + "='>'";
            return tag + "/>";
        };
        QTest::newRow("16 attributes") << attributes(16) << 1 << parseable;
        QTest::newRow("17 attributes") << attributes(17) << 1 << crowded;
        QTest::newRow("17 attributes below the root")
            << "<r>" + attributes(17) + "</r>" << 2 << crowded;
        // One node per 8 bytes, and 256 more, as the densest ordinary response needs; an
        // attribute counts as eight.
        const auto dense = MarkupCheck::TooDense;
        // Each <value/> is 8 bytes long, so 10,001 elements stand against 80,007 / 8 = 10,000 plus
        // 256.
        QTest::newRow("as dense as <value/> in an array")
            << "<r>" + QByteArray("<value/>").repeated(10000) + "</r>" << 2 << parseable;
        // Each 5-byte unit makes two nodes, the text and the element: about 20,000 against 50,007
        // / 8 + 256, or 6,506.
        QTest::newRow("elements in text")
            << "<r>" + QByteArray("x<b/>").repeated(10000) + "</r>" << 2 << dense;
        QTest::newRow("processing instructions")
            << "<r>" + QByteArray("<?a?>").repeated(10000) + "</r>" << 2 << dense;
        QTest::newRow("comments") << "<r>" + QByteArray("<!---->").repeated(10000) + "</r>" << 2
                                  << dense;
        QTest::newRow("empty attributes")
            << "<r>" + QByteArray("<a b=''/>").repeated(10000) + "</r>" << 2 << dense;
        // The weight decides this row. At 16 bytes a unit, 160,007 / 8 + 256 allows 20,256; an
        // attribute counted once would give 20,001 and pass, while counted as eight the total is
        // 90,001.
        QTest::newRow("attributes counted eight times")
            << "<r>" + QByteArray("<value abc='1'/>").repeated(10000) + "</r>" << 2 << dense;
        // Here the 256 extra nodes matter: 1,257 bytes allow 157 + 256 = 413, and the body has
        // 251.
        QTest::newRow("a small body of little else")
            << "<r>" + QByteArray("<?a?>").repeated(250) + "</r>" << 2 << parseable;
        const auto ambiguous = MarkupCheck::AmbiguousEncoding;
        QTest::newRow("encoding named twice")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" encoding=\"ISO-8859-1\"?><r/>")
            << 1 << ambiguous;
        QTest::newRow("encoding named twice, the same")
            << QByteArray("<?xml version='1.0' encoding='UTF-8' encoding='UTF-8'?><r/>") << 1
            << ambiguous;
        // The declaration has to be looked at after decoding, since in UTF-16 its letters are not
        // adjacent bytes.
        QTest::newRow("encoding named twice in UTF-16")
            << encoded("UTF-16",
                       QStringLiteral("<?xml version='1.0' encoding='UTF-16' "
                                      "encoding='UTF-8'?><r/>"))
            << 1 << ambiguous;
        QTest::newRow("encoding in the root, not the declaration")
            << QByteArray("<?xml version='1.0' encoding='UTF-8'?><r encoding='x'/>") << 1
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
        // Were r or b closed by the quoted '/>', d would stand at a lower depth and the row would
        // come out as parseable.
        QTest::newRow("'/>' in an attribute value does not close the element")
            << QByteArray("<r a=\"/>\"><b c='/>'><d/></b></r>") << 2 << tooDeep;
        QTest::newRow("end tags with space")
            << QByteArray("<r><a></a ><b></b\n></r >") << 2 << parseable;
        // Entity declarations inside a comment or a processing instruction do not count, and the
        // quoted "x>]y" ends neither the attribute list nor the subset.
        QTest::newRow("internal subset without entities") << QByteArray(
            "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ATTLIST r a CDATA \"x>]y\">\n"
            "<!-- <!ENTITY e \"<a>\"> -->\n<?pi <!ENTITY e \"<a>\"> ?>\n]><r><a/></r>")
                                                          << 2 << parseable;
        QTest::newRow("external document type")
            << QByteArray("<!DOCTYPE r SYSTEM \"r.dtd\"><r><a/></r>") << 2 << parseable;
        // Each &o; stands for a start tag, so counting the tags in the body cannot give the depth.
        // The declaration alone settles the verdict, although the limit of 8 is not reached.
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
        // Four levels exceed the limit of 2, so this row also relies on the parser refusing the
        // text; if it built the tree, the comparison in verdict() would fail.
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
        // U+3E3C in little-endian order is the bytes 3C 3E, which read "<>" in ASCII.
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
        // -1 means the parser refused the text and there is no tree to compare. Entities are left
        // out because expansion can add levels. Verdicts other than TooDeep count as within the
        // limit, so the limit of a row such as the one with 17 attributes must still cover the
        // depth of its body.
        if (depth >= 0 && verdict != MarkupCheck::DeclaresEntities)
            QCOMPARE(verdict == MarkupCheck::TooDeep, depth > limit);
    }

    // The parser recurses into every group of a content model, so groups count as nesting;
    // each declaration counts on its own.
    void contentModelGroups_data()
    {
        QTest::addColumn<QByteArray>("subset");
        QTest::addColumn<MarkupCheck::Verdict>("verdict");

        // With a limit of 2, both declarations reach two open groups; closing a group gives its
        // level back, so (b|c) and (d) do not add up.
        QTest::newRow("groups at the limit")
            << QByteArray("<!ELEMENT r ((a|b)*, c)><!ELEMENT a ((b|c), (d))>")
            << MarkupCheck::Parseable;
        QTest::newRow("groups over the limit")
            << QByteArray("<!ELEMENT r (((a)))>") << MarkupCheck::TooDeep;
        // Three open parentheses would exceed the limit of 2 if any of these places counted.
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
        QTest::addColumn<QString>("rewrittenText"); // null: nothing to keep

        const auto row = [](const char *name, const QByteArray &body, const char *kept) {
            // A null kept becomes a null QString, distinct from an empty one; whiteSpaceKept()
            // tests that difference.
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
        // String was matched without regard to case above, but Name is not taken for name.
        row("other elements", "<r><int> </int><Name> </Name><data> </data></r>", nullptr);
        row("end tag of another element", "<r><string> </str></r>", nullptr);
        row("in a comment and in CDATA",
            "<r><!-- <string> </string> --><![CDATA[<name> </name>]]></r>", nullptr);
        // Blank by Qt's rule, written out from references: U+00A0, U+3000, U+2028, U+2029,
        // U+0085, U+1680, U+2000; also in an untyped value and a name.
        row("other blanks and references to blanks",
            "<r><string> &#9;&#10; </string><value>\xc2\xa0&#xA0;</value><name>\xe3\x80\x80"
            "&#x3000;\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\xe1\x9a\x80\xe2\x80\x80</name>"
            "<int>\xc2\xa0</int><string>&#160;x</string></r>",
            "<r><string><![CDATA[ \t\n ]]></string><value><![CDATA[\xc2\xa0\xc2\xa0]]></value>"
            "<name><![CDATA[\xe3\x80\x80\xe3\x80\x80\xe2\x80\xa8\xe2\x80\xa9\xc2\x85"
            "\xe1\x9a\x80\xe2\x80\x80]]></name><int>\xc2\xa0</int><string>&#160;x</string></r>");
        // Qt 5's parser cuts a reference beyond U+FFFF to 16 bits.
        row("references beyond U+FFFF written out",
            "<r a='&#x1F600;'>&#x1F600;<![CDATA[&#x10000;]]><!-- &#x10000; -->&#65536;</r>",
            "<r a='\xf0\x9f\x98\x80'>\xf0\x9f\x98\x80<![CDATA[&#x10000;]]><!-- &#x10000; -->"
            "\xf0\x90\x80\x80</r>");
        row("XML 1.1 read as 1.0", "<?xml version='1.1'?><r><string> </string></r>",
            "<?xml version='1.0'?><r><string><![CDATA[ ]]></string></r>");
        row("UTF-16",
            encoded("UTF-16", QStringLiteral("<r><string>\u00e9</string><string> </string></r>")),
            "<r><string>\u00e9</string><string><![CDATA[ ]]></string></r>");
    }

    void whiteSpaceKept()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, rewrittenText);
        const MarkupCheck check = Ostrel::checkMarkup(body);
        QCOMPARE(check.verdict, MarkupCheck::Parseable);
        QCOMPARE(check.rewrittenText, rewrittenText);
        // QCOMPARE takes a null and an empty QString as equal, so this line is what tells no
        // rewriting from an empty result.
        QCOMPARE(check.rewrittenText.isNull(), rewrittenText.isNull());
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
