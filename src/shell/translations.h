#pragma once

class QCoreApplication;

// Qt's own texts (the standard buttons of message boxes and dialogs: "是", "否", "确定",
// "取消") in Simplified Chinese, whatever the user's locale, like the rest of the program.
// False when Qt's translation file is not installed: the buttons then keep Qt's English.
bool InstallQtChinese(QCoreApplication& app);
