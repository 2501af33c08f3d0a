#pragma once

// Every test sees this header (through the tests' precompiled header).
//
// A wait for something real (a child process, a socket, a bus, a timer of the program) is
// bounded generously: a slow or loaded machine must never fail a test merely by being slow.
// Qt's QTRY_* macros wait 5 s by default; here they wait 20 s, which a passing test never
// reaches.

#include <QTest>

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 20000)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 20000)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 20000)
