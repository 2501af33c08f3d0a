#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// A web page's HTML made safe to lay out in a text view, whatever a server sends. The page
// is read with libxml2's HTML parser, without recursion and without any network or file
// access, and written out again as well-formed HTML with every element and attribute kept,
// scripts and comments left out, and these bounds: elements nested deeper than kMaxDepth,
// and tables nested deeper than kMaxTableDepth, give up their tags and keep their text;
// rows and cells are left out once the tables' grids pass kMaxCellCost, with kCutMark after
// their table: a table's grid is its rows by its widest row, each cell as wide as its colspan
// and taking its columns in as many rows as its rowspan (spans are taken at most kMaxSpan,
// and written out as taken), and each place of it costs 1 in a table of its own, twice as
// much for each table around that one; a
// word is cut with kCutMark after kMaxWord characters; line breaks kept as they stand (in
// "pre") past kMaxLines become blanks; after kMaxElements elements,
// kMaxText characters of text or kMaxNesting open elements the page ends with kCutMark.
// Pictures past kMaxPictures are left out, and a picture's width or height past
// kMaxPictureSide (its own, or in its style), with its style. Attribute values longer than
// kMaxAttributeText, or past kMaxAttributesText in all, and attributes past kMaxAttributes on
// one element, are left out. Every length the page gives (in a length attribute, a style
// attribute or a style sheet) is taken at most kMaxLength pixels, a percentage at most 100%,
// and a line's height or a font's size at most kMaxLineHeight pixels (1,600%).
//
// The time a text view takes to lay out a page doubles about with each level of nested
// tables, and grows with the number of cells, blocks and pictures, with the size of the
// pictures, with the page's height (lengths of millions of pixels, margins or line heights,
// held the window for minutes and run past the range of the view's own arithmetic), with the
// length of the text and with the square of a word's length; each bound keeps one layout well
// under a quarter of a second. An ordinary page stays within all of them and comes out laid out as it came in.
//
// Slow for a large page: meant for a worker thread. Safe to call from any thread.
namespace BoundedHtml {
inline constexpr int kMaxDepth = 40;
inline constexpr int kMaxTableDepth = 6;
inline constexpr int kMaxCellCost = 250;
inline constexpr int kMaxSpan = kMaxCellCost;
inline constexpr int kMaxElements = 1500;
inline constexpr int kMaxNesting = 512;
inline constexpr int kMaxText = 30000;
inline constexpr int kMaxWord = 1000;
inline constexpr int kMaxLines = 1000;
inline constexpr int kMaxPictures = 100;
inline constexpr int kMaxPictureSide = 2048;
inline constexpr int kMaxLength = kMaxPictureSide;
inline constexpr int kMaxLineHeight = 256;
inline constexpr int kMaxAttributeText = 4096;
inline constexpr int kMaxAttributesText = 64 * 1024;
inline constexpr int kMaxAttributes = 32;
inline const QString kCutMark = QStringLiteral("…");
}  // namespace BoundedHtml

// `body` decoded as a browser would (a byte-order mark, then the page's own charset
// declaration, else UTF-8) and bounded as above.
QString boundedHtml(const QByteArray& body);

// The same for text already decoded.
QString boundedHtml(const QString& html);

// `text` cut to its first `max` characters (a character outside the BMP is never parted),
// with BoundedHtml::kCutMark after them when anything was cut.
QString boundedText(QStringView text, qsizetype max);

}  // namespace platform
