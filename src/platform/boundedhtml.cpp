#include "platform/boundedhtml.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

using namespace BoundedHtml;

// One element the parser has open. Kept small: a page of bare start tags opens one for each.
struct Open {
    const char* name = nullptr;  // the parser's, alive while it is
    bool written = false;    // its tags are in the output
    bool skipped = false;    // nothing inside it is written (a script, a cell past the bound)
    bool flatTable = false;  // inside a table whose tags are left out
    bool raw = false;        // a style sheet
    bool block = false;
    bool empty = false;      // no content and no end tag
    bool pre = false;        // its line breaks are kept
};

// A cell's spans, as written out.
struct Spans {
    int columns = 1;
    int rows = 1;
};

// The grid of a table being written.
struct Grid {
    int factor = 1;      // what one place of it costs: twice as much for each table around it
    int rows = 0;
    int columns = 0;     // of its widest row so far
    int column = 0;      // where the next cell of the row goes, before the places taken
    bool inRow = false;
    bool full = false;   // a row or cell was left out: so is the rest of the table
    std::vector<int> taken;  // for each column, the rows a cell above still takes
};

bool is(const char* name, const char* tag)
{
    return name && std::strcmp(name, tag) == 0;
}

bool isTableTag(const char* n)
{
    return is(n, "tr") || is(n, "td") || is(n, "th") || is(n, "thead") || is(n, "tbody")
        || is(n, "tfoot") || is(n, "caption") || is(n, "col") || is(n, "colgroup");
}

bool isName(const char* s)
{
    if (!s || !((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || *s == '_' || *s == ':'))
        return false;
    for (; *s; ++s) {
        const char c = *s;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
              || c == ':' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

void appendEscaped(QString& out, QStringView text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            if (attribute) {
                out += QLatin1String("&quot;");
                break;
            }
            out += c;
            break;
        default: out += c;
        }
    }
}

// Whether a picture's width or height, as an attribute or in its style, is past
// kMaxPictureSide: a page of pictures laid out that large takes minutes.
bool oversized(const char* attribute, const QString& value)
{
    static const QRegularExpression inStyle(
        QStringLiteral("(?:width|height)\\s*:\\s*([0-9]+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression leading(QStringLiteral("^\\s*([0-9]+)"));
    QRegularExpressionMatchIterator it;
    if (qstricmp(attribute, "style") == 0)
        it = inStyle.globalMatch(value);
    else if (qstricmp(attribute, "width") == 0 || qstricmp(attribute, "height") == 0)
        it = leading.globalMatch(value);
    while (it.hasNext()) {
        const QString digits = it.next().captured(1);
        if (digits.size() > 6 || digits.toInt() > kMaxPictureSide)
            return true;
    }
    return false;
}

// How many pixels one of `unit` is, for the units a length may be given in; 0 for any other
// (the view takes a number with an unknown unit as no length at all). A number without a unit
// counts as pixels.
double pixelsPer(QStringView unit)
{
    static const struct {
        const char* name;
        double pixels;
    } units[] = {{"", 1}, {"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"in", 96}, {"cm", 96 / 2.54},
                 {"mm", 96 / 25.4}, {"em", 16}, {"ex", 8}, {"rem", 16}};
    for (const auto& u : units)
        if (unit.compare(QLatin1String(u.name), Qt::CaseInsensitive) == 0)
            return u.pixels;
    return 0;
}

// `number` with `unit` as the view may take it for `property` (a name of a style's, or an
// attribute's): an ordinary length stays as it was written, one past the bound is the bound.
// A line's height and a font's size stack once for each line, so their bound is the smaller.
QString boundedLength(QStringView property, QStringView sign, QStringView number, QStringView unit)
{
    const bool line = property.compare(QLatin1String("line-height"), Qt::CaseInsensitive) == 0
        || property.compare(QLatin1String("font-size"), Qt::CaseInsensitive) == 0;
    const double maxPixels = line ? kMaxLineHeight : kMaxLength;
    // The view's own indents count steps of 40 pixels.
    if (property.startsWith(QLatin1String("-qt-"), Qt::CaseInsensitive)
        && property.endsWith(QLatin1String("indent"), Qt::CaseInsensitive)) {
        const double value = number.size() > 12 ? 1e12 : number.toDouble();
        return sign.toString() + (value <= kMaxLength / 40 ? number.toString() : QString::number(kMaxLength / 40))
            + unit.toString();
    }
    // A line's height without a unit is a multiple of the font's size, taken as 16 pixels.
    double max = 0;
    if (unit == QLatin1String("%"))
        max = line ? maxPixels / 16 * 100 : 100;
    else if (line && unit.isEmpty())
        max = maxPixels / 16;
    else if (const double per = pixelsPer(unit))
        max = maxPixels / per;
    // Digits past any bound need not be read to know they are past it.
    const double value = number.size() > 12 ? 1e12 : number.toDouble();
    if (max == 0 || value <= max)
        return sign.toString() + number.toString() + unit.toString();
    return sign.toString() + QString::number(max, 'g', 6) + unit.toString();
}

// `css` (a style attribute or a style sheet) with each length bounded as above. Colours,
// names and anything else are kept as they stand.
QString boundedStyle(const QString& css)
{
    static const QRegularExpression declaration(QStringLiteral("([A-Za-z_-][A-Za-z0-9_-]*)\\s*:([^;{}]*)"));
    static const QRegularExpression token(QStringLiteral(
        "#[A-Za-z0-9_-]*|-?[A-Za-z_][A-Za-z0-9_-]*|([+-]?)([0-9]*\\.?[0-9]+)([A-Za-z]+|%)?"));
    QString out;
    qsizetype from = 0;
    for (auto d = declaration.globalMatch(css); d.hasNext();) {
        const auto m = d.next();
        const QStringView property = m.capturedView(1);
        out += QStringView(css).mid(from, m.capturedStart(2) - from);
        const QStringView value = m.capturedView(2);
        qsizetype at = 0;
        for (auto t = token.globalMatch(value); t.hasNext();) {
            const auto n = t.next();
            out += value.mid(at, n.capturedStart() - at);
            out += n.capturedLength(2) > 0
                ? boundedLength(property, n.capturedView(1), n.capturedView(2), n.capturedView(3))
                : n.capturedView().toString();
            at = n.capturedEnd();
        }
        out += value.mid(at);
        from = m.capturedEnd(2);
    }
    out += QStringView(css).mid(from);
    return out;
}

// Attributes the view takes a length from, in pixels or, with '%', of the width.
bool isLengthAttribute(const char* name)
{
    for (const char* n : {"width", "height", "border", "cellpadding", "cellspacing", "size", "hspace",
                          "vspace", "marginwidth", "marginheight"})
        if (qstricmp(name, n) == 0)
            return true;
    return false;
}

// An attribute's value with its length bounded: the view reads the leading number.
QString boundedAttribute(const char* name, const QString& value)
{
    if (qstricmp(name, "style") == 0)
        return boundedStyle(value);
    if (!isLengthAttribute(name))
        return value;
    static const QRegularExpression leading(QStringLiteral("^(\\s*)([+-]?)([0-9]*\\.?[0-9]+)(\\s*%)?"));
    const auto m = leading.match(value);
    if (!m.hasMatch())
        return value;
    const QString percent = m.capturedLength(4) > 0 ? QStringLiteral("%") : QString();
    const QString bounded = boundedLength(QString::fromLatin1(name), m.capturedView(2), m.capturedView(3), percent);
    if (bounded == m.capturedView(2).toString() + m.capturedView(3).toString() + percent)
        return value;
    return m.captured(1) + bounded + value.mid(m.capturedEnd());
}

bool hasWhiteSpaceStyle(const char** attrs)
{
    for (; attrs && attrs[0]; attrs += 2)
        if (qstricmp(attrs[0], "style") == 0 && attrs[1] && std::strstr(attrs[1], "white-space"))
            return true;
    return false;
}

// A cell's colspan or rowspan as the view will take it: its leading digits, at least 1 and at
// most kMaxSpan (no table within the bounds is wider or taller).
int spanOf(const char** attrs, const char* name)
{
    for (; attrs && attrs[0]; attrs += 2) {
        if (qstricmp(attrs[0], name) != 0 || !attrs[1])
            continue;
        const char* v = attrs[1];
        while (*v == ' ' || *v == '\t' || *v == '\n' || *v == '\r' || *v == '\f')
            ++v;
        qint64 n = 0;
        for (; *v >= '0' && *v <= '9' && n <= kMaxSpan; ++v)
            n = n * 10 + (*v - '0');
        return int(std::clamp<qint64>(n, 1, kMaxSpan));
    }
    return 1;
}

// Whether the start tag of `name` is the text just read, rather than one the parser made up:
// it supplies a paragraph around text outside any element, which the page never had.
// A tag longer than kMaxTagScan counts as made up.
bool tagInSource(htmlParserCtxtPtr ctxt, const char* name)
{
    constexpr qsizetype kMaxTagScan = 64 * 1024;
    const xmlChar* base = ctxt->input->base;
    const xmlChar* cur = ctxt->input->cur;
    if (cur == base || !(*cur == '>' || (*cur == '/' && cur[1] == '>')))
        return false;
    const xmlChar* stop = cur - base > kMaxTagScan ? cur - kMaxTagScan : base;
    const xmlChar* lt = cur;
    while (lt > stop && *lt != '<')
        --lt;
    const qsizetype len = qsizetype(std::strlen(name));
    if (*lt != '<' || cur - lt <= len)
        return false;
    const char* at = reinterpret_cast<const char*>(lt + 1);
    if (qstrnicmp(at, name, len) != 0)
        return false;
    const char after = at[len];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n'
        || after == '\r' || after == '\f';
}

class Writer {
public:
    explicit Writer(htmlParserCtxtPtr ctxt) : m_ctxt(ctxt) { m_out.reserve(64 * 1024); }

    void start(const char* name, const char** attrs)
    {
        Open e;
        e.name = name;
        const Open* parent = m_open.empty() ? nullptr : &m_open.back();
        const htmlElemDesc* desc = htmlTagLookup(reinterpret_cast<const xmlChar*>(name));
        const bool empty = desc && desc->empty;
        e.empty = empty;
        e.block = !desc || !desc->isinline;
        e.flatTable = parent && parent->flatTable;
        e.skipped = parent && parent->skipped;
        e.pre = (parent && parent->pre) || is(name, "pre") || is(name, "xmp") || is(name, "listing")
            || is(name, "plaintext") || hasWhiteSpaceStyle(attrs);
        if (m_stopped || e.skipped || !isName(name)) {
            push(std::move(e));
            return;
        }
        if (m_open.size() >= kMaxNesting) {
            stop();
            push(std::move(e));
            return;
        }
        if (is(e.name, "script")) {
            e.skipped = true;
            push(std::move(e));
            return;
        }
        if (m_elements >= kMaxElements) {
            stop();
            push(std::move(e));
            return;
        }
        const bool deep = m_depth >= kMaxDepth && !empty;
        const bool cell = (is(e.name, "td") || is(e.name, "th")) && !e.flatTable && !deep;
        Spans spans;
        if (is(e.name, "table")) {
            e.flatTable = e.flatTable || deep || m_tableDepth >= kMaxTableDepth;
        } else if (is(e.name, "tr") && !e.flatTable && !deep) {
            if (!startRow()) {
                // A row without cells would still be laid out with the table's columns.
                e.skipped = true;
                push(std::move(e));
                return;
            }
        } else if (cell) {
            spans = {spanOf(attrs, "colspan"), spanOf(attrs, "rowspan")};
            if (!placeCell(spans)) {
                e.skipped = true;
                push(std::move(e));
                return;
            }
        }
        const bool implied = is(e.name, "p") && !tagInSource(m_ctxt, e.name);
        const bool flat = deep || implied
            || (e.flatTable && (is(e.name, "table") || isTableTag(e.name)));
        if (implied)
            e.block = false;
        // What these hold is never shown; without their tags it would be.
        if (flat && (is(e.name, "style") || is(e.name, "title"))) {
            e.skipped = true;
            push(std::move(e));
            return;
        }
        if (e.block) {
            m_word = 0;
            m_wordCut = false;
        }
        if (flat && e.block)
            space();
        if (is(e.name, "img") && ++m_pictures > kMaxPictures)
        {
            push(std::move(e));
            return;
        }
        if (!flat) {
            e.written = true;
            e.raw = is(e.name, "style");
            ++m_elements;
            m_out += QLatin1Char('<');
            m_out += QLatin1String(e.name);
            writeAttributes(attrs, is(e.name, "img"), cell ? &spans : nullptr);
            m_out += QLatin1Char('>');
            if (!empty) {
                ++m_depth;
                if (is(e.name, "table")) {
                    ++m_tableDepth;
                    Grid grid;
                    grid.factor = 1 << (m_tableDepth - 1);
                    m_grids.push_back(std::move(grid));
                }
            }
        }
        push(std::move(e));
    }

    void end()
    {
        if (m_open.empty())
            return;
        const Open e = std::move(m_open.back());
        m_open.pop_back();
        close(e);
        if (e.written && is(e.name, "tr") && !m_grids.empty())
            m_grids.back().inRow = false;
        if (is(e.name, "table") && m_cellsCut && !m_stopped && !e.skipped) {
            m_cellsCut = false;
            appendText(kCutMark, false);
        }
    }

    void text(const char* data, int len)
    {
        if (m_stopped || len <= 0 || (!m_open.empty() && m_open.back().skipped))
            return;
        QString s = QString::fromUtf8(data, len);
        const bool raw = !m_open.empty() && m_open.back().raw;
        if (raw) {
            appendUpTo(s, true);
            return;
        }
        // Each line break kept is a block of its own; past kMaxLines they are blanks.
        if (!m_open.empty() && m_open.back().pre) {
            for (QChar& c : s)
                if (c == QLatin1Char('\n') && ++m_lines > kMaxLines)
                    c = QLatin1Char(' ');
        }
        // Laying out a word wider than the view costs about its length squared: a word is
        // cut where it passes kMaxWord, and the rest of it left out.
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, s);
        qsizetype from = 0;
        while (from < s.size() && !m_stopped) {
            qsizetype to = lines.toNextBoundary();
            if (to < 0 || to > s.size())
                to = s.size();
            if (from > 0 || m_afterBlank) {
                m_word = 0;
                m_wordCut = false;
                m_afterBlank = false;
            }
            const qsizetype keep = std::min(to - from, std::max<qsizetype>(0, kMaxWord - m_word));
            appendUpTo(QStringView(s).mid(from, keep), false);
            m_word += keep;
            if (keep < to - from) {
                if (!m_wordCut && !m_stopped)
                    appendText(kCutMark, false);
                m_wordCut = true;
                // The blank after the word still parts it from the next one.
                qsizetype blank = to;
                while (blank > from + keep && s.at(blank - 1).isSpace())
                    --blank;
                if (blank < to && !m_stopped)
                    appendUpTo(QStringView(s).mid(blank, to - blank), false);
            }
            from = to;
        }
        m_afterBlank = s.back().isSpace();
    }

    QString finish()
    {
        while (!m_open.empty()) {
            const Open e = std::move(m_open.back());
            m_open.pop_back();
            close(e);
        }
        return std::move(m_out);
    }

private:
    // The parser ends every element it starts, those without content too.
    void push(Open&& e) { m_open.push_back(std::move(e)); }

    void close(const Open& e)
    {
        if (!e.written) {
            // Its text would otherwise run into the text that follows.
            if (!e.skipped && e.block && !m_stopped)
                space();
            return;
        }
        if (e.empty)
            return;
        if (e.raw) {
            // It can hold no end tag.
            m_out += boundedStyle(m_sheet).replace(QLatin1String("</"), QLatin1String("<\\/"));
            m_sheet.clear();
        }
        m_out += QLatin1String("</");
        m_out += QLatin1String(e.name);
        m_out += QLatin1Char('>');
        --m_depth;
        if (is(e.name, "table")) {
            --m_tableDepth;
            m_grids.pop_back();
        }
    }

    void space()
    {
        if (!m_out.endsWith(QLatin1Char(' ')))
            m_out += QLatin1Char(' ');
    }

    void writeAttributes(const char** attrs, bool picture, const Spans* spans)
    {
        if (spans) {
            // The spans the cell was placed with, whatever the page wrote.
            if (spans->columns > 1)
                m_out += QStringLiteral(" colspan=\"%1\"").arg(spans->columns);
            if (spans->rows > 1)
                m_out += QStringLiteral(" rowspan=\"%1\"").arg(spans->rows);
        }
        if (!attrs)
            return;
        int n = 0;
        for (; attrs[0] && n < kMaxAttributes; attrs += 2) {
            const char* value = attrs[1];
            const qsizetype len = value ? qsizetype(std::strlen(value)) : 0;
            // A value past the bound would not mean what it says once cut.
            if (!isName(attrs[0]) || len > kMaxAttributeText * 4)
                continue;
            if (spans && (qstricmp(attrs[0], "colspan") == 0 || qstricmp(attrs[0], "rowspan") == 0))
                continue;
            const QString v = QString::fromUtf8(value, len);
            if (v.size() > kMaxAttributeText || m_attributeText + v.size() > kMaxAttributesText
                || (picture && oversized(attrs[0], v)))
                continue;
            ++n;
            m_attributeText += v.size();
            m_out += QLatin1Char(' ');
            m_out += QLatin1String(attrs[0]);
            if (value) {
                m_out += QLatin1String("=\"");
                appendEscaped(m_out, boundedAttribute(attrs[0], v), true);
                m_out += QLatin1Char('"');
            }
        }
    }

    // A table's cells are laid out on a grid of its rows by its widest row, spans included
    // (a cell spanning rows takes its columns in the rows below too): the grid, not the
    // number of cells, is what the layout costs. Each table's grid counts against
    // kMaxCellCost, twice as much for each table around it; a cell outside any table kept
    // counts 1. A row or cell that would pass the bound is left out with the rest of its
    // table.
    bool startRow()
    {
        if (m_grids.empty())
            return fits(1);
        Grid& g = m_grids.back();
        if (g.full || !grow(g, g.rows + 1, g.columns))
            return cut();
        ++g.rows;
        g.inRow = true;
        g.column = 0;
        for (int& left : g.taken)
            left = std::max(0, left - 1);
        return true;
    }

    bool placeCell(const Spans& spans)
    {
        if (m_grids.empty())
            return fits(1);
        if (!m_grids.back().inRow && !startRow())
            return false;
        Grid& g = m_grids.back();
        int at = g.column;
        while (at < int(g.taken.size()) && g.taken[size_t(at)] > 0)
            ++at;
        const int end = at + spans.columns;
        if (g.full || !grow(g, g.rows, std::max(g.columns, end)))
            return cut();
        if (int(g.taken.size()) < end)
            g.taken.resize(size_t(end), 0);
        for (int c = at; c < end; ++c)
            g.taken[size_t(c)] = spans.rows;
        g.column = end;
        return true;
    }

    // Whether `g` may become `rows` by `columns`; if so, it is counted so.
    bool grow(Grid& g, int rows, int columns)
    {
        const qint64 before = qint64(g.rows) * std::max(g.columns, 1) * g.factor;
        const qint64 after = qint64(rows) * std::max(columns, 1) * g.factor;
        if (m_cellCost - before + after > kMaxCellCost)
            return false;
        m_cellCost += int(after - before);
        g.rows = rows;
        g.columns = columns;
        return true;
    }

    bool fits(int cost)
    {
        if (m_cellCost + cost > kMaxCellCost) {
            m_cellsCut = true;
            return false;
        }
        m_cellCost += cost;
        return true;
    }

    bool cut()
    {
        if (!m_grids.empty())
            m_grids.back().full = true;
        m_cellsCut = true;
        return false;
    }

    void appendUpTo(QStringView s, bool raw)
    {
        const qsizetype room = kMaxText - m_text;
        if (s.size() <= room) {
            appendText(s, raw);
            return;
        }
        appendText(s.left(room), raw);
        stop();
    }

    void appendText(QStringView s, bool raw)
    {
        m_text += s.size();
        if (raw) {
            // A style sheet is written whole at its end, its lengths bounded: a length may
            // come in two pieces of text.
            m_sheet += s;
        } else {
            appendEscaped(m_out, s, false);
        }
    }

    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        // The mark goes where the text was cut, outside a style sheet.
        if (!m_open.empty() && m_open.back().raw) {
            Open& e = m_open.back();
            close(e);
            e.written = false;
            e.skipped = true;
        }
        appendEscaped(m_out, kCutMark, false);
        xmlStopParser(m_ctxt);
    }

    htmlParserCtxtPtr m_ctxt;
    QString m_out;
    QString m_sheet;  // the text of the style sheet open, not yet written
    std::vector<Open> m_open;
    std::vector<Grid> m_grids;  // one for each table kept, the innermost last
    int m_depth = 0;
    int m_tableDepth = 0;
    int m_elements = 0;
    int m_cellCost = 0;
    int m_pictures = 0;
    int m_lines = 0;
    qsizetype m_attributeText = 0;
    qsizetype m_word = 0;  // characters since the last place a line may break
    bool m_wordCut = false;
    bool m_afterBlank = false;  // the last text ended in a blank, where a line may break
    qsizetype m_text = 0;
    bool m_cellsCut = false;
    bool m_stopped = false;
};

}  // namespace

namespace {

Writer* writerOf(void* ctx)
{
    return static_cast<Writer*>(static_cast<htmlParserCtxtPtr>(ctx)->_private);
}

void onStart(void* ctx, const xmlChar* name, const xmlChar** attrs)
{
    writerOf(ctx)->start(reinterpret_cast<const char*>(name), reinterpret_cast<const char**>(attrs));
}

void onEnd(void* ctx, const xmlChar*)
{
    writerOf(ctx)->end();
}

void onText(void* ctx, const xmlChar* text, int len)
{
    writerOf(ctx)->text(reinterpret_cast<const char*>(text), len);
}

// Messages of a broken page go nowhere.
void quiet(void*, const char*, ...) {}

}  // namespace

QString boundedHtml(const QString& html)
{
    // libxml2 sets up its globals at the first use; more than one thread may read at a time.
    static const bool ready = (xmlInitParser(), true);
    Q_UNUSED(ready);
    const QByteArray utf8 = html.toUtf8();
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(utf8.constData(), int(utf8.size()));
    if (!ctxt)
        return {};
    // Events only: no tree is built, so a large page costs no more memory than its text.
    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onText;
    // Blanks between blocks are the view's to drop, as it always did.
    sax.ignorableWhitespace = onText;
    sax.cdataBlock = onText;
    sax.warning = quiet;
    sax.error = quiet;
    *ctxt->sax = sax;
    ctxt->userData = ctxt;
    Writer writer(ctxt);
    ctxt->_private = &writer;
    // No network, the text's own encoding declaration ignored (it is decoded already), and no
    // lifting of the parser's depth bound.
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                 | HTML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(ctxt);
    // The names of the elements still open belong to the parser.
    QString out = writer.finish();
    htmlFreeParserCtxt(ctxt);
    return out;
}

QString boundedHtml(const QByteArray& body)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    return boundedHtml(decoder.isValid() ? decoder.decode(body) : QString::fromUtf8(body));
}

QString boundedText(QStringView text, qsizetype max)
{
    if (text.size() <= max)
        return text.toString();
    qsizetype keep = std::max<qsizetype>(0, max);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep).toString() + kCutMark;
}

}  // namespace platform
