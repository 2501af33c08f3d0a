#pragma once

// The program's entry in the machine's Run key: on, it names the program to start with the
// session; off, it is a single blank. The value is never deleted and never read back.

#include <QString>

class AppContext;

// The value that switches autorun on: the program's folder and the fixed file name.
QString AutorunCommand(const AppContext& ctx);

// Write the value; true when it was stored.
bool SetAutorun(AppContext& ctx, bool on);

// The options dialog's two buttons: write, and tell the user how it went.
void AutorunOnClick(AppContext& ctx);
void AutorunOffClick(AppContext& ctx);
