#pragma once
// Progress of command-line work: one line on a terminal, redrawn in place, per display;
// nothing at all when the output is a pipe or a file, so scripts see only the program's text.
#include "services/ProgressSink.h"

#include <QString>
#include <cstdio>

/// Creates displays that draw "label [#####.....]  42%  187/445 unit" on one terminal line.
class TerminalProgressFactory final : public IProgressFactory
{
public:
    /// Draws on `out` when `isTerminal`; the default is standard error when it is a terminal.
    TerminalProgressFactory();
    TerminalProgressFactory(std::FILE *out, bool isTerminal);

    /// Names the next displays: what is counted ("Supplier list") and its unit ("lines").
    void setStep(const QString &label, const QString &unit);
    bool drawing() const { return fTerminal; }

    std::unique_ptr<IProgress> createProgress(TProgressOptions options, bool isVisible) override;

private:
    std::FILE *fOut;
    bool fTerminal;
    QString fLabel;
    QString fUnit;
};
