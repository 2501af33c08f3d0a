#pragma once

// Number texts for display, made from format patterns: "0" a digit always shown, "#" a digit
// shown only when significant, "," in the integer part for the locale's digit grouping, "."
// for the locale's decimal symbol; other characters are copied. The number is rounded to the
// pattern's decimals, halves away from zero.

#include <QLocale>
#include <QString>
#include <QStringView>

QString FormatNumber(double value, QStringView pattern, const QLocale& locale = QLocale());

// A number passed between windows as a label text: plain decimal digits, "-" when negative.
inline QString PlainNumber(qint64 value) { return QString::number(value); }

// The number at the start of a text, as the settings read it: blanks anywhere are skipped,
// then an optional sign, digits, a "." and decimals, an exponent; 0 when there is none.
// "2.5" gives 2.5, "1e9" 1e9, "-1" -1, "abc" 0, "3 items" 3.
double VbVal(QStringView text);

// The nearest whole number, a half going to the even one.
double RoundHalfEven(double value);
