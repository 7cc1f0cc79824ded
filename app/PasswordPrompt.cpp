/*
 * Asks for the password in a masked input dialog, naming the refusal when again is set. password
 * is written even on cancel, so only a true return counts.
 */
#include "app/PasswordPrompt.h"

#include <QInputDialog>

namespace cleanse
{

bool askDatabasePassword(QWidget *parent, const QString &user, bool again, QString &password)
{
    const QString label = again ? QStringLiteral("The password was refused. Password for %1:").arg(user)
                                : QStringLiteral("Password for %1:").arg(user);
    bool ok = false;
    password = QInputDialog::getText(parent, QStringLiteral("Database Password"), label, QLineEdit::Password,
                                     QString(), &ok);
    return ok;
}

} // namespace cleanse
