#pragma once

// Tells the user, once, in the window, why blocked connections cannot be cut: a
// program started from the desktop menu has no terminal to read the line on
// standard error.

#include "platform/tcptable.h"

#include <QObject>
#include <QString>

class AppContext;

class CutTroubleNotice final : public QObject {
  Q_OBJECT
public:
  CutTroubleNotice(AppContext &ctx, QObject *parent);

  // Asks the TCP table whether cutting has met trouble; the first trouble is
  // shown.
  void check();

  // The text of the box for this trouble with the helper at `helperPath`.
  static QString prompt(platform::CutTrouble why, const QString &helperPath);

private:
  AppContext &m_ctx;
};
