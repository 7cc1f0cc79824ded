#pragma once
// The password prompt of a refused database login.
#include <QString>

class QWidget;

namespace cleanse
{

/// Asks for `user`'s password, saying so when `again` follows a refused one; false when the
/// operator cancels. The password lives only in the connection's parameters for this run.
bool askDatabasePassword(QWidget *parent, const QString &user, bool again, QString &password);

} // namespace cleanse
