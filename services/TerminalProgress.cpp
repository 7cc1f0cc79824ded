/*
 * Draws progress on a terminal as a single line that keeps overwriting itself. The factory holds
 * the label and unit set by setStep and hands each new display a copy; when the output is not a
 * terminal, it hands out a silent display instead. Each display redraws its line with a carriage
 * return and an erase-to-end-of-line escape, showing a bar of kBarWidth cells, the percentage and
 * the count, and it ends the line when destroyed.
 */
#include "services/TerminalProgress.h"

#include <unistd.h>

namespace
{

constexpr int kBarWidth = 24;

class TTerminalProgress final : public IProgress
{
public:
    TTerminalProgress(std::FILE *out, const QString &label, const QString &unit)
        : fOut(out), fLabel(label), fUnit(unit)
    {
    }
    ~TTerminalProgress() override
    {
        // The finished line stays on screen; the next output starts below it.
        if (fDrawn)
            std::fputs("\n", fOut);
        std::fflush(fOut);
    }

    void InitialiseProgress(qint32 max) override
    {
        fMax = qMax(0, max);
        fPos = 0;
        draw(true);
    }
    void StepProgress() override
    {
        // Steps past fMax are ignored, so the count never exceeds the total.
        if (fPos < fMax)
            ++fPos;
        draw(false);
    }
    void SetProgress(qint64 value) override
    {
        fMax = 100;
        // Switches to a percentage scale: the value is shown out of 100, and 150 is shown as
        // 100/100.
        fPos = int(qBound(qint64(0), value, qint64(100)));
        draw(false);
    }
    void setMainStatus(const QString &text) override
    {
        fLabel = text;
        draw(true);
    }
    void setMinorStatus(const QString &) override {}

private:
    // Redraws only when the whole percentage changes, so a long loop costs a hundred lines at most.
    void draw(bool force)
    {
        const int percent = fMax > 0 ? int(qint64(fPos) * 100 / fMax) : 0;
        // Example with fMax 1000: positions 1 to 9 give 0% and are skipped, and 10 draws 1%.
        // Reaching fMax draws once; after that, fFinished stops further draws of the same finished
        // line.
        if (!force && percent == fPercent && fPos != fMax)
            return;
        if (!force && fPos == fMax && fFinished)
            return;
        fPercent = percent;
        fFinished = fPos == fMax;
        const int filled = fMax > 0 ? int(qint64(fPos) * kBarWidth / fMax) : 0;
        const QString line = QStringLiteral("\r%1 [%2%3] %4% %5/%6 %7\033[K")
                                 .arg(fLabel)
                                 .arg(QString(filled, QLatin1Char('#')))
                                 .arg(QString(kBarWidth - filled, QLatin1Char('.')))
                                 .arg(percent, 3)
                                 .arg(fPos)
                                 .arg(fMax)
                                 .arg(fUnit);
        std::fputs(line.toLocal8Bit().constData(), fOut);
        std::fflush(fOut);
        fDrawn = true;
    }

    std::FILE *fOut;
    QString fLabel;
    QString fUnit;
    int fMax = 0;
    int fPos = 0;
    int fPercent = -1;
    bool fFinished = false;
    bool fDrawn = false;
};

} // namespace

TerminalProgressFactory::TerminalProgressFactory()
    : TerminalProgressFactory(stderr, isatty(fileno(stderr)) == 1)
{
}

TerminalProgressFactory::TerminalProgressFactory(std::FILE *out, bool isTerminal)
    : fOut(out), fTerminal(isTerminal)
{
}

void TerminalProgressFactory::setStep(const QString &label, const QString &unit)
{
    fLabel = label;
    fUnit = unit;
}

std::unique_ptr<IProgress> TerminalProgressFactory::createProgress(TProgressOptions, bool)
{
    if (!fTerminal)
        return std::make_unique<SilentProgress>();
    return std::make_unique<TTerminalProgress>(fOut, fLabel, fUnit);
}
