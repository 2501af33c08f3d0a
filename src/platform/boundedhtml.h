#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// A web page's HTML made safe to lay out in a text view, whatever a server sends. The page
// is read with libxml2's HTML parser, without recursion and without any network or file
// access, and written out again as well-formed HTML with every element and attribute kept,
// scripts and comments left out, and these bounds: elements nested deeper than kMaxDepth,
// and tables nested deeper than kMaxTableDepth, give up their tags and keep their text;
// cells past kMaxCells are left out, with kCutMark after their table; after kMaxElements
// elements, kMaxText characters or kMaxNesting open elements the page ends with kCutMark.
// A text layout's time grows about twice with each level of nested tables, and with the
// number of blocks and cells, so each bound keeps one layout short; an ordinary page stays
// within all of them and comes out laid out as it came in.
//
// Slow for a large page: meant for a worker thread. Safe to call from any thread.
namespace BoundedHtml {
inline constexpr int kMaxDepth = 40;
inline constexpr int kMaxTableDepth = 6;
inline constexpr int kMaxCells = 2000;
inline constexpr int kMaxElements = 5000;
inline constexpr int kMaxNesting = 512;
inline constexpr int kMaxText = 200000;
// Longer attribute values are left out, and attributes past the count.
inline constexpr int kMaxAttributeText = 4096;
inline constexpr int kMaxAttributes = 32;
inline const QString kCutMark = QStringLiteral("…");
}  // namespace BoundedHtml

// `body` decoded as a browser would (a byte-order mark, then the page's own charset
// declaration, else UTF-8) and bounded as above.
QString boundedHtml(const QByteArray& body);

// The same for text already decoded.
QString boundedHtml(const QString& html);

}  // namespace platform
