/*
 * FormatNumber takes the span from the pattern's first to its last placeholder and reads from it
 * the integer and decimal places and how many digits must always show. It gets the digits, rounded
 * as decimal text by roundedDigits, pads or trims them to those minimums, and adds the locale's
 * group separators and decimal point. The text around the span is put back as it stands. VbVal and
 * RoundHalfEven read numbers the way the settings need.
 */
#include "traffic/vbformat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isPlaceholder(QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('#'); }

// The decimal digits of |value| rounded to `decimals` places, halves away from zero, split
// into integer and fraction digits. The value is first taken to 15 significant digits, so
// that 1.005 rounds as the 1.005 it was written as.
void roundedDigits(double value, int decimals, std::string& intDigits, std::string& fracDigits)
{
    char buf[64];
    // "%.14e" gives one digit before the point and fourteen after, fifteen significant digits;
    // 1.005 gives digits "100500000000000" with exponent 0.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits += *p;
    const int exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
    int intLen = exp10 + 1;  // digits before the decimal point
    if (value == 0) {
        digits.assign(1, '0');
        intLen = 1;
    }
    const long keep = long(intLen) + decimals;
    // The value rounds away entirely, as 0.0001 does to two decimals, so all digits become zero.
    if (keep < 0) {
        digits.clear();
    } else if (keep < long(digits.size())) {
        // For 1.005 to two decimals, keep is 3 and digits[3] is '5', so "100" becomes "101", read
        // as 1.01.
        const bool up = digits[size_t(keep)] >= '5';
        digits.resize(size_t(keep));
        if (up) {
            long i = keep - 1;
            for (; i >= 0; --i) {
                if (digits[size_t(i)] == '9') {
                    digits[size_t(i)] = '0';
                } else {
                    ++digits[size_t(i)];
                    break;
                }
            }
            // The carry ran past the first digit: 9.996 to two decimals becomes "1000" with one
            // more integer place, read as 10.00. With keep 0, as for 0.005, the inserted "1" is
            // the first decimal place after a zero, giving 0.01.
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++intLen;
            }
        }
    }
    // Now `digits` holds the significant digits; lay them out around the point.
    intDigits.clear();
    fracDigits.clear();
    for (int i = 0; i < intLen; ++i)
        intDigits += i < int(digits.size()) ? digits[size_t(i)] : '0';
    for (int i = 0; i < decimals; ++i) {
        const long at = long(intLen) + i;
        fracDigits += at >= 0 && at < long(digits.size()) ? digits[size_t(at)] : '0';
    }
    const size_t nz = intDigits.find_first_not_of('0');
    // An integer part of zero becomes empty, so "#.##" shows 0.5 as ".5"; FormatNumber pads it
    // back to minInt.
    intDigits = nz == std::string::npos ? std::string() : intDigits.substr(nz);
}

}  // namespace

QString FormatNumber(double value, QStringView pattern, const QLocale& locale)
{
    if (!std::isfinite(value))
        return locale.toString(value);
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isPlaceholder(pattern[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return pattern.toString();
    // A point right before the first placeholder belongs to the number (".00").
    if (first > 0 && pattern[first - 1] == QLatin1Char('.'))
        --first;

    int intPlaces = 0, minInt = 0, decPlaces = 0, minDec = 0;
    bool grouping = false, inFraction = false, sawIntZero = false;
    for (qsizetype i = first; i <= last; ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('.')) {
            inFraction = true;
        } else if (c == QLatin1Char(',')) {
            if (!inFraction)
                grouping = true;
        } else if (isPlaceholder(c)) {
            if (inFraction) {
                ++decPlaces;
                if (c == QLatin1Char('0'))
                    minDec = decPlaces;  // every digit up to the last "0" is shown
            } else {
                ++intPlaces;
                if (c == QLatin1Char('0'))
                    sawIntZero = true;
                if (sawIntZero)
                    ++minInt;  // from the first "0" on, integer digits are always shown
            }
        }
    }

    std::string intDigits, fracDigits;
    roundedDigits(value, decPlaces, intDigits, fracDigits);
    // Only zeros beyond the last "0" are dropped: "0.##" shows 2.50 as "2.5" and 2 as "2.",
    // keeping the point.
    while (int(fracDigits.size()) > minDec && fracDigits.back() == '0')
        fracDigits.pop_back();
    // A negative value that rounds to zero, such as -0.001 in "0.00", gets no minus sign.
    const bool isZero = intDigits.empty() && fracDigits.find_first_not_of('0') == std::string::npos;
    while (int(intDigits.size()) < minInt)
        intDigits.insert(intDigits.begin(), '0');

    QString number;
    const QString group = locale.groupSeparator();
    const int n = int(intDigits.size());
    for (int i = 0; i < n; ++i) {
        // Separators go where a multiple of three digits remains: "1234567" becomes "1,234,567".
        if (grouping && i > 0 && (n - i) % 3 == 0)
            number += group;
        number += QLatin1Char(intDigits[size_t(i)]);
    }
    if (inFraction) {
        number += locale.decimalPoint();
        number += QLatin1String(fracDigits.data(), qsizetype(fracDigits.size()));
    }

    QString out;
    // The sign goes before any literal prefix of the pattern.
    if (value < 0 && !isZero)
        out += locale.negativeSign();
    out += pattern.first(first);
    out += number;
    out += pattern.sliced(last + 1);
    return out;
}

double VbVal(QStringView text)
{
    std::string s;
    // Blanks are skipped even between digits, so "1 2" reads as 12; the first non-ASCII character
    // ends the text.
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r'))
            continue;
        if (c.unicode() > 127)
            break;
        s += char(c.unicode());
    }
    size_t i = 0;
    std::string num;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        num += s[i++];
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        num += s[i++];
        digits = true;
    }
    if (i < s.size() && s[i] == '.') {
        num += s[i++];
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            num += s[i++];
            digits = true;
        }
    }
    // A lone sign or point, as in "+" or ".", is no number and reads as 0.
    if (!digits)
        return 0;
    // "D" is read as an exponent mark and rewritten as "e"; a mark without digits is dropped, so
    // "2e" reads as 2.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        size_t j = i + 1;
        std::string e = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            e += s[j++];
        bool expDigits = false;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            e += s[j++];
            expDigits = true;
        }
        if (expDigits)
            num += e;
    }
    return std::strtod(num.c_str(), nullptr);
}

double RoundHalfEven(double value)
{
    return std::nearbyint(value);  // the default rounding mode goes to the even neighbour
}
