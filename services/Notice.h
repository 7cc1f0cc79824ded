#pragma once
// How code without a screen reaches the operator. The GUI library installs a sink
// that shows the message boxes; tests install a recorder; the command line prints.
#include "services/Answer.h"

#include <QString>

/// Receives errors, notices and yes/no questions raised by core code.
class INoticeSink
{
public:
    virtual ~INoticeSink() = default;
    /// Shows an error message.
    virtual void showError(const QString &msg) = 0;
    /// Shows an information message.
    virtual void showInfo(const QString &msg) = 0;
    /// Asks a yes/no question; returns Answer::Yes or Answer::No as an int (see toAnswer).
    virtual int confirm(const QString &msg) = 0;
};

/// Installs the process-wide sink (nullptr restores the default, which writes to stderr and answers No).
void setNoticeSink(INoticeSink *sink);
/// The installed sink, never null.
INoticeSink &noticeSink();

inline void noticeError(const QString &msg)
{
    noticeSink().showError(msg);
}
inline void noticeInfo(const QString &msg)
{
    noticeSink().showInfo(msg);
}
inline int noticeConfirm(const QString &msg)
{
    return noticeSink().confirm(msg);
}
