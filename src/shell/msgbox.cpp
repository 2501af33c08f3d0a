/*
 * Shows the program's message boxes. The style value combines a button set, an icon and a
 * default-button flag; these are mapped onto a QMessageBox, and the button pressed comes back as
 * the matching answer code. An answerer on the context replaces the dialog entirely.
 */
#include "shell/msgbox.h"

#include "shell/appcontext.h"

#include <QMessageBox>
#include <QPushButton>

int MsgBox(AppContext& ctx, const QString& prompt, int style, const QString& title)
{
    const MsgBoxRequest request{prompt, style, title};
    if (ctx.msgBoxAnswerer)
        return ctx.msgBoxAnswerer(request);

    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(prompt);
    box.setTextFormat(Qt::PlainText);
    // Bits 4 to 6 pick the icon: style 52 (vbYesNo plus vbExclamation) masks to 48, which gives a
    // warning icon.
    switch (style & 0x70) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbQuestion: box.setIcon(QMessageBox::Question); break;
    case vbExclamation: box.setIcon(QMessageBox::Warning); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    const bool second = style & vbDefaultButton2;
    // The low three bits pick the buttons. Any value other than 1 or 4 falls back to a single OK.
    switch (style & 0x7) {
    case vbYesNo: {
        auto* yes = box.addButton(QMessageBox::Yes);
        auto* no = box.addButton(QMessageBox::No);
        box.setDefaultButton(second ? no : yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == static_cast<QAbstractButton*>(yes) ? vbYes : vbNo;
    }
    case vbOKCancel: {
        auto* ok = box.addButton(QMessageBox::Ok);
        auto* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(second ? cancel : ok);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == static_cast<QAbstractButton*>(ok) ? vbOK : vbCancel;
    }
    default:
        box.addButton(QMessageBox::Ok);
        box.exec();
        // With one button the answer is vbOK however the box is closed.
        return vbOK;
    }
}
