/*
 * Connects the wizard to the store database through connectStore. It hands connectStore a callback
 * that asks for the password in a masked input dialog when the login needs one. A connection
 * failure is shown in an error dialog rather than thrown further.
 */
#include "app/DatabaseLogin.h"

#include "db/StoreConnection.h"
#include "services/AdvDialogs.h"
#include "services/Failure.h"

#include <QInputDialog>

namespace cleanse
{
namespace
{
// The password lives only in the connection's parameters for this run.
bool askPassword(QWidget *parent, const QString &user, bool again, QString &password)
{
    // The label changes when 'again' is true, so a repeated prompt says the last password was
    // refused.
    const QString label = again ? QStringLiteral("The password was refused. Password for %1:").arg(user)
                                : QStringLiteral("Password for %1:").arg(user);
    bool ok = false;
    password = QInputDialog::getText(parent, QStringLiteral("Database Password"), label, QLineEdit::Password,
                                     QString(), &ok);
    // False when the operator cancels the dialog, which gives connectStore no password to try.
    return ok;
}
} // namespace

void connectAsking(FbConnection &conx, const QString &path, QWidget *parent)
{
    try {
        storedb::connectStore(conx, path, storedb::serverSetting(),
                              [parent](const QString &user, bool again, QString &password) {
                                  return askPassword(parent, user, again, password);
                              });
    } catch (const std::exception &e) {
        AdvErrorDlg(failureMessage(e));
    }
}

} // namespace cleanse
