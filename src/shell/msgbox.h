#pragma once

#include <QString>

class AppContext;

// The application's title, shown by every message box that gives none of its own.
inline const QString kAppTitle = QStringLiteral("SorvantaV3.1");

// Message box buttons, icons and answers with the values the program's dialogs use.
enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbYesNo = 4,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton2 = 256,
};
enum MsgBoxResult : int { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };

struct MsgBoxRequest {
    QString prompt;
    int style = vbOKOnly;
    QString title;
};

// Shows a modal message box and returns the button pressed. Closing a question with the
// close box counts as its negative answer. When the context has an answerer (tests), it
// answers instead and no dialog is shown.
int MsgBox(AppContext& ctx, const QString& prompt, int style = vbOKOnly,
           const QString& title = kAppTitle);
