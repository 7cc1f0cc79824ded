#pragma once
// The wizard's login to the store database: a refused login asks the operator for the password.
#include <QString>

class FbConnection;
class QWidget;

namespace cleanse
{

/// Connects `conx` to `path` (through the store's server when it holds the file), asking for the
/// password over `parent` when the login is refused; shows why when it cannot connect.
void connectAsking(FbConnection &conx, const QString &path, QWidget *parent);

} // namespace cleanse
