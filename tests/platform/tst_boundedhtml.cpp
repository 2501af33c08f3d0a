// The vendor page's HTML bounded before the view lays it out: hostile pages come out within
// every bound, ordinary ones come out laid out exactly as the page itself would be.

#include "platform/boundedhtml.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>

#include <cmath>
#include <functional>

using namespace platform;

namespace {

// Every name the page gives is answered empty, as the view answers it.
class Document final : public QTextDocument {
protected:
    // Style sheets come back as empty text and every other resource as empty bytes, so no layout
    // in these tests depends on a file or a download.
    QVariant loadResource(int type, const QUrl&) override
    {
        if (type == QTextDocument::StyleSheetResource)
            return QStringLiteral("");
        return QByteArray("");
    }
};

// A round trip through a QTextDocument: comparing two toHtml results compares what the document
// made of each page, not the pages' own markup.
QString laidOut(const QString& html)
{
    Document doc;
    doc.setHtml(html);
    return doc.toHtml();
}

// Concatenates n copies of s; reserve sizes the buffer once for the rows that repeat a piece up to
// 200,000 times.
QByteArray repeat(const QByteArray& s, int n)
{
    QByteArray r;
    r.reserve(s.size() * n);
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Reads a page from the vendorpage fixtures; an unreadable file gives an empty array, which
// ordinaryPagesLookAsBefore rejects before comparing.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(SORVANTA_FIXTURES "/vendorpage/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sizes of markup, each compared with the BoundedHtml bound of the same kind.
struct Shape {
    int depth = 0;       // deepest nesting of elements
    int tableDepth = 0;  // of tables
    int cellCost = 0;  // each cell 1, twice as much for each table around its own
    // Opening tags of any kind, empty elements included.
    int elements = 0;
};

// Measures the markup by scanning tags with a regular expression, not by parsing. Each opening tag
// counts as an element, and the non-empty ones deepen the nesting. A closing tag lowers the depth
// whether or not it matches an open element.
Shape shapeOf(const QString& html)
{
    // Only names starting with a lowercase letter and holding lowercase letters and digits match;
    // any other tag passes unseen.
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z][a-z0-9]*)[^>]*>"));
    // Empty elements are counted but never opened, since no closing tag follows them.
    static const QStringList empty = {QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
                                      QStringLiteral("meta"), QStringLiteral("link"),
                                      QStringLiteral("input"), QStringLiteral("col")};
    Shape s;
    int depth = 0;
    int tables = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const QString name = m.captured(2);
        if (m.captured(1).isEmpty()) {
            ++s.elements;
            if (name == QLatin1String("td") || name == QLatin1String("th"))
                s.cellCost += 1 << std::max(0, tables - 1);
            if (empty.contains(name))
                continue;
            // The deepest nesting seen is kept, and an opening table also raises the table count
            // used for cell costs.
            s.depth = std::max(s.depth, ++depth);
            if (name == QLatin1String("table"))
                s.tableDepth = std::max(s.tableDepth, ++tables);
        } else {
            --depth;
            if (name == QLatin1String("table"))
                --tables;
        }
    }
    return s;
}

// What the view lays out for tables: each table's grid (rows by columns, the places that
// spans cover included), 1 a place in a table of its own, twice as much for each table
// around it.
int gridCost(const QTextFrame* frame, int tables = 0)
{
    int cost = 0;
    const auto* table = qobject_cast<const QTextTable*>(frame);
    if (table) {
        ++tables;
        // The same doubling as cellCost, but counted on the laid-out grid: a 3-row, 2-column table
        // inside one other table costs 3 × 2 × 2 = 12, besides its outer table's own rows times
        // columns.
        cost += table->rows() * table->columns() * (1 << (tables - 1));
    }
    for (const QTextFrame* child : frame->childFrames())
        cost += gridCost(child, tables);
    return cost;
}


// Each length the laid-out document takes from the page past its bound, described: a
// percentage may be at most 100%, a line's height at most 1,600%.
QStringList lengthsPastBound(const QTextDocument& doc)
{
    // Collects a description of every length past its bound, not only the first, so a failure
    // message can show several.
    QStringList past;
    const auto check = [&past](const char* what, qreal value, qreal max) {
        // Written as not-within rather than greater-than, so that a NaN, which fails every
        // comparison, is reported too.
        if (!(std::abs(value) <= max))
            past << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(value);
    };
    const auto checkLength = [&check](const char* what, const QTextLength& l) {
        // Percentages are held to 100, fixed lengths to kMaxLength.
        check(what, l.rawValue(), l.type() == QTextLength::PercentageLength ? 100 : BoundedHtml::kMaxLength);
    };
    const auto checkFrame = [&](const QTextFrameFormat& f) {
        check("frame border", f.border(), BoundedHtml::kMaxLength);
        check("frame padding", f.padding(), BoundedHtml::kMaxLength);
        for (const qreal m : {f.topMargin(), f.bottomMargin(), f.leftMargin(), f.rightMargin()})
            check("frame margin", m, BoundedHtml::kMaxLength);
        checkLength("frame width", f.width());
        checkLength("frame height", f.height());
    };
    std::function<void(const QTextFrame*)> frames = [&](const QTextFrame* frame) {
        checkFrame(frame->frameFormat());
        if (const auto* table = qobject_cast<const QTextTable*>(frame)) {
            const QTextTableFormat tf = table->format();
            check("cell spacing", tf.cellSpacing(), BoundedHtml::kMaxLength);
            check("cell padding", tf.cellPadding(), BoundedHtml::kMaxLength);
            for (const QTextLength& w : tf.columnWidthConstraints())
                checkLength("column width", w);
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    // cellAt answers each grid place, so the padding of a spanning cell is checked
                    // once for each place it covers.
                    const QTextTableCellFormat cf = table->cellAt(r, c).format().toTableCellFormat();
                    for (const qreal p : {cf.topPadding(), cf.bottomPadding(), cf.leftPadding(), cf.rightPadding()})
                        check("cell's padding", p, BoundedHtml::kMaxLength);
                }
        }
        for (const QTextFrame* child : frame->childFrames())
            frames(child);
    };
    frames(doc.rootFrame());
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        for (const qreal m : {f.topMargin(), f.bottomMargin(), f.leftMargin(), f.rightMargin()})
            check("block margin", m, BoundedHtml::kMaxLength);
        check("text indent", f.textIndent(), BoundedHtml::kMaxLength);
        // indent() counts levels; multiplied by the document's indentWidth it is in pixels, so a
        // block indent of 99999 levels is caught.
        check("indent", f.indent() * doc.indentWidth(), BoundedHtml::kMaxLength);
        if (f.hasProperty(QTextFormat::LineHeight))
            check("line height", f.lineHeight(),
                  f.lineHeightType() == QTextBlockFormat::ProportionalHeight ? 1600 : BoundedHtml::kMaxLineHeight);
        if (f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            checkLength("ruler width", f.lengthProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat cf = it.fragment().charFormat();
            // Font sizes may be set in pixels or in points; each one present is held to the
            // line-height bound.
            if (cf.hasProperty(QTextFormat::FontPixelSize))
                check("font size", cf.intProperty(QTextFormat::FontPixelSize), BoundedHtml::kMaxLineHeight);
            if (cf.hasProperty(QTextFormat::FontPointSize))
                check("font size", cf.fontPointSize(), BoundedHtml::kMaxLineHeight);
            // Picture sizes from attributes or style alike must stay within kMaxLength.
            if (cf.isImageFormat()) {
                check("picture width", cf.toImageFormat().width(), BoundedHtml::kMaxLength);
                check("picture height", cf.toImageFormat().height(), BoundedHtml::kMaxLength);
            }
        }
    }
    return past;
}
}  // namespace

class tst_BoundedHtml : public QObject {
    Q_OBJECT
private slots:
    // Rows whose nesting, element count or text runs past a bound lose their end and show the cut
    // mark. Rows that are only too wide, too deep in tables, or too long in some length keep their
    // closing text.
    void hostilePagesComeOutBounded_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("kept");  // text still shown
        QTest::addColumn<bool>("cut");      // the page ends in the mark

        // Forty nested tables keep the innermost text, while a thousand lose everything after the
        // opening text.
        QTest::newRow("40 nested tables")
            << repeat("<table><tr><td>t", 40) + "最深" << "最深" << false;
        QTest::newRow("1,000 nested tables")
            << "开始" + repeat("<table><tr><td>t", 1000) + "最深" << "开始" << true;
        // With no closing tags at all, the output must still stay within every bound.
        QTest::newRow("10,000 nested tables, none closed")
            << "开始" + repeat("<table><tr><td>", 10000) + "最深" << "开始" << true;
        // 2,500 repeats of four block elements make 10,000 levels of nesting.
        QTest::newRow("10,000 nested blocks")
            << "开始" + repeat("<div><ul><li><blockquote>", 2500) + "最深" << "开始" << true;
        // Each repeat opens two elements, so the nesting comes close to kMaxNesting: too deep to
        // show as nesting, not deep enough to be cut, so the innermost text stays and no mark is
        // added.
        QTest::newRow("nested deeper than shown, less than read")
            << repeat("<div><span>", BoundedHtml::kMaxNesting / 2 - 2) + "最深" << "最深" << false;
        // 50,000 rows of two cells: the table is held to the cell cost, yet the paragraph after it
        // is still shown and nothing is cut.
        QTest::newRow("flat table of 100,000 cells")
            << "<table>" + repeat("<tr><td>a</td><td>b</td></tr>", 50000) + "</table><p>后</p>"
            << "后" << false;
        QTest::newRow("200,000 paragraphs")
            << "<p>开始</p>" + repeat("<p>x</p>", 200000) << "开始" << true;
        // A single 1 MB word runs past the text bound and is cut after the opening text.
        QTest::newRow("one word of 1 MB")
            << "<b>开始 " + QByteArray(1 << 20, 'w') + "</b>" << "开始" << true;
        // Three words of 5,000 characters are broken up, not cut, so the paragraph after them is
        // still shown.
        QTest::newRow("long words, then text")
            << "<p>" + repeat(QByteArray(5000, 'w') + " ", 3) + "</p><p>后</p>" << "后" << false;
        // Three tables around a fourth of 2,000 rows of two cells: at four deep each inner cell
        // would cost 8, or 32,000 for all 4,000 of them.
        QTest::newRow("4,000 cells in tables four deep")
            << repeat("<table><tr><td>", 3) + "<table>" + repeat("<tr><td>a</td><td>b</td></tr>", 2000)
                   + "</table>后" << "后" << false;
        // A style element nested past kMaxDepth must not show its rules as text; the plain text is
        // checked for "color".
        QTest::newRow("style sheet nested past the bound")
            << repeat("<div>", BoundedHtml::kMaxDepth) + "<style>p { color: red }</style>后"
            << "后" << false;
        // Two hundred pictures, half sized by attributes and half by style, must come out within
        // kMaxPictures and with no size of 30000 left.
        QTest::newRow("pictures, many and huge")
            << repeat("<img src=\"a.png\" width=\"30000\" height=\"30000\">", 100)
                   + repeat("<img src=\"b.png\" style=\"width: 30000px\">", 100) + "后"
            << "后" << false;
        // Lines in a pre block are bounded by kMaxLines; the block count check allows for them.
        QTest::newRow("12,000 lines kept as they stand")
            << "<pre>" + repeat("x\n", 12000) + "</pre>后" << "后" << false;
        // Spans count in the grid: three rows spanning 2,000 columns make 6,000 places, though
        // each row holds one cell.
        QTest::newRow("rows of cells 2,000 columns wide")
            << "<table>" + repeat("<tr><td colspan=2000>x</td></tr>", 3) + "</table>后" << "后" << false;
        // Forty rows, each starting a span of 1,000 rows, would make a grid far taller than the
        // rows written.
        QTest::newRow("cells spanning 1,000 rows, one a row")
            << "<table>" + repeat("<tr><td rowspan=\"1000\">x</td></tr>", 40) + "</table>后" << "后" << false;
        // A span written with blanks around its number is still read as a span and held to the
        // bounds.
        QTest::newRow("one wide row above many narrow ones")
            << "<table><tr><th colspan=' 100 '>头</th></tr>" + repeat("<tr><td>x</td></tr>", 60)
                   + "</table>后" << "后" << false;
        // Spans past any integer, negative or zero must not take the table past its bounds or lose
        // the text after it.
        QTest::newRow("spans past any number")
            << QByteArray("<table><tr><td colspan=99999999999999999999 rowspan=-5>x</td></tr>"
                          "<tr><td colspan=0>y</td><td>z</td></tr></table>后")
            << "后" << false;
        // Spans of 40 in four nested tables multiply in the grid cost.
        QTest::newRow("wide cells in nested tables")
            << repeat("<table><tr><td colspan=40>t", 4) + repeat("</td></tr></table>", 4) + "后"
            << "后" << false;
        // Twenty copies of table, cell, ruler and paragraph lengths far past kMaxLength, each
        // checked afterwards by lengthsPastBound.
        QTest::newRow("lengths of millions of pixels")
            << repeat("<table border=100000 cellpadding=1000000 cellspacing=1000000 width=99999999>"
                      "<tr><td width=99999999 height=99999999 style=\"padding: 999999px; margin: 999999px\">"
                      "x</td></tr></table><hr width=99999999 size=99999999>"
                      "<p style=\"margin-left: 9999999px; text-indent: 9999999px; line-height: 999999px\">"
                      "y</p>", 20) + "后"
            << "后" << false;
        // Lengths with a sign, leading zeros, fractions, or uppercase names and units are held to
        // the bounds as well.
        QTest::newRow("margins of millions of pixels, and negative")
            << repeat("<p style=\"margin-top: 9999999px; margin-bottom:-99999999.5px\">x</p>", 20)
                   + "<div style='MARGIN-TOP:+0099999999999999999999PX'>后</div>"
            << "后" << false;
        // Inches, ems, points and percentages are bounded too, as are a line height without a unit
        // and Qt's own block indent property.
        QTest::newRow("lengths in other units and percentages")
            << repeat("<p style=\"margin-top: 99999in; padding: 9999em; font-size: 9999999pt; "
                      "line-height: 99999999%\">x</p><table width=\"999999%\"><tr><td style=\"width: "
                      "99999%\">y</td></tr></table><p style=\"line-height: 99999\">z</p>"
                      "<p style=\"-qt-block-indent: 99999\">i</p>", 20) + "后"
            << "后" << false;
        // Lengths given in a style element rather than in attributes must be bounded as well.
        QTest::newRow("lengths in a style sheet")
            << "<style>p { margin-top: 9999999px; line-height: 999999px } td { padding: 99999em }"
               " table { border-width: 9999999px }</style>"
                   + repeat("<table><tr><td>x</td></tr></table><p>y</p>", 20) + "后"
            << "后" << false;
        // Ten spans whose style attributes start with 100,000 blanks: no attribute text may show,
        // and each span's letter is kept.
        QTest::newRow("style attributes of 1 MB")
            << repeat("<span style=\"" + QByteArray(100000, ' ') + "color:red\">s</span>", 10)
            << "ssssssssss" << false;
    }

    void hostilePagesComeOutBounded()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, kept);
        QFETCH(bool, cut);
        // The result is checked twice: as markup, through shapeOf and plain counts, and then as
        // the document a QTextDocument lays out from it.
        const QString html = boundedHtml(page);
        const Shape s = shapeOf(html);
        QVERIFY2(s.depth <= BoundedHtml::kMaxDepth, qPrintable(QString::number(s.depth)));
        QVERIFY2(s.tableDepth <= BoundedHtml::kMaxTableDepth, qPrintable(QString::number(s.tableDepth)));
        QVERIFY(s.cellCost <= BoundedHtml::kMaxCellCost);
        QVERIFY(s.elements <= BoundedHtml::kMaxElements);
        // Markup may take up to eight times the text bound.
        QVERIFY(html.size() < 8 * BoundedHtml::kMaxText);
        QVERIFY(html.count(QLatin1String("<img")) <= BoundedHtml::kMaxPictures);
        // No picture size of 30000 survives in any form.
        QVERIFY(!html.contains(QLatin1String("30000")));

        Document doc;
        doc.setHtml(html);
        const QStringList past = lengthsPastBound(doc);
        QVERIFY2(past.isEmpty(), qPrintable(past.mid(0, 5).join(QLatin1String(", "))));
        const int grid = gridCost(doc.rootFrame());
        QVERIFY2(grid <= BoundedHtml::kMaxCellCost, qPrintable(QString::number(grid)));
        const QString text = doc.toPlainText();
        // The plain text may pass kMaxText only by the cut mark added at its end.
        QVERIFY(text.size() <= BoundedHtml::kMaxText + BoundedHtml::kCutMark.size());
        // A run of kMaxWord + 2 non-blank characters would be a word longer than the bound left
        // unbroken.
        static const QRegularExpression word(QStringLiteral("\\S{%1}").arg(BoundedHtml::kMaxWord + 2));
        QVERIFY(!text.contains(word));
        QVERIFY(text.contains(kept));
        QVERIFY(!text.contains(QLatin1String("color")));
        QCOMPARE(text.trimmed().endsWith(BoundedHtml::kCutMark), cut);
        // The block bound allows one block for each element, one for each kept line, and one more.
        QVERIFY(doc.blockCount() <= BoundedHtml::kMaxElements + BoundedHtml::kMaxLines + 1);
        // Laid out as wide as the view, within the range the layout can count in.
        doc.setTextWidth(800);
        // At that width, both the height and the width of the laid-out page must stay below 2^24,
        // and the height must be above zero.
        const QSizeF size = doc.documentLayout()->documentSize();
        QVERIFY2(size.height() > 0 && size.height() < (1 << 24) && size.width() < (1 << 24),
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    }

    // One table deeper than kMaxTableDepth: the output stops its table nesting at the bound, yet
    // the two cells of the last table must still be kept apart by blank space.
    void tablesPastTheBoundKeepTheirText()
    {
        const QString html = boundedHtml(repeat("<table><tr><td>x", BoundedHtml::kMaxTableDepth)
                                         + "<table><tr><td>c</td><td>d</td></tr></table>");
        QCOMPARE(shapeOf(html).tableDepth, BoundedHtml::kMaxTableDepth);
        Document doc;
        doc.setHtml(html);
        // Cells of a table past the bound stay apart.
        QVERIFY2(doc.toPlainText().contains(QRegularExpression(QStringLiteral("c\\s+d"))),
                 qPrintable(doc.toPlainText()));
    }

    // Pages within every bound: each must lay out the same whether bounded or not.
    void ordinaryPagesLookAsBefore_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("vendor page in GB2312") << fixture("ordinary.html");
        // Pictures with remote, absolute and relative names, and a script in the head; Document
        // loads every resource empty, so both sides lay out alike.
        QTest::newRow("script and pictures")
            << QByteArray("<html><head><meta charset=\"utf-8\"><script>document.write('ran')</script>"
                          "</head><body><b>防火墙服务</b><img src=\"logo.png\">"
                          "<img src=\"http://192.0.2.1/far.png\"><img src=\"/etc/hostname\">"
                          "</body></html>");
        QTest::newRow("local names")
            << QByteArray("<html><head><link rel=\"stylesheet\" href=\"file:///tmp/s.css\">"
                          "<style>@import url(\"file:///tmp/i.css\"); p.x { background-image: "
                          "url(file:///tmp/bg.png) }</style></head><body background=\"bg.png\">"
                          "<p class=\"x\">第一段</p><table bgcolor=\"#00ff00\"><tr><td background=\"x\">"
                          "格</td><th>头</th></tr></table><ul style=\"list-style-image: url(a.png)\">"
                          "<li>项</li></ul><p><a href=\"file:///tmp/f\">链接</a></p><iframe src=\"a\">"
                          "</iframe><object data=\"a\"></object><p>完</p></body></html>");
        QTest::newRow("cells spanning rows and columns")
            << QByteArray("<table border=\"1\"><tr><th colspan=\"2\">头</th><th>三</th></tr>"
                          "<tr><td rowspan=\"2\">甲</td><td colspan=1>乙</td><td>丙</td></tr>"
                          "<tr><td colspan=\"2\">丁</td></tr></table>");
        QTest::newRow("text without tags") << QByteArray("欢迎使用 Sorvanta 防火墙");
        QTest::newRow("markup written as text")
            << QByteArray("<p title='a\"b&lt;c'>&lt;b&gt;not bold&lt;/b&gt; &amp;amp; &quot;q&quot;</p>");
        QTest::newRow("ordinary lengths")
            << QByteArray("<html><head><style>p { margin-top: 12px; font-size: 14pt; line-height: 1.5 }"
                          " td { padding: 0.5em } h1 { color: #999999; margin: 0 auto }</style></head><body>"
                          "<h1 style=\"font-size: 24px; margin-bottom: -4px\">标题</h1>"
                          "<p style=\"margin-left: 20px; line-height: 150%; text-indent: 2em\">段</p>"
                          "<table width=\"100%\" cellpadding=4 cellspacing=0 border=1><tr>"
                          "<td width=\"30%\" height=20 style=\"padding: 3px; width: 200px\">格</td>"
                          "<td width=\" 480 \">宽</td></tr></table><hr size=2 width=\"50%\">"
                          "<img src=\"a.png\" width=2048 hspace=5 vspace=5><font size=\"+2\">大</font>"
                          "<p style=\"line-height: 256px\">末</p></body></html>");
        QTest::newRow("fragment without body") << QByteArray("<b>粗</b> 和 <i>斜</i><br>下一行");
    }

    void ordinaryPagesLookAsBefore()
    {
        QFETCH(QByteArray, page);
        QVERIFY(!page.isEmpty());
        // The page is decoded with the charset its markup declares, as for the GB2312 fixture; a
        // replacement character would mean a wrong charset and make the comparison worthless.
        QStringDecoder decoder = QStringDecoder::decoderForHtml(page);
        const QString decoded = decoder.decode(page);
        QVERIFY(!decoded.contains(QChar::ReplacementCharacter));
        // The bounded output and the plainly decoded page go through the same round trip, so any
        // difference in what the document makes of them fails the test.
        QCOMPARE(laidOut(boundedHtml(page)), laidOut(decoded));
    }
};

QTEST_MAIN(tst_BoundedHtml)
#include "tst_boundedhtml.moc"
